/*
 * Loads a bitmap file whole into memory and hands out its pixels as 8-bit planes. load() checks
 * and reads the file and information headers, the bit-field masks, the palette and the pixel rows.
 * It expands run-length data through decodeRle() into one palette index per pixel. initialize()
 * calls load() and then picks one grey band or three colour bands, building a lookup table from
 * any palette. decodeUInt8() later turns a rectangle into planes through pixelAt(), which maps
 * indices through the palette and packed pixels through the masks. Failures that load() returns,
 * other than 1-bit pixels, are "cannot open file" with the path and a reason.
 */
#include "readers/BMPImageReader.h"

#include "base/CheckedMath.h"
#include "base/StatusCodes.h"
#include "base/UtilException.h"
#include "io/StreamInf.h"
#include "readers/LegacyStatus.h"

#include <bit>
#include <limits>
#include <string>

namespace Brevant {

namespace {

// Compression codes of the information header: uncompressed, 8-bit run-length, 4-bit run-length
// and bit-field masks.
constexpr std::uint32_t kRgb = 0;
constexpr std::uint32_t kRle8 = 1;
constexpr std::uint32_t kRle4 = 2;
constexpr std::uint32_t kBitFields = 3;
// Sizes of the only two information headers accepted: the 12-byte core header with 16-bit sizes
// and the 40-byte one with 32-bit sizes.
constexpr std::int32_t kCoreHeaderBytes = 12;
constexpr std::int32_t kInfoHeaderBytes = 40;
// Runs of at most 255 pixels in two bytes: a run-length image decodes to no
// more than this many pixels per stored byte, plus a small allowance for an
// early end of line or bitmap; anything larger is refused before its index
// plane exists. (The allowance is fixed, not a row: a one-row image may
// declare any width.)
constexpr std::uint64_t kMaxRlePixelsPerByte = 128;
constexpr std::uint64_t kRleSlackPixels = 65536;

// Little-endian reads: the bytes {0x34, 0x12} give 0x1234.
std::uint32_t le16(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0] | (p[1] << 8));
}

std::uint32_t le32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Loading failures are "cannot open file", with the path and the reason.
BV_STATUS refuse(const BVFileSpec& path, const std::string& reason)
{
    return LegacyStatus::withText(LegacyStatus::cannotOpenFile, path.getPath() + " (" + reason + ")");
}

} // namespace

// Scales the masked field to 0..255 with rounding. Mask 0x7C00 has shift 10 and max 31, so field
// 16 gives (16*255+15)/31 = 132. A zero mask gives 0.
std::uint8_t BMPImage::Mask::apply(std::uint32_t value) const
{
    if (max == 0)
        return 0;
    const std::uint64_t v = (value & mask) >> shift;
    return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
}

BV_STATUS BMPImage::initialize(const BVFileSpec& path)
{
    if (BV_STATUS st = load(path))
        return st;
    // Every bitmap is given out as 8-bit samples in 0..255, whatever its stored depth.
    m_dataType = UINT8;
    setDynamicRange(0.0, 255.0);
    // The palette is empty only for pixels deeper than 8 bits, which are always three colour
    // bands.
    if (m_palette.empty()) {
        m_numBands = 3;
        m_colorSpace = RGB;
        return Status::success;
    }
    // There is one band only when every palette entry has equal red, green and blue; a single
    // coloured entry makes the image RGB.
    bool grey = true;
    for (const Rgb& e : m_palette)
        grey = grey && e.red == e.green && e.green == e.blue;
    m_numBands = grey ? 1 : 3;
    m_colorSpace = grey ? GRAYSCALE : RGB;
    const auto n = static_cast<std::uint32_t>(m_palette.size());
    // The table holds the palette as three planes of n entries: red at i, green at n+i, blue at
    // 2n+i.
    m_lookupTable = std::make_unique<BVIPixelLookupTable>(BVIPixel(RGB, 3, UINT8), n);
    auto* table = static_cast<std::uint8_t*>(m_lookupTable->getTableData());
    for (std::uint32_t i = 0; i < n; ++i) {
        table[i] = m_palette[i].red;
        table[n + i] = m_palette[i].green;
        table[2 * n + i] = m_palette[i].blue;
    }
    return Status::success;
}

BV_STATUS BMPImage::load(const BVFileSpec& path)
{
    std::unique_ptr<BVIOStreamInf> stream = LegacyIO::openOrThrow(path);
    m_fileSize = getStreamSize(*stream);
    const std::int64_t fileSize = m_fileSize;
    if (fileSize < 0)
        return refuse(path, "size unknown");
    // Each read is checked against the file size first, with any overflow of offset plus length
    // caught, and succeeds only when every byte arrives.
    auto read = [&](std::int64_t offset, std::span<std::uint8_t> bytes) -> bool {
        const auto end = checkedAdd<std::int64_t>(offset, static_cast<std::int64_t>(bytes.size()));
        if (offset < 0 || !end || *end > fileSize)
            return false;
        if (stream->seek(offset, BVIOStreamInf::kSeekStart) != Status::success)
            return false;
        return stream->readInto(bytes) == bytes.size();
    };

    std::uint8_t fileHeader[14] = {};
    if (!read(0, fileHeader))
        return refuse(path, "shorter than a bitmap header");
    std::int64_t headerStart = 0;
    std::int64_t dataOffset = 0;
    // Without the "BM" signature, the information header is taken to start at byte 0, and no pixel
    // data offset is known.
    if (fileHeader[0] == 'B' && fileHeader[1] == 'M') {
        headerStart = 14;
        dataOffset = le32(fileHeader + 10);
    }

    std::uint8_t info[kInfoHeaderBytes] = {};
    if (!read(headerStart, std::span<std::uint8_t>(info, 4)))
        return refuse(path, "no information header");
    // The first four bytes of the information header give its own size, which selects the layout.
    const std::uint32_t headerBytes = le32(info);
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::uint32_t clrUsed = 0;
    std::uint32_t imageSize = 0;
    bool core = false;
    if (headerBytes == kCoreHeaderBytes) {
        if (!read(headerStart, std::span<std::uint8_t>(info, kCoreHeaderBytes)))
            return refuse(path, "short core header");
        core = true;
        // Core sizes are unsigned 16-bit values, so a core bitmap is never top-down.
        width = le16(info + 4);
        height = le16(info + 6);
        m_bitCount = static_cast<std::int32_t>(le16(info + 10));
        m_compression = kRgb;
    } else if (headerBytes == kInfoHeaderBytes) {
        if (!read(headerStart, info))
            return refuse(path, "short information header");
        // Width and height are signed 32-bit values; a negative height marks rows stored top
        // first.
        width = static_cast<std::int32_t>(le32(info + 4));
        height = static_cast<std::int32_t>(le32(info + 8));
        m_bitCount = static_cast<std::int32_t>(le16(info + 14));
        m_compression = le32(info + 16);
        imageSize = le32(info + 20);
        clrUsed = le32(info + 32);
    } else {
        return refuse(path, std::to_string(headerBytes) +
                                "-byte information headers are not supported");
    }

    // 1-bit pixels get their own status rather than "cannot open file".
    if (m_bitCount == 1)
        return LegacyStatus::bmpOneBit;
    if (width <= 0)
        return refuse(path, "width " + std::to_string(width) + " is not positive");
    if (height == 0)
        return refuse(path, "height is 0");
    m_topDown = height < 0;
    // Heights are 64-bit here, so -2147483648 becomes 2147483648, which the range check then
    // refuses.
    height = height < 0 ? -height : height;
    if (width > std::numeric_limits<std::int32_t>::max() ||
        height > std::numeric_limits<std::int32_t>::max())
        return refuse(path, "size out of range");

    const bool rle = m_compression == kRle8 || m_compression == kRle4;
    // Allowed depth and compression pairs; each run-length form needs its matching pixel depth.
    const bool valid =
        (m_compression == kRgb && (m_bitCount == 4 || m_bitCount == 8 || m_bitCount == 16 ||
                                   m_bitCount == 24 || m_bitCount == 32)) ||
        (m_compression == kRle8 && m_bitCount == 8) || (m_compression == kRle4 && m_bitCount == 4) ||
        (m_compression == kBitFields && (m_bitCount == 16 || m_bitCount == 32));
    if (!valid)
        return refuse(path, std::to_string(m_bitCount) + "-bit pixels with compression " +
                                std::to_string(m_compression) + " are not supported");
    // Run-length data is decoded bottom row first, so a negative height is refused for it.
    if (rle && m_topDown)
        return refuse(path, "top-down run-length images are not valid");

    std::int64_t position = headerStart + headerBytes;
    // Without bit fields, 16-bit pixels are 5-5-5 and 32-bit pixels 8-8-8; masks stored after the
    // header replace these.
    if (m_bitCount == 16)
        m_masks = {Mask{0x7C00}, Mask{0x03E0}, Mask{0x001F}};
    else if (m_bitCount == 32)
        m_masks = {Mask{0xFF0000}, Mask{0xFF00}, Mask{0xFF}};
    if (m_compression == kBitFields) {
        std::uint8_t masks[12] = {};
        if (!read(position, masks))
            return refuse(path, "no bit-field masks");
        position += 12;
        m_masks = {Mask{le32(masks)}, Mask{le32(masks + 4)}, Mask{le32(masks + 8)}};
    }
    // The shift is the mask's lowest set bit and max is the mask moved down by it: 0x03E0 gives
    // shift 5 and max 31.
    for (Mask& m : m_masks) {
        m.shift = m.mask == 0 ? 0 : static_cast<std::uint32_t>(std::countr_zero(m.mask));
        m.max = m.mask >> m.shift;
    }

    // Palette entries: 4 bytes after an information header, 3 after a core one.
    const std::int64_t entryBytes = core ? 3 : 4;
    // For indexed pixels, a colour count of 0 means the full 2^bits palette, and a count above
    // 2^bits is refused. For deeper pixels, the count is only skipped over.
    std::uint64_t entries = clrUsed;
    if (m_bitCount <= 8) {
        const std::uint64_t limit = std::uint64_t{1} << m_bitCount;
        if (entries == 0)
            entries = limit;
        if (entries > limit)
            return refuse(path, std::to_string(clrUsed) + " palette entries for " +
                                    std::to_string(m_bitCount) + "-bit pixels");
    }
    // Checked before any allocation; the product cannot overflow 64 bits, since the count fits in
    // 32.
    if (entries * static_cast<std::uint64_t>(entryBytes) > static_cast<std::uint64_t>(fileSize))
        return refuse(path, "palette larger than the file");
    if (m_bitCount <= 8) {
        std::vector<std::uint8_t> raw(static_cast<std::size_t>(entries * entryBytes));
        if (!read(position, raw))
            return refuse(path, "palette cut short");
        m_palette.resize(static_cast<std::size_t>(entries));
        for (std::size_t i = 0; i < m_palette.size(); ++i) {
            const std::uint8_t* e = raw.data() + i * static_cast<std::size_t>(entryBytes);
            // Entries are stored blue, green, red.
            m_palette[i] = Rgb{e[2], e[1], e[0]};
        }
    }
    position += static_cast<std::int64_t>(entries) * entryBytes;
    // A nonzero data offset from the file header overrides the position after the palette.
    if (dataOffset != 0)
        position = dataOffset;
    if (position > fileSize)
        return refuse(path, "pixel data offset past the end of the file");
    const std::int64_t available = fileSize - position;

    m_width = static_cast<std::int32_t>(width);
    m_height = static_cast<std::int32_t>(height);
    if (rle) {
        // The stored bytes are the header's image size, or the rest of the file when that size is
        // 0.
        const std::int64_t stored = imageSize != 0 ? std::int64_t{imageSize} : available;
        if (stored > available)
            return refuse(path, "run-length data cut short");
        const std::uint64_t pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
        // For example, 100 stored bytes allow at most 12800 + 65536 = 78336 pixels.
        if (pixels > kMaxRlePixelsPerByte * static_cast<std::uint64_t>(stored) + kRleSlackPixels)
            return refuse(path, "run-length data too short for its size");
        std::vector<std::uint8_t> data(static_cast<std::size_t>(stored));
        if (!read(position, data))
            return refuse(path, "run-length data cut short");
        // Run-length images decode to one index byte per pixel, so the stride is the width; pixels
        // never written stay at index 0.
        m_indexed = true;
        m_stride = width;
        m_pixels.assign(static_cast<std::size_t>(pixels), 0);
        if (decodeRle(data) != Status::success)
            return refuse(path, "run-length data end before the end-of-bitmap code");
        return Status::success;
    }

    // Rows are padded to a multiple of four bytes: 24-bit pixels at width 5 need 120 bits, which
    // round up to 128 bits, a stride of 16.
    m_stride = ((m_bitCount * width + 31) / 32) * 4;
    const auto rows = checkedMul<std::int64_t>(m_stride, height);
    if (!rows || *rows > available)
        return refuse(path, "pixel rows cut short");
    const std::int64_t needed = *rows;
    // A nonzero image size below the bytes the rows need is refused; a size of 0 leaves this
    // unchecked.
    if (imageSize != 0 && imageSize < needed)
        return refuse(path, "image size " + std::to_string(imageSize) + " below " +
                                std::to_string(needed) + " bytes of rows");
    if (needed > available)
        return refuse(path, "pixel rows cut short");
    m_pixels.resize(static_cast<std::size_t>(needed));
    if (!read(position, m_pixels))
        return refuse(path, "pixel rows cut short");
    return Status::success;
}

BV_STATUS BMPImage::decodeRle(std::span<const std::uint8_t> data)
{
    const bool four = m_compression == kRle4;
    const std::int64_t w = m_width;
    const std::int64_t h = m_height;
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::size_t pos = 0;
    // Pixels outside the image are dropped but still advance x, so long runs and deltas never
    // write outside the plane.
    auto put = [&](std::uint8_t index) {
        if (x < w && y < h)
            m_pixels[static_cast<std::size_t>(y * w + x)] = index;
        ++x;
    };
    // y counts stored rows from the bottom. Decoding ends at the end-of-bitmap code or once y
    // reaches the height, and it fails only when the data runs out first.
    while (y < h) {
        if (pos + 2 > data.size())
            return LegacyStatus::cannotReadFile;
        const std::uint8_t count = data[pos];
        const std::uint8_t value = data[pos + 1];
        pos += 2;
        if (count > 0) {
            // A 4-bit run alternates the high and low nibbles of its byte: count 5 with 0x3A gives
            // 3, A, 3, A, 3.
            for (int i = 0; i < count; ++i)
                put(four ? static_cast<std::uint8_t>(i % 2 == 0 ? value >> 4 : value & 15) : value);
            continue;
        }
        // After a zero count, value 0 ends the line, 1 ends the bitmap, and 2 moves right and down
        // by the next two bytes. Any other value starts an absolute run of that many pixels.
        switch (value) {
        case 0:
            x = 0;
            ++y;
            break;
        case 1: return Status::success;
        case 2:
            if (pos + 2 > data.size())
                return LegacyStatus::cannotReadFile;
            x += data[pos];
            y += data[pos + 1];
            pos += 2;
            break;
        default: {
            // 4-bit absolute runs pack two pixels per byte: 5 pixels take 3 bytes, and the padding
            // then moves pos on by 4.
            const std::size_t bytes = four ? (value + 1u) / 2 : value;
            if (pos + bytes > data.size())
                return LegacyStatus::cannotReadFile;
            for (int i = 0; i < value; ++i) {
                const std::uint8_t b = data[pos + (four ? i / 2 : i)];
                put(four ? static_cast<std::uint8_t>(i % 2 == 0 ? b >> 4 : b & 15) : b);
            }
            // Absolute runs end on a 16-bit boundary.
            pos += bytes + (bytes & 1);
            break;
        }
        }
    }
    return Status::success;
}

BMPImage::Rgb BMPImage::pixelAt(const std::uint8_t* row, std::int64_t x) const
{
    // An index beyond the palette reads as black.
    auto fromPalette = [&](std::uint32_t index) {
        return index < m_palette.size() ? m_palette[index] : Rgb{0, 0, 0};
    };
    if (m_indexed)
        return fromPalette(row[x]);
    switch (m_bitCount) {
    // Even columns are the high nibble of their byte.
    case 4: return fromPalette((row[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 15);
    case 8: return fromPalette(row[x]);
    case 16: {
        const std::uint32_t v = le16(row + 2 * x);
        return Rgb{m_masks[0].apply(v), m_masks[1].apply(v), m_masks[2].apply(v)};
    }
    // 24-bit pixels are stored blue, green, red.
    case 24: return Rgb{row[3 * x + 2], row[3 * x + 1], row[3 * x]};
    default: {
        const std::uint32_t v = le32(row + 4 * x);
        return Rgb{m_masks[0].apply(v), m_masks[1].apply(v), m_masks[2].apply(v)};
    }
    }
}

void BMPImage::decodeUInt8(const StripRect& rect, std::uint8_t* planes)
{
    // Output is planar: each band is a plane of width times height bytes, with red (or grey)
    // first, then green and blue for colour images.
    const std::int64_t w = rect.width();
    const std::int64_t plane = w * rect.height();
    // Rows run from y0 to y1 inclusive; a rectangle reaching outside the image throws instead of
    // reading past the pixels.
    for (std::int64_t y = rect.y0; y <= rect.y1; ++y) {
        if (y < 0 || y >= m_height || rect.x0 < 0 || rect.x1 >= m_width)
            throw BVUtilException(LegacyStatus::cannotReadFile);
        // Rows are stored bottom first unless the height was negative.
        const std::int64_t stored = m_topDown ? y : m_height - 1 - y;
        const std::uint8_t* row = m_pixels.data() + stored * m_stride;
        std::uint8_t* out = planes + (y - rect.y0) * w;
        for (std::int64_t x = 0; x < w; ++x) {
            const Rgb p = pixelAt(row, rect.x0 + x);
            out[x] = p.red;
            // Grey images write only the red value, which equals green and blue for a grey
            // palette.
            if (m_numBands == 3) {
                out[plane + x] = p.green;
                out[2 * plane + x] = p.blue;
            }
        }
    }
}

BV_STATUS BMPImageReader::initialize(const BVFileSpec& path, bool useWorldFile)
{
    // Each call hands a newly created image object, together with the path, to initializeWith().
    return initializeWith(std::make_unique<BMPImage>(), path, useWorldFile);
}

} // namespace Brevant
