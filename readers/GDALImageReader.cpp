/*
 * Reads rasters through GDAL into scene buffers; each subclass registers its own GDAL drivers and
 * names the only ones allowed to open its files. initialize resets the reader and opens the
 * dataset inside one CallScope. readLayout, with applyColorTable for palettes, works out a Layout
 * of colour space, sample count, data type and optional lookup table. That Layout becomes the
 * pixel properties, and applyBandValues adds no-data and range before finishInitialize adds
 * geo-reference; any failure drops the dataset. decodeStripInto maps a strip at its magnification
 * to a source window and, going by m_expandPalette, calls readBands to copy bands straight from
 * GDAL or readExpanded to turn palette indices into table colours. A process-wide hook may check
 * CADRG files before they are opened.
 */
#include "readers/GDALImageReader.h"

#include "base/CheckedMath.h"
#include "base/StatusCodes.h"
#include "base/UtilException.h"
#include "core/GeoCoord.h"
#include "core/PixelLookupTable.h"
#include "core/SceneBuffer.h"
#include "core/StandardMetadata.h"

#include <cpl_error.h>
#include <gdal.h>
#include <gdal_frmts.h>

#include <dlfcn.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Brevant {

namespace {

// Colour space of a palette band while the layout is worked out; never
// leaves initialisation.
constexpr auto kPaletteCode = static_cast<BVIColorSpace>(0x0102);

// Palettes are indexed by 8- or 16-bit samples; larger tables cannot be
// addressed in full and are shown as grey indices.
constexpr int kMaxColorEntries = 65536;

GDALDatasetH asDataset(void* handle)
{
    return static_cast<GDALDatasetH>(handle);
}

// Colour-space family of one band; empty for interpretations without one.
std::optional<BVIColorSpace> familyOf(GDALColorInterp interpretation)
{
    // Alpha bands fall to the default and give no family; readLayout deals with alpha before
    // calling this.
    switch (interpretation) {
    case GCI_Undefined: return MULTISPECTRAL;
    case GCI_GrayIndex: return GRAYSCALE;
    case GCI_PaletteIndex: return kPaletteCode;
    case GCI_RedBand:
    case GCI_GreenBand:
    case GCI_BlueBand: return RGB;
    case GCI_CyanBand:
    case GCI_MagentaBand:
    case GCI_YellowBand:
    case GCI_BlackBand: return CMYK;
    default: return std::nullopt;
    }
}

// The bands a colour space's samples must come in, in order.
std::span<const GDALColorInterp> expectedOrder(BVIColorSpace cs)
{
    // An empty span, returned for every other colour space, means readLayout checks no band order.
    static constexpr GDALColorInterp gray[] = {GCI_GrayIndex};
    static constexpr GDALColorInterp rgb[] = {GCI_RedBand, GCI_GreenBand, GCI_BlueBand};
    static constexpr GDALColorInterp cmyk[] = {GCI_CyanBand, GCI_MagentaBand, GCI_YellowBand,
                                               GCI_BlackBand};
    switch (cs) {
    case GRAYSCALE: return gray;
    case RGB: return rgb;
    case CMYK: return cmyk;
    default: return {};
    }
}

// Only these four GDAL types can be read; any other band type makes initialisation fail.
std::optional<BVIDataType> dataTypeOf(GDALDataType type)
{
    switch (type) {
    case GDT_Byte: return UINT8;
    case GDT_UInt16: return UINT16;
    case GDT_Int16: return SINT16;
    case GDT_Float32: return FLOAT32;
    default: return std::nullopt;
    }
}

// Used for the buffer type handed to GDAL; a type with no GDAL counterpart gives GDT_Unknown.
GDALDataType gdalTypeOf(BVIDataType type)
{
    switch (type) {
    case UINT8: return GDT_Byte;
    case UINT16: return GDT_UInt16;
    case SINT16: return GDT_Int16;
    case UINT32: return GDT_UInt32;
    case SINT32: return GDT_Int32;
    case FLOAT32: return GDT_Float32;
    case FLOAT64: return GDT_Float64;
    default: return GDT_Unknown;
    }
}

BV_STATUS unsupportedType(GDALDataType type)
{
    BVStatusData::push(GDALReaderStatus::unsupportedDataType);
    BVStatusData::setText(GDALReaderStatus::unsupportedDataType, GDALGetDataTypeName(type));
    return GDALReaderStatus::unsupportedDataType;
}

BV_STATUS unsupportedInterpretation(const char* name)
{
    BVStatusData::push(GDALReaderStatus::unsupportedColorSpace);
    BVStatusData::setText(GDALReaderStatus::unsupportedColorSpace, name);
    return GDALReaderStatus::unsupportedColorSpace;
}

// The failure of a GDAL read, with GDAL's own words when it gave any.
BV_STATUS gdalReadFailure()
{
    // The number and message are those of the last GDAL error on this thread; the readers reset it
    // before each read, so an older error is not reported.
    const char* message = CPLGetLastErrorMsg();
    BVStatusData::push(GDALReaderStatus::gdalError);
    BVStatusData::addString("Failure");
    BVStatusData::addInt(static_cast<std::uint32_t>(CPLGetLastErrorNo()));
    BVStatusData::addString(message && *message ? message : "internal error");
    return GDALReaderStatus::gdalError;
}

// An empty detail, as when GDAL left no message, adds no text to the status.
BV_STATUS cannotOpen(const BVFileSpec& path, const std::string& detail)
{
    BVStatusData::push(GDALReaderStatus::cannotOpenFile);
    BVStatusData::addFileSpec(path);
    if (!detail.empty())
        BVStatusData::setText(GDALReaderStatus::cannotOpenFile, detail.c_str());
    return GDALReaderStatus::cannotOpenFile;
}

// Colours of a palette: entry i of sample s is component s + 1 of colour i.
template <typename T>
void fillTable(BVIPixelLookupTable& table, const std::vector<GDALColorEntry>& entries,
               std::uint16_t samples)
{
    // The table is sample-major, with n entries per sample: with 3 colours and 4 samples,
    // component 2 of colour 1 lands at out[2 * 3 + 1] = out[7].
    auto* out = static_cast<T*>(table.getTableData());
    const std::size_t n = entries.size();
    const T top = std::numeric_limits<T>::max();
    for (std::uint16_t s = 0; s < samples; ++s) {
        for (std::size_t i = 0; i < n; ++i) {
            const GDALColorEntry& e = entries[i];
            // Every sample from index 3 on takes the fourth component.
            const short value = s == 0 ? e.c1 : s == 1 ? e.c2 : s == 2 ? e.c3 : e.c4;
            // Only the alpha of an RGB table is unchecked; keep it in range.
            out[s * n + i] = static_cast<T>(std::clamp<int>(value, 0, top));
        }
    }
}

// Turns palette indices into the table's colours for one output sample.
template <typename Index, typename Value>
void expandRows(const Index* indices, std::uint32_t cols, std::uint32_t rows, const Value* entries,
                std::uint32_t tableSize, Value* out, std::uint32_t outStride)
{
    // Input rows are packed at cols indices, while output rows start every outStride values. An
    // index outside the table, such as -1 or 20 in a 16-entry table, takes entry 0.
    for (std::uint32_t r = 0; r < rows; ++r) {
        const Index* in = indices + static_cast<std::size_t>(r) * cols;
        Value* dst = out + static_cast<std::size_t>(r) * outStride;
        for (std::uint32_t c = 0; c < cols; ++c) {
            const Index index = in[c];
            const bool inside = index >= 0 && static_cast<std::uint32_t>(index) < tableSize;
            dst[c] = entries[inside ? static_cast<std::uint32_t>(index) : 0];
        }
    }
}

// Selects the slice of the table for one sample, at sample * n entries from the start, and picks
// 16- or 8-bit entries from the table's common data type.
template <typename Index>
void expandSample(const std::vector<std::uint8_t>& indexBytes, std::uint32_t cols,
                  std::uint32_t rows, const BVIPixelLookupTable& table, std::uint16_t sample,
                  void* out, std::uint32_t outStride)
{
    const auto* indices = reinterpret_cast<const Index*>(indexBytes.data());
    const std::uint32_t n = table.getTableSize();
    if (table.getCommonDataType() == UINT16) {
        const auto* entries = static_cast<const std::uint16_t*>(table.getTableData()) +
                              static_cast<std::size_t>(sample) * n;
        expandRows(indices, cols, rows, entries, n, static_cast<std::uint16_t*>(out), outStride);
    } else {
        const auto* entries = static_cast<const std::uint8_t*>(table.getTableData()) +
                              static_cast<std::size_t>(sample) * n;
        expandRows(indices, cols, rows, entries, n, static_cast<std::uint8_t*>(out), outStride);
    }
}

// Null or unparsable text gives 0.0. Leading spaces are skipped because std::from_chars accepts
// none, and trailing text is ignored, so " 12.5 m" gives 12.5.
double parseDecimal(const char* text)
{
    if (!text)
        return 0.0;
    while (*text == ' ')
        ++text;
    double value = 0.0;
    const auto [end, error] = std::from_chars(text, text + std::strlen(text), value);
    (void)end;
    return error == std::errc() ? value : 0.0;
}

} // namespace

// sourceBands counts the dataset's bands, while bands counts the output samples; they differ when
// a palette is expanded, for example one index band shown as four RGBA samples. table owns the
// palette built by applyColorTable.
struct GDALImageReader::Layout {
    BVIColorSpace colorSpace = BVI_COLORSPACE_INVALID;
    std::uint16_t bands = 0;
    int sourceBands = 0;
    BVIDataType dataType = BVI_DATATYPE_INVALID;
    GDALDataType sourceType = GDT_Unknown;
    std::unique_ptr<BVIPixelLookupTable> table;
};

// Source pixels a strip covers, and the buffer size GDAL scales them to.
struct GDALImageReader::SourceWindow {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    // cols and rows are the buffer's size; GDAL resamples the width by height source pixels to
    // them.
    std::uint32_t cols = 0;
    std::uint32_t rows = 0;
};

GDALImageReader::GDALImageReader() : BVIGeoImageReader(true) {}

GDALImageReader::~GDALImageReader() = default;

const char* GDALImageReader::getSourceName() const
{
    return m_path.c_str();
}

BV_STATUS GDALImageReader::getInternalErrorStatus() const
{
    return Status::failure;
}

// Virtual hook that IMGImageReader overrides to turn three unlabelled bands into RGB.
BVIPixel GDALImageReader::makePixelProps(BVIColorSpace cs, std::uint16_t bands,
                                         BVIDataType type) const
{
    return BVIPixel(cs, bands, type);
}

BV_STATUS GDALImageReader::initialize(const BVFileSpec& path, bool useWorldFile,
                                      bool expandPalette)
{
    const BV_STATUS status = guardStatus(
        [&]() -> BV_STATUS {
            // The previous dataset is closed first, so a reader that is initialised again never
            // mixes two files.
            m_dataset.reset();
            m_path = path;
            m_expandPalette = expandPalette;
            // The index type stays 0 unless applyColorTable decides to expand the palette.
            m_indexType = 0;
            if (BV_STATUS st = BVIGeoImageReader::initialize(useWorldFile))
                return st;
            // Nothing of a file opened before stays.
            if (BV_STATUS st = setPixelLookupTable(nullptr))
                return st;
            if (BV_STATUS st = setNoDataPixel(nullptr))
                return st;
            setMagnificationRange(kMinMagnification, 1.0);

            // The pre-check runs before any driver registration or GDAL call, so a refused file is
            // never parsed by GDAL.
            if (BV_STATUS st = checkBeforeOpen(m_path))
                return st;
            // This one scope covers every GDAL call up to the end of the lambda, including reading
            // the layout, band values and geo-reference.
            GDALAccess::CallScope scope;
            GDALAccess::configureOnce();
            if (BV_STATUS st = openFile())
                return st;

            Layout layout;
            if (BV_STATUS st = readLayout(layout))
                return st;
            // Pixel properties must be set before applyBandValues, which builds its no-data and
            // range pixels from getPixelProps.
            if (BV_STATUS st = setPixelProps(makePixelProps(layout.colorSpace, layout.bands,
                                                            layout.dataType)))
                return st;
            BVIStandardMetadata records(&getMutableMetadata());
            if (BV_STATUS st = records.writeInputName(m_path.c_str()))
                return st;
            if (BV_STATUS st = records.writeInputFileSize(static_cast<double>(m_path.getSize())))
                return st;
            if (BV_STATUS st = applyBandValues(layout))
                return st;
            return finishInitialize();
        },
        Status::outOfMemory, Status::failure);
    // A file that cannot be shown is not kept open to be read.
    if (status != Status::success)
        m_dataset.reset();
    return status;
}

BV_STATUS GDALImageReader::openFile()
{
    // Drivers are registered before the check, so an allowed driver that this GDAL build lacks is
    // reported by name instead of failing inside the open.
    const std::span<const char* const> drivers = getAllowedDrivers();
    registerDrivers();
    if (!GDALAccess::anyDriverRegistered(drivers))
        return cannotOpen(m_path, std::string("no ") + getFormatName() +
                                      " decoder is available in this build of GDAL");

    // The error state is cleared so the message passed to cannotOpen comes from this open only.
    CPLErrorReset();
    m_dataset = GDALAccess::openDataset(m_path, drivers);
    GDALDatasetH ds = asDataset(m_dataset.get());
    // A dataset with no bands, or with zero width or height, is rejected as if it had not opened.
    if (!ds || GDALGetRasterCount(ds) < 1 || GDALGetRasterXSize(ds) < 1 ||
        GDALGetRasterYSize(ds) < 1) {
        m_dataset.reset();
        return cannotOpen(m_path, CPLGetLastErrorMsg());
    }
    setDimensions(static_cast<std::uint32_t>(GDALGetRasterXSize(ds)),
                  static_cast<std::uint32_t>(GDALGetRasterYSize(ds)));
    makeGeoCoordImplicit();
    return Status::success;
}

BV_STATUS GDALImageReader::readLayout(Layout& layout)
{
    GDALDatasetH ds = asDataset(m_dataset.get());
    const int count = GDALGetRasterCount(ds);
    // The sample count is 16-bit, so a file with more than 65535 bands is refused.
    if (count > std::numeric_limits<std::uint16_t>::max())
        return Status::unsupportedBandCount;
    layout.sourceBands = count;
    layout.bands = static_cast<std::uint16_t>(count);

    std::vector<GDALColorInterp> interpretations;
    for (int i = 1; i <= count; ++i)
        interpretations.push_back(GDALGetRasterColorInterpretation(GDALGetRasterBand(ds, i)));

    // Colour space: bands of one family keep it, mixed families are
    // multispectral. Alpha counts only as the last of several bands, so that
    // the alpha sample is where the rest of the system expects it.
    const bool alpha = count > 1 && interpretations.back() == GCI_AlphaBand;
    // With Red, Green, Blue, Alpha the last band is alpha and three bands set the colour space,
    // giving RGB with the alpha bit. A single alpha band is not treated as alpha and, from the
    // check below, counts as multispectral.
    const int colorBands = count - (alpha ? 1 : 0);
    BVIColorSpace cs = BVI_COLORSPACE_INVALID;
    for (int i = 0; i < colorBands; ++i) {
        const GDALColorInterp interpretation = interpretations[static_cast<std::size_t>(i)];
        // An alpha band anywhere else is one more band of data.
        const std::optional<BVIColorSpace> family = interpretation == GCI_AlphaBand
                                                        ? std::optional(MULTISPECTRAL)
                                                        : familyOf(interpretation);
        // An interpretation with no family, such as a hue band, fails the whole file instead of
        // becoming multispectral.
        if (!family)
            return unsupportedInterpretation(GDALGetColorInterpretationName(interpretation));
        // The first band sets the family and any later band of another family turns it
        // multispectral, so Gray then Red is multispectral.
        if (i == 0)
            cs = *family;
        else if (*family != cs)
            cs = MULTISPECTRAL;
    }
    // Red, green and blue (or cyan to black) in that order and nothing else;
    // any other arrangement is just a set of bands.
    if (const auto order = expectedOrder(cs); !order.empty()) {
        // Blue, Green, Red keeps the RGB family but fails the order check, and two Gray bands fail
        // on the count (1 against 2); both become multispectral.
        if (order.size() != static_cast<std::size_t>(colorBands) ||
            !std::equal(order.begin(), order.end(), interpretations.begin()))
            cs = MULTISPECTRAL;
    }

    // Data type: one for all bands.
    for (int i = 1; i <= count; ++i) {
        // Each band's type must map, and all must match the first, so a Byte band beside a UInt16
        // band is refused.
        const GDALDataType type = GDALGetRasterDataType(GDALGetRasterBand(ds, i));
        const std::optional<BVIDataType> mapped = dataTypeOf(type);
        if (!mapped)
            return unsupportedType(type);
        if (i == 1) {
            layout.dataType = *mapped;
            layout.sourceType = type;
        } else if (*mapped != layout.dataType) {
            return GDALReaderStatus::multipleDataTypes;
        }
    }

    // Palette stays the colour space only when every colour band is a palette band, and that is
    // accepted for a single band only.
    if (cs == kPaletteCode) {
        if (count > 1)
            return GDALReaderStatus::colorTableInMultiBand;
        layout.colorSpace = cs;
        if (BV_STATUS st = applyColorTable(layout))
            return st;
    } else {
        // Only palette images can be expanded, so the flag is cleared for every other colour
        // space.
        m_expandPalette = false;
        layout.colorSpace = alpha ? static_cast<BVIColorSpace>(cs | kColorSpaceAlphaBit) : cs;
    }
    return Status::success;
}

BV_STATUS GDALImageReader::applyColorTable(Layout& layout)
{
    GDALRasterBandH band = GDALGetRasterBand(asDataset(m_dataset.get()), 1);
    GDALColorTableH colors = GDALGetRasterColorTable(band);
    const int count = colors ? GDALGetColorEntryCount(colors) : 0;
    int knownMin = 0;
    int knownMax = 0;
    const double min = GDALGetRasterMinimum(band, &knownMin);
    const double max = GDALGetRasterMaximum(band, &knownMax);
    const bool integer =
        layout.dataType == UINT8 || layout.dataType == UINT16 || layout.dataType == SINT16;
    // A palette is used only when it has 1 to 65536 entries, integer samples and a known range
    // inside the table. An unknown minimum counts as 0 and an unknown maximum as count - 1, while
    // a stated maximum of 300 in a 256-entry table makes it unusable.
    const bool usable = count > 0 && count <= kMaxColorEntries && integer &&
                        (knownMin ? min : 0.0) >= 0.0 &&
                        (knownMax ? max : static_cast<double>(count - 1)) < count;

    // Indices shown as grey values.
    layout.colorSpace = GRAYSCALE;
    layout.bands = 1;
    if (!usable) {
        m_expandPalette = false;
        return Status::success;
    }

    BVIColorSpace tableSpace = BVI_COLORSPACE_INVALID;
    std::uint16_t samples = 0;
    int checked = 0;
    // An RGB palette becomes an RGBA table of four samples, but only three components are checked;
    // the alpha is clamped in fillTable. Any other palette interpretation fails initialisation.
    switch (GDALGetPaletteInterpretation(colors)) {
    case GPI_Gray:
        tableSpace = GRAYSCALE;
        samples = 1;
        checked = 1;
        break;
    case GPI_RGB:
        tableSpace = RGBA;
        samples = 4;
        checked = 3;
        break;
    case GPI_CMYK:
        tableSpace = CMYK;
        samples = 4;
        checked = 4;
        break;
    default:
        return unsupportedInterpretation(
            GDALGetPaletteInterpretationName(GDALGetPaletteInterpretation(colors)));
    }

    std::vector<GDALColorEntry> entries(static_cast<std::size_t>(count));
    bool wide = false;
    bool identity = true;
    for (int i = 0; i < count; ++i) {
        GDALColorEntry& e = entries[static_cast<std::size_t>(i)];
        // An entry GDAL does not return keeps the zero-filled value from the vector.
        if (const GDALColorEntry* raw = GDALGetColorEntry(colors, i))
            e = *raw;
        const short components[4] = {e.c1, e.c2, e.c3, e.c4};
        for (int k = 0; k < checked; ++k) {
            // A negative colour component cannot be stored in an unsigned table and fails
            // initialisation.
            if (components[k] < 0)
                return GDALReaderStatus::unsupportedDataType;
            // A single component above 255 makes the whole table 16-bit.
            wide = wide || components[k] > 255;
            // identity holds when every checked component equals its own index, as in a grey ramp
            // 0 to 255; expansion would then give back the index values, so the indices are shown
            // directly.
            identity = identity && components[k] == i;
        }
    }

    const BVIDataType tableType = wide ? UINT16 : UINT8;
    auto table = std::make_unique<BVIPixelLookupTable>(BVIPixel(tableSpace, samples, tableType),
                                                       static_cast<std::uint32_t>(count));
    if (wide)
        fillTable<std::uint16_t>(*table, entries, samples);
    else
        fillTable<std::uint8_t>(*table, entries, samples);
    // The table is set on the stage whether or not indices are expanded.
    if (BV_STATUS st = setPixelLookupTable(table.get()))
        return st;

    if (!m_expandPalette || identity) {
        m_expandPalette = false;
    } else {
        layout.colorSpace = tableSpace;
        layout.bands = samples;
        layout.dataType = tableType;
        m_indexType = static_cast<int>(layout.sourceType);
    }
    layout.table = std::move(table);
    return Status::success;
}

BV_STATUS GDALImageReader::applyBandValues(const Layout& layout)
{
    GDALDatasetH ds = asDataset(m_dataset.get());
    const BVIPixel& props = getPixelProps();
    BVIPixel noData = props;

    if (m_expandPalette) {
        // The colour of the no-data index stands for it.
        int hasNoData = 0;
        const double index = GDALGetRasterNoDataValue(GDALGetRasterBand(ds, 1), &hasNoData);
        const BVIPixelLookupTable& table = *layout.table;
        const std::uint32_t n = table.getTableSize();
        // The no-data index must be a whole number in [0, n); the negated comparison also rejects
        // NaN. With n = 256, 255 picks entry 255, while 3.5 or 256 sets no no-data pixel.
        if (!hasNoData || !(index >= 0.0) || index >= n || std::floor(index) != index)
            return Status::success;
        const auto entry = static_cast<std::size_t>(index);
        for (std::uint16_t s = 0; s < noData.getNumSamples(); ++s) {
            // The offset follows the sample-major layout written by fillTable.
            const std::size_t at = s * static_cast<std::size_t>(n) + entry;
            noData.getSample(s).setValueFromDouble(
                table.getCommonDataType() == UINT16
                    ? static_cast<const std::uint16_t*>(table.getTableData())[at]
                    : static_cast<const std::uint8_t*>(table.getTableData())[at]);
        }
        return setNoDataPixel(&noData);
    }

    BVIPixel min = props;
    BVIPixel max = props;
    bool anyRange = false;
    bool anyNoData = false;
    // The loop stops at the smaller of the source band count and the sample count, so no sample
    // index goes past either.
    for (int i = 0; i < layout.sourceBands && i < props.getNumSamples(); ++i) {
        GDALRasterBandH band = GDALGetRasterBand(ds, i + 1);
        int knownMin = 0;
        int knownMax = 0;
        int hasNoData = 0;
        const auto s = static_cast<std::uint16_t>(i);
        min.getSample(s).setValueFromDouble(GDALGetRasterMinimum(band, &knownMin));
        max.getSample(s).setValueFromDouble(GDALGetRasterMaximum(band, &knownMax));
        noData.getSample(s).setValueFromDouble(GDALGetRasterNoDataValue(band, &hasNoData));
        // One band that reports a minimum, maximum or no-data value is enough for the whole pixel
        // to be set, with the values GDAL returned for the other bands.
        anyRange = anyRange || knownMin || knownMax;
        anyNoData = anyNoData || hasNoData;
    }
    if (anyNoData) {
        if (BV_STATUS st = setNoDataPixel(&noData))
            return st;
    }
    if (anyRange)
        return setDynamicRange(min, max);
    return Status::success;
}

BV_STATUS GDALImageReader::finishInitialize()
{
    GDALDatasetH ds = asDataset(m_dataset.get());
    double g[6] = {};
    // With transform {500000, 30, 0, 4000000, 0, -30}, the first pixel's centre is (500015,
    // 3999985). An empty projection string is passed as null.
    if (GDALGetGeoTransform(ds, g) == CE_None) {
        const char* wkt = GDALGetProjectionRef(ds);
        // The transform names the corner of the first pixel; the stage its centre.
        const BVIGeoCoord geo(g[0] + (g[1] + g[2]) / 2.0, g[3] + (g[4] + g[5]) / 2.0, g[1], g[5],
                              g[2], g[4], wkt && *wkt ? wkt : nullptr);
        if (BV_STATUS st = setGeoCoord(geo))
            return st;
    }
    // A world file beside the image is considered after the GDAL geo-reference; whether one was
    // found is not used here.
    bool found = false;
    return pickUpWorldFile(m_path, found, true);
}

BV_STATUS GDALImageReader::beginDecode(const BVIPixel&, const BVIScene&)
{
    // Decoding needs only an open dataset, which initialize leaves open on success.
    return m_dataset ? Status::success : Status::badContext;
}

BV_STATUS GDALImageReader::endDecode()
{
    return Status::success;
}

BV_STATUS GDALImageReader::decodeStripInto(BVISceneBuffer& buf, const BVIScene& strip)
{
    if (!m_dataset)
        return Status::badContext;
    // An empty buffer needs no read and succeeds.
    if (buf.getNumCols() == 0 || buf.getNumRows() == 0 || buf.getNumBands() == 0)
        return Status::success;
    const double mag = strip.getMagnification();
    // The negated range test also rejects a NaN magnification.
    if (!(mag >= getMinMagnification() && mag <= getMaxMagnification()))
        return Status::magnificationOutOfRange;

    // Source pixels under the strip; GDAL scales them to the buffer.
    const auto sourceRange = [mag](std::int64_t first, std::uint32_t count, std::uint32_t limit,
                                   int& start, int& size) {
        // Buffer positions are divided by the magnification and clipped to the image. At mag 2,
        // buffer columns 100 to 149 cover source columns 50 to 74 (start 50, size 25); at mag 0.5
        // they cover 200 to 299.
        const double begin = std::max(0.0, std::floor(static_cast<double>(first) / mag));
        const double end = std::min(static_cast<double>(limit),
                                    std::floor(static_cast<double>(first + count) / mag));
        // A range that is empty after clipping, for example a strip wholly right of the image,
        // gives sceneOutOfRange.
        if (!(end > begin))
            return false;
        start = static_cast<int>(begin);
        size = static_cast<int>(end - begin);
        return true;
    };
    SourceWindow window;
    window.cols = buf.getNumCols();
    window.rows = buf.getNumRows();
    if (!sourceRange(strip.getUpperLeftCol(), window.cols, getWidth(), window.x, window.width) ||
        !sourceRange(strip.getUpperLeftRow(), window.rows, getHeight(), window.y, window.height))
        return Status::sceneOutOfRange;
    // GDAL takes buffer sizes as int, so larger counts are refused before any cast.
    if (window.cols > static_cast<std::uint32_t>(std::numeric_limits<int>::max()) ||
        window.rows > static_cast<std::uint32_t>(std::numeric_limits<int>::max()))
        return Status::integerOverflow;

    GDALAccess::CallScope scope;
    return m_expandPalette ? readExpanded(buf, window) : readBands(buf, window);
}

BV_STATUS GDALImageReader::readBands(BVISceneBuffer& buf, const SourceWindow& window)
{
    GDALDatasetH ds = asDataset(m_dataset.get());
    const int sourceBands = GDALGetRasterCount(ds);
    const BVIPixel& own = getPixelProps();
    // Each buffer band's sample index names a 0-based source band, and GDAL numbers bands from 1.
    for (std::uint16_t i = 0; i < buf.getNumBands(); ++i) {
        const BVISample& sample = buf.getPixelProps().getSample(i);
        const std::int32_t source = sample.getIndex();
        if (source < 0 || source >= sourceBands || source >= own.getNumSamples())
            return Status::bandCountMismatch;
        const BVIDataType type = own.getSample(static_cast<std::uint16_t>(source)).getDataType();
        // The types must match exactly, so GDAL never has to convert sample types into the buffer.
        if (sample.getDataType() != type)
            return Status::dataTypeMismatch;
        // Pixel spacing is one sample and line spacing is the buffer's total column count, so rows
        // go to the buffer's full stride even when the strip is narrower.
        const GSpacing bytes = getDataTypeByteSize(type);
        CPLErrorReset();
        if (GDALRasterIOEx(GDALGetRasterBand(ds, source + 1), GF_Read, window.x, window.y,
                           window.width, window.height, buf.getBandData(i),
                           static_cast<int>(window.cols), static_cast<int>(window.rows),
                           gdalTypeOf(type), bytes, bytes * buf.getTotalNumCols(),
                           nullptr) != CE_None)
            return gdalReadFailure();
    }
    return Status::success;
}

BV_STATUS GDALImageReader::readExpanded(BVISceneBuffer& buf, const SourceWindow& window)
{
    const BVIPixelLookupTable* table = getPixelLookupTable();
    // Expansion is only chosen with a non-empty table, so a missing or empty one means the reader
    // is in no state to decode.
    if (!table || table->getTableSize() == 0)
        return Status::badContext;
    const auto indexType = static_cast<GDALDataType>(m_indexType);
    const int indexBytes = GDALGetDataTypeSizeBytes(indexType);
    if (indexType != GDT_Byte && indexType != GDT_UInt16 && indexType != GDT_Int16)
        return unsupportedType(indexType);

    // The index buffer's byte size is checked for overflow; for example 4000 by 4000 UInt16
    // indices need 32,000,000 bytes.
    const auto total = checkedMul3(window.cols, window.rows,
                                                  static_cast<std::uint64_t>(indexBytes));
    if (!total || *total > std::numeric_limits<std::size_t>::max())
        return Status::outOfMemory;
    std::vector<std::uint8_t> indices(static_cast<std::size_t>(*total));

    GDALRasterBandH band = GDALGetRasterBand(asDataset(m_dataset.get()), 1);
    CPLErrorReset();
    // Indices are read once, packed with a line spacing of cols indices, and then expanded for
    // each output band.
    if (GDALRasterIOEx(band, GF_Read, window.x, window.y, window.width, window.height,
                       indices.data(), static_cast<int>(window.cols),
                       static_cast<int>(window.rows), indexType, indexBytes,
                       static_cast<GSpacing>(indexBytes) * window.cols, nullptr) != CE_None)
        return gdalReadFailure();

    for (std::uint16_t i = 0; i < buf.getNumBands(); ++i) {
        const BVISample& sample = buf.getPixelProps().getSample(i);
        const std::int32_t source = sample.getIndex();
        // Here the sample index chooses a table sample, not a source band, since the one index
        // band feeds every output sample.
        if (source < 0 || source >= table->getNumSamples())
            return Status::bandCountMismatch;
        if (sample.getDataType() != table->getCommonDataType())
            return Status::dataTypeMismatch;
        const auto s = static_cast<std::uint16_t>(source);
        void* out = buf.getBandData(i);
        const std::uint32_t stride = buf.getTotalNumCols();
        // The default case handles Int16 only, because every other type was refused above.
        switch (indexType) {
        case GDT_Byte:
            expandSample<std::uint8_t>(indices, window.cols, window.rows, *table, s, out, stride);
            break;
        case GDT_UInt16:
            expandSample<std::uint16_t>(indices, window.cols, window.rows, *table, s, out, stride);
            break;
        default:
            expandSample<std::int16_t>(indices, window.cols, window.rows, *table, s, out, stride);
            break;
        }
    }
    return Status::success;
}

namespace {
// The only drivers each class lets open its files.
constexpr const char* kImgDrivers[] = {"HFA"};
constexpr const char* kEcwDrivers[] = {"ECW", "JP2ECW"};
constexpr const char* kPngDrivers[] = {"PNG"};
constexpr const char* kDtedDrivers[] = {"DTED"};
// CADRG files may be opened as NITF frames or as either kind of table of contents.
constexpr const char* kCadrgDrivers[] = {"NITF", "RPFTOC", "ECRGTOC"};

// Overview files (".ovr") beside an image are GeoTIFF files; GDAL opens them
// itself, and only when they are TIFF files (GDALAccess::listCompanionFiles).
void registerOverviewDriver()
{
    GDALRegister_GTiff();
}
} // namespace

// Each reader class has its own once_flag, so its drivers are registered once per process whatever
// the number of readers.
void IMGImageReader::registerDrivers()
{
    static std::once_flag once;
    std::call_once(once, [] {
        GDALRegister_HFA();
        registerOverviewDriver();
    });
}

std::span<const char* const> IMGImageReader::getAllowedDrivers() const
{
    return kImgDrivers;
}

BVIPixel IMGImageReader::makePixelProps(BVIColorSpace cs, std::uint16_t bands,
                                        BVIDataType type) const
{
    // Three bands that readLayout left multispectral, either unlabelled or out of order, are shown
    // as RGB for IMG files.
    if (cs == MULTISPECTRAL && bands == 3)
        cs = RGB;
    return GDALImageReader::makePixelProps(cs, bands, type);
}

BV_STATUS IMGImageReader::finishInitialize()
{
    if (BV_STATUS st = GDALImageReader::finishInitialize())
        return st;
    // Band statistics are recorded only for single-sample images.
    if (getPixelProps().getNumSamples() != 1)
        return Status::success;

    GDALRasterBandH band = GDALGetRasterBand(asDataset(getDataset()), 1);
    static constexpr std::pair<const char*, const char*> kStatistics[] = {
        {"STATISTICS_MEAN", "IMG::STATISTICS:MEAN"},
        {"STATISTICS_MEDIAN", "IMG::STATISTICS:MEDIAN"},
        {"STATISTICS_MODE", "IMG::STATISTICS:MODE"},
        {"STATISTICS_STDDEV", "IMG::STATISTICS:STDDEV"},
    };
    BVIStandardMetadata records(&getMutableMetadata());
    for (const auto& [item, tag] : kStatistics) {
        // A missing or unparsable statistic is written as 0.0, and any failed write fails the
        // whole step.
        const double value = parseDecimal(GDALGetMetadataItem(band, item, nullptr));
        if (records.writeFloat64Scalar(tag, value) != Status::success)
            return Status::failure;
    }
    return Status::success;
}

// ECW decoding comes with GDAL builds that carry the vendor's kit; this
// build may have none, so the drivers are looked up rather than linked.
void ECWImageReader::registerDrivers()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // dlsym with RTLD_DEFAULT searches the symbols already loaded; a missing register function
        // is skipped, and openFile then reports that no decoder is available.
        for (const char* name : {"GDALRegister_ECW", "GDALRegister_JP2ECW"}) {
            using Register = void (*)();
            if (void* symbol = dlsym(RTLD_DEFAULT, name))
                reinterpret_cast<Register>(symbol)();
        }
    });
}

std::span<const char* const> ECWImageReader::getAllowedDrivers() const
{
    return kEcwDrivers;
}

void PNGImageReader::registerDrivers()
{
    static std::once_flag once;
    std::call_once(once, [] {
        GDALRegister_PNG();
        registerOverviewDriver();
    });
}

std::span<const char* const> PNGImageReader::getAllowedDrivers() const
{
    return kPngDrivers;
}

void DTEDImageReader::registerDrivers()
{
    static std::once_flag once;
    std::call_once(once, [] {
        GDALRegister_DTED();
        registerOverviewDriver();
    });
}

std::span<const char* const> DTEDImageReader::getAllowedDrivers() const
{
    return kDtedDrivers;
}

// Frames are NITF files; table-of-contents files list frames. JPEG-coded
// NITF images need the JPEG driver behind the NITF one.
void CADRGImageReader::registerDrivers()
{
    static std::once_flag once;
    std::call_once(once, [] {
        GDALRegister_NITF();
        GDALRegister_RPFTOC();
        GDALRegister_ECRGTOC();
        GDALRegister_JPEG();
        registerOverviewDriver();
    });
}

std::span<const char* const> CADRGImageReader::getAllowedDrivers() const
{
    return kCadrgDrivers;
}

namespace {
// Process-wide hook shared by every CADRG reader; null means no check, and the atomic lets one
// thread set it while others read it.
std::atomic<CADRGImageReader::PreCheck> g_cadrgPreCheck{nullptr};
} // namespace

void CADRGImageReader::setPreCheck(PreCheck check)
{
    g_cadrgPreCheck.store(check);
}

// A non-success status from the hook stops initialize before GDAL sees the file.
BV_STATUS CADRGImageReader::checkBeforeOpen(const BVFileSpec& path) const
{
    const PreCheck check = g_cadrgPreCheck.load();
    return check ? check(path) : Status::success;
}

} // namespace Brevant
