/*
 * Parses an Erdas LAN header to fill in the LegacyImage fields (size, band count, sample type,
 * colour space and a geotransform), then reads strips of band-interleaved-by-line samples through
 * the shared LegacyIO helpers. initialize must succeed before decode, which reopens the stream
 * that initialize leaves closed. LANImageReader hands a fresh LANImage to
 * OldImageReader::initializeWith, which does the rest of the reader setup.
 */
#include "readers/LANImageReader.h"

#include "base/CheckedMath.h"
#include "base/StatusCodes.h"
#include "base/UtilException.h"
#include "io/StreamInf.h"
#include "readers/LegacyStatus.h"

#include <bit>
#include <cstring>

namespace Brevant {

namespace {

// All pixel data begins right after this header; both the file size check in initialize and every
// read offset in decode add it.
constexpr std::int64_t kHeaderBytes = 128;
// Files with more bands show their first three (in reverse) only when there
// are exactly four; more cannot be read.
constexpr std::int32_t kMaxBands = 4;

// The cast through int16 makes values at or above 0x8000 come back negative, so the packing and
// band-count checks reject them.
std::int32_t le16(const std::uint8_t* p)
{
    return static_cast<std::int16_t>(p[0] | (p[1] << 8));
}

std::uint32_t le32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Reinterprets the four little-endian bytes as the bit pattern of a float, then widens it to
// double.
double leFloat(const std::uint8_t* p)
{
    return static_cast<double>(std::bit_cast<float>(le32(p)));
}

} // namespace

LANImage::~LANImage() = default;

BV_STATUS LANImage::initialize(const BVFileSpec& path)
{
    m_fileSize = path.getSize();
    m_stream = LegacyIO::openOrThrow(path);
    // Opens the stream for header reading and closes it again when initialize returns, on every
    // path; decode reopens it.
    LegacyIO::OpenForDecode closeAfter(*m_stream);
    m_hasGeo = true;

    std::uint8_t header[kHeaderBytes] = {};
    // The six-byte signature is checked before the full 128-byte header is read, so a short file
    // that is not LAN fails with lanError rather than with a read exception.
    LegacyIO::readAt(*m_stream, 0, std::span<std::uint8_t>(header, 6));
    if (std::memcmp(header, "HEADER", 6) != 0 && std::memcmp(header, "HEAD74", 6) != 0)
        return LegacyStatus::lanError;
    LegacyIO::readAt(*m_stream, 0, header);
    const std::int32_t packing = le16(header + 6);
    if (packing != 0 && packing != 2)
        return LegacyStatus::lanDataType;
    m_fileBands = le16(header + 8);
    const auto width = static_cast<std::int32_t>(le32(header + 16));
    const auto height = static_cast<std::int32_t>(le32(header + 20));
    m_words[0] = static_cast<std::int32_t>(le32(header + 24));
    m_words[1] = static_cast<std::int32_t>(le32(header + 28));
    const double ulx = leFloat(header + 112);
    const double uly = leFloat(header + 116);
    double cellX = leFloat(header + 120);
    double cellY = leFloat(header + 124);

    // Packing 0 means one byte per sample and packing 2 means two little-endian bytes.
    m_dataType = packing == 0 ? UINT8 : UINT16;
    const std::int64_t sampleBytes = packing == 0 ? 1 : 2;
    if (m_fileBands == 1)
        m_colorSpace = GRAYSCALE;
    else if (m_fileBands == 2)
        return LegacyStatus::lanTwoBands;
    else if (m_fileBands >= 3 && m_fileBands <= kMaxBands)
        m_colorSpace = RGB;
    else
        return LegacyStatus::lanBandCount;
    // A four-band file exposes three bands; decode never reads the fourth.
    m_numBands = m_fileBands == 4 ? 3 : m_fileBands;
    if (width <= 0 || height <= 0)
        return LegacyStatus::lanError;
    m_width = width;
    m_height = height;
    // Example: 3 bands of 100 by 50 with packing 2 need 3*100*50*2 = 30000 data bytes, so the file
    // must hold at least 30128; an overflow in either product also fails.
    const auto samples = checkedMul3(static_cast<std::uint64_t>(m_fileBands),
                                     static_cast<std::uint64_t>(width),
                                     static_cast<std::uint64_t>(height));
    const auto bytes = samples ? checkedMul<std::uint64_t>(*samples, sampleBytes) : std::nullopt;
    if (!bytes || m_fileSize < 0 ||
        *bytes + kHeaderBytes > static_cast<std::uint64_t>(m_fileSize))
        return LegacyStatus::lanError;

    // A zero cell size would make the transform degenerate, so it falls back to one unit per
    // pixel.
    if (cellX == 0.0)
        cellX = 1.0;
    if (cellY == 0.0)
        cellY = 1.0;
    // The Y cell size is negated so that the Y coordinate decreases as rows go down from the
    // upper-left corner.
    m_geo.emplace(ulx, uly, cellX, -cellY, 0.0, 0.0, nullptr);
    return Status::success;
}

template <typename T>
void LANImage::decode(const StripRect& rect, T* planes)
{
    if (!m_stream)
        throw BVUtilException(LegacyStatus::cannotOpenFile);
    LegacyIO::OpenForDecode open(*m_stream);
    // One- and three-band files read every band in file order; four-band files read bands 0 to 2
    // and reverse them, so band 2 becomes the first plane.
    switch (m_fileBands) {
    case 1:
    case 3:
        LegacyIO::readLineRows(*m_stream, rect, m_width, m_fileBands, m_fileBands, kHeaderBytes,
                               planes, false);
        break;
    case 4:
        LegacyIO::readLineRows(*m_stream, rect, m_width, 4, 3, kHeaderBytes, planes, true);
        break;
    default: throw BVUtilException(LegacyStatus::lanBandCount);
    }
}

void LANImage::decodeUInt8(const StripRect& rect, std::uint8_t* planes)
{
    decode(rect, planes);
}

void LANImage::decodeUInt16(const StripRect& rect, std::uint16_t* planes)
{
    decode(rect, planes);
}

BV_STATUS LANImageReader::initialize(const BVFileSpec& path, bool useWorldFile)
{
    return initializeWith(std::make_unique<LANImage>(), path, useWorldFile);
}

} // namespace Brevant
