/*
 * Reads and writes the standard records of a metadata database as typed image properties: pixel
 * layout, dynamic range, sample values, lookup table, georeferencing and modification flags. Most
 * readers go through findRecord and findTyped, which check that the database exists, then the
 * record's type and its scalar-or-vector shape, before any data is read. loadAt copies the values
 * out without assuming alignment. The write methods build a record in an optional through
 * buildScalar or buildVector. writeBuilt then hands it to replaceRecord, which removes any old
 * record of that tag before adding the new one. A view made from a const database can only read.
 */
#include "core/StandardMetadata.h"

#include "base/CheckedMath.h"
#include "core/GeoCoord.h"
#include "core/ImageStage.h"
#include "core/PixelLookupTable.h"
#include "base/StatusCodes.h"
#include "base/UtilException.h"
#include "metadata/MetadataDatabase.h"
#include "metadata/MetadataRecord.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace Brevant {

namespace {

// Maps stored color-scheme codes to color spaces. A code with no entry has no mapping, and
// readPixelLayout then keeps the pixel's own color space.
struct ColorSchemeEntry {
    std::uint32_t code;
    BVIColorSpace colorSpace;
};

constexpr ColorSchemeEntry kColorSchemes[] = {
    {0, RGB},           {2, CMYK},        {3, GRAYSCALE}, {10, MULTISPECTRAL},
    {11, GRAYALPHA},    {12, GRAYALPHA_PM}, {13, RGBA},   {14, RGBA_PM},
    {15, CMYKA},        {16, CMYKA_PM},
};

struct DataTypeEntry {
    std::uint32_t code;
    BVIDataType dataType;
};

// A stored data-type code missing here leaves the pixel's data type unchanged in readPixelLayout.
constexpr DataTypeEntry kDataTypes[] = {
    {0, UINT8},   {1, FLOAT32}, {2, UINT16},  {10, SINT8},
    {11, SINT16}, {12, SINT32}, {14, UINT32}, {16, FLOAT64},
};

struct ModificationWord {
    std::uint32_t bit;
    std::string_view word;
};

// Writing walks this from COMPRESSED on; UNKNOWN comes last in the text.
constexpr ModificationWord kModificationWords[] = {
    {kModUnknown, "UNKNOWN"},
    {kModCompressed, "COMPRESSED"},
    {kModCropped, "CROPPED"},
    {kModEmbedded, "EMBEDDED"},
    {kModScaled, "SCALED"},
    {kModMasked, "MASKED"},
    {kModInterpretedAlpha, "INTERPRETED-ALPHA"},
    {kModReorderedBands, "REORDERED-BANDS"},
    {kModTransformedColorSpace, "TRANSFORMED-COLORSPACE"},
    {kModChangedDataType, "CHANGED-DATATYPE"},
    {kModAlteredColor, "ALTERED-COLOR"},
    {kModMosaicked, "MOSAICKED"},
    {kModReprojected, "REPROJECTED"},
    {kModWatermarked, "WATERMARKED"},
    {kModOverlaid, "OVERLAID"},
    {kModCompressedPerBand, "COMPRESSED-PER-BAND"},
    {kModQuantized, "QUANTIZED"},
};

// Flags with any bit outside this mask are written with the UNKNOWN word.
constexpr std::uint32_t kKnownModifications = 0x1FFFF;
// Recognised only as the first word of the text, where it means no modifications and gives 0.
constexpr std::string_view kLossless = "LOSSLESS";

std::optional<BVIColorSpace> colorSpaceOfScheme(std::uint32_t code)
{
    for (const auto& e : kColorSchemes)
        if (e.code == code)
            return e.colorSpace;
    return std::nullopt;
}

std::optional<BVIDataType> dataTypeOfCode(std::uint32_t code)
{
    for (const auto& e : kDataTypes)
        if (e.code == code)
            return e.dataType;
    return std::nullopt;
}

// Data types with no metadata counterpart give BVI_METADATA_INVALID, which readLookupTable reports
// as a format error.
BVIMetadataDataType metadataTypeOf(BVIDataType type)
{
    switch (type) {
    case UINT8: return BVI_METADATA_UINT8;
    case SINT8: return BVI_METADATA_SINT8;
    case UINT16: return BVI_METADATA_UINT16;
    case SINT16: return BVI_METADATA_SINT16;
    case UINT32: return BVI_METADATA_UINT32;
    case SINT32: return BVI_METADATA_SINT32;
    case FLOAT32: return BVI_METADATA_FLOAT32;
    case FLOAT64: return BVI_METADATA_FLOAT64;
    default: return BVI_METADATA_INVALID;
    }
}

// Copies element i byte by byte from offset i * sizeof(T), so the record data need not be aligned
// for T.
template <typename T>
T loadAt(const void* data, std::uint64_t i)
{
    T v;
    std::memcpy(&v, static_cast<const unsigned char*>(data) + i * sizeof(T), sizeof v);
    return v;
}

// Element i of numeric record data, by value; nothing for non-numeric types.
std::optional<double> elementAsDouble(BVIMetadataDataType type, const void* data,
                                      std::uint64_t i)
{
    switch (type) {
    case BVI_METADATA_UINT8: return loadAt<std::uint8_t>(data, i);
    case BVI_METADATA_SINT8: return loadAt<std::int8_t>(data, i);
    case BVI_METADATA_UINT16: return loadAt<std::uint16_t>(data, i);
    case BVI_METADATA_SINT16: return loadAt<std::int16_t>(data, i);
    case BVI_METADATA_UINT32: return loadAt<std::uint32_t>(data, i);
    case BVI_METADATA_SINT32: return loadAt<std::int32_t>(data, i);
    case BVI_METADATA_FLOAT32: return loadAt<float>(data, i);
    case BVI_METADATA_FLOAT64: return loadAt<double>(data, i);
    default: return std::nullopt;
    }
}

// A whitespace test that does not depend on locale; the modification parser splits words only on
// these six characters.
bool isWhiteSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Compares ASCII only: lower-case letters are shifted to upper case first, so "Cropped" equals
// "CROPPED". Strings of different length never match.
bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto la = static_cast<unsigned char>(a[i] >= 'a' && a[i] <= 'z' ? a[i] - 32 : a[i]);
        const auto lb = static_cast<unsigned char>(b[i] >= 'a' && b[i] <= 'z' ? b[i] - 32 : b[i]);
        if (la != lb)
            return false;
    }
    return true;
}

// Bits needed for the larger magnitude of a range; the value must be finite.
std::uint8_t bitCount(double lo, double hi)
{
    // Halves the larger magnitude, then counts the halvings until it drops below 1. For 0..255,
    // 127.5 is halved seven times, giving 8 bits; for -128..127, 64 also gives 8. A range of zero
    // gives 1, and the result is capped at 255.
    double v = std::max(std::fabs(lo), std::fabs(hi)) / 2.0;
    int bits = 1;
    while (v >= 1.0) {
        v /= 2.0;
        ++bits;
    }
    return static_cast<std::uint8_t>(std::min(bits, 255));
}

// Runs a record construction through the entry guard.
template <typename F>
BV_STATUS buildRecord(std::optional<BVIMetadataRecord>& out, F&& build)
{
    // The record is emplaced only if build returns. guardStatus turns a thrown exception into a
    // status, so out stays empty on failure.
    return guardStatus([&] {
        out.emplace(build());
        return Status::success;
    });
}

template <typename T>
std::optional<std::uint32_t> lengthOf(std::span<const T> values)
{
    // Record lengths are 32-bit, so a longer span is refused; buildVector reports that as
    // integerOverflow.
    if (values.size() > 0xFFFFFFFFu)
        return std::nullopt;
    return static_cast<std::uint32_t>(values.size());
}

} // namespace

// A non-const database is used both for reading and as the write target.
BVIStandardMetadata::BVIStandardMetadata(BVIMetadataDatabase* md) : m_md(md), m_writable(md) {}

// A const database gives a read-only view: m_writable stays null, so writes return badContext.
BVIStandardMetadata::BVIStandardMetadata(const BVIMetadataDatabase* md)
    : m_md(md), m_writable(nullptr)
{
}

BV_STATUS BVIStandardMetadata::findRecord(std::uint32_t tag, const BVIMetadataRecord*& out) const
{
    // out is cleared first so that a failed lookup never leaves a stale pointer.
    out = nullptr;
    if (!m_md)
        return Status::nullPointer;
    return m_md->getRecord(tag, out);
}

BV_STATUS BVIStandardMetadata::findTyped(std::uint32_t tag, BVIMetadataDataType type, bool scalar,
                                         const BVIMetadataRecord*& out) const
{
    const BVIMetadataRecord* rec = nullptr;
    if (BV_STATUS st = findRecord(tag, rec))
        return st;
    // The type is checked before the shape, so a vector of the wrong type reports
    // metadataTypeMismatch rather than metadataCountError.
    if (rec->getDataType() != type)
        return Status::metadataTypeMismatch;
    if (scalar ? !rec->isScalar() : !rec->isVector())
        return Status::metadataCountError;
    out = rec;
    return Status::success;
}

BV_STATUS BVIStandardMetadata::getUint8Scalar(std::uint32_t tag, std::uint8_t& out) const
{
    const BVIMetadataRecord* rec = nullptr;
    if (BV_STATUS st = findTyped(tag, BVI_METADATA_UINT8, true, rec))
        return st;
    out = loadAt<std::uint8_t>(rec->getScalarData(), 0);
    return Status::success;
}

BV_STATUS BVIStandardMetadata::getUint16Scalar(std::uint32_t tag, std::uint16_t& out) const
{
    const BVIMetadataRecord* rec = nullptr;
    if (BV_STATUS st = findTyped(tag, BVI_METADATA_UINT16, true, rec))
        return st;
    out = loadAt<std::uint16_t>(rec->getScalarData(), 0);
    return Status::success;
}

BV_STATUS BVIStandardMetadata::getUint32Scalar(std::uint32_t tag, std::uint32_t& out) const
{
    const BVIMetadataRecord* rec = nullptr;
    if (BV_STATUS st = findTyped(tag, BVI_METADATA_UINT32, true, rec))
        return st;
    out = loadAt<std::uint32_t>(rec->getScalarData(), 0);
    return Status::success;
}

BV_STATUS BVIStandardMetadata::getScalarPointer(std::uint32_t tag, const char*& out) const
{
    const BVIMetadataRecord* rec = nullptr;
    if (BV_STATUS st = findTyped(tag, BVI_METADATA_ASCII, true, rec))
        return st;
    // ASCII scalar data holds a pointer to the text, not the characters themselves.
    // writeAsciiScalar stores it in this form by passing the address of its pointer.
    out = *static_cast<const char* const*>(rec->getScalarData());
    return Status::success;
}

BV_STATUS BVIStandardMetadata::getScalarPointer(std::uint32_t tag, const double*& out) const
{
    const BVIMetadataRecord* rec = nullptr;
    if (BV_STATUS st = findTyped(tag, BVI_METADATA_FLOAT64, true, rec))
        return st;
    // Points into the record's own storage rather than copying the value.
    out = static_cast<const double*>(rec->getScalarData());
    return Status::success;
}

BV_STATUS BVIStandardMetadata::getVector(std::uint32_t tag, BVIMetadataDataType type,
                                         const void*& values, std::uint32_t& length) const
{
    const BVIMetadataRecord* rec = nullptr;
    if (BV_STATUS st = findTyped(tag, type, false, rec))
        return st;
    std::uint32_t n = 0;
    // getVectorData reports the element count through n.
    values = rec->getVectorData(n);
    length = n;
    return Status::success;
}

BV_STATUS BVIStandardMetadata::getVector(std::uint32_t tag, const double*& values,
                                         std::uint32_t& length) const
{
    const void* data = nullptr;
    if (BV_STATUS st = getVector(tag, BVI_METADATA_FLOAT64, data, length))
        return st;
    values = static_cast<const double*>(data);
    return Status::success;
}

namespace {

BV_STATUS integerScalarOf(const BVIMetadataRecord* rec, std::int32_t& out)
{
    // Accepts any of the six integer types, so callers need not know which width the writer used.
    const void* data = rec->getScalarData();
    switch (rec->getDataType()) {
    case BVI_METADATA_UINT8:
    case BVI_METADATA_SINT8:
    case BVI_METADATA_UINT16:
    case BVI_METADATA_SINT16:
    case BVI_METADATA_UINT32:
    case BVI_METADATA_SINT32: break;
    default: return Status::metadataTypeMismatch;
    }
    // The type is checked first, so a non-integer record gives metadataTypeMismatch even when it
    // is not scalar.
    if (!rec->isScalar() || data == nullptr)
        return Status::metadataCountError;
    switch (rec->getDataType()) {
    case BVI_METADATA_UINT8: out = loadAt<std::uint8_t>(data, 0); break;
    case BVI_METADATA_SINT8: out = loadAt<std::int8_t>(data, 0); break;
    case BVI_METADATA_UINT16: out = loadAt<std::uint16_t>(data, 0); break;
    case BVI_METADATA_SINT16: out = loadAt<std::int16_t>(data, 0); break;
    // UINT32 keeps its bits: values above 2^31-1 come out negative.
    case BVI_METADATA_UINT32:
        out = static_cast<std::int32_t>(loadAt<std::uint32_t>(data, 0));
        break;
    default: out = loadAt<std::int32_t>(data, 0); break;
    }
    return Status::success;
}

} // namespace

BV_STATUS BVIStandardMetadata::getIntegerScalar(std::uint32_t tag, std::int32_t& out) const
{
    const BVIMetadataRecord* rec = nullptr;
    if (BV_STATUS st = findRecord(tag, rec))
        return st;
    return integerScalarOf(rec, out);
}

// Looks the record up by name, so it checks the database itself instead of going through
// findRecord.
BV_STATUS BVIStandardMetadata::getIntegerScalar(const char* tagName, std::int32_t& out) const
{
    if (!m_md)
        return Status::nullPointer;
    const BVIMetadataRecord* rec = nullptr;
    if (BV_STATUS st = m_md->getRecord(tagName, rec))
        return st;
    return integerScalarOf(rec, out);
}

BV_STATUS BVIStandardMetadata::readPixelLayout(BVIPixel& pixel) const
{
    // Starting from the pixel's own color space and data type means that absent or unmapped
    // records leave them unchanged.
    BVIColorSpace colorSpace = pixel.getColorSpace();
    BVIDataType dataType = pixel.getCommonDataType();
    std::uint32_t code = 0;
    // Records of the wrong type or shape count as absent here.
    if (getUint32Scalar(StandardTag::colorScheme, code) == Status::success)
        colorSpace = colorSpaceOfScheme(code).value_or(colorSpace);
    if (getUint32Scalar(StandardTag::dataType, code) == Status::success)
        dataType = dataTypeOfCode(code).value_or(dataType);

    try {
        // The sample count comes from the incoming pixel; the records change only the color space,
        // the data type and the precision.
        BVIPixel result(colorSpace, pixel.getNumSamples(), dataType);
        if (isIntegerDataType(dataType)) {
            std::uint16_t bits = 0;
            // An explicit bits-per-sample record takes priority over the dynamic range; values
            // above 255 are clamped to 255.
            if (getUint16Scalar(StandardTag::bitsPerSample, bits) == Status::success) {
                const auto precision =
                    static_cast<std::uint8_t>(std::min<std::uint16_t>(bits, 255));
                for (std::uint16_t i = 0; i < result.getNumSamples(); ++i)
                    result.getSample(i).setPrecision(precision);
            } else {
                // Copies of result give readDynamicRange sample objects of the right count and
                // type to fill.
                BVIPixel min = result;
                BVIPixel max = result;
                const BV_STATUS st = readDynamicRange(min, max);
                if (st == Status::success) {
                    for (std::uint16_t i = 0; i < result.getNumSamples(); ++i)
                        result.getSample(i).setPrecision(
                            bitCount(min.getSample(i).getValueAsDouble(),
                                     max.getSample(i).getValueAsDouble()));
                } else if (st != Status::tagNotFound && st != Status::metadataTypeMismatch) {
                    // Only absent or wrongly typed window and level records are ignored. Any other
                    // failure, such as metadataCountError, is returned and pixel is left
                    // unchanged.
                    return st;
                }
            }
        }
        // pixel is replaced only after every step above has succeeded.
        pixel = std::move(result);
    } catch (const BVUtilException& e) {
        return e.getStatus();
    } catch (const std::bad_alloc&) {
        return Status::outOfMemory;
    }
    return Status::success;
}

BV_STATUS BVIStandardMetadata::readDynamicRange(BVIPixel& min, BVIPixel& max) const
{
    const double* window = nullptr;
    const double* level = nullptr;
    std::uint32_t numWindow = 0;
    std::uint32_t numLevel = 0;
    // Window and level must both be FLOAT64 vectors; if either fails, the method returns at once.
    if (BV_STATUS st = getVector(StandardTag::dynamicRangeWindow, window, numWindow))
        return st;
    if (BV_STATUS st = getVector(StandardTag::dynamicRangeLevel, level, numLevel))
        return st;

    const std::uint16_t bands = min.getNumSamples();
    if (max.getNumSamples() != bands)
        return Status::badParameter;
    // A single value applies to every band; otherwise there must be one value per band. For 3
    // bands, lengths 1 and 3 pass and a length of 2 fails.
    const auto fits = [bands](std::uint32_t n) { return n == 1 || n == bands; };
    if (!fits(numWindow) || !fits(numLevel))
        return Status::metadataCountError;

    // All bounds are gathered first, so min and max stay untouched when any band fails.
    std::vector<double> lows;
    std::vector<double> highs;
    try {
        lows.resize(bands);
        highs.resize(bands);
    } catch (const std::bad_alloc&) {
        return Status::outOfMemory;
    }
    for (std::uint16_t i = 0; i < bands; ++i) {
        const double w = window[numWindow == 1 ? 0 : i];
        const double l = level[numLevel == 1 ? 0 : i];
        // lo equals level - (window - 1) / 2, and hi spans window values from lo. A window of 256
        // with a level of 127.5 gives lo 0 and hi 255.
        const double lo = (2.0 * l - w + 1.0) / 2.0;
        const double hi = lo + w - 1.0;
        // NaN or infinite bounds are no range at all (and would never give
        // a bit count).
        if (!std::isfinite(w) || !std::isfinite(l) || !std::isfinite(lo) || !std::isfinite(hi))
            return Status::metadataFormatError;
        lows[i] = lo;
        highs[i] = hi;
    }
    for (std::uint16_t i = 0; i < bands; ++i) {
        min.getSample(i).setValueFromDouble(lows[i]);
        max.getSample(i).setValueFromDouble(highs[i]);
    }
    return Status::success;
}

BV_STATUS BVIStandardMetadata::readSampleValues(std::uint32_t tag, BVIPixel& pixel) const
{
    const BVIMetadataRecord* rec = nullptr;
    if (BV_STATUS st = findRecord(tag, rec))
        return st;
    std::uint32_t length = 0;
    const void* data = rec->getVectorData(length);
    // Vectors of any numeric type are accepted; ASCII records and zero-size elements are refused.
    if (!rec->isVector() || rec->getDataType() == BVI_METADATA_ASCII ||
        rec->getElementSize() == 0)
        return Status::badTagFormat;
    // Converted by value so that a record of another type than the samples
    // still gives the value it holds.
    const std::uint32_t n = std::min<std::uint32_t>(length, pixel.getNumSamples());
    // Extra record values are ignored, and extra samples keep their current values: a 1-value
    // record on a 3-sample pixel sets only sample 0.
    for (std::uint32_t i = 0; i < n; ++i) {
        const auto v = elementAsDouble(rec->getDataType(), data, i);
        if (!v)
            return Status::badTagFormat;
        pixel.getSample(static_cast<std::uint16_t>(i)).setValueFromDouble(*v);
    }
    return Status::success;
}

BV_STATUS BVIStandardMetadata::readBackground(BVIPixel& pixel) const
{
    // For UINT8 pixels with no default-value record, the no-data record is used instead. With no
    // database, the call falls through and findRecord reports nullPointer.
    if (m_md && !m_md->hasTag(StandardTag::defaultDataValue) &&
        pixel.getCommonDataType() == UINT8)
        return readSampleValues(StandardTag::noDataValue, pixel);
    return readSampleValues(StandardTag::defaultDataValue, pixel);
}

BV_STATUS BVIStandardMetadata::readTransparent(BVIPixel& pixel) const
{
    return readSampleValues(StandardTag::transparentDataValue, pixel);
}

BV_STATUS BVIStandardMetadata::readLookupTable(const BVIPixel& pixel,
                                               std::unique_ptr<BVIPixelLookupTable>& out) const
{
    // out is emptied first, so it holds a table only when the method succeeds.
    out.reset();
    const BVIMetadataRecord* rec = nullptr;
    if (BV_STATUS st = findRecord(StandardTag::inputLut, rec))
        return st;

    const BVIDataType dataType = pixel.getCommonDataType();
    const BVIMetadataDataType wanted = metadataTypeOf(dataType);
    // The record must match the pixel's common data type exactly, in both type and element size.
    if (wanted == BVI_METADATA_INVALID || rec->getDataType() != wanted ||
        rec->getElementSize() != getDataTypeByteSize(dataType))
        return Status::metadataFormatError;

    std::uint32_t numDims = 0;
    const std::uint32_t* dims = nullptr;
    const void* data = rec->getArrayData(numDims, dims);
    if (numDims != 2 || dims == nullptr)
        return Status::metadataFormatError;
    // The first dimension is the band count and the second the number of entries per band; the
    // band count must fit the 16-bit sample count.
    const std::uint32_t bands = dims[0];
    const std::uint32_t entries = dims[1];
    if (bands == 0 || entries == 0 || bands > 0xFFFF || data == nullptr)
        return Status::metadataFormatError;
    // The table is filled from exactly bands x entries values.
    const auto count = checkedMul<std::uint64_t>(bands, entries);
    if (!count || *count != rec->getElementCount())
        return Status::metadataFormatError;

    // Uses the pixel's color space when the band counts match. Otherwise 1 band gives GRAYSCALE, 3
    // gives RGB, 4 gives CMYK and any other count gives MULTISPECTRAL; for example, a 1-band table
    // for an RGB pixel is GRAYSCALE.
    BVIColorSpace colorSpace = MULTISPECTRAL;
    if (bands == pixel.getNumSamples())
        colorSpace = pixel.getColorSpace();
    else if (bands == 1)
        colorSpace = GRAYSCALE;
    else if (bands == 3)
        colorSpace = RGB;
    else if (bands == 4)
        colorSpace = CMYK;

    try {
        const BVIPixel layout(colorSpace, static_cast<std::uint16_t>(bands), dataType);
        auto table = std::make_unique<BVIPixelLookupTable>(layout, entries);
        // data holds exactly bands x entries values, as checked above.
        table->setTableData(data);
        out = std::move(table);
    } catch (const BVUtilException& e) {
        return e.getStatus();
    } catch (const std::bad_alloc&) {
        return Status::outOfMemory;
    }
    return Status::success;
}

BV_STATUS BVIStandardMetadata::readGeoCoord(BVIGeoCoord& geo, bool& found) const
{
    found = false;
    if (!m_md)
        return Status::nullPointer;
    // A missing origin or resolution is not an error: found stays false and success is returned.
    if (!m_md->hasTag(StandardTag::xyOrigin) || !m_md->hasTag(StandardTag::xResolution) ||
        !m_md->hasTag(StandardTag::yResolution))
        return Status::success;

    const double* origin = nullptr;
    std::uint32_t numOrigin = 0;
    // The origin must be a two-element FLOAT64 vector holding x and y; any other failure is
    // reported as metadataFormatError.
    if (getVector(StandardTag::xyOrigin, origin, numOrigin) != Status::success || numOrigin != 2)
        return Status::metadataFormatError;
    const double* xres = nullptr;
    const double* yres = nullptr;
    if (BV_STATUS st = getScalarPointer(StandardTag::xResolution, xres))
        return st;
    if (BV_STATUS st = getScalarPointer(StandardTag::yResolution, yres))
        return st;

    double xrot = 0.0;
    double yrot = 0.0;
    // Rotation is used only when both records exist; a single one is ignored and both rotations
    // stay zero.
    if (m_md->hasTag(StandardTag::xRotation) && m_md->hasTag(StandardTag::yRotation)) {
        const double* xr = nullptr;
        const double* yr = nullptr;
        if (BV_STATUS st = getScalarPointer(StandardTag::xRotation, xr))
            return st;
        if (BV_STATUS st = getScalarPointer(StandardTag::yRotation, yr))
            return st;
        xrot = *xr;
        yrot = *yr;
    }
    const char* wkt = nullptr;
    if (m_md->hasTag(StandardTag::wkt)) {
        if (BV_STATUS st = getScalarPointer(StandardTag::wkt, wkt))
            return st;
    }

    // A zero resolution is read as 1, and y is always made negative. A stored 2 and a stored -2
    // both give -2, which matches the sign flip in writeGeoCoord.
    const double x = *xres == 0.0 ? 1.0 : *xres;
    const double y = *yres == 0.0 ? 1.0 : *yres;
    try {
        geo = BVIGeoCoord(origin[0], origin[1], x, -std::fabs(y), xrot, yrot, wkt);
    } catch (const BVUtilException& e) {
        return e.getStatus();
    } catch (const std::bad_alloc&) {
        return Status::outOfMemory;
    }
    found = true;
    return Status::success;
}

std::uint32_t BVIStandardMetadata::readModifications() const
{
    const char* text = nullptr;
    // A text record that is absent, wrongly typed or not scalar reads as UNKNOWN.
    if (getScalarPointer(StandardTag::modifications, text) != Status::success)
        return kModUnknown;
    return parseModifications(text);
}

std::uint32_t BVIStandardMetadata::parseModifications(const char* text)
{
    // Null text counts as UNKNOWN.
    if (text == nullptr)
        return kModUnknown;
    std::string_view rest(text);
    std::uint32_t flags = 0;
    bool first = true;
    while (true) {
        while (!rest.empty() && isWhiteSpace(rest.front()))
            rest.remove_prefix(1);
        if (rest.empty())
            break;
        std::size_t end = 0;
        while (end < rest.size() && !isWhiteSpace(rest[end]))
            ++end;
        const std::string_view word = rest.substr(0, end);
        rest.remove_prefix(end);
        // LOSSLESS counts only as the first word, and it then ends parsing with 0; anywhere later
        // it is an unlisted word.
        if (first && equalsIgnoringCase(word, kLossless))
            return 0;
        first = false;
        // Unlisted words add the UNKNOWN bit: "CROPPED foo" gives kModCropped | kModUnknown, while
        // "cropped scaled" gives kModCropped | kModScaled.
        std::uint32_t bit = kModUnknown;
        for (const auto& e : kModificationWords) {
            if (equalsIgnoringCase(word, e.word)) {
                bit = e.bit;
                break;
            }
        }
        flags |= bit;
    }
    // Empty or whitespace-only text gives UNKNOWN, never 0.
    return flags == 0 ? kModUnknown : flags;
}

std::string BVIStandardMetadata::formatModifications(std::uint32_t flags)
{
    // 0 is the only value written as LOSSLESS, and parseModifications reads that back as 0.
    if (flags == 0)
        return std::string(kLossless);
    std::string text;
    for (const auto& e : kModificationWords) {
        if (e.bit != kModUnknown && (flags & e.bit) != 0) {
            text += e.word;
            text += ' ';
        }
    }
    if ((flags & kModUnknown) != 0 || (flags & ~kKnownModifications) != 0)
        text += "UNKNOWN ";
    // Drops the space after the last word.
    text.pop_back();
    return text;
}

BV_STATUS BVIStandardMetadata::replaceRecord(BVIMetadataRecord&& record)
{
    if (!m_writable)
        return m_md ? Status::badContext : Status::nullPointer;
    // A missing old record is accepted. If addRecord then fails, the tag is left with no record at
    // all.
    const BV_STATUS removed = m_writable->removeRecord(record.getTagName());
    if (removed != Status::success && removed != Status::tagNotFound)
        return removed;
    return m_writable->addRecord(std::move(record));
}

BV_STATUS BVIStandardMetadata::removeIfPresent(std::uint32_t tag)
{
    if (!m_md)
        return Status::nullPointer;
    // An absent tag needs no write access, so a read-only view succeeds here.
    if (!m_md->hasTag(tag))
        return Status::success;
    if (!m_writable)
        return Status::badContext;
    return m_writable->removeRecord(tag);
}

namespace {

template <typename Tag, typename T>
BV_STATUS buildVector(std::optional<BVIMetadataRecord>& rec, Tag tag, BVIMetadataDataType type,
                      std::span<const T> values)
{
    const auto n = lengthOf(values);
    if (!n)
        return Status::integerOverflow;
    // The record is built from the span's data and the checked 32-bit length.
    return buildRecord(rec, [&] { return BVIMetadataRecord(tag, type, values.data(), *n); });
}

template <typename Tag, typename T>
BV_STATUS buildScalar(std::optional<BVIMetadataRecord>& rec, Tag tag, BVIMetadataDataType type,
                      const T& value)
{
    // The record receives the address of value; for ASCII records, value is the char pointer
    // itself.
    return buildRecord(rec, [&] { return BVIMetadataRecord(tag, type, &value); });
}

} // namespace

BV_STATUS BVIStandardMetadata::writeBuilt(BV_STATUS built, std::optional<BVIMetadataRecord>& rec)
{
    // rec is dereferenced only after a successful build, which means it was emplaced.
    if (built != Status::success)
        return built;
    return replaceRecord(std::move(*rec));
}

BV_STATUS BVIStandardMetadata::writeAsciiScalar(std::uint32_t tag, const char* text)
{
    // Null text is refused before any record is built.
    if (text == nullptr)
        return Status::nullPointer;
    std::optional<BVIMetadataRecord> rec;
    return writeBuilt(buildScalar(rec, tag, BVI_METADATA_ASCII, text), rec);
}

BV_STATUS BVIStandardMetadata::writeAsciiScalar(const char* tagName, const char* text)
{
    if (text == nullptr)
        return Status::nullPointer;
    std::optional<BVIMetadataRecord> rec;
    return writeBuilt(buildScalar(rec, tagName, BVI_METADATA_ASCII, text), rec);
}

BV_STATUS BVIStandardMetadata::writeFloat64Scalar(std::uint32_t tag, double value)
{
    std::optional<BVIMetadataRecord> rec;
    return writeBuilt(buildScalar(rec, tag, BVI_METADATA_FLOAT64, value), rec);
}

BV_STATUS BVIStandardMetadata::writeFloat64Scalar(const char* tagName, double value)
{
    std::optional<BVIMetadataRecord> rec;
    return writeBuilt(buildScalar(rec, tagName, BVI_METADATA_FLOAT64, value), rec);
}

BV_STATUS BVIStandardMetadata::writeFloat64Vector(std::uint32_t tag, std::span<const double> values)
{
    std::optional<BVIMetadataRecord> rec;
    return writeBuilt(buildVector(rec, tag, BVI_METADATA_FLOAT64, values), rec);
}

BV_STATUS BVIStandardMetadata::writeFloat64Vector(const char* tagName,
                                                  std::span<const double> values)
{
    std::optional<BVIMetadataRecord> rec;
    return writeBuilt(buildVector(rec, tagName, BVI_METADATA_FLOAT64, values), rec);
}

BV_STATUS BVIStandardMetadata::writeUint16Scalar(std::uint32_t tag, std::uint16_t value)
{
    std::optional<BVIMetadataRecord> rec;
    return writeBuilt(buildScalar(rec, tag, BVI_METADATA_UINT16, value), rec);
}

BV_STATUS BVIStandardMetadata::writeUint16Scalar(const char* tagName, std::uint16_t value)
{
    std::optional<BVIMetadataRecord> rec;
    return writeBuilt(buildScalar(rec, tagName, BVI_METADATA_UINT16, value), rec);
}

BV_STATUS BVIStandardMetadata::writeUint16Vector(std::uint32_t tag,
                                                 std::span<const std::uint16_t> values)
{
    std::optional<BVIMetadataRecord> rec;
    return writeBuilt(buildVector(rec, tag, BVI_METADATA_UINT16, values), rec);
}

BV_STATUS BVIStandardMetadata::writeUint16Vector(const char* tagName,
                                                 std::span<const std::uint16_t> values)
{
    std::optional<BVIMetadataRecord> rec;
    return writeBuilt(buildVector(rec, tagName, BVI_METADATA_UINT16, values), rec);
}

BV_STATUS BVIStandardMetadata::writeUint8Vector(std::uint32_t tag,
                                                std::span<const std::uint8_t> values)
{
    std::optional<BVIMetadataRecord> rec;
    return writeBuilt(buildVector(rec, tag, BVI_METADATA_UINT8, values), rec);
}

BV_STATUS BVIStandardMetadata::writeUint8Vector(const char* tagName,
                                                std::span<const std::uint8_t> values)
{
    std::optional<BVIMetadataRecord> rec;
    return writeBuilt(buildVector(rec, tagName, BVI_METADATA_UINT8, values), rec);
}

BV_STATUS BVIStandardMetadata::writeGeoCoord(const BVIGeoCoord& geo)
{
    // Writes the upper-left origin, the x resolution and the negated y resolution, so a north-up
    // mapping with a y resolution of -2 stores 2. Each step returns at its first failure and
    // leaves the records written before it in place.
    const double origin[2] = {geo.getULX(), geo.getULY()};
    if (BV_STATUS st = writeFloat64Vector(StandardTag::xyOrigin, origin))
        return st;
    if (BV_STATUS st = writeFloat64Scalar(StandardTag::xResolution, geo.getXRes()))
        return st;
    if (BV_STATUS st = writeFloat64Scalar(StandardTag::yResolution, -geo.getYRes()))
        return st;
    // Records left from an earlier write would otherwise read back as this
    // mapping's rotation or coordinate system.
    if (geo.getXRot() != 0.0 || geo.getYRot() != 0.0) {
        if (BV_STATUS st = writeFloat64Scalar(StandardTag::xRotation, geo.getXRot()))
            return st;
        if (BV_STATUS st = writeFloat64Scalar(StandardTag::yRotation, geo.getYRot()))
            return st;
    } else {
        if (BV_STATUS st = removeIfPresent(StandardTag::xRotation))
            return st;
        if (BV_STATUS st = removeIfPresent(StandardTag::yRotation))
            return st;
    }
    if (geo.hasWKT())
        return writeAsciiScalar(StandardTag::wkt, geo.getWKT());
    return removeIfPresent(StandardTag::wkt);
}

BV_STATUS BVIStandardMetadata::writeInputName(const char* name)
{
    return writeAsciiScalar(StandardTag::inputName, name);
}

BV_STATUS BVIStandardMetadata::writeInputFormat(const char* format)
{
    return writeAsciiScalar(StandardTag::inputFormat, format);
}

BV_STATUS BVIStandardMetadata::writeInputFileSize(double bytes)
{
    return writeFloat64Scalar(StandardTag::inputFileSize, bytes);
}

BV_STATUS BVIStandardMetadata::writeHorizontalDatum(std::uint16_t code)
{
    return writeUint16Scalar(StandardTag::horizontalDatum, code);
}

BV_STATUS BVIStandardMetadata::writeProjectedCSType(std::uint16_t code)
{
    return writeUint16Scalar(StandardTag::projectedCSType, code);
}

BV_STATUS BVIStandardMetadata::writeHorizontalUnits(std::uint16_t code)
{
    return writeUint16Scalar(StandardTag::horizontalUnits, code);
}

BV_STATUS BVIStandardMetadata::writeModifications(std::uint32_t flags)
{
    std::string text;
    try {
        // formatModifications can throw bad_alloc while it builds the string.
        text = formatModifications(flags);
    } catch (const std::bad_alloc&) {
        return Status::outOfMemory;
    }
    return writeAsciiScalar(StandardTag::modifications, text.c_str());
}

BV_STATUS BVIStandardMetadata::removeStandardRecords()
{
    // Only these tags are removed; all other records stay.
    static constexpr std::uint32_t kTags[] = {
        StandardTag::width,
        StandardTag::height,
        StandardTag::colorScheme,
        StandardTag::dataType,
        StandardTag::bitsPerSample,
        StandardTag::dynamicRangeWindow,
        StandardTag::dynamicRangeLevel,
        StandardTag::inputLut,
        StandardTag::defaultDataValue,
        StandardTag::noDataValue,
        StandardTag::transparentDataValue,
        StandardTag::xyOrigin,
        StandardTag::xResolution,
        StandardTag::yResolution,
        StandardTag::xRotation,
        StandardTag::yRotation,
        StandardTag::wkt,
    };
    for (std::uint32_t tag : kTags) {
        // Stops at the first failure, so the tags before it are already removed and the later ones
        // remain.
        if (BV_STATUS st = removeIfPresent(tag))
            return st;
    }
    return Status::success;
}

} // namespace Brevant
