#pragma once
// An image stage: an image that delivers any valid scene strip by strip.
// The read protocol (validate, beginRead, readStripInto per strip, endRead)
// lives here; subclasses supply beginDecode/decodeStripInto/endDecode.

#include "core/Delegates.h"
#include "core/Image.h"
#include "core/Scene.h"

#include <cstdint>
#include <optional>

namespace Brevant {

class BVIGeoCoord;
class BVIMetadataDatabase;
class BVIPixelLookupTable;
class BVISceneBuffer;

// Bits of getModifications.
inline constexpr std::uint32_t kModUnknown = 0x00001;
inline constexpr std::uint32_t kModCompressed = 0x00002;
inline constexpr std::uint32_t kModCropped = 0x00004;
inline constexpr std::uint32_t kModEmbedded = 0x00008;
inline constexpr std::uint32_t kModScaled = 0x00010;
inline constexpr std::uint32_t kModMasked = 0x00020;
inline constexpr std::uint32_t kModInterpretedAlpha = 0x00040;
inline constexpr std::uint32_t kModReorderedBands = 0x00080;
inline constexpr std::uint32_t kModTransformedColorSpace = 0x00100;
inline constexpr std::uint32_t kModChangedDataType = 0x00200;
inline constexpr std::uint32_t kModAlteredColor = 0x00400;
inline constexpr std::uint32_t kModMosaicked = 0x00800;
inline constexpr std::uint32_t kModReprojected = 0x01000;
inline constexpr std::uint32_t kModWatermarked = 0x02000;
inline constexpr std::uint32_t kModOverlaid = 0x04000;
inline constexpr std::uint32_t kModCompressedPerBand = 0x08000;
inline constexpr std::uint32_t kModQuantized = 0x10000;

// supportsCapability kinds.
inline constexpr std::uint32_t kCapabilityAnyMagnification = 1;

class BVIImageStage : public BVIImage {
public:
    ~BVIImageStage() override = default;

    virtual void setProgressDelegate(BVIProgressDelegate* delegate) = 0;
    virtual BVIProgressDelegate* getProgressDelegate() const = 0;
    virtual void setInterruptDelegate(BVIInterruptDelegate* delegate) = 0;
    virtual BVIInterruptDelegate* getInterruptDelegate() const = 0;

    virtual BV_STATUS beginRead(const BVIPixel& props, const BVIScene& scene);
    virtual BV_STATUS readStripInto(BVISceneBuffer& buf, const BVIScene& strip);
    virtual BV_STATUS endRead();

    virtual std::uint32_t getStripHeight() const = 0;
    virtual BV_STATUS setStripHeight(std::uint32_t rows) = 0;
    virtual std::int64_t getReadCost(const BVIScene& scene) const = 0;
    virtual bool getClippedScene(const BVIScene& in, BVIScene& out) const = 0;
    virtual BV_STATUS setBackgroundPixel(const BVIPixel* pixel) = 0;
    virtual BV_STATUS setNoDataPixel(const BVIPixel* pixel) = 0;
    virtual BV_STATUS setGeoCoord(const BVIGeoCoord& geo) = 0;
    virtual BV_STATUS setDynamicRange(const BVIPixel& min, const BVIPixel& max) = 0;
    virtual BV_STATUS setPrecision(std::uint8_t bits) = 0;
    virtual BV_STATUS setPixelLookupTable(const BVIPixelLookupTable* table) = 0;
    virtual BV_STATUS setMetadata(const BVIMetadataDatabase* metadata) = 0;
    virtual BVIMaskSource* getMask() const = 0;
    virtual bool supportsCapability(std::uint32_t kind) const = 0;

    // Whole-scene read into `buf`, strip by strip through windows of it.
    BV_STATUS read(const BVIScene& scene, BVISceneBuffer& buf);
    // Scene validation against the buffer's layout, then its size.
    BV_STATUS checkBuffer(const BVISceneBuffer& buf, const BVIScene& scene) const;
    // Interrupt check, then progress for `strip` (or 0/1 without one).
    BV_STATUS reportProgress(const BVIScene* strip, bool done);
    // Scene validation for a requested pixel layout.
    BV_STATUS validateScene(const BVIPixel& props, const BVIScene& scene) const;

    // The scene of the read in progress, if any.
    const BVIScene* getCurrentScene() const { return m_strips ? &m_strips->scene : nullptr; }

protected:
    virtual BV_STATUS beginDecode(const BVIPixel& props, const BVIScene& scene) = 0;
    virtual BV_STATUS decodeStripInto(BVISceneBuffer& buf, const BVIScene& strip) = 0;
    virtual BV_STATUS endDecode() = 0;

private:
    struct StripState {
        BVIScene scene;
        std::uint32_t stripHeight = 0;
        std::uint32_t numStrips = 0;
    };
    std::optional<StripState> m_strips;
};

// True when m is 2 raised to an integer power.
bool isPowerOfTwoMagnification(double m);

} // namespace Brevant
