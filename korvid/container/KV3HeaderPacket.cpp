/*
 * Reads and writes the image header packet. read first takes the eight-byte flags field, because
 * the flags decide whether a window block and per-band float ranges follow. It then reads the
 * fixed fields, then the window or a full-image default, then the ranges. Next it validates sizes,
 * levels, the window and the data type, and builds the subband table. m_info is replaced only when
 * every step succeeds. write encodes m_info and hands the result to the container writer.
 * samePayload compares two headers field by field.
 */
#include "base/CheckedMath.h"
#include "base/StatusCodes.h"
#include "io/StreamInf.h"
#include "korvid/container/KV3ByteCursor.h"
#include "korvid/container/KV3Packet.h"
#include "korvid/container/KV3Writer.h"

#include <algorithm>
#include <array>
#include <limits>
#include <new>

namespace Brevant {

namespace {

constexpr std::uint8_t kFloat32Code = 13;
// Window bounds are 32-bit signed, so larger images cannot be described.
constexpr std::uint32_t kMaxSide = std::numeric_limits<std::int32_t>::max();

// Size of the virtual image at a level, rounded up.
std::int64_t levelSide(std::uint32_t side, std::uint8_t level)
{
    // Any side below 2^32 halved 32 or more times rounds up to 1. This also keeps the shift below
    // 64.
    if (level >= 32)
        return 1;
    const std::uint64_t scale = std::uint64_t{1} << level;
    // Rounds up: side 1000 at level 3 uses scale 8, and (1000 + 7) / 8 gives 125.
    return static_cast<std::int64_t>((side + scale - 1) / scale);
}

// The window must lie inside the image at its level and not be empty.
bool windowFits(const KV3ImageInfo& info)
{
    if (info.levelOffset > info.numLevels)
        return false;
    const std::int64_t w = levelSide(info.width, info.levelOffset);
    const std::int64_t h = levelSide(info.height, info.levelOffset);
    // Bounds are inclusive, so the last column must be below the level width. Width 1000 at level
    // offset 3 gives 125, which allows windowX1 up to 124.
    return info.windowX0 >= 0 && info.windowY0 >= 0 && info.windowX0 <= info.windowX1 &&
           info.windowY0 <= info.windowY1 && info.windowX1 < w && info.windowY1 < h;
}

} // namespace

// Turns a stored bit count into a data type code: 16 gives 7, which getKV3DataType reads as
// UINT16. Any count not listed gives 0.
std::uint8_t KV3HeaderPacket::translateBitCount(std::uint8_t bits)
{
    switch (bits) {
    case 8: return 5;
    case 7: return 6;
    case 16: return 7;
    case 15: return 8;
    case 32: return 9;
    case 31: return 10;
    case 64: return 11;
    case 63: return 12;
    case 24: return 13;
    case 48: return 14;
    default: return 0;
    }
}

// The subband table, subband count and block total are not compared. They are derived from width,
// height, block size and level count, which are compared.
bool KV3HeaderPacket::samePayload(const KV3HeaderPacket& other) const
{
    const KV3ImageInfo& a = m_info;
    const KV3ImageInfo& b = other.m_info;
    auto rangeEqual = [](const KV3BandFloatRange& x, const KV3BandFloatRange& y) {
        return x.offset == y.offset && x.maximum == y.maximum && x.unused == y.unused &&
               x.scale == y.scale;
    };
    return a.imageId == b.imageId && a.numLevels == b.numLevels && a.width == b.width &&
           a.height == b.height && a.blockSize == b.blockSize && a.numBands == b.numBands &&
           a.precision == b.precision && a.dataTypeCode == b.dataTypeCode &&
           std::equal(a.floatRanges.begin(), a.floatRanges.end(), b.floatRanges.begin(),
                      b.floatRanges.end(), rangeEqual) &&
           a.dynamicRangeMin == b.dynamicRangeMin && a.dynamicRangeMax == b.dynamicRangeMax &&
           a.colorCode == b.colorCode && a.reserved1 == b.reserved1 &&
           a.colorTransformCode == b.colorTransformCode && a.filterField2 == b.filterField2 &&
           a.reserved2 == b.reserved2 && a.filterField1 == b.filterField1 && a.flags == b.flags &&
           a.windowX0 == b.windowX0 && a.windowY0 == b.windowY0 && a.windowX1 == b.windowX1 &&
           a.windowY1 == b.windowY1 && a.levelOffset == b.levelOffset &&
           a.hasWindow == b.hasWindow && a.hasSegmentValues == b.hasSegmentValues;
}

BV_STATUS KV3HeaderPacket::read(BVIOStreamInf& stream, std::int64_t payloadLength)
{
    // The buffer is sized for the longest lead; only the first leadSize bytes are filled.
    std::array<std::uint8_t, kFixedSize + kWindowSize> fixed{};
    if (payloadLength < static_cast<std::int64_t>(sizeof(std::uint64_t)))
        return Status::korvidCorruptFile;
    if (stream.readInto(std::span(fixed).first(8)) != 8)
        return Status::korvidReadError;
    KV3ImageInfo info;
    KV3ByteCursor flagCursor{std::span(fixed).first(8)};
    (void)flagCursor.take(info.flags);
    if (info.flags & kInvalidFlags)
        return Status::korvidBadVersion;

    const bool hasWindowField = (info.flags & kFlagWindow) != 0;
    const bool hasRanges = (info.flags & kFlagFloatRanges) != 0;
    // leadSize includes the eight flag bytes already read.
    const std::uint32_t leadSize = kFixedSize + (hasWindowField ? kWindowSize : 0);
    if (payloadLength < static_cast<std::int64_t>(leadSize))
        return Status::korvidCorruptFile;
    const auto rest = std::span(fixed).subspan(8, leadSize - 8);
    if (stream.readInto(rest) != rest.size())
        return Status::korvidReadError;

    // Take results are discarded, so a take past the end of rest fails and leaves its field
    // unchanged.
    KV3ByteCursor cursor(rest);
    std::uint16_t blockSize = 0;
    (void)cursor.take(info.width);
    (void)cursor.take(info.height);
    (void)cursor.take(info.numLevels);
    (void)cursor.take(info.numBands);
    (void)cursor.take(info.precision);
    (void)cursor.take(blockSize);
    // The block size is read as a 16-bit field and widened into info.blockSize.
    info.blockSize = blockSize;
    (void)cursor.take(info.dataTypeCode);
    (void)cursor.take(info.dynamicRangeMin);
    (void)cursor.take(info.dynamicRangeMax);
    (void)cursor.take(info.colorCode);
    (void)cursor.take(info.reserved1);
    (void)cursor.take(info.colorTransformCode);
    (void)cursor.take(info.filterField1);
    (void)cursor.take(info.filterField2);
    (void)cursor.take(info.reserved2);

    // The int32 limit lets width - 1 and height - 1 fit the int32 window bounds set below.
    if (info.width == 0 || info.height == 0 || info.width > kMaxSide || info.height > kMaxSide)
        return Status::korvidCorruptFile;
    if (info.numLevels > kMaxLevels)
        return Status::korvidBadNumLevels;
    if (info.numBands == 0 || info.precision != kRequiredPrecision || info.blockSize == 0)
        return Status::korvidCorruptFile;

    // Older files store a bit count; a format version in the extra bytes
    // marks files that store the code itself.
    if (m_header.extra1 == 0 && m_header.extra2 == 0)
        info.dataTypeCode = translateBitCount(info.dataTypeCode);

    if (hasWindowField) {
        (void)cursor.take(info.windowX0);
        (void)cursor.take(info.windowY0);
        (void)cursor.take(info.windowX1);
        (void)cursor.take(info.windowY1);
        (void)cursor.take(info.levelOffset);
    } else {
        // Without a window field, the window is the full image at level 0.
        info.windowX0 = 0;
        info.windowY0 = 0;
        info.windowX1 = static_cast<std::int32_t>(info.width - 1);
        info.windowY1 = static_cast<std::int32_t>(info.height - 1);
        info.levelOffset = 0;
    }

    if (hasRanges) {
        const std::int64_t rangeBytes = std::int64_t{kFloatRangeSize} * info.numBands;
        // The length is checked before the allocation, so a large band count in a short payload
        // fails without allocating.
        if (payloadLength - leadSize < rangeBytes)
            return Status::korvidCorruptFile;
        std::vector<std::uint8_t> bytes;
        try {
            bytes.resize(static_cast<std::size_t>(rangeBytes));
            info.floatRanges.resize(info.numBands);
        } catch (const std::bad_alloc&) {
            return Status::korvidOutOfMemory;
        }
        if (stream.readInto(bytes) != bytes.size())
            return Status::korvidReadError;
        KV3ByteCursor rangeCursor(bytes);
        // Each band reads its scale and then its offset. The maximum and unused fields are not
        // read and keep their defaults.
        for (KV3BandFloatRange& range : info.floatRanges) {
            (void)rangeCursor.take(range.scale);
            (void)rangeCursor.take(range.offset);
        }
    }

    // The refused flag is checked only after the lead and the ranges have been read from the
    // stream.
    if (info.flags & kFlagRefused)
        return Status::korvidBadVersion;

    if (!windowFits(info))
        return Status::korvidCorruptFile;
    // Float samples cannot be restored without their scale and offset.
    if (info.dataTypeCode == kFloat32Code && !hasRanges)
        return Status::korvidCorruptFile;

    info.imageId = static_cast<std::int32_t>(m_header.imageIndex);
    info.hasSegmentValues = (info.flags & kFlagSegmentValues) != 0;
    // A window field that describes exactly the full image at level 0 still leaves hasWindow
    // false.
    info.hasWindow = info.levelOffset != 0 || info.windowX0 != 0 || info.windowY0 != 0 ||
                     std::int64_t{info.windowX1} + 1 != info.width ||
                     std::int64_t{info.windowY1} + 1 != info.height;
    try {
        // The table depends on width, height, block size and level count, which were all validated
        // above.
        if (BV_STATUS st = computeSubbandTable(info))
            return st;
    } catch (const std::bad_alloc&) {
        return Status::korvidOutOfMemory;
    }
    // m_info changes only here, so any failure leaves the previous header intact.
    m_info = std::move(info);
    return Status::success;
}

BV_STATUS KV3HeaderPacket::write(BVIOStreamInf& stream) const
{
    KV3EncodedPacket packet;
    if (BV_STATUS st = encodeKV3HeaderPacket(m_info, packet))
        return st;
    KV3ContainerWriter writer(stream);
    return writer.writePacket(packet);
}

} // namespace Brevant
