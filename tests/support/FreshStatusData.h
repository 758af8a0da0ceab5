#pragma once
// A fixture whose tests start with an empty status-detail stack, so messages
// carry exactly the arguments the test's code pushed, and which leaves the
// process-wide stack as it found it.

#include "base/Status.h"
#include "base/StatusCodes.h"

#include <gtest/gtest.h>

namespace Brevant::TestSupport {

class FreshStatusData : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_hadStack = BVStatusData::exists();
        BVStatusData::terminate();
        ASSERT_EQ(BVStatusData::initialize(), Status::success);
    }
    void TearDown() override
    {
        BVStatusData::terminate();
        if (m_hadStack)
            BVStatusData::initialize();
    }

private:
    bool m_hadStack = false;
};

} // namespace Brevant::TestSupport
