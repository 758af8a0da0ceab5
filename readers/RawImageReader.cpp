/*
 * Reads uncompressed samples of a known size, layout and byte order from a seekable stream and
 * serves them as strips of a geo image stage. Either initialize overload installs the stream, and
 * one opened from a path is owned. initializeStream then sets the pixel properties and dimensions,
 * measureStream records where the data starts and how long the stream is, and checkSizes checks
 * that header, rows and trailer add up to that length, so the setters must run before initialize.
 * A strip decode validates the buffer, reads rows through readAt, closes what it opened and
 * byte-swaps when needed.
 */
#include "readers/RawImageReader.h"

#include "base/CheckedMath.h"
#include "core/SceneBuffer.h"
#include "base/StatusCodes.h"
#include "base/UtilException.h"
#include "io/FileStream.h"
#include "io/StreamInf.h"
#include "core/StandardMetadata.h"

#include <bit>
#include <cstring>
#include <limits>
#include <span>
#include <vector>

namespace Brevant {

namespace {

// This is the bound on the expected stream size, because every offset is later handled as a signed
// 64-bit value.
constexpr std::int64_t kMaxInt64 = std::numeric_limits<std::int64_t>::max();

// Samples of one band out of an interleaved row into a band row.
template <std::size_t S>
void gatherBand(const std::uint8_t* row, std::size_t pixelBytes, std::size_t bandOffset,
                std::uint8_t* dst, std::uint32_t count)
{
    // Starts at the band's byte offset in the first pixel and steps one whole pixel each time. For
    // 3-band UINT16 pixels, which are 6 bytes, band 2 copies bytes 4-5, then 10-11, and so on;
    // memcpy makes no alignment assumption about row.
    const std::uint8_t* src = row + bandOffset;
    for (std::uint32_t c = 0; c < count; ++c) {
        std::memcpy(dst, src, S);
        dst += S;
        src += pixelBytes;
    }
}

} // namespace

BVIRawImageReader::BVIRawImageReader() : BVIGeoImageReader(true) {}

BVIRawImageReader::~BVIRawImageReader() = default;

BV_STATUS BVIRawImageReader::initialize(const BVFileSpec& path, const BVIPixel& props,
                                        std::uint32_t width, std::uint32_t height,
                                        bool useWorldFile)
{
    return guardStatus([&]() -> BV_STATUS {
        // The path may be our own copy.
        BVFileSpec copy = path;
        std::unique_ptr<BVIOStreamInf> stream = openFileStream(copy, "rb");
        m_stream = nullptr;
        m_ownedStream.reset();
        // The old stream state is dropped before the open result is checked, so after a failed
        // open the reader has no stream and getSourceName reports the path that failed.
        m_path = std::move(copy);
        if (!stream) {
            BVStatusData::push(Status::fileOpenError);
            BVStatusData::setText(Status::fileOpenError, m_path->c_str());
            return Status::fileOpenError;
        }
        m_ownedStream = std::move(stream);
        m_stream = m_ownedStream.get();
        m_ownsStream = true;
        return initializeStream(props, width, height, useWorldFile);
    });
}

BV_STATUS BVIRawImageReader::initialize(BVIOStreamInf* stream, const BVIPixel& props,
                                        std::uint32_t width, std::uint32_t height,
                                        bool useWorldFile)
{
    // With ownership on, the passed stream is adopted and any different previously owned stream is
    // destroyed; passing the same pointer again keeps it without a second delete. With ownership
    // off, a previously owned stream is destroyed unless it is the one passed.
    if (m_ownsStream) {
        if (m_ownedStream.get() != stream)
            m_ownedStream.reset(stream);
    } else if (m_ownedStream.get() != stream) {
        m_ownedStream.reset();
    }
    m_stream = stream;
    m_path.reset();
    if (!stream)
        return Status::nullPointer;
    return guardStatus(
        [&]() -> BV_STATUS { return initializeStream(props, width, height, useWorldFile); });
}

BV_STATUS BVIRawImageReader::initializeStream(const BVIPixel& props, std::uint32_t width,
                                              std::uint32_t height, bool useWorldFile)
{
    if (BV_STATUS st = BVIGeoImageReader::initialize(useWorldFile))
        return st;

    // Every sample is read with one size; mixed sizes would overrun band rows.
    const BVIDataType type = props.getCommonDataType();
    m_sampleBytes = getDataTypeByteSize(type);
    // An empty pixel, or a type with no byte size, cannot be read. Dimensions and framing are
    // checked next because checkSizes relies on them.
    if (props.getNumSamples() == 0 || m_sampleBytes == 0)
        return Status::unsupportedDataType;
    if (width == 0 || height == 0 || m_headerBytes < 0 || m_trailerBytes < 0)
        return Status::invalidArgument;

    if (BV_STATUS st = setPixelProps(props))
        return st;
    setDimensions(width, height);
    makeGeoCoordImplicit();
    setMagnificationRange(1.0, 1.0);

    // This must run before checkSizes, which compares against m_streamLength, and before any strip
    // read, which offsets from m_base.
    if (BV_STATUS st = measureStream())
        return st;

    BVIStandardMetadata records(&getMutableMetadata());
    const char* name = m_path ? m_path->c_str() : m_stream->getID();
    if (name != nullptr) {
        if (BV_STATUS st = records.writeInputName(name))
            return st;
    }

    if (m_layout < kLayoutBIP || m_layout > kLayoutBIL)
        return Status::failure;
    if (BV_STATUS st = checkSizes())
        return st;
    if (m_streamLength != 0)
        return records.writeInputFileSize(static_cast<double>(m_streamLength));
    return Status::success;
}

BV_STATUS BVIRawImageReader::measureStream()
{
    // The stream is opened if needed and always closed at the end, even if it was open on entry.
    // The current position becomes the data start: a stream at position 100 of 1100 bytes gives
    // m_base 100 and a length of 1000.
    if (!m_stream->isOpen()) {
        if (BV_STATUS st = m_stream->open())
            return st;
    }
    BV_STATUS failure = Status::success;
    const std::int64_t start = m_stream->tell();
    std::int64_t end = -1;
    if (start < 0) {
        failure = m_stream->getLastError();
        if (failure == Status::success)
            failure = Status::fileReadError;
    } else if (BV_STATUS st = m_stream->seek(0, BVIOStreamInf::kSeekEnd)) {
        failure = st;
    } else {
        end = m_stream->tell();
        if (BV_STATUS st = m_stream->seek(start, BVIOStreamInf::kSeekStart))
            failure = st;
        else if (end < start)
            failure = Status::fileReadError;
    }
    // Closing happens on every path. A measuring failure outranks the close status, which is
    // returned only when measuring succeeded.
    const BV_STATUS closed = m_stream->close();
    if (failure != Status::success)
        return failure;
    m_base = start;
    m_streamLength = end - start;
    return closed;
}

BV_STATUS BVIRawImageReader::checkSizes()
{
    // Example for BIP, 100 wide, 3 bands, 2-byte samples: needed is 600 row bytes, and 50 rows
    // give 30000 data bytes. With a 512-byte header and no trailer, the stream must hold exactly
    // 30512 bytes. For BSQ or BIL, needed is 200 and there are 50 x 3 = 150 rows, again 30000
    // bytes.
    const std::uint64_t s = m_sampleBytes;
    const std::uint64_t bands = getPixelProps().getNumSamples();
    const std::uint64_t width = getWidth();
    const std::uint64_t height = getHeight();

    // Bytes one row of samples occupies; rows of the file may be longer.
    const auto needed = m_layout == kLayoutBIP ? checkedMul3(width, bands, s) : checkedMul(width, s);
    if (!needed)
        return Status::integerOverflow;
    // Zero row bytes take the computed minimum, which must fit in 32 bits. An explicit value may
    // exceed it; the excess is per-row padding that the read offsets skip over.
    if (m_rowBytes == 0) {
        if (*needed > std::numeric_limits<std::uint32_t>::max())
            return Status::integerOverflow;
        m_rowBytes = static_cast<std::uint32_t>(*needed);
    } else if (m_rowBytes < *needed) {
        return Status::invalidArgument;
    }

    const auto rows = m_layout == kLayoutBIP ? std::optional<std::uint64_t>(height)
                                             : checkedMul(height, bands);
    const auto data = rows ? checkedMul<std::uint64_t>(*rows, m_rowBytes) : std::nullopt;
    const auto framing = checkedAdd<std::uint64_t>(static_cast<std::uint64_t>(m_headerBytes),
                                                   static_cast<std::uint64_t>(m_trailerBytes));
    const auto expected = data && framing ? checkedAdd(*data, *framing) : std::nullopt;
    if (!expected || *expected > static_cast<std::uint64_t>(kMaxInt64))
        return Status::integerOverflow;
    // An empty stream has no size to compare with.
    if (m_streamLength != 0 && static_cast<std::uint64_t>(m_streamLength) != *expected)
        return Status::rawSizeMismatch;
    return Status::success;
}

const char* BVIRawImageReader::getSourceName() const
{
    if (m_stream)
        return m_stream->getID();
    return m_path ? m_path->c_str() : nullptr;
}

BV_STATUS BVIRawImageReader::beginDecode(const BVIPixel&, const BVIScene&)
{
    return m_stream ? Status::success : Status::badContext;
}

BV_STATUS BVIRawImageReader::endDecode()
{
    return Status::success;
}

bool BVIRawImageReader::needsSwap() const
{
    if (m_sampleBytes < 2)
        return false;
    if (m_byteOrder == kByteOrderBig)
        return std::endian::native != std::endian::big;
    if (m_byteOrder == kByteOrderLittle)
        return std::endian::native != std::endian::little;
    return false;
}

BV_STATUS BVIRawImageReader::decodeStripInto(BVISceneBuffer& buf, const BVIScene& strip)
{
    if (!m_stream)
        return Status::badContext;
    const std::int64_t x0 = strip.getUpperLeftCol();
    const std::int64_t y0 = strip.getUpperLeftRow();
    if (x0 < 0 || y0 < 0 || x0 + buf.getNumCols() > static_cast<std::int64_t>(getWidth()) ||
        y0 + buf.getNumRows() > static_cast<std::int64_t>(getHeight()))
        return Status::sceneOutOfRange;
    // Samples go into the buffer as they are stored: same size, known band.
    const BVIPixel& own = getPixelProps();
    // Each band index is checked against the file's sample count before readBIP and readPlanar use
    // it as an offset.
    for (std::uint16_t j = 0; j < buf.getNumBands(); ++j) {
        const BVISample& sample = buf.getPixelProps().getSample(j);
        if (sample.getIndex() < 0 || sample.getIndex() >= own.getNumSamples())
            return Status::bandCountMismatch;
        if (sample.getDataType() != own.getSample(0).getDataType())
            return Status::dataTypeMismatch;
    }
    if (buf.getNumCols() == 0 || buf.getNumRows() == 0 || buf.getNumBands() == 0)
        return Status::success;

    // Only a stream opened here is closed here. The close runs even when the read fails, and the
    // read error takes precedence over the close status.
    bool opened = false;
    if (!m_stream->isOpen()) {
        if (BV_STATUS st = m_stream->open())
            return st;
        opened = true;
    }
    const BV_STATUS failure = readStrip(buf, x0, y0);
    const BV_STATUS closed = opened ? m_stream->close() : Status::success;
    if (failure != Status::success)
        return failure;
    if (closed != Status::success)
        return closed;
    if (needsSwap())
        buf.byteSwap();
    return Status::success;
}

BV_STATUS BVIRawImageReader::readStrip(BVISceneBuffer& buf, std::int64_t x0, std::int64_t y0)
{
    switch (m_layout) {
    case kLayoutBIP: return readBIP(buf, x0, y0);
    case kLayoutBSQ:
    case kLayoutBIL: return readPlanar(buf, x0, y0);
    default: return Status::bbbBadLayout;
    }
}

BV_STATUS BVIRawImageReader::readAt(std::int64_t offset, std::uint8_t* dst, std::uint32_t count)
{
    // The absolute position is m_base + header + offset, with overflow checks: m_base 100, header
    // 512 and offset 6120 seek to 6732.
    const auto position = checkedAdd(m_base, m_headerBytes);
    const auto target = position ? checkedAdd(*position, offset) : std::nullopt;
    if (!target)
        return Status::integerOverflow;
    if (BV_STATUS st = m_stream->seek(*target, BVIOStreamInf::kSeekStart))
        return st;
    if (m_stream->readInto(std::span<std::uint8_t>(dst, count)) == count)
        return Status::success;
    // Never hand back whatever the buffer held before.
    const BV_STATUS error = m_stream->getLastError();
    return error != Status::success ? error : Status::fileReadError;
}

BV_STATUS BVIRawImageReader::readBIP(BVISceneBuffer& buf, std::int64_t x0, std::int64_t y0)
{
    using Gather = void (*)(const std::uint8_t*, std::size_t, std::size_t, std::uint8_t*,
                            std::uint32_t);
    Gather gather = nullptr;
    // The gather width follows the common data type; a type not listed here is refused even if it
    // has a byte size.
    switch (getPixelProps().getCommonDataType()) {
    case UINT8:
    case SINT8: gather = &gatherBand<1>; break;
    case UINT16:
    case SINT16: gather = &gatherBand<2>; break;
    case UINT32:
    case SINT32:
    case FLOAT32: gather = &gatherBand<4>; break;
    case FLOAT64: gather = &gatherBand<8>; break;
    default: return Status::unsupportedDataType;
    }

    const std::size_t s = m_sampleBytes;
    const std::size_t pixelBytes = s * getPixelProps().getNumSamples();
    const std::uint32_t cols = buf.getNumCols();
    // Fits: a row of the whole image fits the 32-bit row bytes.
    const auto span = static_cast<std::uint32_t>(pixelBytes * cols);
    std::vector<std::uint8_t> row(span);
    for (std::uint32_t r = 0; r < buf.getNumRows(); ++r) {
        // Rows are m_rowBytes apart, padding included, and the strip starts x0 pixels in. With 600
        // row bytes, 6-byte pixels, y0 10 and x0 20, row 0 is at 6000 + 120 = 6120.
        const std::int64_t offset = (y0 + r) * static_cast<std::int64_t>(m_rowBytes) +
                                    x0 * static_cast<std::int64_t>(pixelBytes);
        // One read fetches all bands of the strip's row, and each buffer band is then gathered
        // from it by its source band index.
        if (BV_STATUS st = readAt(offset, row.data(), span))
            return st;
        for (std::uint16_t j = 0; j < buf.getNumBands(); ++j) {
            const auto source = static_cast<std::size_t>(buf.getSourceBandIndex(j));
            gather(row.data(), pixelBytes, source * s,
                   static_cast<std::uint8_t*>(buf.getSampleAddress(0, r, j)), cols);
        }
    }
    return Status::success;
}

BV_STATUS BVIRawImageReader::readPlanar(BVISceneBuffer& buf, std::int64_t x0, std::int64_t y0)
{
    const std::int64_t s = m_sampleBytes;
    const std::int64_t bands = getPixelProps().getNumSamples();
    const std::int64_t height = getHeight();
    const std::int64_t rowBytes = m_rowBytes;
    // This is the byte count of one band row of the strip. It fits in 32 bits because a full image
    // band row already fits in m_rowBytes.
    const auto span = static_cast<std::uint32_t>(s * buf.getNumCols());

    // File row of band i, image row y; below the checked file size.
    auto fileRow = [&](std::int64_t i, std::int64_t y) {
        // BSQ stores all rows of band 0, then all rows of band 1; BIL stores the band rows of
        // image row 0, then those of row 1. With height 50 and 3 bands, band 2 of row 7 is file
        // row 107 in BSQ and file row 23 in BIL.
        return m_layout == kLayoutBSQ ? i * height + y : y * bands + i;
    };
    auto readBandRow = [&](std::uint16_t j, std::uint32_t r) -> BV_STATUS {
        const std::int64_t i = buf.getSourceBandIndex(j);
        const std::int64_t offset = fileRow(i, y0 + r) * rowBytes + x0 * s;
        return readAt(offset, static_cast<std::uint8_t*>(buf.getSampleAddress(0, r, j)), span);
    };

    // Bands outer for BSQ and rows outer for BIL keep the reads in file order.
    if (m_layout == kLayoutBSQ) {
        for (std::uint16_t j = 0; j < buf.getNumBands(); ++j)
            for (std::uint32_t r = 0; r < buf.getNumRows(); ++r)
                if (BV_STATUS st = readBandRow(j, r))
                    return st;
    } else {
        for (std::uint32_t r = 0; r < buf.getNumRows(); ++r)
            for (std::uint16_t j = 0; j < buf.getNumBands(); ++j)
                if (BV_STATUS st = readBandRow(j, r))
                    return st;
    }
    return Status::success;
}

} // namespace Brevant
