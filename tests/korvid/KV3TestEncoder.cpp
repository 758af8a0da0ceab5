/*
 * Builds KV3 test files from sample planes and records what a decoder must rebuild from them.
 * encode sets the window flag, builds the subband table and runs the forward wavelet on each band,
 * plus the forward colour transform for YIQ transform codes. codeBlocks then zeroes coefficients
 * outside each block's coded rectangle, block-codes the rest into plane segments and replaces each
 * coefficient with its truncated value. Last, encode undoes the colour transform, keeps the
 * coefficients as out.expected and hands the segments to writeFile.
 */
#include "tests/korvid/KV3TestEncoder.h"

#include "base/StatusCodes.h"
#include "korvid/coding/KV3BlockCoder.h"
#include "korvid/coding/KV3CodedRect.h"
#include "korvid/decode/KV3DecodeContext.h"
#include "korvid/coding/KV3YIQTransform.h"

#include <algorithm>
#include <cstdlib>

namespace Brevant::KV3TestEncoder {

KV3ImageInfo makeInfo(std::uint32_t width, std::uint32_t height, std::uint8_t levels,
                      std::uint16_t blockSize, std::uint16_t bands, BVIDataType type,
                      std::int32_t minimum, std::int32_t maximum)
{
    KV3ImageInfo info;
    info.width = width;
    info.height = height;
    info.numLevels = levels;
    info.blockSize = blockSize;
    info.numBands = bands;
    info.precision = 32;
    info.dataTypeCode = getKV3DataTypeCode(type);
    info.dynamicRangeMin = minimum;
    info.dynamicRangeMax = maximum;
    info.colorCode = bands == 1 ? 1 : bands == 3 ? 10 : bands == 4 ? 12 : 5;
    info.colorTransformCode = 254;
    // The window covers the whole image.
    info.windowX1 = static_cast<std::int32_t>(width - 1);
    info.windowY1 = static_cast<std::int32_t>(height - 1);
    return info;
}

namespace {

// The magnitude bits a decoder gets back from planes k .. lastPlane, plus
// its mid-point offset for the planes left out.
std::int32_t truncated(std::int32_t value, std::uint32_t lastPlane, std::size_t linearIndex)
{
    // A lastPlane of 31 or more keeps every bit, and zero stays zero.
    if (lastPlane >= 31 || value == 0)
        return value;
    const std::uint32_t magnitude = static_cast<std::uint32_t>(std::abs(value));
    // The mask keeps the magnitude bits from 31 - lastPlane upward and clears those below.
    std::uint32_t kept = magnitude & ~((std::uint32_t{1} << (31 - lastPlane)) - 1);
    // A magnitude with no kept bits comes back as 0, with no mid-point offset added.
    if (kept == 0)
        return 0;
    // half is the highest cleared bit. Even linear indices add half - 1 and odd ones add half.
    // With value -13 and lastPlane 29, bits 0 and 1 are cleared to give 12, which becomes 13 at an
    // even index or 14 at an odd one, returned as -13 or -14.
    const std::uint32_t half = std::uint32_t{1} << (30 - lastPlane);
    kept += (linearIndex % 2 == 0) ? half - 1 : half;
    return value < 0 ? -static_cast<std::int32_t>(kept) : static_cast<std::int32_t>(kept);
}

} // namespace

BV_STATUS codeBlocks(const KV3ImageInfo& info, SubbandSet& coefficients, const Options& options,
                     std::vector<BlockSegment>& segments)
{
    // The window geometry decides each block's coded rectangle.
    const KV3WindowGeometry geometry = makeKV3WindowGeometry(info);
    const std::uint32_t size = info.blockSize;
    KV3BlockEncodeOptions encodeOptions;
    encodeOptions.lastPlane = options.lastPlane;
    encodeOptions.rawPlanes = options.rawPlanes;
    bool planeZeroAdded = false;
    for (std::uint32_t s = 0; s < info.subbands.size(); ++s) {
        const KV3SubbandInfo& sb = info.subbands[s];
        for (std::uint32_t by = 0; by < sb.blockRows; ++by) {
            for (std::uint32_t bx = 0; bx < sb.blockColumns; ++bx) {
                KV3BlockShape shape;
                shape.subband = static_cast<std::uint8_t>(s);
                // Edge blocks are clipped to what is left of the subband.
                shape.width = static_cast<std::uint16_t>(std::min(size, sb.width - bx * size));
                shape.height = static_cast<std::uint16_t>(std::min(size, sb.height - by * size));
                shape.bandCount = info.numBands;
                shape.codedRect =
                    computeCodedRect(geometry, s, bx, by, size, shape.width, shape.height);
                const KV3CodedRect& rect = shape.codedRect;
                // Outside the coded rectangle a decoder sees zeros.
                for (std::uint16_t b = 0; b < info.numBands; ++b) {
                    KV3CoefficientPlane& plane = coefficients[b][s];
                    for (std::uint32_t y = 0; y < shape.height; ++y)
                        for (std::uint32_t x = 0; x < shape.width; ++x) {
                            // The zeroing is done in place before encoding, so both the coder and
                            // out.expected see the zeros. An empty rectangle zeroes the whole
                            // block.
                            const bool inside = !rect.isEmpty() &&
                                                static_cast<std::int32_t>(x) >= rect.firstColumn &&
                                                static_cast<std::int32_t>(x) <= rect.lastColumn &&
                                                static_cast<std::int32_t>(y) >= rect.firstRow &&
                                                static_cast<std::int32_t>(y) <= rect.lastRow;
                            if (!inside)
                                plane.at(bx * size + x, by * size + y) = 0;
                        }
                }
                // Blocks with an empty rectangle add no segments and keep their zeros.
                if (rect.isEmpty())
                    continue;
                std::vector<std::span<const std::int32_t>> bands;
                for (std::uint16_t b = 0; b < info.numBands; ++b) {
                    const KV3CoefficientPlane& plane = coefficients[b][s];
                    // Each band's span starts at the block's first row and runs to the end of the
                    // plane. encodeBlock locates the block from the stride sb.width and the column
                    // offset.
                    const std::size_t start = std::size_t{by} * size * plane.width;
                    bands.emplace_back(plane.values.data() + start, plane.values.size() - start);
                }
                std::vector<KV3CodedPlane> coded;
                if (BV_STATUS st = encodeBlock(shape, bands, sb.width, std::size_t{bx} * size,
                                               encodeOptions, coded))
                    return st;
                const std::uint32_t block = by * sb.blockColumns + bx;
                for (std::uint16_t b = 0; b < info.numBands; ++b) {
                    for (std::uint8_t p = 0; p < 32; ++p) {
                        // coded holds 32 planes per band, band after band, and only planes marked
                        // present become segments.
                        const KV3CodedPlane& seg = coded[std::size_t{b} * 32 + p];
                        if (!seg.present)
                            continue;
                        // segments is appended to and never cleared, so entries build up across
                        // calls.
                        segments.push_back({s, block, b, p, seg.data, seg.raw});
                    }
                }
                // With addPlaneZero, the first coded block of the call gets one extra segment for
                // band 0, plane 0, carrying two fixed bytes.
                if (options.addPlaneZero && !planeZeroAdded) {
                    segments.push_back({s, block, 0, 0, {0x12, 0x34}, false});
                    planeZeroAdded = true;
                }
                // What the decoder rebuilds from the planes kept.
                for (std::uint16_t b = 0; b < info.numBands; ++b) {
                    KV3CoefficientPlane& plane = coefficients[b][s];
                    for (std::uint32_t y = 0; y < shape.height; ++y)
                        for (std::uint32_t x = 0; x < shape.width; ++x) {
                            // Truncation runs after encodeBlock, which needs the full values. The
                            // linear index is taken within the block, row by row.
                            std::int32_t& c = plane.at(bx * size + x, by * size + y);
                            c = truncated(c, options.lastPlane, std::size_t{y} * shape.width + x);
                        }
                }
            }
        }
    }
    return Status::success;
}

BV_STATUS encode(KV3ImageInfo& info, const std::vector<KV3CoefficientPlane>& samples,
                 const Options& options, Encoded& out)
{
    // As a reader derives it from the header.
    info.hasWindow = info.levelOffset != 0 || info.windowX0 != 0 || info.windowY0 != 0 ||
                     std::int64_t{info.windowX1} + 1 != info.width ||
                     std::int64_t{info.windowY1} + 1 != info.height;
    // hasWindow is set before the table is built. A full-image window with no level offset gives
    // false: width 100 with windowX1 99 is false, while windowX1 49 is true.
    if (BV_STATUS st = computeSubbandTable(info))
        return st;
    // The band count is checked only after the table is built, so a mismatch still leaves
    // info.subbands filled.
    if (samples.size() != info.numBands)
        return Status::korvidBadArgument;
    SubbandSet coefficients(info.numBands);
    for (std::uint16_t b = 0; b < info.numBands; ++b) {
        if (BV_STATUS st = kv3WaveletForward(samples[b], info.numLevels, coefficients[b]))
            return st;
    }
    // The colour transform needs at least three bands and a YIQ transform code. It acts on the
    // first three bands, coefficient by coefficient within each subband.
    const bool yiq = info.numBands >= 3 && isKV3YIQTransform(info.colorTransformCode);
    if (yiq) {
        for (std::size_t s = 0; s < info.subbands.size(); ++s) {
            for (std::size_t i = 0; i < coefficients[0][s].values.size(); ++i)
                KV3ColorTransformSupport::RGB2YIQ::forward(coefficients[0][s].values[i],
                                                           coefficients[1][s].values[i],
                                                           coefficients[2][s].values[i]);
        }
    }
    std::vector<BlockSegment> segments;
    // codeBlocks zeroes and truncates in the transformed space, before any inverse transform.
    if (BV_STATUS st = codeBlocks(info, coefficients, options, segments))
        return st;
    if (yiq) {
        for (std::size_t s = 0; s < info.subbands.size(); ++s) {
            for (std::size_t i = 0; i < coefficients[0][s].values.size(); ++i) {
                std::int32_t& c0 = coefficients[0][s].values[i];
                std::int32_t& c1 = coefficients[1][s].values[i];
                std::int32_t& c2 = coefficients[2][s].values[i];
                // Triples that are all zero skip the inverse.
                if (c0 != 0 || c1 != 0 || c2 != 0)
                    KV3ColorTransformSupport::YIQ2RGB::inverse(c0, c1, c2);
            }
        }
    }
    // expected holds the per-band coefficients rebuilt from the kept planes, after the inverse
    // colour transform.
    out.expected = std::move(coefficients);
    // The result is the status returned by writeFile.
    return writeFile(info, segments, options, out.file);
}

} // namespace Brevant::KV3TestEncoder
