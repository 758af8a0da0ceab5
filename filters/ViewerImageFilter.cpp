/*
 * Builds, behind the viewer filter, a short chain of filters that turns any source stage into
 * 8-bit grey or 8-bit RGB, with red and blue optionally swapped. The file-local ChainBuilder
 * tracks the stage the next filter must wrap and holds a reference to the newest filter it made.
 * The steps run in a fixed order: conversion to UINT8, alpha masking, band selection or colour
 * transform, then the swap. Each step reads the pixel properties of whatever stage the previous
 * step left current. At the end the viewer filter attaches to the last stage, and getModifications
 * forwards to it.
 */
#include "filters/ViewerImageFilter.h"

#include "core/Pixel.h"
#include "base/StatusCodes.h"
#include "base/UtilException.h"
#include "filters/AlphaMaskFilter.h"
#include "filters/BandSelectFilter.h"
#include "filters/ColorTransformer.h"
#include "filters/DynamicRangeFilter.h"

#include <memory>
#include <new>

namespace Brevant {

namespace {

// Lets a unique_ptr drop its reference to a stage by calling release rather than delete; a null
// pointer is skipped.
struct StageReleaser {
    void operator()(BVIImageStage* stage) const
    {
        if (stage)
            stage->release();
    }
};
// Our reference to a stage built on the way; its successor retains it too.
using OwnedStage = std::unique_ptr<BVIImageStage, StageReleaser>;

// A pixel with no samples on either bound counts as full range.
bool isFullRange(const BVIImageStage& stage)
{
    const BVIPixel& lo = stage.getMinDynamicRange();
    const BVIPixel& hi = stage.getMaxDynamicRange();
    for (std::uint16_t i = 0; i < lo.getNumSamples(); ++i)
        if (!lo.getSample(i).isMinimum())
            return false;
    for (std::uint16_t i = 0; i < hi.getNumSamples(); ++i)
        if (!hi.getSample(i).isMaximum())
            return false;
    return true;
}

// The chain under construction: `current` is the stage the next filter wraps.
class ChainBuilder {
public:
    // The caller's source becomes current but is not owned, so the builder never releases the
    // caller's reference.
    explicit ChainBuilder(BVIImageStage* source) : m_current(source) {}

    BVIImageStage* current() const { return m_current; }

    // Creates a filter of type F, lets `init` attach it to the current stage
    // and makes it the current one.
    template <class F, class Init> BV_STATUS add(Init&& init)
    {
        // If init fails, `stage` releases the new filter on return and m_current and m_owned keep
        // their old values, leaving the chain as it was.
        OwnedStage stage;
        F* filter = nullptr;
        if (BV_STATUS st = guardStatus([&]() -> BV_STATUS {
                filter = new (std::nothrow) F();
                if (!filter)
                    return Status::outOfMemory;
                stage.reset(filter);
                return init(*filter, m_current);
            }))
            return st;
        // m_current is set before the move; the move then drops the builder's reference to the
        // previous filter.
        m_current = filter;
        m_owned = std::move(stage); // the new filter holds the previous one
        return Status::success;
    }

    BV_STATUS selectBands(const std::uint16_t* bands, std::uint16_t count, BVIColorSpace cs)
    {
        return add<BVIBandSelectFilter>([&](BVIBandSelectFilter& f, BVIImageStage* up) {
            return f.initialize(up, bands, count, cs);
        });
    }

private:
    BVIImageStage* m_current;
    OwnedStage m_owned;
};

} // namespace

BV_STATUS BVIViewerImageFilter::initialize(BVIImageStage* source, bool stretchToFullRange,
                                           bool swapRedBlue)
{
    if (!source)
        return Status::nullPointer;
    ChainBuilder chain(source);

    // 1. Eight bits over the full range.
    {
        const BVIImageStage& cur = *chain.current();
        const bool notUint8 = cur.getPixelProps().getCommonDataType() != UINT8;
        // A UINT8 source whose range is already full adds no filter, even when stretching is asked
        // for; any other sample type always gets one.
        if ((stretchToFullRange && !isFullRange(cur)) || notUint8) {
            if (BV_STATUS st = chain.add<BVIDynamicRangeFilter>(
                    [](BVIDynamicRangeFilter& f, BVIImageStage* up) {
                        return f.initialize(up, nullptr, nullptr, UINT8);
                    }))
                return st;
        }
    }

    // 2. Alpha handled by masking, so that only colour bands remain.
    if (colorSpaceHasAlpha(chain.current()->getPixelProps().getColorSpace())) {
        if (BV_STATUS st = chain.add<BVIAlphaMaskFilter>(
                [](BVIAlphaMaskFilter& f, BVIImageStage* up) { return f.initialize(up, nullptr); }))
            return st;
    }

    // 3. Grey or RGB.
    {
        const BVIPixel& props = chain.current()->getPixelProps();
        const BVIColorSpace cs = getBaseColorSpace(props.getColorSpace());
        const std::uint16_t n = props.getNumColorSamples();
        // Selections take a prefix of these band indices; a count of 1 keeps band 0 and a count of
        // 3 keeps bands 0 to 2.
        static constexpr std::uint16_t kFirst[] = {0, 1, 2};
        BV_STATUS st = Status::success;
        switch (cs) {
        case MULTISPECTRAL:
            // A multispectral source with one or two colour bands becomes grey from band 0; with
            // three or more it becomes RGB from bands 0 to 2.
            st = n < 3 ? chain.selectBands(kFirst, 1, GRAYSCALE)
                       : chain.selectBands(kFirst, 3, RGB);
            break;
        case GRAYSCALE:
            if (n >= 2)
                st = chain.selectBands(kFirst, 1, GRAYSCALE);
            break;
        case RGB:
            if (n >= 4)
                st = chain.selectBands(kFirst, 3, RGB);
            break;
        default:
            // Any other base colour space is converted to three-sample RGB that keeps the common
            // data type of the stage it wraps.
            st = chain.add<BVIColorTransformer>([](BVIColorTransformer& f, BVIImageStage* up) {
                const BVIPixel target(RGB, 3, up->getPixelProps().getCommonDataType());
                return f.initialize(up, target);
            });
            break;
        }
        // On a failed step the builder's destructor releases its filter, which frees the chain
        // built so far.
        if (st)
            return st;
    }

    // 4. Bitmaps want blue first.
    if (swapRedBlue && chain.current()->getPixelProps().getColorSpace() == RGB) {
        static constexpr std::uint16_t kSwapped[] = {2, 1, 0};
        if (BV_STATUS st = chain.selectBands(kSwapped, 3, RGB))
            return st;
    }

    // 5. Our own reference keeps the chain; the builder's goes with it.
    return BVIImageFilter::initialize(chain.current());
}

// Before initialize has attached a stage there is no previous stage, and the answer is
// kModUnknown.
std::uint32_t BVIViewerImageFilter::getModifications(const BVIScene& scene) const
{
    const BVIImageStage* up = getPreviousStage();
    return up ? up->getModifications(scene) : kModUnknown;
}

} // namespace Brevant
