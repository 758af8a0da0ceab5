/*
 * Reads Sun raster images. initialize parses the 32-byte header and rejects unsupported depths,
 * encodings and map kinds. It then loads an optional colour map, works out the padded row size,
 * and checks that every pixel row fits inside the file. decodeUInt8 reads a rectangle of rows
 * straight from the stream at offsets derived from that row size: 1-bit pixels become 0 or 255,
 * 8-bit pixels are looked up in the map into one or three planes, and 24- and 32-bit pixels are
 * handed to a shared row reader. initialize must succeed before decodeUInt8 is called.
 */
#include "readers/SunRastImageReader.h"

#include "base/CheckedMath.h"
#include "base/StatusCodes.h"
#include "base/UtilException.h"
#include "io/StreamInf.h"
#include "readers/LegacyStatus.h"

#include <cstring>

namespace Brevant {

namespace {

// The magic as read big-endian. The second constant is the same four bytes in reverse order, and
// it is accepted too.
constexpr std::uint32_t kMagic = 0x59A66A95;
constexpr std::uint32_t kMagicSwapped = 0x956AA659;
// Fixed header size. The colour map, if any, follows it directly, and the pixel data follows the
// map.
constexpr std::int64_t kHeaderBytes = 32;
// 256 entries of red, green and blue.
constexpr std::int64_t kMaxMapBytes = 768;

// Builds a 32-bit value from four bytes, most significant first. For example, bytes 00 00 01 02
// give 258.
std::uint32_t be32(const std::uint8_t* p)
{
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}

} // namespace

SunRastImage::~SunRastImage() = default;

BV_STATUS SunRastImage::initialize(const BVFileSpec& path)
{
    // The file size is kept so that the end of the pixel area can be checked against it before any
    // decode.
    m_fileSize = path.getSize();
    m_stream = LegacyIO::openOrThrow(path);
    LegacyIO::OpenForDecode closeAfter(*m_stream);

    std::uint8_t header[kHeaderBytes] = {};
    LegacyIO::readAt(*m_stream, 0, header);
    const std::uint32_t magic = be32(header);
    if (magic != kMagic && magic != kMagicSwapped)
        return LegacyStatus::rasMagic;
    // The other fields are big-endian whatever the magic's byte order.
    const auto width = static_cast<std::int32_t>(be32(header + 4));
    const auto height = static_cast<std::int32_t>(be32(header + 8));
    const auto depth = static_cast<std::int32_t>(be32(header + 12));
    const std::uint32_t type = be32(header + 20);
    const std::uint32_t mapType = be32(header + 24);
    const std::uint32_t mapLength = be32(header + 28);
    // Only these five depths pass. Any other depth is reported together with the value found.
    if (depth != 1 && depth != 8 && depth != 16 && depth != 24 && depth != 32)
        return LegacyStatus::withInt(LegacyStatus::rasDepth, depth);
    // Types 0, 1 and 3 are decoded; type 3 also selects RGB byte order in decodeUInt8. Each other
    // listed type has its own refusal status.
    switch (type) {
    case 0:
    case 1:
    case 3: break;
    case 2: return LegacyStatus::rasByteEncoding;
    case 4: return LegacyStatus::rasTiff;
    case 5: return LegacyStatus::rasIff;
    case 0xFFFF: return LegacyStatus::rasExperimental;
    default: return LegacyStatus::rasType;
    }
    // A colour map is only allowed with 8-bit pixels. Map types 2 and above are refused, so past
    // this point mapType is 0 or 1.
    if (mapType == 1 && depth != 8)
        return LegacyStatus::rasColorDepth;
    if (mapType == 2)
        return LegacyStatus::rasRawMap;
    if (mapType > 1)
        return LegacyStatus::rasColorMap;
    // The map length must be a whole number of triples. This is checked even when there is no map.
    if (mapLength % 3 != 0)
        return LegacyStatus::rasMapLength;
    if (width <= 0 || height <= 0)
        return LegacyStatus::rasMagic;
    m_width = width;
    m_height = height;
    m_depth = depth;
    m_type = static_cast<std::int32_t>(type);
    m_dataType = UINT8;

    if (mapType == 1) {
        // At most 256 entries are accepted. An empty map is refused even though the header says
        // one is present.
        if (mapLength == 0 || mapLength > kMaxMapBytes)
            return LegacyStatus::rasColorMap;
        m_mapLength = mapLength;
        m_map.resize(mapLength);
        LegacyIO::readAt(*m_stream, kHeaderBytes, m_map);
        // n is the number of entries per colour. The map counts as grey when every red equals its
        // green and blue. For example, the 6-byte map {10,20,10,20,10,20} gives n = 2 and is grey,
        // so the image has one band.
        const std::size_t n = mapLength / 3;
        bool grey = true;
        for (std::size_t i = 0; i < n; ++i)
            grey = grey && m_map[i] == m_map[n + i] && m_map[i] == m_map[2 * n + i];
        m_numBands = grey ? 1 : 3;
        // The lookup table has n RGB entries and is built from the stored map bytes, whether the
        // pixels decode as grey or as colour.
        m_lookupTable =
            std::make_unique<BVIPixelLookupTable>(BVIPixel(RGB, 3, UINT8), static_cast<std::uint32_t>(n));
        m_lookupTable->setTableData(m_map.data());
    } else {
        // Without a map, 1- and 8-bit pixels are grey and 24- and 32-bit pixels are RGB. Depth 16
        // has no decoding and is refused here.
        switch (depth) {
        case 1:
        case 8: m_numBands = 1; break;
        case 24:
        case 32: m_numBands = 3; break;
        default: return LegacyStatus::rasDepth16;
        }
    }
    m_colorSpace = m_numBands == 1 ? GRAYSCALE : RGB;

    // Rows are padded to an even number of bytes.
    std::int64_t rowBytes = 0;
    // Examples: depth 1 with width 17 gives 3 bytes, padded to 4. A mapped image with width 5
    // gives 6. Depth 24 with width 5 gives 15 bytes, padded to 16.
    if (depth == 1)
        rowBytes = ((std::int64_t{width} + 7) / 8 + 1) & ~std::int64_t{1};
    else if (mapType == 1)
        rowBytes = (std::int64_t{width} + 1) & ~std::int64_t{1};
    else
        rowBytes = (std::int64_t{depth / 8} * width + 1) & ~std::int64_t{1};
    m_rowBytes = rowBytes;
    // Pixel data starts after the header and the map. The checked multiply and add make an
    // overflowing size fail like a file that is too short.
    const std::int64_t dataOffset = kHeaderBytes + m_mapLength;
    const auto rows = checkedMul<std::int64_t>(rowBytes, height);
    const auto end = rows ? checkedAdd<std::int64_t>(*rows, dataOffset) : std::nullopt;
    // Every row must be there before any is read.
    if (!end || *end > m_fileSize)
        return LegacyStatus::cannotReadFile;
    return Status::success;
}

void SunRastImage::decodeUInt8(const StripRect& rect, std::uint8_t* planes)
{
    // m_stream is only set by initialize, so decoding without it throws.
    if (!m_stream)
        throw BVUtilException(LegacyStatus::cannotOpenFile);
    LegacyIO::OpenForDecode open(*m_stream);
    const std::int64_t w = rect.width();
    const std::int64_t h = rect.height();
    // Output bands are stored one after another in planes, each holding w × h bytes.
    const std::int64_t plane = w * h;

    // Depth 1: only the bytes covering columns x0..x1 of each row are read. A set bit becomes 0
    // and a clear bit becomes 255. For example, with x0 = 10, first = 1; column 13 then reads
    // bytes[0] shifted right by 7 − 5 = 2. The offset skips no map, since maps need depth 8.
    if (m_depth == 1) {
        const std::int64_t first = rect.x0 / 8;
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(rect.x1 / 8 - first + 1));
        for (std::int64_t y = rect.y0; y <= rect.y1; ++y) {
            LegacyIO::readAt(*m_stream, kHeaderBytes + y * m_rowBytes + first, bytes);
            std::uint8_t* out = planes + (y - rect.y0) * w;
            for (std::int64_t x = 0; x < w; ++x) {
                const std::int64_t c = rect.x0 + x;
                const bool set = (bytes[static_cast<std::size_t>(c / 8 - first)] >> (7 - c % 8)) & 1;
                out[x] = set ? 0 : 255;
            }
        }
        return;
    }
    // One byte per pixel, starting at column x0 after the header and the map. Without a map the
    // bytes are copied as grey.
    if (!m_map.empty() || m_depth == 8) {
        std::vector<std::uint8_t> row(static_cast<std::size_t>(w));
        const std::size_t n = m_map.size() / 3;
        for (std::int64_t y = rect.y0; y <= rect.y1; ++y) {
            LegacyIO::readAt(*m_stream, kHeaderBytes + m_mapLength + y * m_rowBytes + rect.x0, row);
            std::uint8_t* out = planes + (y - rect.y0) * w;
            if (m_map.empty()) {
                std::memcpy(out, row.data(), row.size());
                continue;
            }
            for (std::int64_t x = 0; x < w; ++x) {
                // The map is planar, so for index i red is at i, green at n + i and blue at 2n +
                // i. For a grey map only the first plane is written.
                const std::size_t index = row[static_cast<std::size_t>(x)];
                // An index past the map has no colour: 0.
                const bool inside = index < n;
                out[x] = inside ? m_map[index] : 0;
                if (m_numBands == 3) {
                    out[plane + x] = inside ? m_map[n + index] : 0;
                    out[2 * plane + x] = inside ? m_map[2 * n + index] : 0;
                }
            }
        }
        return;
    }
    // The mode tells readPixelRows the depth and whether type 3's RGB order applies: 0 is 24-bit
    // RGB order, 1 is 24-bit in the other order, 2 is 32-bit RGB order, and 3 is 32-bit in the
    // other order.
    const bool rgbOrder = m_type == 3;
    const int mode = m_depth == 24 ? (rgbOrder ? 0 : 1) : (rgbOrder ? 2 : 3);
    LegacyIO::readPixelRows(*m_stream, rect, m_width, m_depth / 8, kHeaderBytes, planes, mode,
                            m_rowBytes);
}

BV_STATUS SunRastImageReader::initialize(const BVFileSpec& path, bool useWorldFile)
{
    return initializeWith(std::make_unique<SunRastImage>(), path, useWorldFile);
}

} // namespace Brevant
