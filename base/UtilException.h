#pragma once
// Carries one status out of places that cannot return one (constructors,
// copies, the legacy decoders); reader entry points turn it back into a code.

#include "base/Status.h"
#include "base/StatusCodes.h"

#include <new>
#include <stdexcept>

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

// The one place where exceptions become statuses. Entry points (stage
// operations, reader set-up, factory calls, writers) run their body through
// it, so the body needs no catch of its own: a BVUtilException gives its
// status, running out of memory (bad_alloc, or a length_error from a container
// asked for more than it can hold) gives `outOfMemory`, anything else
// `internalError`.
template <typename F>
BV_STATUS guardStatus(F&& step, BV_STATUS outOfMemory = Status::outOfMemory,
                      BV_STATUS internalError = Status::internalError) noexcept
{
    try {
        return step();
    } catch (const BVUtilException& e) {
        return e.getStatus();
    } catch (const std::bad_alloc&) {
        return outOfMemory;
    } catch (const std::length_error&) {
        return outOfMemory;
    } catch (...) {
        return internalError;
    }
}

} // namespace Brevant
