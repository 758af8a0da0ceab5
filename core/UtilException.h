#pragma once
// Carries one status out of places that cannot return one (constructors,
// copies, the legacy decoders); reader entry points turn it back into a code.

#include "core/Status.h"

namespace Brevant {

class BVUtilException {
public:
    explicit BVUtilException(BV_STATUS code) : m_code(code) {}
    BVUtilException(const BVUtilException&) = default;
    BVUtilException& operator=(const BVUtilException&) = default;
    virtual ~BVUtilException() = default;

    BV_STATUS getStatus() const { return m_code; }

private:
    BV_STATUS m_code;
};

} // namespace Brevant
