/*
 * Serves a library image reader to GDAL as a read-only raster driver. open checks the header and
 * creates the reader under a process-wide lock. It then rejects sizes and sample types GDAL cannot
 * hold, and builds a dataset with one band per sample plus one overview dataset per halving of
 * magnification; all of them share one KorvidSource through a shared_ptr. Every pixel read ends in
 * readWindow, which decodes strips under the lock and converts each band's rows into GDAL's
 * buffer. Block reads fill the other bands' cache blocks from the same decode, and large
 * multi-band window reads go through a window cache held in the shared source.
 */
#include "gdal/KorvidDataset.h"

#include "core/DataType.h"
#include "core/GeoCoord.h"
#include "core/Pixel.h"
#include "core/SceneBuffer.h"
#include "base/Status.h"
#include "base/StatusCodes.h"
#include "io/FileSpec.h"
#include "korvid/KorvidImageReader.h"
#include "metadata/MetadataDatabase.h"
#include "metadata/MetadataRecord.h"

#include <cpl_string.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

namespace Brevant::Gdal {

namespace {

// The library keeps its failure details in one process-wide stack and its
// messages in one buffer; every call into it from GDAL's threads goes
// through this lock. Decoding itself still runs on all cores inside a call.
std::mutex& libraryLock()
{
    // A function-local static, so the one mutex is built on first use and shared by every dataset,
    // overview and destructor.
    static std::mutex lock;
    return lock;
}

// Reports a failed library call to GDAL and clears the failure details it left.
void reportStatus(BV_STATUS status, const char* what)
{
    CPLError(CE_Failure, CPLE_AppDefined, "Korvid: %s: %s", what, getStatusMessage(status));
    BV_STATUS top = 0;
    // Pops while the stack still reports a top code; the loop stops once topCode or pop fails, so
    // an empty stack ends it at once.
    while (BVStatusData::topCode(top) == Status::success && BVStatusData::pop() == Status::success) {
    }
}

// Anything unlisted yields GDT_Unknown, which open treats as an unsupported band, refusing the
// whole file.
GDALDataType gdalType(BVIDataType type)
{
    switch (type) {
    case UINT8: return GDT_Byte;
    case SINT8: return GDT_Byte; // marked PIXELTYPE=SIGNEDBYTE
    case UINT16: return GDT_UInt16;
    case SINT16: return GDT_Int16;
    case UINT32: return GDT_UInt32;
    case SINT32: return GDT_Int32;
    case FLOAT32: return GDT_Float32;
    case FLOAT64: return GDT_Float64;
    default: return GDT_Unknown;
    }
}

GDALColorInterp colorInterp(BVIColorSpace space, int band, int bandCount)
{
    // When the space has alpha, the last band is alpha whatever the base space; four bands over an
    // RGB base give red, green, blue, alpha.
    if (colorSpaceHasAlpha(space) && band == bandCount - 1)
        return GCI_AlphaBand;
    static constexpr GDALColorInterp rgb[] = {GCI_RedBand, GCI_GreenBand, GCI_BlueBand};
    static constexpr GDALColorInterp cmyk[] = {GCI_CyanBand, GCI_MagentaBand, GCI_YellowBand,
                                               GCI_BlackBand};
    switch (getBaseColorSpace(space)) {
    case GRAYSCALE: return band == 0 ? GCI_GrayIndex : GCI_Undefined;
    case RGB:
    // Bands past the three or four names of the base space stay undefined, so a fourth RGBK band
    // without alpha is GCI_Undefined.
    case RGBK: return band < 3 ? rgb[band] : GCI_Undefined;
    case CMY:
    case CMYK: return band < 4 ? cmyk[band] : GCI_Undefined;
    default: return GCI_Undefined;
    }
}

template <typename T>
void appendNumbers(std::string& text, const void* data, std::uint64_t count)
{
    const T* values = static_cast<const T*>(data);
    char number[40];
    for (std::uint64_t i = 0; i < count; ++i) {
        // Every value goes through double with %.17g, enough digits to read a double back exactly;
        // 40 bytes hold its longest output.
        std::snprintf(number, sizeof number, "%.17g", static_cast<double>(values[i]));
        if (i)
            text += ',';
        text += number;
    }
}

// A record's values as one GDAL metadata value: comma-separated numbers, or
// the text of a one-string record.
std::string recordText(const BVIMetadataRecord& record)
{
    std::uint32_t numDims = 0;
    const std::uint32_t* dims = nullptr;
    // Only the flat element count drives the loop below; a record with no array data gives an
    // empty string.
    const void* data = record.getArrayData(numDims, dims);
    std::string text;
    if (!data)
        return text;
    const std::uint64_t count = record.getElementCount();
    switch (record.getDataType()) {
    case BVI_METADATA_UINT8: appendNumbers<std::uint8_t>(text, data, count); break;
    case BVI_METADATA_SINT8: appendNumbers<std::int8_t>(text, data, count); break;
    case BVI_METADATA_UINT16: appendNumbers<std::uint16_t>(text, data, count); break;
    case BVI_METADATA_SINT16: appendNumbers<std::int16_t>(text, data, count); break;
    case BVI_METADATA_UINT32: appendNumbers<std::uint32_t>(text, data, count); break;
    case BVI_METADATA_SINT32: appendNumbers<std::int32_t>(text, data, count); break;
    case BVI_METADATA_FLOAT32: appendNumbers<float>(text, data, count); break;
    case BVI_METADATA_FLOAT64: appendNumbers<double>(text, data, count); break;
    case BVI_METADATA_ASCII: {
        const auto* strings = static_cast<const char* const*>(data);
        for (std::uint64_t i = 0; i < count; ++i) {
            if (i)
                text += ',';
            // Null entries become empty fields, so {"a", null, "b"} gives "a,,b".
            text += strings[i] ? strings[i] : "";
        }
        break;
    }
    default: break;
    }
    return text;
}

// GDAL splits "KEY=VALUE" and "KEY:VALUE" lines at the first ':' or '=', so
// a record's "FAMILY::NAME" becomes the item "FAMILY_NAME".
std::string metadataKey(const char* tagName)
{
    std::string key;
    for (const char* c = tagName; *c; ++c) {
        // On a "::" pair the first colon is skipped and the second becomes '_', so "FAM::X" gives
        // "FAM_X"; a lone ':' or '=' is replaced too, so "A=B" gives "A_B".
        if (*c == ':' && c[1] == ':')
            ++c;
        key += (*c == ':' || *c == '=') ? '_' : *c;
    }
    return key;
}

// One GDAL band over one sample of the dataset's stage; it keeps only its colour interpretation
// and no-data value, and every read goes through the owning KorvidDataset.
class KorvidRasterBand final : public GDALPamRasterBand {
public:
    KorvidRasterBand(KorvidDataset* dataset, int band, const BVIImageStage& stage)
    {
        poDS = dataset;
        nBand = band;
        nRasterXSize = dataset->GetRasterXSize();
        nRasterYSize = dataset->GetRasterYSize();
        const BVIPixel& props = stage.getPixelProps();
        const auto index = static_cast<std::uint16_t>(band - 1);
        const BVIDataType type = props.getSample(index).getDataType();
        eDataType = gdalType(type);
        if (type == SINT8)
            GDALMajorObject::SetMetadataItem("PIXELTYPE", "SIGNEDBYTE", "IMAGE_STRUCTURE");
        // Blocks are kBlockSize square, shrunk to the raster for small images, so a 100 by 40
        // image is a single block.
        nBlockXSize = std::min(kBlockSize, nRasterXSize);
        nBlockYSize = std::min(kBlockSize, nRasterYSize);
        m_interp = colorInterp(props.getColorSpace(), band - 1, props.getNumSamples());
        // A band has no-data only if the stage's no-data pixel exists and has a sample at this
        // band's index.
        if (const BVIPixel* noData = stage.getNoDataPixel();
            noData && index < noData->getNumSamples()) {
            m_hasNoData = true;
            m_noData = noData->getSample(index).getValueAsDouble();
        }
    }

    GDALColorInterp GetColorInterpretation() override { return m_interp; }
    double GetNoDataValue(int* hasNoData) override
    {
        if (hasNoData)
            *hasNoData = m_hasNoData;
        return m_hasNoData ? m_noData : GDALPamRasterBand::GetNoDataValue(hasNoData);
    }
    int GetOverviewCount() override { return dataset()->getOverviewCount(); }
    GDALRasterBand* GetOverview(int index) override
    {
        return dataset()->getOverviewBand(nBand, index);
    }

    // One block of every band comes from one decode: the other bands' blocks
    // go into the cache unless they are there already.
    CPLErr IReadBlock(int blockX, int blockY, void* image) override
    {
        // Edge blocks are clipped: with 256-wide blocks on a 1000-wide raster, block 3 starts at
        // 768 and is 232 wide, yet line stays the full block width, matching GDAL's block buffer.
        const int x = blockX * nBlockXSize, y = blockY * nBlockYSize;
        const int w = std::min(nBlockXSize, nRasterXSize - x);
        const int h = std::min(nBlockYSize, nRasterYSize - y);
        const int bandCount = poDS->GetRasterCount();
        const int typeSize = GDALGetDataTypeSizeBytes(eDataType);
        const GSpacing line = static_cast<GSpacing>(nBlockXSize) * typeSize;
        const GSpacing blockBytes = line * nBlockYSize;

        std::vector<GDALRasterBlock*> blocks(static_cast<std::size_t>(bandCount), nullptr);
        std::vector<int> bandMap;
        std::vector<void*> targets;
        // A band joins the decode unless its type differs, since readWindow takes one buffer type,
        // or its block is already cached; that lookup returns a locked block, so its lock is
        // dropped at once.
        for (int b = 1; b <= bandCount; ++b) {
            void* target = image;
            if (b != nBand) {
                GDALRasterBand* other = poDS->GetRasterBand(b);
                if (other->GetRasterDataType() != eDataType)
                    continue;
                if (GDALRasterBlock* cached = other->TryGetLockedBlockRef(blockX, blockY)) {
                    cached->DropLock();
                    continue;
                }
                // TRUE asks for an initialized block without reading it; it stays locked until the
                // decoded data is copied in.
                GDALRasterBlock* block = other->GetLockedBlockRef(blockX, blockY, TRUE);
                if (!block)
                    continue;
                blocks[static_cast<std::size_t>(b - 1)] = block;
                target = block->GetDataRef();
            }
            // A clipped block is zeroed first so its area outside the raster holds zeros rather
            // than whatever the buffer held.
            if (w < nBlockXSize || h < nBlockYSize)
                std::memset(target, 0, static_cast<std::size_t>(blockBytes));
            bandMap.push_back(b);
            targets.push_back(target);
        }
        // The blocks are not evenly spaced in memory: decode into one run of
        // blocks, then copy each into place.
        const std::size_t bytes = static_cast<std::size_t>(blockBytes);
        // Band i's block lands at i * blockBytes in decoded, because blockBytes is passed as the
        // band spacing.
        std::vector<GByte> decoded(bytes * targets.size());
        const CPLErr err =
            dataset()->readWindow(x, y, w, h, static_cast<int>(bandMap.size()), bandMap.data(),
                                  decoded.data(), eDataType, typeSize, line, blockBytes);
        // Targets are written only after a successful decode; this band's own image buffer is one
        // of them.
        for (std::size_t i = 0; i < targets.size() && err == CE_None; ++i)
            std::memcpy(targets[i], decoded.data() + i * bytes, bytes);
        // Every block locked above is unlocked whether or not the decode worked; on failure each
        // is marked clean first.
        for (GDALRasterBlock* block : blocks) {
            if (!block)
                continue;
            if (err != CE_None)
                block->MarkClean();
            block->DropLock();
        }
        return err;
    }

    // A window at full scale larger than a block skips the block cache: one
    // band is decoded straight into the caller's buffer, several once into
    // the window cache that the other bands' reads of it then use.
    CPLErr IRasterIO(GDALRWFlag rw, int x, int y, int w, int h, void* data, int bufWidth,
                     int bufHeight, GDALDataType bufType, GSpacing pixelSpace, GSpacing lineSpace,
                     GDALRasterIOExtraArg* extra) override
    {
        // Only unscaled reads qualify: with 256 by 256 blocks, a 300 by 300 window (90000 pixels)
        // goes direct, a 200 by 200 one through the block cache.
        if (rw == GF_Read && bufWidth == w && bufHeight == h &&
            static_cast<std::int64_t>(w) * h >
                static_cast<std::int64_t>(nBlockXSize) * nBlockYSize) {
            const int band = nBand;
            // A single-band dataset gains nothing from the window cache, so it decodes straight
            // into the caller's buffer; band spacing 0 is never stepped with one band.
            if (poDS->GetRasterCount() == 1)
                return dataset()->readWindow(x, y, w, h, 1, &band, data, bufType, pixelSpace,
                                             lineSpace, 0);
            return dataset()->readBandThroughWindow(band, x, y, w, h, data, bufType, pixelSpace,
                                                    lineSpace);
        }
        return GDALPamRasterBand::IRasterIO(rw, x, y, w, h, data, bufWidth, bufHeight, bufType,
                                            pixelSpace, lineSpace, extra);
    }

private:
    KorvidDataset* dataset() const { return static_cast<KorvidDataset*>(poDS); }

    GDALColorInterp m_interp = GCI_Undefined;
    bool m_hasNoData = false;
    double m_noData = 0.0;
};

} // namespace

// Builds both the full-resolution dataset and each overview, which differ only in magnification
// and size; every sample of the stage becomes a band numbered from 1.
KorvidDataset::KorvidDataset(std::shared_ptr<KorvidSource> source, double magnification,
                             int width, int height)
    : m_source(std::move(source)), m_magnification(magnification)
{
    nRasterXSize = width;
    nRasterYSize = height;
    // Traditional GIS order keeps x as easting and y as northing regardless of the axis order the
    // WKT declares.
    m_srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    const BVIImageStage& stage = *m_source->stage;
    for (int b = 1; b <= stage.getPixelProps().getNumSamples(); ++b)
        SetBand(b, new KorvidRasterBand(this, b, stage));
}

KorvidDataset::~KorvidDataset()
{
    // Cached blocks are flushed while the source still exists, and overview datasets go first so
    // their shares of m_source are gone before the count is checked.
    FlushCache(true);
    m_overviews.clear();
    // The last dataset to go releases the reader, under the library's lock.
    if (m_source.use_count() == 1) {
        std::lock_guard<std::mutex> guard(libraryLock());
        m_source.reset();
    }
}

int KorvidDataset::identify(GDALOpenInfo* info)
{
    // At least eight header bytes from an opened file are needed before the magic and version byte
    // are compared.
    if (!info->fpL || info->nHeaderBytes < 8)
        return FALSE;
    const GByte* header = info->pabyHeader;
    // "korv" and a major version of 1 or 2 (KV2) or 3 (KV3, KV4).
    return std::memcmp(header, "korv", 4) == 0 && header[4] >= 1 && header[4] <= 3;
}

GDALDataset* KorvidDataset::open(GDALOpenInfo* info)
{
    if (!identify(info))
        return nullptr;
    if (info->eAccess == GA_Update) {
        CPLError(CE_Failure, CPLE_NotSupported, "Korvid: files are read-only");
        return nullptr;
    }
    auto source = std::make_shared<KorvidSource>();
    std::uint32_t width = 0, height = 0;
    {
        std::lock_guard<std::mutex> guard(libraryLock());
        // nothrow turns an allocation failure into a null reference reported as out of memory,
        // rather than an exception thrown through GDAL.
        BVIReference<KorvidImageReader> reader(new (std::nothrow) KorvidImageReader());
        if (!reader) {
            CPLError(CE_Failure, CPLE_OutOfMemory, "Korvid: out of memory");
            return nullptr;
        }
        if (BV_STATUS st = reader->create(BVFileSpec(info->pszFilename), true,
                                          KorvidMemoryUsage::AUTO, KorvidStreamUsage::KEEP_OPEN)) {
            reportStatus(st, info->pszFilename);
            return nullptr;
        }
        source->stage.reset(reader.release());
        width = source->stage->getWidth();
        height = source->stage->getHeight();
    }
    // Both dimensions must fit GDAL's int sizes and at least one band must exist; the source is
    // dropped under the lock because destroying the reader calls into the library.
    if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX ||
        source->stage->getPixelProps().getNumSamples() == 0) {
        CPLError(CE_Failure, CPLE_NotSupported, "Korvid: %s: image size or bands out of range",
                 info->pszFilename);
        std::lock_guard<std::mutex> guard(libraryLock());
        source.reset();
        return nullptr;
    }
    for (std::uint16_t b = 0; b < source->stage->getPixelProps().getNumSamples(); ++b) {
        // Every band must map to a GDAL type, or the whole file is refused rather than exposing
        // only some of its bands.
        if (gdalType(source->stage->getPixelProps().getSample(b).getDataType()) == GDT_Unknown) {
            CPLError(CE_Failure, CPLE_NotSupported, "Korvid: %s: unsupported data type",
                     info->pszFilename);
            std::lock_guard<std::mutex> guard(libraryLock());
            source.reset();
            return nullptr;
        }
    }

    std::unique_ptr<KorvidDataset> dataset;
    {
        // Building bands, metadata and overviews queries the stage, so it all runs under the lock;
        // the PAM steps below do not touch the library.
        std::lock_guard<std::mutex> guard(libraryLock());
        dataset = std::make_unique<KorvidDataset>(source, 1.0, static_cast<int>(width),
                                                  static_cast<int>(height));
        dataset->describe();
        dataset->addOverviews();
    }
    dataset->SetDescription(info->pszFilename);
    dataset->TryLoadXML();
    dataset->oOvManager.Initialize(dataset.get(), info->pszFilename);
    return dataset.release();
}

void KorvidDataset::describe()
{
    const BVIImageStage& stage = *m_source->stage;
    if (!stage.isGeoCoordImplicit()) {
        const BVIGeoCoord& geo = stage.getGeoCoord();
        // Our origin is the centre of the upper-left pixel; GDAL's its corner.
        const double a = geo.getXRes(), b = geo.getXRot(), d = geo.getYRot(), e = geo.getYRes();
        // With a = 2, b = 0, d = 0, e = -2 and a centre at (100, 500), the corner is (99, 501).
        const double t[6] = {geo.getULX() - 0.5 * a - 0.5 * b, a, b,
                             geo.getULY() - 0.5 * d - 0.5 * e, d, e};
        std::copy(std::begin(t), std::end(t), m_transform);
        m_hasTransform = true;
        // An SRS is reported only when the WKT parses; otherwise GetSpatialRef falls back to PAM.
        if (geo.hasWKT() && m_srs.importFromWkt(geo.getWKT()) == OGRERR_NONE)
            m_hasSrs = true;
    }

    const BVIMetadataDatabase& db = stage.getMetadata();
    // Each readable record becomes a default-domain item; a later record whose key maps to the
    // same text replaces the earlier one.
    for (std::uint32_t i = 0; i < db.getRecordCount(); ++i) {
        const BVIMetadataRecord* record = nullptr;
        if (db.getRecordAt(i, record) != Status::success || !record)
            continue;
        GDALPamDataset::SetMetadataItem(metadataKey(record->getTagName()).c_str(),
                                        recordText(*record).c_str());
    }
    GDALPamDataset::SetMetadataItem("COMPRESSION", "KORVID", "IMAGE_STRUCTURE");
    GDALPamDataset::SetMetadataItem("INTERLEAVE", "PIXEL", "IMAGE_STRUCTURE");
}

void KorvidDataset::addOverviews()
{
    BVIImageStage& stage = *m_source->stage;
    // One overview per level, down to the stage's smallest magnification.
    const double minMag = stage.getMinMagnification();
    // Level n has magnification 2^-n, so a minimum of 0.125 yields overviews at 0.5, 0.25 and
    // 0.125; the tolerance keeps a level whose minimum was computed a hair above it.
    for (int level = 1; level <= 30; ++level) {
        const double mag = std::ldexp(1.0, -level);
        if (mag < minMag * (1 - 1e-9))
            break;
        std::uint32_t w = 0, h = 0;
        // The chain stops at the first level the stage cannot size or that rounds to zero pixels.
        if (stage.getDimensionsAtMagnification(mag, w, h) != Status::success || w == 0 || h == 0)
            break;
        // Each overview shares m_source, so it decodes from the same reader and under the same
        // lock.
        m_overviews.push_back(std::make_unique<KorvidDataset>(m_source, mag, static_cast<int>(w),
                                                              static_cast<int>(h)));
    }
}

GDALRasterBand* KorvidDataset::getOverviewBand(int band, int index) const
{
    if (index < 0 || index >= getOverviewCount())
        return nullptr;
    return m_overviews[static_cast<std::size_t>(index)]->GetRasterBand(band);
}

CPLErr KorvidDataset::GetGeoTransform(double* transform)
{
    if (!m_hasTransform)
        return GDALPamDataset::GetGeoTransform(transform);
    std::copy(std::begin(m_transform), std::end(m_transform), transform);
    return CE_None;
}

const OGRSpatialReference* KorvidDataset::GetSpatialRef() const
{
    return m_hasSrs ? &m_srs : GDALPamDataset::GetSpatialRef();
}

CPLErr KorvidDataset::IRasterIO(GDALRWFlag rw, int x, int y, int w, int h, void* data,
                                int bufWidth, int bufHeight, GDALDataType bufType, int bandCount,
                                int* bandMap, GSpacing pixelSpace, GSpacing lineSpace,
                                GSpacing bandSpace, GDALRasterIOExtraArg* extra)
{
    // Only unscaled reads are served here; resampled ones take GDAL's default path.
    if (rw == GF_Read && bufWidth == w && bufHeight == h)
        return readWindow(x, y, w, h, bandCount, bandMap, data, bufType, pixelSpace, lineSpace,
                          bandSpace);
    return GDALPamDataset::IRasterIO(rw, x, y, w, h, data, bufWidth, bufHeight, bufType,
                                     bandCount, bandMap, pixelSpace, lineSpace, bandSpace, extra);
}

CPLErr KorvidDataset::readBandThroughWindow(int band, int x, int y, int w, int h, void* data,
                                            GDALDataType bufType, GSpacing pixelSpace,
                                            GSpacing lineSpace)
{
    // The planes use band 1's type, so the cache is used only when every band shares it.
    const GDALDataType type = GetRasterBand(1)->GetRasterDataType();
    const int typeSize = GDALGetDataTypeSizeBytes(type);
    const GSpacing plane = static_cast<GSpacing>(w) * h * typeSize;
    bool sameTypes = true;
    for (int b = 2; b <= nBands; ++b)
        sameTypes = sameTypes && GetRasterBand(b)->GetRasterDataType() == type;
    // Larger windows than this, or mixed types, are decoded band by band.
    constexpr GSpacing kMaxWindowBytes = GSpacing{256} << 20;
    // Three 4000 by 4000 byte bands need 48 MB and are cached together; three 12000 by 12000 ones
    // need 432 MB and are decoded one band at a time.
    if (!sameTypes || plane * nBands > kMaxWindowBytes)
        return readWindow(x, y, w, h, 1, &band, data, bufType, pixelSpace, lineSpace, 0);

    KorvidSource::Window& cache = m_source->window;
    // The cache is rebuilt when empty, when it covers another window or magnification, or when
    // this band already took its copy, so a band reading the same window twice gets a fresh
    // decode.
    if (cache.planes.empty() || cache.magnification != m_magnification || cache.x != x ||
        cache.y != y || cache.w != w || cache.h != h ||
        cache.served[static_cast<std::size_t>(band - 1)]) {
        cache = {};
        try {
            // A failed allocation falls back to decoding this band alone instead of failing the
            // read.
            cache.planes.resize(static_cast<std::size_t>(plane * nBands));
        } catch (const std::bad_alloc&) {
            return readWindow(x, y, w, h, 1, &band, data, bufType, pixelSpace, lineSpace, 0);
        }
        std::vector<int> all(static_cast<std::size_t>(nBands));
        for (int b = 0; b < nBands; ++b)
            all[static_cast<std::size_t>(b)] = b + 1;
        // All bands are decoded once into planes: pixels typeSize apart, rows w * typeSize, bands
        // plane bytes.
        if (readWindow(x, y, w, h, nBands, all.data(), cache.planes.data(), type, typeSize,
                       static_cast<GSpacing>(w) * typeSize, plane) != CE_None) {
            cache = {};
            return CE_Failure;
        }
        cache.magnification = m_magnification;
        cache.x = x, cache.y = y, cache.w = w, cache.h = h;
        cache.served.assign(static_cast<std::size_t>(nBands), false);
    }
    // Band n's plane starts at (n - 1) * plane; its rows are copied with the caller's pixel and
    // line spacing, converting to bufType.
    const GByte* src = cache.planes.data() + (band - 1) * plane;
    auto* dst = static_cast<GByte*>(data);
    for (int r = 0; r < h; ++r)
        GDALCopyWords64(src + static_cast<GSpacing>(r) * w * typeSize, type, typeSize,
                        dst + r * lineSpace, bufType, static_cast<int>(pixelSpace), w);
    cache.served[static_cast<std::size_t>(band - 1)] = true;
    if (std::find(cache.served.begin(), cache.served.end(), false) == cache.served.end())
        cache = {};
    return CE_None;
}

CPLErr KorvidDataset::readWindow(int x, int y, int w, int h, int bandCount, const int* bandMap,
                                 void* data, GDALDataType bufType, GSpacing pixelSpace,
                                 GSpacing lineSpace, GSpacing bandSpace)
{
    // x > nRasterXSize - w checks the right edge without computing x + w, which could overflow
    // int.
    if (x < 0 || y < 0 || w <= 0 || h <= 0 || x > nRasterXSize - w || y > nRasterYSize - h ||
        bandCount <= 0 || bandCount > nBands) {
        CPLError(CE_Failure, CPLE_IllegalArg, "Korvid: window or bands out of range");
        return CE_Failure;
    }
    CPLDebug("Korvid", "read %d,%d %dx%d of %d bands at %g", x, y, w, h, bandCount,
             m_magnification);
    // Held across the whole begin, strip and end sequence so no other thread's read interleaves on
    // the shared stage.
    std::lock_guard<std::mutex> guard(libraryLock());
    BVIImageStage& stage = *m_source->stage;
    std::vector<std::uint16_t> bands;
    for (int i = 0; i < bandCount; ++i) {
        if (bandMap[i] < 1 || bandMap[i] > nBands) {
            CPLError(CE_Failure, CPLE_IllegalArg, "Korvid: band %d out of range", bandMap[i]);
            return CE_Failure;
        }
        bands.push_back(static_cast<std::uint16_t>(bandMap[i] - 1));
    }
    // The layout holds only the requested samples in bandMap order, so output band b is sample
    // bandMap[b] - 1.
    const BVIPixel layout(stage.getPixelProps(), bands.data(), static_cast<std::uint16_t>(bandCount));
    const BVIScene scene(x, y, w, h, m_magnification);
    // The strip height is the stage's, at least 1 and at most h: with 32 and h = 100 the strips
    // hold 32, 32, 32 and 4 rows.
    const std::uint32_t stripHeight =
        std::min<std::uint32_t>(std::max<std::uint32_t>(stage.getStripHeight(), 1),
                                static_cast<std::uint32_t>(h));
    std::unique_ptr<BVISceneBuffer> strip;
    if (BV_STATUS st = BVISceneBuffer::create(layout, static_cast<std::uint32_t>(w), stripHeight,
                                              strip)) {
        reportStatus(st, GetDescription());
        return CE_Failure;
    }
    if (BV_STATUS st = stage.beginRead(layout, scene)) {
        reportStatus(st, GetDescription());
        return CE_Failure;
    }
    BV_STATUS failure = Status::success;
    auto* out = static_cast<GByte*>(data);
    for (int top = 0; top < h && failure == Status::success;
         top += static_cast<int>(stripHeight)) {
        const int rows = std::min(static_cast<int>(stripHeight), h - top);
        const BVIScene stripScene(x, y + top, w, rows, m_magnification);
        // A w by rows window on the strip buffer at its origin, so the last short strip is read
        // into exactly its rows.
        BVISceneBuffer window(*strip, 0, 0, static_cast<std::uint32_t>(w),
                              static_cast<std::uint32_t>(rows));
        failure = stage.readStripInto(window, stripScene);
        if (failure != Status::success)
            break;
        for (int b = 0; b < bandCount; ++b) {
            const auto band = static_cast<std::uint16_t>(b);
            const GDALDataType type = gdalType(layout.getSample(band).getDataType());
            for (int r = 0; r < rows; ++r) {
                const void* src = window.getSampleAddress(0, static_cast<std::uint32_t>(r), band);
                // Output band b starts bandSpace * b bytes in, and each row adds lineSpace;
                // GDALCopyWords64 converts every sample to bufType at pixelSpace steps.
                GByte* dst = out + b * bandSpace + static_cast<GSpacing>(top + r) * lineSpace;
                GDALCopyWords64(src, type, GDALGetDataTypeSizeBytes(type), dst, bufType,
                                static_cast<int>(pixelSpace), w);
            }
        }
    }
    // endRead runs after every successful beginRead, even when a strip failed; a strip failure is
    // reported in preference to its status.
    const BV_STATUS endStatus = stage.endRead();
    if (failure == Status::success)
        failure = endStatus;
    if (failure != Status::success) {
        reportStatus(failure, GetDescription());
        return CE_Failure;
    }
    return CE_None;
}

} // namespace Brevant::Gdal

// Registers the driver once per process; GDAL calls this entry point by name when it loads the
// plugin.
extern "C" __attribute__((visibility("default"))) void GDALRegister_Korvid()
{
    using Brevant::Gdal::KorvidDataset;
    if (!GDAL_CHECK_VERSION("Korvid"))
        return;
    if (GDALGetDriverByName("Korvid") != nullptr)
        return;
    // The library's status stack is set up before any dataset can be opened.
    Brevant::BVStatusData::initialize();
    auto* driver = new GDALDriver();
    driver->SetDescription("Korvid");
    driver->SetMetadataItem(GDAL_DCAP_RASTER, "YES");
    driver->SetMetadataItem(GDAL_DMD_LONGNAME, "Korvid wavelet image (KV2, KV3, KV4)");
    driver->SetMetadataItem(GDAL_DMD_EXTENSIONS, "kv2 kv3 kv4");
    driver->SetMetadataItem(GDAL_DCAP_VIRTUALIO, "NO");
    driver->pfnIdentify = KorvidDataset::identify;
    driver->pfnOpen = KorvidDataset::open;
    GetGDALDriverManager()->RegisterDriver(driver);
}
