#pragma once
// Caller hooks consulted on every step of a read. A non-zero status from
// either ends the read with that status.

#include "base/Status.h"

namespace Brevant {

class BVIProgressDelegate {
public:
    virtual ~BVIProgressDelegate() = default;
    virtual BV_STATUS setProgress(float fraction) = 0;
};

class BVIInterruptDelegate {
public:
    virtual ~BVIInterruptDelegate() = default;
    virtual BV_STATUS checkInterrupt() = 0;
};

} // namespace Brevant
