#pragma once
// Base of every shared pipeline object: stages, stage managers, mask sources.
// Starts at count 1; the last release deletes the object.

#include <atomic>
#include <cstdint>
#include <memory>

namespace Brevant {

class BVIReferenceCountedObject {
public:
    BVIReferenceCountedObject() = default;
    BVIReferenceCountedObject(const BVIReferenceCountedObject&) = delete;
    BVIReferenceCountedObject& operator=(const BVIReferenceCountedObject&) = delete;
    virtual ~BVIReferenceCountedObject() = default;

    virtual std::int32_t retain() { return m_refCount.fetch_add(1, std::memory_order_relaxed) + 1; }

    virtual std::int32_t release()
    {
        const std::int32_t count = m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (count < 1)
            delete this;
        return count;
    }

    std::int32_t getRefCount() const { return m_refCount.load(std::memory_order_relaxed); }

private:
    std::atomic<std::int32_t> m_refCount{1};
};

// Holds one reference and gives it back when it goes.
struct BVIReleaseReference {
    void operator()(BVIReferenceCountedObject* object) const
    {
        if (object)
            object->release();
    }
};
template <class T>
using BVIReference = std::unique_ptr<T, BVIReleaseReference>;

} // namespace Brevant
