/*
 * Base for stages that decode a source themselves. Size at magnification, modification flags, read
 * cost and clipping are computed from the stage's own properties. The read calls run through
 * guarded, which turns exceptions into outOfMemory or the internal-error status and attaches the
 * source name to any failure. When the decode steps cannot select bands and the caller asks for a
 * different band layout, each strip is decoded with all own bands into a temporary buffer, and the
 * requested bands are copied out in the caller's order.
 */
#include "core/ImageReader.h"
#include "core/MagnifiedSize.h"

#include "core/BoundScene.h"
#include "base/CheckedMath.h"
#include "core/SceneBuffer.h"
#include "base/UtilException.h"

#include <cmath>
#include <limits>
#include <utility>

namespace Brevant {

// True means the decode steps accept any requested band layout, so beginRead never takes the
// copying path.
BVIImageReader::BVIImageReader(bool decodesBandSelection)
    : m_decodesBandSelection(decodesBandSelection)
{
}

BVIImageReader::~BVIImageReader() = default;

BV_STATUS BVIImageReader::getDimensionsAtMagnification(double mag, std::uint32_t& w,
                                                       std::uint32_t& h) const
{
    return getSizeAtMagnification(*this, mag, w, h);
}

std::uint32_t BVIImageReader::getModifications(const BVIScene& scene) const
{
    const double mag = scene.getMagnification();
    std::uint32_t mods = 0;
    // Scaling counts only when the magnification differs from 1.0 and lies inside the stage's
    // range.
    if (mag != 1.0 && mag >= getMinMagnification() && mag <= getMaxMagnification())
        mods |= kModScaled;
    std::uint32_t w = 0, h = 0;
    // Cropping is flagged when the scene is narrower or shorter than the image at that
    // magnification. With a 500x400 size and a 500x300 scene it is set; if the size query fails it
    // is not.
    if (getDimensionsAtMagnification(mag, w, h) == Status::success &&
        (scene.getNumCols() < static_cast<std::int64_t>(w) ||
         scene.getNumRows() < static_cast<std::int64_t>(h)))
        mods |= kModCropped;
    return mods;
}

std::int64_t BVIImageReader::getReadCost(const BVIScene& scene) const
{
    // Negative counts clamp to 0. The cost is in KiB: 2000x1000 pixels at 3 bytes is 6,000,000
    // bytes, giving 5859. Any overflow gives the int64 maximum.
    const std::int64_t cols = std::max<std::int64_t>(scene.getNumCols(), 0);
    const std::int64_t rows = std::max<std::int64_t>(scene.getNumRows(), 0);
    const auto pixels = checkedMul(cols, rows);
    const auto bytes = pixels ? checkedMul<std::int64_t>(*pixels, getPixelProps().getBytesPerPixel())
                              : std::nullopt;
    return bytes ? *bytes / 1024 : std::numeric_limits<std::int64_t>::max();
}

bool BVIImageReader::getClippedScene(const BVIScene& in, BVIScene& out) const
{
    // With kSetUnchanged the scene is taken as given; if clipping leaves nothing, false is
    // returned and out keeps its old value.
    BVIBoundScene bound(*this);
    bound.set(in, BVIBoundScene::kSetUnchanged);
    if (!bound.clipToImage())
        return false;
    out = bound.getScene();
    return true;
}

// guarded passes this to guardStatus alongside outOfMemory.
BV_STATUS BVIImageReader::getInternalErrorStatus() const
{
    return Status::internalError;
}

// The source name becomes the text of any failing status; success passes through untouched.
BV_STATUS BVIImageReader::withSourceName(BV_STATUS status) const
{
    if (status != Status::success)
        BVStatusData::setText(status, getSourceName());
    return status;
}

template <typename F>
BV_STATUS BVIImageReader::guarded(F&& step)
{
    return withSourceName(
        guardStatus(std::forward<F>(step), Status::outOfMemory, getInternalErrorStatus()));
}

namespace {
// True when `props` asks for exactly the stage's own bands in their order.
bool isIdentityLayout(const BVIPixel& props, const BVIPixel& own)
{
    // The counts must match and sample i must name own band i; three own bands asked as 2,1,0 are
    // not an identity layout.
    if (props.getNumSamples() != own.getNumSamples())
        return false;
    for (std::uint16_t i = 0; i < props.getNumSamples(); ++i)
        if (props.getSample(i).getIndex() != i)
            return false;
    return true;
}
} // namespace

BV_STATUS BVIImageReader::beginRead(const BVIPixel& props, const BVIScene& scene)
{
    return guarded([&]() -> BV_STATUS {
        // Clears a selection left by an earlier read, so a read on the direct path does not pick
        // bands.
        m_requestedProps.reset();
        if (m_decodesBandSelection || isIdentityLayout(props, getPixelProps()))
            return BVIImageStage::beginRead(props, scene);
        // A layout the own bands cannot supply is rejected before any decode begins.
        if (BV_STATUS st = props.checkAgainstSource(getPixelProps()))
            return st;
        // The base protocol is opened with the own full layout, not the caller's.
        if (BV_STATUS st = BVIImageStage::beginRead(getPixelProps(), scene))
            return st;
        // The caller's layout is stored only after the base begin succeeds, so band picking
        // happens only during an open read.
        m_requestedProps = std::make_unique<BVIPixel>(props);
        return Status::success;
    });
}

BV_STATUS BVIImageReader::readStripInto(BVISceneBuffer& buf, const BVIScene& strip)
{
    return guarded([&]() -> BV_STATUS {
        if (!m_requestedProps)
            return BVIImageStage::readStripInto(buf, strip);

        // Decode all own bands, then pick the caller's bands in its order.
        std::unique_ptr<BVISceneBuffer> full;
        // A full-band buffer the size of the caller's buffer is allocated for every strip.
        if (BV_STATUS st =
                BVISceneBuffer::create(getPixelProps(), buf.getNumCols(), buf.getNumRows(), full))
            return st;
        if (BV_STATUS st = BVIImageStage::readStripInto(*full, strip))
            return st;
        // Each caller band takes the own band its sample names. For indices 2,0 with three own
        // bands, band 0 gets own band 2 and band 1 gets own band 0; an index outside the decoded
        // bands gives bandCountMismatch.
        for (std::uint16_t i = 0; i < buf.getNumBands(); ++i) {
            const std::int32_t source = buf.getPixelProps().getSample(i).getIndex();
            if (source < 0 || source >= full->getNumBands())
                return Status::bandCountMismatch;
            if (BV_STATUS st =
                    buf.copyBand(i, *full, static_cast<std::uint16_t>(source), nullptr))
                return st;
        }
        return Status::success;
    });
}

BV_STATUS BVIImageReader::endRead()
{
    return guarded([&]() -> BV_STATUS {
        // The selection is cleared before the base end runs, so a failing end still leaves none
        // behind.
        m_requestedProps.reset();
        return BVIImageStage::endRead();
    });
}

} // namespace Brevant
