/*
 * Derives image geometry from a header. That covers subband sizes and block counts per level, the
 * size of the stored window, and the size at each reduction level. It also maps header codes to
 * data types and colour spaces in both directions, and recognises the YIQ transform codes.
 * setKV3HeaderDynamicRange writes the header's dynamic range into pixels, scaled per band for
 * float data.
 */
#include "korvid/container/KV3ImageInfo.h"

#include "base/CheckedMath.h"
#include "core/Pixel.h"
#include "base/StatusCodes.h"

#include <array>
#include <utility>

namespace Brevant {

namespace {

constexpr std::uint8_t kMaxLevels = 62;

std::uint64_t ceilDiv(std::uint64_t a, std::uint64_t b)
{
    // b must be nonzero. Callers pass 2 or a block size that was checked to be nonzero.
    return a / b + (a % b != 0 ? 1 : 0);
}

std::uint32_t ceilShift(std::uint32_t value, std::uint32_t shift)
{
    // Once the shift reaches 32, any nonzero value rounds up to 1.
    if (shift >= 32)
        return value == 0 ? 0 : 1;
    const std::uint64_t v = value;
    // The 64-bit sum cannot overflow for values near 2^32. For example, 1000 shifted by 3 gives
    // (1000 + 7) >> 3, which is 125.
    return static_cast<std::uint32_t>((v + (std::uint64_t{1} << shift) - 1) >> shift);
}

struct ColorCodeEntry {
    std::uint8_t code;
    BVIColorSpace colorSpace;
};

// First entry of a colour space is the code written for it.
constexpr std::array<ColorCodeEntry, 22> kColorCodes = {{
    {1, GRAYSCALE},
    {5, MULTISPECTRAL},
    {8, YIQ},
    {9, YIQK},
    {10, RGB},
    {11, CMYK},
    {12, RGBK},
    {65, GRAYALPHA},
    {69, MULTISPECTRALA},
    {72, YIQA},
    {73, YIQKA},
    {74, RGBA},
    {75, CMYKA},
    {76, RGBKA},
    {129, GRAYALPHA_PM},
    {133, MULTISPECTRALA_PM},
    {136, YIQA_PM},
    {137, YIQKA_PM},
    {138, RGBA_PM},
    {139, CMYKA_PM},
    {140, RGBKA_PM},
    {4, YIQA},
}};

// The same table serves lookups in both directions. Code 13 is FLOAT32, the code the header reader
// requires float ranges for.
constexpr std::array<std::pair<std::uint8_t, BVIDataType>, 7> kDataTypeCodes = {{
    {5, UINT8},
    {6, SINT8},
    {7, UINT16},
    {8, SINT16},
    {9, UINT32},
    {10, SINT32},
    {13, FLOAT32},
}};

} // namespace

BV_STATUS computeSubbandTable(KV3ImageInfo& info)
{
    if (info.width == 0 || info.height == 0 || info.blockSize == 0)
        return Status::korvidCorruptFile;
    if (info.numLevels > kMaxLevels)
        return Status::korvidBadNumLevels;
    // The table holds one coarsest entry plus four per level: two levels give 9 entries.
    const std::size_t count = 4u * info.numLevels + 1u;
    std::vector<KV3SubbandInfo> table(count);
    std::uint64_t w = info.width;
    std::uint64_t h = info.height;
    // The loop walks from the finest level to the coarsest. Each step halves the size and rounds
    // up for the next step. Width 5, height 3 and one level give entries 4: 2x1, 3: 3x1, 2: 2x2
    // and 1: 3x2, then entry 0 is 3x2. With no levels, count is 1 and the loop is skipped.
    for (std::size_t i = count - 1; i >= 4; i -= 4) {
        const std::uint64_t w2 = ceilDiv(w, 2);
        const std::uint64_t h2 = ceilDiv(h, 2);
        table[i].width = static_cast<std::uint32_t>(w / 2);
        table[i].height = static_cast<std::uint32_t>(h / 2);
        table[i - 1].width = static_cast<std::uint32_t>(w2);
        table[i - 1].height = static_cast<std::uint32_t>(h / 2);
        table[i - 2].width = static_cast<std::uint32_t>(w / 2);
        table[i - 2].height = static_cast<std::uint32_t>(h2);
        table[i - 3].width = static_cast<std::uint32_t>(w2);
        table[i - 3].height = static_cast<std::uint32_t>(h2);
        w = w2;
        h = h2;
    }
    table[0].width = static_cast<std::uint32_t>(w);
    table[0].height = static_cast<std::uint32_t>(h);

    std::uint64_t total = 0;
    for (KV3SubbandInfo& sb : table) {
        // Blocks are counted rounding up: a 3x2 subband with block size 2 has 1 row and 2 columns.
        sb.blockRows = static_cast<std::uint32_t>(ceilDiv(sb.height, info.blockSize));
        sb.blockColumns = static_cast<std::uint32_t>(ceilDiv(sb.width, info.blockSize));
        // Rows and columns are below 2^32 each, so neither the product nor
        // the sum of at most 249 of them can overflow; checked all the same.
        const auto blocks = checkedMul<std::uint64_t>(sb.blockRows, sb.blockColumns);
        const auto sum = blocks ? checkedAdd(total, *blocks) : std::nullopt;
        if (!sum)
            return Status::korvidCorruptFile;
        total = *sum;
    }
    info.subbands = std::move(table);
    info.numSubbands = static_cast<std::uint8_t>(count);
    info.totalBlocks = total;
    return Status::success;
}

std::uint32_t getKV3StoredWidth(const KV3ImageInfo& info)
{
    if (!info.hasWindow)
        return info.width;
    // The window bounds are inclusive, so x0 = 10 and x1 = 19 give 10 columns.
    return static_cast<std::uint32_t>(std::int64_t{info.windowX1} - info.windowX0 + 1);
}

std::uint32_t getKV3StoredHeight(const KV3ImageInfo& info)
{
    if (!info.hasWindow)
        return info.height;
    return static_cast<std::uint32_t>(std::int64_t{info.windowY1} - info.windowY0 + 1);
}

std::uint8_t getKV3NumLevels(const KV3ImageInfo& info)
{
    if (!info.hasWindow)
        return info.numLevels;
    // This is the number of levels left below the window's level offset; an offset above the level
    // count gives 0.
    return info.levelOffset <= info.numLevels
               ? static_cast<std::uint8_t>(info.numLevels - info.levelOffset)
               : 0;
}

void getKV3LevelDimensions(const KV3ImageInfo& info, std::uint32_t level, std::uint32_t& width,
                           std::uint32_t& height)
{
    // Level sizes come from the stored window, not the full image, and are rounded up at each
    // level.
    width = ceilShift(getKV3StoredWidth(info), level);
    height = ceilShift(getKV3StoredHeight(info), level);
}

BVIDataType getKV3DataType(std::uint8_t dataTypeCode)
{
    for (const auto& [code, type] : kDataTypeCodes)
        if (code == dataTypeCode)
            return type;
    return BVI_DATATYPE_INVALID;
}

std::uint8_t getKV3DataTypeCode(BVIDataType type)
{
    for (const auto& [code, t] : kDataTypeCodes)
        if (t == type)
            return code;
    return 0;
}

BVIColorSpace getKV3ColorSpace(std::uint8_t colorCode)
{
    for (const ColorCodeEntry& entry : kColorCodes)
        if (entry.code == colorCode)
            return entry.colorSpace;
    return BVI_COLORSPACE_INVALID;
}

std::uint8_t getKV3ColorCode(BVIColorSpace colorSpace)
{
    if (colorSpace == BVI_COLORSPACE_INVALID)
        return 0;
    // The first match wins, so a colour space listed twice returns its earlier code: YIQA gives
    // 72, not 4.
    for (const ColorCodeEntry& entry : kColorCodes)
        if (entry.colorSpace == colorSpace)
            return entry.code;
    return 0;
}

bool isKV3YIQTransform(std::uint8_t colorTransformCode)
{
    return colorTransformCode == 4 || colorTransformCode == 7 || colorTransformCode == 10 ||
           colorTransformCode == 13;
}

void setKV3HeaderDynamicRange(const KV3ImageInfo& info, BVIPixel& minimum, BVIPixel& maximum)
{
    // Per-band scale and offset apply only when the minimum pixel holds FLOAT32 data and the
    // header has a range for that band.
    const bool scaled = minimum.getCommonDataType() == FLOAT32;
    // The loop stops at the smaller of the two pixels' sample counts.
    for (std::uint16_t b = 0; b < minimum.getNumSamples() && b < maximum.getNumSamples(); ++b) {
        double lo = info.dynamicRangeMin;
        double hi = info.dynamicRangeMax;
        if (scaled && b < info.floatRanges.size()) {
            const KV3BandFloatRange& r = info.floatRanges[b];
            // For example, scale 0.5 and offset 10 turn a stored minimum of 0 into 10.0.
            lo = static_cast<double>(r.scale) * lo + r.offset;
            hi = static_cast<double>(r.scale) * hi + r.offset;
        }
        minimum.getSample(b).setValueFromDouble(lo);
        maximum.getSample(b).setValueFromDouble(hi);
    }
}

} // namespace Brevant
