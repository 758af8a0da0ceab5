#pragma once
// A filter that changes nothing, counted so that tests can check that a
// chain frees every stage.

#include "core/ImageFilter.h"
#include "base/StatusCodes.h"

#include <atomic>
#include <memory>

namespace Brevant::StageTest {

class PassThroughFilter : public BVIImageFilter {
public:
    PassThroughFilter() { ++instances(); }
    ~PassThroughFilter() override { --instances(); }

    static std::atomic<int>& instances()
    {
        static std::atomic<int> count{0};
        return count;
    }
};

// Holds one reference to a stage and releases it when it goes.
struct StageReleaser {
    void operator()(BVIReferenceCountedObject* object) const
    {
        if (object)
            object->release();
    }
};
template <class T = BVIImageStage>
using StageHandle = std::unique_ptr<T, StageReleaser>;

// Puts `depth` pass-through filters after `source` and returns the last
// stage. Takes over the caller's reference to `source`: releasing the
// returned stage frees the whole chain.
inline BVIImageStage* buildChain(BVIImageStage* source, int depth)
{
    BVIImageStage* last = source;
    for (int i = 0; i < depth; ++i) {
        auto* filter = new PassThroughFilter();
        filter->initialize(last);
        last->release();
        last = filter;
    }
    return last;
}

} // namespace Brevant::StageTest
