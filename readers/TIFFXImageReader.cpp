/*
 * Reads TIFF and GeoTIFF images through libtiff over a BVIOStreamInf. open first parses the
 * directory with the bounded readDirectory. It then gives the same stream to libtiff through read,
 * seek and size callbacks; an error callback records a status that takeLibraryError later reports
 * and clears. examine derives the pixel type and colour space (expanding coloured palettes to
 * RGB), the strip or tile geometry, the strip height, and the nodata value and range. open ends
 * with georeferencing and metadata taken from resolution, GeoTIFF tags or a world file.
 * decodeStripInto walks the blocks a request overlaps, getBlock decodes each one into a
 * size-capped cache that endDecode empties, and copyRows converts the samples into the scene
 * buffer.
 */
#include "readers/TIFFXImageReader.h"

#include "base/CheckedMath.h"
#include "base/StatusCodes.h"
#include "base/UtilException.h"
#include "core/GeoCoord.h"
#include "core/PixelLookupTable.h"
#include "core/SceneBuffer.h"
#include "core/StandardMetadata.h"
#include "core/WorldFile.h"
#include "io/FileStream.h"
#include "io/StreamInf.h"

#include <tiffio.h>
#include <xtiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>

namespace Brevant {

namespace {

// No single block, and no allocation libtiff makes for us, may be larger.
constexpr std::uint64_t kMaxBlockBytes = 256u << 20;
// Decoded blocks kept between strips of one read.
constexpr std::uint64_t kMaxCacheBytes = 64u << 20;
// These tags are looked up in the directory parsed by readDirectory (m_dir), not through libtiff.
constexpr std::uint16_t kTagNoData = 42113;
constexpr std::uint16_t kTagPhotoshop = 34377;
constexpr std::uint16_t kTagIcc = 34675;

// Gives the text written as compression metadata. Code 1 returns nullptr so nothing is written,
// and any unlisted code gives "Unknown".
const char* compressionName(std::uint16_t code)
{
    switch (code) {
    case 1: return nullptr;
    case 2: return "Run-length encoding";
    case 3: return "CCITT group 3 fax";
    case 4: return "CCITT group 4 fax";
    case 5: return "Limpel-Ziv-Welsh (LZW)";
    case 6: return "Old JPEG";
    case 7: return "Standard JPEG";
    case 32766: return "NeXT run-length";
    case 32771: return "CCITT run-length encoding";
    case 32773: return "Pack-bits encoding";
    case 32809: return "ThunderScan";
    case 32908: return "Pixar image format";
    case 32909: return "Pixer image format";
    case 32946: return "Deflate method (for PNG)";
    case 32947: return "Desktop Color Separation";
    case 34661: return "Standard JBIG";
    default: return "Unknown";
    }
}

// libtiff's client handle is the reader's stream pointer, passed to TIFFClientOpenExt in open.
BVIOStreamInf* asStream(thandle_t h)
{
    return static_cast<BVIOStreamInf*>(static_cast<void*>(h));
}

// Reads in chunks of at most INT32_MAX bytes so each count fits the stream's 32-bit argument. A
// chunk that comes back short ends the loop, and the total read so far is returned, which libtiff
// treats as a short read.
tmsize_t streamRead(thandle_t h, void* data, tmsize_t size)
{
    BVIOStreamInf* stream = asStream(h);
    auto* out = static_cast<std::uint8_t*>(data);
    tmsize_t done = 0;
    while (done < size) {
        const auto chunk = static_cast<std::uint32_t>(
            std::min<tmsize_t>(size - done, std::numeric_limits<std::int32_t>::max()));
        const std::uint32_t got = stream->read(out + done, chunk);
        done += got;
        if (got < chunk)
            break;
    }
    return done;
}

// The file is opened read-only, so any write attempt reports failure.
tmsize_t streamWrite(thandle_t, void*, tmsize_t)
{
    return -1;
}

// Maps C seek origins to the stream's origins. An offset beyond the int64 range, a failed seek or
// a negative position gives toff_t(-1); otherwise the new position is returned.
toff_t streamSeek(thandle_t h, toff_t offset, int whence)
{
    BVIOStreamInf* stream = asStream(h);
    std::uint32_t origin = BVIOStreamInf::kSeekStart;
    if (whence == SEEK_CUR)
        origin = BVIOStreamInf::kSeekCurrent;
    else if (whence == SEEK_END)
        origin = BVIOStreamInf::kSeekEnd;
    if (offset > static_cast<toff_t>(std::numeric_limits<std::int64_t>::max()) ||
        stream->seek(static_cast<std::int64_t>(offset), origin) != Status::success)
        return static_cast<toff_t>(-1);
    const std::int64_t at = stream->tell();
    return at < 0 ? static_cast<toff_t>(-1) : static_cast<toff_t>(at);
}

// Closes nothing: the stream belongs to the reader's m_stream and is released with it.
int streamClose(thandle_t)
{
    return 0;
}

// An unknown, negative size is reported to libtiff as 0.
toff_t streamSize(thandle_t h)
{
    const std::int64_t size = getStreamSize(*asStream(h));
    return size < 0 ? 0 : static_cast<toff_t>(size);
}

// Refuses memory mapping, so libtiff reads everything through streamRead.
int noMap(thandle_t, void**, toff_t*)
{
    return 0;
}

void noUnmap(thandle_t, void*, toff_t) {}

// Formats the message into a 1024-byte buffer, truncating longer text, and records it on the
// reader passed as user data. va_copy leaves the caller's list unconsumed.
int onError(TIFF*, void* user, const char* module, const char* format, va_list args)
{
    std::va_list copy;
    va_copy(copy, args);
    char text[1024];
    std::vsnprintf(text, sizeof text, format, copy);
    va_end(copy);
    static_cast<TIFFXImageReader*>(user)->recordLibraryError(module, text);
    return 1;
}

// Warnings are discarded.
int onWarning(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

// libgeotiff's tag extender, registered once for the process.
void registerGeoTIFFTags()
{
    // call_once runs the extender registration a single time, even when several threads open files
    // at once.
    static std::once_flag once;
    std::call_once(once, [] { XTIFFInitialize(); });
}

// Bits of one sample at sample position pos of a row, most significant first.
inline std::uint32_t readBits(const std::uint8_t* row, std::uint64_t pos, std::uint32_t bits)
{
    // Example with 12-bit samples at pos 1: bit = 12, so the low 4 bits of byte 1 are taken first,
    // then all of byte 2, giving nibble << 8 | byte2. Callers only pass widths of at most 32 bits.
    std::uint64_t bit = pos * bits;
    std::uint32_t value = 0;
    std::uint32_t left = bits;
    while (left > 0) {
        const std::uint32_t byte = row[bit >> 3];
        const std::uint32_t offset = static_cast<std::uint32_t>(bit & 7);
        const std::uint32_t take = std::min(left, 8 - offset);
        const std::uint32_t chunk = (byte >> (8 - offset - take)) & ((1u << take) - 1);
        value = (value << take) | chunk;
        left -= take;
        bit += take;
    }
    return value;
}

// memcpy writes the value without needing dst to be aligned for T.
template <typename T>
void storeSample(void* dst, T v)
{
    std::memcpy(dst, &v, sizeof v);
}

} // namespace

// Owns the libtiff handle and closes it once, when the Handle is reset or destroyed.
struct TIFFXImageReader::Handle {
    TIFF* tif = nullptr;
    ~Handle()
    {
        if (tif != nullptr)
            TIFFClose(tif);
    }
};

TIFFXImageReader::TIFFXImageReader() : BVIGeoImageReader(true) {}

// Closes libtiff explicitly first, while m_stream, which its callbacks use, is still alive; the
// destructor body runs before any member is destroyed.
TIFFXImageReader::~TIFFXImageReader()
{
    m_tiff.reset();
}

// Called from onError and keeps only the latest message. Building the string may throw; catching
// the exception keeps it out of libtiff's C callback and leaves just the status recorded.
void TIFFXImageReader::recordLibraryError(const char* module, const char* text)
{
    m_libraryStatus = TIFFStatus::libraryError;
    try {
        m_libraryMessage = std::string(module ? module : "") + ": " + (text ? text : "");
    } catch (...) {
        m_libraryMessage.clear();
    }
}

// Returns the recorded library error, pushing its status and message onto BVStatusData, or returns
// fallback when nothing was recorded. Either way the record is cleared, so a later call does not
// report the same error again.
BV_STATUS TIFFXImageReader::takeLibraryError(BV_STATUS fallback)
{
    BV_STATUS status = m_libraryStatus;
    if (status == Status::success) {
        status = fallback;
    } else {
        BVStatusData::push(status);
        BVStatusData::addString(m_libraryMessage);
    }
    m_libraryStatus = Status::success;
    m_libraryMessage.clear();
    return status;
}

BV_STATUS TIFFXImageReader::initialize(const BVFileSpec& path, bool useWorldFile)
{
    return guardStatus([&]() -> BV_STATUS {
        const BVFileSpec copy = path;
        m_name = copy.getPath();
        if (BV_STATUS st = BVIGeoImageReader::initialize(useWorldFile))
            return st;
        // The spec copy is passed on to open, so world files next to the image can be found from
        // it.
        m_stream = openFileStream(copy, "rb");
        if (!m_stream) {
            BVStatusData::push(TIFFStatus::cannotOpen);
            BVStatusData::addFileSpec(copy);
            return TIFFStatus::cannotOpen;
        }
        return open(&copy);
    });
}

// In the stream variant, world files are turned off and open gets no path, so only tags can
// georeference the image. A stream that is not open yet is opened here.
BV_STATUS TIFFXImageReader::initialize(std::unique_ptr<BVIOStreamInf> stream, const char* name)
{
    return guardStatus([&]() -> BV_STATUS {
        m_name = name != nullptr ? name : "";
        if (BV_STATUS st = BVIGeoImageReader::initialize(false))
            return st;
        if (!stream)
            return Status::nullPointer;
        m_stream = std::move(stream);
        if (!m_stream->isOpen()) {
            if (BV_STATUS st = m_stream->open())
                return st;
        }
        return open(nullptr);
    });
}

BV_STATUS TIFFXImageReader::open(const BVFileSpec* path)
{
    // Our own bounded reading of the directory first: libtiff never sees a
    // directory whose counts and offsets do not fit the file.
    if (m_stream->seek(0, BVIOStreamInf::kSeekStart) != Status::success)
        return TIFFStatus::cannotRead;
    // A plain failure from readDirectory means the file is not a valid TIFF. Any other status is
    // passed through as is.
    if (BV_STATUS st = readDirectory(*m_stream, m_dir))
        return st == Status::failure ? TIFFStatus::invalidFormat : st;
    // Rewinds again, because readDirectory moved the stream position.
    if (m_stream->seek(0, BVIOStreamInf::kSeekStart) != Status::success)
        return TIFFStatus::cannotRead;

    registerGeoTIFFTags();
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr)
        return Status::outOfMemory;
    // Every single libtiff allocation is capped at kMaxBlockBytes, the same limit applied to
    // blocks later.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(kMaxBlockBytes));
    // The handlers receive this reader, so libtiff errors land in m_libraryStatus and
    // m_libraryMessage through onError.
    TIFFOpenOptionsSetErrorHandlerExtR(options, onError, this);
    TIFFOpenOptionsSetWarningHandlerExtR(options, onWarning, this);
    m_tiff = std::make_unique<Handle>();
    // Mode "r" reads, and "m" turns off memory mapping. The handle libtiff stores is the raw
    // pointer from m_stream, which must outlive m_tiff.
    m_tiff->tif = TIFFClientOpenExt(m_name.c_str(), "rm", static_cast<thandle_t>(m_stream.get()),
                                    streamRead, streamWrite, streamSeek, streamClose, streamSize,
                                    noMap, noUnmap, options);
    // The options are only needed by the open call itself, so they are freed right away.
    TIFFOpenOptionsFree(options);
    if (m_tiff->tif == nullptr)
        return takeLibraryError(TIFFStatus::cannotRead);

    // examine sets the dimensions and an implicit coordinate. applyGeoreferencing runs after it
    // and may replace that coordinate.
    if (BV_STATUS st = examine())
        return st;
    return applyGeoreferencing(path);
}

BV_STATUS TIFFXImageReader::examine()
{
    TIFF* tif = m_tiff->tif;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // A width or height of zero is treated like a missing tag.
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) ||
        !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height) || width == 0 || height == 0)
        return takeLibraryError(TIFFStatus::cannotRead);
    setDimensions(width, height);
    makeGeoCoordImplicit();
    setMagnificationRange(1.0, 1.0);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &m_compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &m_samplesPerPixel);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &m_bitsPerSample);
    // Without a photometric tag, three or more samples are taken as RGB and fewer as min-is-black.
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &m_photometric))
        m_photometric = m_samplesPerPixel >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    if (m_samplesPerPixel == 0)
        return TIFFStatus::cannotRead;

    BVIStandardMetadata records(&getMutableMetadata());
    if (BV_STATUS st = records.writeInputName(m_name.c_str()))
        return st;
    // Order matters. chooseBlockLayout needs m_bitsPerSample and m_samplesPerPixel, and
    // applyRangeAndNoData reads the pixel props and the palette flags that choosePixelLayout sets.
    if (BV_STATUS st = choosePixelLayout())
        return st;
    if (BV_STATUS st = chooseBlockLayout())
        return st;
    if (BV_STATUS st = applyRangeAndNoData())
        return st;
    return Status::success;
}

BV_STATUS TIFFXImageReader::choosePixelLayout()
{
    TIFF* tif = m_tiff->tif;
    std::uint16_t format = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    const std::uint16_t b = m_bitsPerSample;
    BVIDataType type = BVI_DATATYPE_INVALID;
    if (b == 0)
        return TIFFStatus::unsupportedBits;
    if (format == SAMPLEFORMAT_UINT) {
        // Unsigned samples widen to the next type that holds them; for example, 12 bits become
        // UINT16 and 1 bit becomes UINT8. More than 32 bits is unsupported.
        type = b <= 8 ? UINT8 : b <= 16 ? UINT16 : b <= 32 ? UINT32 : BVI_DATATYPE_INVALID;
    } else if (format == SAMPLEFORMAT_INT) {
        // Signed samples narrower than their type would need sign extension.
        type = b == 8 ? SINT8 : b == 16 ? SINT16 : b == 32 ? SINT32 : BVI_DATATYPE_INVALID;
    } else if (format == SAMPLEFORMAT_IEEEFP) {
        type = b == 32 ? FLOAT32 : b == 64 ? FLOAT64 : BVI_DATATYPE_INVALID;
    } else {
        return TIFFStatus::internalError;
    }
    if (type == BVI_DATATYPE_INVALID)
        return TIFFStatus::unsupportedBits;

    std::uint16_t extraCount = 0;
    std::uint16_t* extraTypes = nullptr;
    std::uint32_t alphaFlag = 0;
    // Only a single extra sample is examined. Associated alpha sets the mask flag, unassociated
    // alpha sets the bit flag, and any other kind leaves the image without alpha.
    if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes) && extraCount == 1 &&
        extraTypes != nullptr) {
        if (extraTypes[0] == EXTRASAMPLE_ASSOCALPHA)
            alphaFlag = kColorSpaceAlphaMask;
        else if (extraTypes[0] == EXTRASAMPLE_UNASSALPHA)
            alphaFlag = kColorSpaceAlphaBit;
    }
    const std::uint16_t a = alphaFlag != 0 ? 1 : 0;
    m_alphaSamples = a;
    const std::uint16_t spp = m_samplesPerPixel;
    BVIColorSpace space = MULTISPECTRAL;
    std::uint16_t bands = spp;
    switch (m_photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
        // White-is-zero is inverted later, in copyRows, which only handles unsigned samples of at
        // most 32 bits.
        if (m_photometric == PHOTOMETRIC_MINISWHITE &&
            (format != SAMPLEFORMAT_UINT || b > 32))
            return TIFFStatus::internalError;
        // Grey only when exactly one sample besides alpha remains. For example, spp 2 with alpha
        // is grey, while spp 2 without alpha is two multispectral bands.
        space = spp == a + 1 ? GRAYSCALE : MULTISPECTRAL;
        break;
    case PHOTOMETRIC_RGB: space = spp == a + 3 ? RGB : MULTISPECTRAL; break;
    case PHOTOMETRIC_PALETTE:
        // A palette needs one unsigned index sample of at most 16 bits, plus any alpha.
        if (format != SAMPLEFORMAT_UINT || b > 16 || spp != a + 1)
            return TIFFStatus::unsupportedColorSpace;
        if (BV_STATUS st = readPalette(a, bands))
            return st;
        // A coloured palette is expanded to RGB bytes. A grey palette keeps the index as a single
        // grey band, with the table attached.
        space = m_expandPalette ? RGB : GRAYSCALE;
        if (m_expandPalette)
            type = UINT8;
        break;
    case PHOTOMETRIC_SEPARATED: {
        std::uint16_t inkSet = INKSET_CMYK;
        TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkSet);
        space = inkSet == INKSET_CMYK && spp == a + 4 ? CMYK : MULTISPECTRAL;
        break;
    }
    case PHOTOMETRIC_YCBCR:
        // YCbCr is accepted only as JPEG-compressed, 3 samples of 8 bits, so that the JPEG codec
        // can return RGB.
        if (m_compression != COMPRESSION_JPEG || spp != 3 || b != 8)
            return TIFFStatus::unsupportedColorSpace;
        // libtiff's JPEG codec converts to RGB for us.
        if (!TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB))
            return takeLibraryError(TIFFStatus::unsupportedColorSpace);
        space = RGB;
        break;
    default: return TIFFStatus::unsupportedColorSpace;
    }
    if (space == MULTISPECTRAL && alphaFlag == 0 && bands == 0)
        return TIFFStatus::unsupportedColorSpace;
    const auto withAlpha = static_cast<BVIColorSpace>(static_cast<std::uint32_t>(space) | alphaFlag);
    BVIPixel props(withAlpha, bands, type);
    // Palette images report 8-bit precision, since each colour keeps the high byte of its entry.
    // Other images report their bit count, capped at 64; for example, 12-bit samples stored as
    // UINT16 report 12.
    const std::uint8_t precision = m_palette ? 8 : static_cast<std::uint8_t>(std::min<int>(b, 64));
    for (std::uint16_t s = 0; s < bands; ++s)
        props.getSample(s).setPrecision(precision);
    return setPixelProps(props);
}

BV_STATUS TIFFXImageReader::readPalette(std::uint16_t alphaSamples, std::uint16_t& bands)
{
    std::uint16_t* red = nullptr;
    std::uint16_t* green = nullptr;
    std::uint16_t* blue = nullptr;
    if (!TIFFGetField(m_tiff->tif, TIFFTAG_COLORMAP, &red, &green, &blue) || !red || !green ||
        !blue)
        return takeLibraryError(TIFFStatus::cannotRead);
    // libtiff holds 2^bits entries per colour.
    const std::uint32_t n = 1u << m_bitsPerSample;
    m_palette = true;
    m_paletteEntries = n;
    // Stored planar, all reds then all greens then all blues, which copyRows reads as band × n +
    // index.
    m_colours.assign(std::size_t{3} * n, 0);
    bool coloured = false;
    for (std::uint32_t i = 0; i < n; ++i) {
        // libtiff keeps 16-bit colours, and the high byte becomes the 8-bit colour; for example,
        // 0xFF00 gives 255.
        const std::uint8_t r = static_cast<std::uint8_t>(red[i] >> 8);
        const std::uint8_t g = static_cast<std::uint8_t>(green[i] >> 8);
        const std::uint8_t bl = static_cast<std::uint8_t>(blue[i] >> 8);
        m_colours[i] = r;
        m_colours[n + i] = g;
        m_colours[2 * n + i] = bl;
        coloured = coloured || r != g || g != bl;
    }
    BVIPixelLookupTable table(BVIPixel(RGB, 3, UINT8), n);
    table.setTableData(m_colours.data());
    if (BV_STATUS st = setPixelLookupTable(&table))
        return st;
    m_expandPalette = coloured;
    // The band count is the three expanded colours plus alpha, or one index band plus alpha.
    bands = static_cast<std::uint16_t>(coloured ? 3 + alphaSamples : 1 + alphaSamples);
    return Status::success;
}

BV_STATUS TIFFXImageReader::chooseBlockLayout()
{
    TIFF* tif = m_tiff->tif;
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    if (planar != PLANARCONFIG_CONTIG && planar != PLANARCONFIG_SEPARATE) {
        BVStatusData::push(TIFFStatus::unsupportedPlanar);
        BVStatusData::addInt(planar);
        return TIFFStatus::unsupportedPlanar;
    }
    // Separate planes holding a single sample are laid out the same as contiguous ones, so they
    // are read as contiguous.
    m_separate = planar == PLANARCONFIG_SEPARATE && m_samplesPerPixel > 1;
    m_tiled = TIFFIsTiled(tif) != 0;
    const std::uint32_t width = getWidth();
    const std::uint32_t height = getHeight();
    std::uint64_t blockBytes = 0;
    if (m_tiled) {
        if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &m_blockWidth) ||
            !TIFFGetField(tif, TIFFTAG_TILELENGTH, &m_blockHeight))
            return takeLibraryError(TIFFStatus::cannotRead);
        blockBytes = TIFFTileSize64(tif);
        m_rowBytes = TIFFTileRowSize64(tif);
    } else {
        // A strip is a full-width block of rows-per-strip rows, capped at the image height.
        std::uint32_t rows = height;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows);
        m_blockWidth = width;
        m_blockHeight = std::min(rows, height);
        blockBytes = TIFFStripSize64(tif);
        m_rowBytes = TIFFScanlineSize64(tif);
    }
    if (m_blockWidth == 0 || m_blockHeight == 0)
        return TIFFStatus::cannotRead;
    // Ceiling division; for example, width 1000 with 256-wide tiles gives 4 blocks across.
    m_blocksAcross = static_cast<std::uint32_t>((std::uint64_t{width} + m_blockWidth - 1) / m_blockWidth);
    m_blocksDown = static_cast<std::uint32_t>((std::uint64_t{height} + m_blockHeight - 1) / m_blockHeight);

    // Our own reading of the rows: samples per row pixel times bits, padded
    // to a byte, must fit what libtiff decodes.
    const std::uint64_t perPixel = m_separate ? 1 : m_samplesPerPixel;
    // Example: 100 pixels × 3 contiguous samples × 12 bits is 3600 bits, or 450 bytes per row. The
    // block then needs 450 × blockHeight bytes, which libtiff's block size must cover, and
    // libtiff's own row size may not be smaller than 450.
    const auto rowBits = checkedMul3(m_blockWidth, perPixel, m_bitsPerSample);
    if (!rowBits)
        return Status::integerOverflow;
    const std::uint64_t rowBytes = (*rowBits + 7) / 8;
    const auto needed = checkedMul<std::uint64_t>(rowBytes, m_blockHeight);
    if (blockBytes == 0 || m_rowBytes < rowBytes || !needed || *needed > blockBytes)
        return takeLibraryError(TIFFStatus::libraryError);
    if (blockBytes > kMaxBlockBytes) {
        BVStatusData::push(TIFFStatus::libraryError);
        BVStatusData::addString("block of " + std::to_string(blockBytes) + " bytes is too large");
        return TIFFStatus::libraryError;
    }
    m_blockBytes = blockBytes;
    // From here m_rowBytes is this computed packed row size. copyRows and the block checks step
    // through decoded rows with it.
    m_rowBytes = rowBytes;

    // The strip height is the block height multiplied up to reach at least 64 rows, then capped at
    // 512. For example, 8-row blocks give 64, 100-row blocks stay 100, and 1000-row blocks give
    // 512.
    std::uint32_t strip = m_blockHeight;
    if (strip < 64)
        strip = m_blockHeight * ((64 + m_blockHeight - 1) / m_blockHeight);
    strip = std::min<std::uint32_t>(strip, 512);
    if (BV_STATUS st = setStripHeight(strip))
        return st;
    // Selective mode is set only for uncompressed data split into more than one row of blocks.
    setSelective(m_compression == COMPRESSION_NONE && m_blockHeight != height);
    return Status::success;
}

BV_STATUS TIFFXImageReader::applyRangeAndNoData()
{
    const BVIPixel& props = getPixelProps();
    const std::uint16_t bands = props.getNumSamples();
    // Nodata is skipped for expanded palettes, whose bands hold colours rather than indices. ASCII
    // values are parsed with strtod, and text that does not parse becomes NaN.
    if (const BVTIFFEntry* e = m_dir.find(kTagNoData); e != nullptr && !m_expandPalette) {
        double value = std::numeric_limits<double>::quiet_NaN();
        if (e->type == TIFFType::ascii) {
            const std::string text(e->bytes.begin(), e->bytes.end());
            char* end = nullptr;
            value = std::strtod(text.c_str(), &end);
            if (end == text.c_str())
                value = std::numeric_limits<double>::quiet_NaN();
        } else {
            value = getValueAsDouble(*e, 0);
        }
        const BVIDataType type = props.getCommonDataType();
        // A NaN nodata is only kept for floating-point types, where NaN is a storable value. For
        // integer types it is dropped.
        if (!std::isnan(value) || type == FLOAT32 || type == FLOAT64) {
            BVIPixel noData = props;
            for (std::uint16_t s = 0; s < bands; ++s)
                noData.getSample(s).setValueFromDouble(value);
            if (BV_STATUS st = setNoDataPixel(&noData))
                return st;
        }
    }
    if (m_palette)
        return Status::success;
    // The 340/341 pair is preferred and 280/281 is used only when the first pair is incomplete.
    // Both tags must carry exactly one value per band, otherwise no range is set.
    const BVTIFFEntry* minTag = m_dir.find(340);
    const BVTIFFEntry* maxTag = m_dir.find(341);
    if (minTag == nullptr || maxTag == nullptr) {
        minTag = m_dir.find(280);
        maxTag = m_dir.find(281);
    }
    if (minTag == nullptr || maxTag == nullptr || minTag->count != bands || maxTag->count != bands)
        return Status::success;
    BVIPixel min = props;
    BVIPixel max = props;
    // The range is set only when at least one band's minimum and maximum differ. Any NaN value
    // abandons the range without an error.
    bool differs = false;
    for (std::uint16_t s = 0; s < bands; ++s) {
        const double lo = getValueAsDouble(*minTag, s);
        const double hi = getValueAsDouble(*maxTag, s);
        if (std::isnan(lo) || std::isnan(hi))
            return Status::success;
        min.getSample(s).setValueFromDouble(lo);
        max.getSample(s).setValueFromDouble(hi);
        differs = differs || lo != hi;
    }
    return differs ? setDynamicRange(min, max) : Status::success;
}

BV_STATUS TIFFXImageReader::applyGeoreferencing(const BVFileSpec* path)
{
    BVIStandardMetadata records(&getMutableMetadata());
    float xres = 0.0f;
    float yres = 0.0f;
    const bool hasX = TIFFGetField(m_tiff->tif, TIFFTAG_XRESOLUTION, &xres) != 0;
    const bool hasY = TIFFGetField(m_tiff->tif, TIFFTAG_YRESOLUTION, &yres) != 0;
    // Builds a coordinate from resolution alone, passing 0 and (height − 1) / yres, then 1 / xres
    // and −1 / yres. A zero resolution on one axis counts as 1. For example, yres 300 with 601
    // rows gives 2.0 and −1/300. Non-finite values skip this step.
    if ((hasX || hasY) && (xres != 0.0f || yres != 0.0f) && std::isfinite(xres) &&
        std::isfinite(yres)) {
        const double xr = xres != 0.0f ? xres : 1.0;
        const double yr = yres != 0.0f ? yres : 1.0;
        const BVIGeoCoord geo(0.0, (getHeight() - 1.0) / yr, 1.0 / xr, -1.0 / yr, 0.0, 0.0);
        if (BV_STATUS st = setGeoCoord(geo))
            return st;
    }

    if (const char* name = compressionName(m_compression)) {
        if (BV_STATUS st = records.writeAsciiScalar("IMAGE::INPUT_COMPRESSION_FORMAT", name))
            return st;
    }
    if (const BVTIFFEntry* e = m_dir.find(kTagPhotoshop); e && !e->bytes.empty()) {
        if (BV_STATUS st = records.writeUint8Vector("PShop::ImageResources", e->bytes))
            return st;
    }
    if (const BVTIFFEntry* e = m_dir.find(kTagIcc); e && !e->bytes.empty()) {
        if (BV_STATUS st = records.writeUint8Vector("ICC::Profile", e->bytes))
            return st;
    }

    bool geoTiff = false;
    // GeoTIFF tags replace the resolution-based coordinate. A tagNotFound result from the
    // conversion is not an error; the image then simply is not GeoTIFF.
    if (hasGeoTIFFTags(m_dir)) {
        BVIGeoCoord geo;
        const BV_STATUS st = directoryToMetadata(m_dir, getMutableMetadata(), &geo);
        if (st == Status::success) {
            if (BV_STATUS set = setGeoCoord(geo))
                return set;
            geoTiff = true;
        } else if (st != Status::tagNotFound) {
            return st;
        }
    }

    bool worldFile = false;
    // A world file next to the image, tried as .tfw and then .tifw, replaces any earlier
    // coordinate, and only the first one found is used. Stream inputs have no path and skip this
    // step.
    if (path != nullptr && usesWorldFile()) {
        for (const char* ext : {"tfw", "tifw"}) {
            BVIGeoCoord geo = getGeoCoord();
            bool found = false;
            if (BV_STATUS st = readWorldFile(geo, path->replaceExtension(ext), false, found))
                return st;
            if (found) {
                if (BV_STATUS st = setGeoCoord(geo))
                    return st;
                worldFile = true;
                break;
            }
        }
    }
    // The format names the source that set the coordinate last: world file, then GeoTIFF, else
    // plain TIFF.
    const char* format = worldFile ? "TIFF w/ World File" : geoTiff ? "GeoTIFF" : "TIFF";
    if (BV_STATUS st = records.writeInputFormat(format))
        return st;
    // The file size is recorded only when the stream can report a positive size.
    const std::int64_t size = getStreamSize(*m_stream);
    if (size > 0)
        return records.writeInputFileSize(static_cast<double>(size));
    return Status::success;
}

BV_STATUS TIFFXImageReader::beginDecode(const BVIPixel&, const BVIScene&)
{
    return m_tiff && m_tiff->tif ? Status::success : Status::badContext;
}

// Drops all cached blocks between reads. m_useCounter keeps counting.
BV_STATUS TIFFXImageReader::endDecode()
{
    m_cache.clear();
    m_cacheBytes = 0;
    return Status::success;
}

// On a hit, lastUse is refreshed. On a miss, least-recently-used blocks are evicted until a new
// block fits under kMaxCacheBytes, or until the cache is empty, so a single oversized block is
// still kept. The stored block is then checked, decoded and cached. out points into the cache and
// may be evicted by the next getBlock call, so it must be used before then.
BV_STATUS TIFFXImageReader::getBlock(std::uint32_t index, std::uint32_t rows, const Block*& out)
{
    if (auto it = m_cache.find(index); it != m_cache.end()) {
        it->second.lastUse = ++m_useCounter;
        out = &it->second;
        return Status::success;
    }
    while (!m_cache.empty() && m_cacheBytes + m_blockBytes > kMaxCacheBytes) {
        auto oldest = std::min_element(m_cache.begin(), m_cache.end(), [](const auto& l, const auto& r) {
            return l.second.lastUse < r.second.lastUse;
        });
        m_cacheBytes -= oldest->second.bytes.size();
        m_cache.erase(oldest);
    }
    if (BV_STATUS st = checkStoredBlock(index, rows))
        return st;
    Block block;
    block.bytes.resize(static_cast<std::size_t>(m_blockBytes));
    TIFF* tif = m_tiff->tif;
    // The whole strip or tile is decoded into a buffer of m_blockBytes.
    const tmsize_t got =
        m_tiled ? TIFFReadEncodedTile(tif, index, block.bytes.data(), static_cast<tmsize_t>(m_blockBytes))
                : TIFFReadEncodedStrip(tif, index, block.bytes.data(),
                                       static_cast<tmsize_t>(m_blockBytes));
    // Every row the copy reads must have been decoded now.
    if (got < 0 || static_cast<std::uint64_t>(got) < m_rowBytes * rows) {
        // When libtiff itself recorded nothing, a message is recorded here, so the caller still
        // gets a description with libraryError.
        if (m_libraryStatus == Status::success)
            recordLibraryError("TIFFReadEncoded", ("short read of block " + std::to_string(index)).c_str());
        return takeLibraryError(TIFFStatus::libraryError);
    }
    block.lastUse = ++m_useCounter;
    m_cacheBytes += block.bytes.size();
    // The index is known to be absent here, because a hit returned earlier.
    auto [it, inserted] = m_cache.insert_or_assign(index, std::move(block));
    out = &it->second;
    return Status::success;
}

// A block's decoded size is the directory's claim: before a buffer of that
// size exists, the block's stored bytes must lie inside the file and, when
// stored uncompressed, hold every row the copy reads.
BV_STATUS TIFFXImageReader::checkStoredBlock(std::uint32_t index, std::uint32_t rows)
{
    TIFF* tif = m_tiff->tif;
    int err = 0;
    const std::uint64_t offset = TIFFGetStrileOffsetWithErr(tif, index, &err);
    // The byte count is only looked up when the offset lookup succeeded.
    const std::uint64_t count = err ? 0 : TIFFGetStrileByteCountWithErr(tif, index, &err);
    const std::int64_t size = getStreamSize(*m_stream);
    // The check is written as count ≤ size − offset, after checking offset ≤ size, so that offset
    // + count cannot overflow.
    const bool inFile = err == 0 && size >= 0 && offset <= static_cast<std::uint64_t>(size) &&
                        count <= static_cast<std::uint64_t>(size) - offset;
    // Only uncompressed blocks can be compared with the rows they must hold; a compressed block's
    // decoded size is unknown until it is decoded.
    const bool holdsRows = m_compression != COMPRESSION_NONE || count >= m_rowBytes * rows;
    if (inFile && holdsRows)
        return Status::success;
    if (m_libraryStatus == Status::success)
        recordLibraryError("TIFFReadEncoded", ("block " + std::to_string(index) +
                                               " lies outside the file or is shorter than its rows").c_str());
    return takeLibraryError(TIFFStatus::libraryError);
}

void TIFFXImageReader::copyRows(BVISceneBuffer& buf, std::uint16_t band, const Block& block,
                                std::uint32_t sample, bool invert, std::uint32_t perPixel,
                                std::uint32_t blockRow0, std::uint32_t rows, std::uint32_t col0,
                                std::uint32_t cols, std::uint32_t bufRow0, std::uint32_t bufCol0)
{
    // Copies rows blockRow0 to blockRow0 + rows and columns col0 to col0 + cols of one sample from
    // a decoded block into band `band` of buf, starting at bufRow0 and bufCol0. A sample's
    // position within a row is column × perPixel + sample.
    const std::uint32_t b = m_bitsPerSample;
    const BVIDataType type = getPixelProps().getSample(0).getDataType();
    const std::uint32_t outBand = static_cast<std::uint32_t>(buf.getSourceBandIndex(band));
    // Only the three colour bands of an expanded palette go through the colour table. A fourth
    // band is alpha and is copied as is.
    const bool lookup = m_expandPalette && outBand < 3;
    // Bilevel grey spans the byte; bilevel indices stay 0 and 1.
    const bool bilevel = b == 1 && !m_palette;
    // maxValue is the top of the sample's range and is used for inversion; for example, 4-bit
    // samples give 15. Bilevel grey is scaled to 0 or 255 first, so its top is 255.
    const std::uint64_t maxValue = bilevel ? 255 : (b >= 32 ? 0xFFFFFFFFull : (1ull << b) - 1);
    for (std::uint32_t r = 0; r < rows; ++r) {
        const std::uint8_t* row = block.bytes.data() + (blockRow0 + r) * m_rowBytes;
        auto* dst = static_cast<std::uint8_t*>(buf.getSampleAddress(bufCol0, bufRow0 + r, band));
        const std::size_t step = getDataTypeByteSize(buf.getPixelProps().getSample(band).getDataType());
        // Plain bytes, the common case, without the per-sample choices below.
        if (b == 8 && !lookup && !invert) {
            const std::uint8_t* src = row + std::uint64_t{col0} * perPixel + sample;
            for (std::uint32_t c = 0; c < cols; ++c)
                dst[c] = src[std::size_t{c} * perPixel];
            continue;
        }
        for (std::uint32_t c = 0; c < cols; ++c, dst += step) {
            const std::uint64_t pos = std::uint64_t{col0 + c} * perPixel + sample;
            if (b == 8 || b == 16 || b == 32 || b == 64) {
                const std::size_t size = b / 8;
                const std::uint8_t* src = row + pos * size;
                // A palette index is read as 8 or 16 bits. Indices past the table give 0.
                if (lookup) {
                    std::uint16_t wide = 0;
                    if (b == 16)
                        std::memcpy(&wide, src, 2);
                    const std::uint32_t index = b == 8 ? src[0] : wide;
                    *dst = index < m_paletteEntries ? m_colours[outBand * m_paletteEntries + index] : 0;
                    continue;
                }
                // Whole-byte samples are copied as libtiff delivers them, in native byte order.
                std::memcpy(dst, src, size);
                // 64-bit and floating-point samples are never inverted, because choosePixelLayout
                // refuses white-is-zero for them.
                if (invert) {
                    if (b == 8)
                        *dst = static_cast<std::uint8_t>(255 - *dst);
                    else if (b == 16) {
                        std::uint16_t v;
                        std::memcpy(&v, dst, 2);
                        storeSample<std::uint16_t>(dst, static_cast<std::uint16_t>(65535 - v));
                    } else if (b == 32) {
                        std::uint32_t v;
                        std::memcpy(&v, dst, 4);
                        storeSample<std::uint32_t>(dst, 0xFFFFFFFFu - v);
                    }
                }
                continue;
            }
            // Other widths, such as 1, 4 or 12 bits, are unpacked with readBits.
            std::uint64_t v = readBits(row, pos, b);
            if (lookup) {
                *dst = v < m_paletteEntries ? m_colours[outBand * m_paletteEntries + v] : 0;
                continue;
            }
            if (bilevel)
                v = v != 0 ? 255 : 0;
            if (invert)
                v = maxValue - v;
            // The stored width follows the band's data type: a byte for samples of up to 8 bits,
            // two bytes up to 16, four above. Every band shares sample 0's type, which
            // decodeStripInto checks.
            switch (type) {
            case UINT8: *dst = static_cast<std::uint8_t>(v); break;
            case UINT16: storeSample<std::uint16_t>(dst, static_cast<std::uint16_t>(v)); break;
            default: storeSample<std::uint32_t>(dst, static_cast<std::uint32_t>(v)); break;
            }
        }
    }
}

BV_STATUS TIFFXImageReader::decodeStripInto(BVISceneBuffer& buf, const BVIScene& strip)
{
    if (!m_tiff || !m_tiff->tif)
        return Status::badContext;
    const std::int64_t x0 = strip.getUpperLeftCol();
    const std::int64_t y0 = strip.getUpperLeftRow();
    const std::uint32_t cols = buf.getNumCols();
    const std::uint32_t rowsWanted = buf.getNumRows();
    // The requested strip must lie wholly inside the image.
    if (x0 < 0 || y0 < 0 || x0 + cols > static_cast<std::int64_t>(getWidth()) ||
        y0 + rowsWanted > static_cast<std::int64_t>(getHeight()))
        return Status::sceneOutOfRange;
    const BVIPixel& own = getPixelProps();
    for (std::uint16_t j = 0; j < buf.getNumBands(); ++j) {
        const BVISample& sample = buf.getPixelProps().getSample(j);
        // Each requested band must name one of this image's samples and share its single data
        // type, which copyRows relies on.
        if (sample.getIndex() < 0 || sample.getIndex() >= own.getNumSamples())
            return Status::bandCountMismatch;
        if (sample.getDataType() != own.getSample(0).getDataType())
            return Status::dataTypeMismatch;
    }
    // An empty request succeeds once the checks above have passed.
    if (cols == 0 || rowsWanted == 0 || buf.getNumBands() == 0)
        return Status::success;

    const std::uint32_t perPixel = m_separate ? 1 : m_samplesPerPixel;
    // perPlane is the number of blocks in one sample plane. With separate planes, blocks are
    // numbered plane by plane.
    const std::uint64_t perPlane = std::uint64_t{m_blocksAcross} * m_blocksDown;
    // The range of blocks the request overlaps. For example, y0 = 100 with 50 rows and block
    // height 64 gives block rows 1 to 2 (100 / 64 and 149 / 64).
    const auto firstRow = static_cast<std::uint32_t>(y0 / m_blockHeight);
    const auto lastRow = static_cast<std::uint32_t>((y0 + rowsWanted - 1) / m_blockHeight);
    const auto firstCol = static_cast<std::uint32_t>(x0 / m_blockWidth);
    const auto lastCol = static_cast<std::uint32_t>((x0 + cols - 1) / m_blockWidth);
    for (std::uint32_t br = firstRow; br <= lastRow; ++br) {
        const std::uint64_t top = std::uint64_t{br} * m_blockHeight;
        // The last block row may be cut short at the image bottom. from and to are the requested
        // rows that fall inside this block.
        const std::uint64_t rowsInBlock = std::min<std::uint64_t>(m_blockHeight, getHeight() - top);
        const std::uint64_t from = std::max<std::uint64_t>(top, static_cast<std::uint64_t>(y0));
        const std::uint64_t to = std::min<std::uint64_t>(top + rowsInBlock,
                                                         static_cast<std::uint64_t>(y0) + rowsWanted);
        for (std::uint32_t bc = firstCol; bc <= lastCol; ++bc) {
            const std::uint64_t left = std::uint64_t{bc} * m_blockWidth;
            const std::uint64_t cFrom = std::max<std::uint64_t>(left, static_cast<std::uint64_t>(x0));
            const std::uint64_t cTo = std::min<std::uint64_t>(left + m_blockWidth,
                                                              static_cast<std::uint64_t>(x0) + cols);
            for (std::uint16_t j = 0; j < buf.getNumBands(); ++j) {
                const auto outBand = static_cast<std::uint32_t>(buf.getSourceBandIndex(j));
                // Colour bands of an expanded palette come from the index sample,
                // any further band from the sample after it.
                std::uint32_t sample = outBand;
                // For example, with an expanded palette, output bands 0 to 2 read index sample 0
                // and output band 3 reads sample 1, the alpha.
                if (m_expandPalette)
                    sample = outBand < 3 ? 0 : outBand - 2;
                std::uint64_t index = bc + std::uint64_t{br} * m_blocksAcross;
                // For example, with 4 × 3 blocks per plane, sample 2's blocks start at 24.
                if (m_separate)
                    index += sample * perPlane;
                if (index > std::numeric_limits<std::uint32_t>::max())
                    return TIFFStatus::cannotRead;
                // Rows decoded: whole rows of the block up to the last we copy.
                const Block* block = nullptr;
                // Asks for rows up to to − top only, so getBlock checks just that many rows of a
                // short strip. The block is used before the next getBlock call can evict it.
                if (BV_STATUS st = getBlock(static_cast<std::uint32_t>(index),
                                            static_cast<std::uint32_t>(to - top), block))
                    return st;
                // White-is-zero samples count down from the top of their range.
                const bool invert = m_photometric == PHOTOMETRIC_MINISWHITE &&
                                    sample + m_alphaSamples < m_samplesPerPixel;
                // With separate planes each block holds only this sample, so its position within a
                // pixel is 0. invert leaves out the trailing alpha samples.
                copyRows(buf, j, *block, m_separate ? 0 : sample, invert, perPixel,
                         static_cast<std::uint32_t>(from - top), static_cast<std::uint32_t>(to - from),
                         static_cast<std::uint32_t>(cFrom - left), static_cast<std::uint32_t>(cTo - cFrom),
                         static_cast<std::uint32_t>(from - static_cast<std::uint64_t>(y0)),
                         static_cast<std::uint32_t>(cFrom - static_cast<std::uint64_t>(x0)));
            }
        }
    }
    return Status::success;
}

} // namespace Brevant
