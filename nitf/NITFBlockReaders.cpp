/*
 * Decodes NITF image segments that are stored as several blocks, either raw or JPEG.
 * decodeStripInto widens each requested strip to the whole blocks it touches. fillCache decodes
 * those blocks into one cache buffer through the subclass's decodeBlock, and copyOut copies the
 * strip out of it. A later strip inside the same block area reuses the cache without decoding
 * again. Raw blocks are read by table entry, and each band is unpacked from the segment's
 * interleave into host byte order; JPEG blocks go to an embedded JPEG reader over the byte range
 * the block table gives.
 */
#include "nitf/NITFBlockReaders.h"

#include "base/CheckedMath.h"
#include "base/StatusCodes.h"
#include "io/StreamInf.h"
#include "nitf/NITFImageSegment.h"
#include "readers/JpegImageReader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

namespace Brevant::Nitf {

namespace {

// Pushes the status and its detail text onto the status stack, then returns the status so callers
// can write return fail(...).
BV_STATUS fail(BV_STATUS status, const std::string& detail)
{
    BVStatusData::push(status);
    BVStatusData::setText(status, detail.c_str());
    return status;
}

// Big-endian sample bytes to the host's order, into a sample address.
void storeSample(const std::uint8_t* in, std::size_t size, std::uint8_t* out)
{
    // On a little-endian host the bytes are reversed: for a 2-byte sample, out[0] takes in[1] and
    // out[1] takes in[0]. A big-endian host copies them in order.
    for (std::size_t k = 0; k < size; ++k)
        out[k] = in[std::endian::native == std::endian::big ? k : size - 1 - k];
}

} // namespace

bool BlockReader::cached(const Area& a) const
{
    // True only when a cache exists and the requested block area lies wholly inside the cached
    // one, so a smaller strip within the same blocks needs no new decode.
    return m_cache && a.bx0 >= m_cached.bx0 && a.bx1 <= m_cached.bx1 && a.by0 >= m_cached.by0 &&
           a.by1 <= m_cached.by1;
}

BV_STATUS BlockReader::decodeStripInto(BVISceneBuffer& buf, const BVIScene& strip)
{
    const ImageSegment& s = segment();
    const std::int64_t c0 = strip.getUpperLeftCol();
    const std::int64_t r0 = strip.getUpperLeftRow();
    // An empty buffer succeeds before the range check and reads nothing.
    if (buf.getNumCols() == 0 || buf.getNumRows() == 0)
        return Status::success;
    if (c0 < 0 || r0 < 0 || c0 + buf.getNumCols() > getWidth() || r0 + buf.getNumRows() > getHeight())
        return Status::sceneOutOfRange;
    // Pixel bounds become inclusive block indices: with 256-pixel blocks, a strip starting at
    // column 300 and spanning 500 columns covers blocks 1 (300/256) to 3 (799/256).
    Area area;
    area.bx0 = static_cast<std::uint32_t>(c0 / s.blockWidth());
    area.by0 = static_cast<std::uint32_t>(r0 / s.blockHeight());
    area.bx1 = static_cast<std::uint32_t>((c0 + buf.getNumCols() - 1) / s.blockWidth());
    area.by1 = static_cast<std::uint32_t>((r0 + buf.getNumRows() - 1) / s.blockHeight());
    // A miss rebuilds the cache for exactly this area and drops whatever blocks were cached
    // before.
    if (!cached(area))
        if (BV_STATUS st = fillCache(area))
            return st;
    return copyOut(buf, static_cast<std::uint32_t>(c0), static_cast<std::uint32_t>(r0));
}

BV_STATUS BlockReader::fillCache(const Area& area)
{
    const ImageSegment& s = segment();
    // The old cache is dropped first, so any failure below leaves no cache and cached() reports a
    // miss next time instead of pointing at partial data.
    m_cache.reset();
    const std::uint64_t cols = std::uint64_t{area.bx1 - area.bx0 + 1} * s.blockWidth();
    const std::uint64_t rows = std::uint64_t{area.by1 - area.by0 + 1} * s.blockHeight();
    // The area's byte size must fit the budget and each side must fit 32 bits; checkedMul3 gives
    // nothing on overflow, and that is refused the same way.
    const auto bytes = checkedMul3(cols, rows, getPixelProps().getBytesPerPixel());
    if (!bytes || *bytes > kCacheBudgetBytes || cols > UINT32_MAX || rows > UINT32_MAX)
        return fail(Status::nitfAllocationFailed, "blocks of one strip exceed the cache");
    // Running out of memory is reported as the NITF allocation status; other creation failures
    // pass through unchanged.
    if (BV_STATUS st = BVISceneBuffer::create(getPixelProps(), static_cast<std::uint32_t>(cols),
                                              static_cast<std::uint32_t>(rows), m_cache))
        return st == Status::outOfMemory ? Status::nitfAllocationFailed : st;
    for (std::uint32_t by = area.by0; by <= area.by1; ++by)
        for (std::uint32_t bx = area.bx0; bx <= area.bx1; ++bx) {
            // Each block decodes into a window of the cache, placed relative to the area's first
            // block.
            BVISceneBuffer window(*m_cache, (bx - area.bx0) * s.blockWidth(),
                                  (by - area.by0) * s.blockHeight(), s.blockWidth(), s.blockHeight());
            if (BV_STATUS st = decodeBlock(bx, by, window)) {
                m_cache.reset();
                return st;
            }
        }
    // The area is recorded only after every block has decoded.
    m_cached = area;
    return Status::success;
}

BV_STATUS BlockReader::copyOut(BVISceneBuffer& buf, std::uint32_t col, std::uint32_t row) const
{
    const ImageSegment& s = segment();
    // This is where the strip sits inside the cache: with 256-pixel blocks and the cache starting
    // at block 1, column 300 is cache column 44.
    const std::uint32_t x = col - m_cached.bx0 * s.blockWidth();
    const std::uint32_t y = row - m_cached.by0 * s.blockHeight();
    const BVISceneBuffer window(*m_cache, x, y, buf.getNumCols(), buf.getNumRows());
    const BVIPixel* noData = getNoDataPixel();
    // Without a no-data pixel, the samples are copied band by band as they are.
    if (!noData) {
        for (std::uint16_t b = 0; b < buf.getNumBands(); ++b)
            if (BV_STATUS st = buf.copyBand(b, window, static_cast<std::uint16_t>(b), nullptr))
                return st;
        return Status::success;
    }
    // With a no-data pixel, the buffer is first filled with the background pixel, or with zeros
    // when there is none. The cached window is then merged over that fill, with the no-data pixel
    // passed to the merge.
    if (const BVIPixel* background = getBackgroundPixel()) {
        if (BV_STATUS st = buf.fill(*background))
            return st;
    } else {
        BVIPixel zero(getPixelProps());
        zero.setAllFromDouble(0.0);
        if (BV_STATUS st = buf.fill(zero))
            return st;
    }
    return buf.mergeFrom(BVISceneBuffer::kMergeExact, window, noData, nullptr, nullptr, 1.0, 16.0,
                         false);
}

BV_STATUS RawBlockReader::readBlock(std::uint64_t entry, std::vector<std::uint8_t>& bytes,
                                    bool& recorded)
{
    const ImageSegment& s = segment();
    std::uint64_t offset = 0, length = 0;
    const auto& offsets = s.blockTable().offsets();
    // Only entries before the closing one that are not marked kNotRecorded hold a block; for any
    // other entry the call succeeds with recorded false and bytes untouched.
    recorded = entry + 1 < offsets.size() && offsets[entry] != BlockTable::kNotRecorded;
    (void)length;
    if (!recorded)
        return Status::success;
    offset = offsets[entry];
    // Every raw block is read as blockBytes() bytes from its offset. A short read or failed seek
    // reports the stream's own error when it has one, and a read error otherwise.
    bytes.resize(static_cast<std::size_t>(s.blockBytes()));
    BVIOStreamInf& data = dataStream();
    if (data.seek(static_cast<std::int64_t>(offset), BVIOStreamInf::kSeekStart) != Status::success ||
        data.readInto(bytes) != bytes.size()) {
        const BV_STATUS last = data.getLastError();
        return last != Status::success ? last
                                       : fail(Status::nitfReadError, "block past the image data");
    }
    return Status::success;
}

void RawBlockReader::placeBand(std::span<const std::uint8_t> bytes, std::uint16_t band,
                               std::uint64_t first, std::uint64_t pixelStride,
                               std::uint64_t rowStride, BVISceneBuffer& target) const
{
    const ImageSegment& s = segment();
    // Samples are whole bytes, bitsPerPixel / 8 each. Each block row is written from the target's
    // sample address for that row and band, one sample after another.
    const std::size_t size = s.bitsPerPixel() / 8;
    for (std::uint32_t r = 0; r < s.blockHeight(); ++r) {
        auto* out = static_cast<std::uint8_t*>(target.getSampleAddress(0, r, band));
        const std::uint8_t* in = bytes.data() + first + r * rowStride;
        for (std::uint32_t c = 0; c < s.blockWidth(); ++c)
            storeSample(in + c * pixelStride, size, out + c * size);
    }
}

BV_STATUS RawBlockReader::decodeBlock(std::uint32_t bx, std::uint32_t by, BVISceneBuffer& target)
{
    const ImageSegment& s = segment();
    const std::uint64_t size = s.bitsPerPixel() / 8;
    const std::uint64_t w = s.blockWidth();
    const std::uint64_t h = s.blockHeight();
    const std::uint64_t bands = s.bands();
    // index is the block's row-major position, and perBand is the number of blocks in one band.
    const std::uint64_t index = std::uint64_t{by} * s.blocksPerRow() + bx;
    const std::uint64_t perBand = std::uint64_t{s.blocksPerRow()} * s.blocksPerColumn();
    bool recorded = false;
    // In sequential interleave each band's blocks form their own run of table entries: with 3 by 2
    // blocks, perBand is 6, so band 2 of block (1,1), index 4, is entry 16. A band whose block is
    // not recorded is skipped and the other bands are still placed.
    if (s.mode() == InterleaveMode::sequential) {
        for (std::uint16_t b = 0; b < bands; ++b) {
            if (BV_STATUS st = readBlock(index + b * perBand, m_scratch, recorded))
                return st;
            if (recorded)
                placeBand(m_scratch, b, 0, size, w * size, target);
        }
        return Status::success;
    }
    if (BV_STATUS st = readBlock(index, m_scratch, recorded))
        return st;
    // An unrecorded block leaves target as it was.
    if (!recorded)
        return Status::success;
    // The other modes hold all bands in one block. Take 4 by 2 pixels, 3 bands and 2-byte samples:
    // block mode starts band 1 at byte 16 with row stride 8; pixel mode starts it at byte 2 with
    // pixel stride 6 and row stride 24; row mode starts it at byte 8 with row stride 24.
    for (std::uint16_t b = 0; b < bands; ++b) {
        switch (s.mode()) {
        case InterleaveMode::block: placeBand(m_scratch, b, b * w * h * size, size, w * size, target); break;
        case InterleaveMode::pixel: placeBand(m_scratch, b, b * size, bands * size, w * bands * size, target); break;
        case InterleaveMode::row: placeBand(m_scratch, b, b * w * size, size, w * bands * size, target); break;
        case InterleaveMode::sequential: break;
        }
    }
    return Status::success;
}

BV_STATUS JpegBlockReader::decodeBlock(std::uint32_t bx, std::uint32_t by, BVISceneBuffer& target)
{
    const ImageSegment& s = segment();
    const std::uint64_t index = std::uint64_t{by} * s.blocksPerRow() + bx;
    bool recorded = false;
    std::uint64_t offset = 0, length = 0;
    // blockRange gives the block's byte span, which runs to the next recorded offset, so JPEG
    // blocks of any length can be read.
    if (BV_STATUS st = s.blockTable().blockRange(index, recorded, offset, length))
        return st;
    if (!recorded)
        return Status::success;
    JpegImageReader jpeg;
    if (BV_STATUS st = jpeg.initializeEmbedded(dataStream(), static_cast<std::int64_t>(offset),
                                               static_cast<std::int64_t>(length)))
        return st;
    const BVIPixel& props = jpeg.getPixelProps();
    // A block that differs from the segment in width, height, band count or sample type is
    // refused, because it is read straight into a block-sized window of the cache's pixel type.
    if (jpeg.getWidth() != s.blockWidth() || jpeg.getHeight() != s.blockHeight() ||
        props.getNumSamples() != s.bands() ||
        props.getCommonDataType() != getPixelProps().getCommonDataType())
        return fail(Status::nitfJpegParse, "JPEG block " + std::to_string(index) +
                                               " does not match the block size, bands or type");
    // Reads the whole block at full scale into target.
    return jpeg.read(BVIScene(0, 0, s.blockWidth(), s.blockHeight(), 1.0), target);
}

} // namespace Brevant::Nitf
