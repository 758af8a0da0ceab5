/*
 * Implements the shared base of readers that decode one image of a Korvid container. initialize
 * retains the stage manager, borrows the container and opens the image source. From the image
 * header and the classical metadata block it then sets the dimensions, pixel layout, dynamic
 * range, background, no-data, lookup table, magnification range and georeferencing. beginDecode
 * builds the plane source and decoder tool the first time it is called and reuses them afterwards.
 * decodeStripInto and endDecode forward to that decoder and return korvidBadContext when there is
 * none. Thread count, strip height and delegates are kept on the reader and passed on to the
 * decoder once it exists.
 */
#include "korvid/KorvidSingleImageReaderBase.h"

#include "core/GeoCoord.h"
#include "core/MagnifiedSize.h"
#include "core/PixelLookupTable.h"
#include "base/StatusCodes.h"
#include "base/UtilException.h"
#include "io/MemoryStream.h"
#include "korvid/container/KV3Container.h"
#include "korvid/decode/KV3DecoderTool.h"
#include "korvid/container/KV3ImageSource.h"
#include "korvid/container/KV3PacketType.h"
#include "korvid/planes/KV3PlaneSource.h"
#include "korvid/planes/KV3PlaneStore.h"
#include "korvid/KorvidImageStageManager.h"
#include "metadata/MetadataClassicalReader.h"
#include "metadata/MetadataDatabase.h"
#include "core/StandardMetadata.h"

#include <cmath>
#include <new>

namespace Brevant {

namespace {
// Metadata block of a container image holding its classical metadata.
constexpr std::int64_t kClassicalMetadataId1 = 1;
constexpr std::int64_t kClassicalMetadataId2 = 0;
} // namespace

// The strip height starts at kDefaultStripHeight (64). Both createDecoder and beginDecode copy
// whatever value is current at that point to the decoder.
KorvidSingleImageReaderBase::KorvidSingleImageReaderBase(bool decodesBandSelection)
    : BVIGeoImageReader(decodesBandSelection)
{
    (void)setStripHeight(kDefaultStripHeight);
}

KorvidSingleImageReaderBase::~KorvidSingleImageReaderBase()
{
    // The decoder reads through the plane source, both through the container
    // the manager owns: release in that order, the manager last.
    m_decoder.reset();
    m_planes.reset();
    m_source.reset();
    m_manager.reset();
}

void KorvidSingleImageReaderBase::setManager(KorvidImageStageManager* manager)
{
    // A null manager skips the retain and only resets the held reference.
    if (manager)
        manager->retain();
    m_manager.reset(manager);
}

const KV3ImageInfo& KorvidSingleImageReaderBase::getImageInfo() const
{
    // With no source yet, callers still get a valid reference: a default header that lives as long
    // as the program.
    static const KV3ImageInfo none;
    return m_source ? m_source->getImageInfo() : none;
}

const char* KorvidSingleImageReaderBase::getSourceName() const
{
    // The pointer comes from the manager's file spec, so it stays valid only as long as that
    // string does. It is null when no manager is set.
    return m_manager ? m_manager->getFileSpec().c_str() : nullptr;
}

std::uint8_t KorvidSingleImageReaderBase::getNumLevels() const
{
    // Before initialisation there is no source, so the count is 0. That count also gives the
    // lowest magnification set in initialize.
    return m_source ? getKV3NumLevels(m_source->getImageInfo()) : 0;
}

void KorvidSingleImageReaderBase::setMaxWorkerThreads(std::int32_t n)
{
    // The value is kept so that createDecoder can hand it to a decoder made later; -1 means no
    // value has been set.
    m_threads = n;
    if (m_decoder)
        m_decoder->setMaxWorkerThreads(n);
}

std::int32_t KorvidSingleImageReaderBase::getMaxWorkerThreads() const
{
    // Once a decoder exists, its own count is answered, and that count may differ from the one
    // requested.
    return m_decoder ? m_decoder->getMaxWorkerThreads() : m_threads;
}

BV_STATUS KorvidSingleImageReaderBase::getDimensionsAtMagnification(double mag, std::uint32_t& w,
                                                                   std::uint32_t& h) const
{
    // Each test is negated so that a NaN fails it; isfinite also rejects infinity.
    if (!(mag >= getMinMagnification()) || !(mag <= getMaxMagnification()) || !(mag > 0.0) ||
        !std::isfinite(mag))
        return Status::magnificationOutOfRange;
    // Rounds to the nearest level: mag 1 gives 0, mag 0.5 gives floor(1.5) = 1, mag 0.3 gives
    // floor(2.24) = 2, and mag 2 gives floor(-0.5) = -1.
    const double level = std::floor(0.5 - std::log2(mag));
    // Above full resolution pixels are repeated: the plain rule holds there.
    if (level < 0.0 || !m_source)
        return getSizeAtMagnification(*this, mag, w, h);
    // The range check bounds the level: at the lowest magnification 2^-n, floor(0.5 + n) = n.
    m_source->getDimensionsAtLevel(static_cast<std::uint32_t>(level), w, h);
    return Status::success;
}

void KorvidSingleImageReaderBase::setProgressDelegate(BVIProgressDelegate* delegate)
{
    // The base keeps the delegate for createDecoder; a decoder that already exists gets it here as
    // well.
    BVIGeoImageReader::setProgressDelegate(delegate);
    if (m_decoder)
        m_decoder->setProgressDelegate(delegate);
}

void KorvidSingleImageReaderBase::setInterruptDelegate(BVIInterruptDelegate* delegate)
{
    // Same as for the progress delegate: the base stores it, and an existing decoder is updated
    // now.
    BVIGeoImageReader::setInterruptDelegate(delegate);
    if (m_decoder)
        m_decoder->setInterruptDelegate(delegate);
}

BV_STATUS KorvidSingleImageReaderBase::initialize(KorvidImageStageManager* manager,
                                                  KV3FileSimpleContainer* container,
                                                  std::int32_t imageId, BVIOStreamInf* worldFile,
                                                  KorvidMemoryUsage memoryUsage,
                                                  KorvidStreamUsage streamUsage)
{
    // Both pointers are checked before any member changes.
    if (!manager || !container)
        return Status::badParameter;
    // The base is told only whether a world file was given.
    if (BV_STATUS st = BVIGeoImageReader::initialize(worldFile != nullptr))
        return st;

    // Records the memory usage that createDecoder later turns into a plane memory model.
    setOpenParameters(memoryUsage, streamUsage, container->getVersionBytes());
    // The manager is retained before it is stored, and the container pointer stays borrowed.
    manager->retain();
    m_manager.reset(manager);
    m_container = container;
    m_imageId = imageId;

    // The order matters: metadata is loaded before pixel properties and georeferencing, which read
    // records from it. Dimensions are set before pixels.
    return guardStatus([&]() -> BV_STATUS {
        m_source = std::make_unique<KV3FileSimpleImageSource>(*container, imageId);
        if (BV_STATUS st = m_source->open())
            return st;
        if (BV_STATUS st = loadMetadata())
            return st;
        const KV3ImageInfo& info = m_source->getImageInfo();
        setDimensions(getKV3StoredWidth(info), getKV3StoredHeight(info));
        if (BV_STATUS st = setPixelProperties())
            return st;
        // The lowest magnification is 2^-levels. For example, 3 levels give 0.125.
        setMagnificationRange(std::ldexp(1.0, -static_cast<int>(getNumLevels())),
                              KV3DecoderTool::kMaxMagnification);
        if (BV_STATUS st = setGeoreferencing(worldFile))
            return st;
        // Runs last, after the pixel and geo steps have read the standard records.
        return BVIStandardMetadata(&getMutableMetadata()).removeStandardRecords();
    });
}

BV_STATUS KorvidSingleImageReaderBase::loadMetadata()
{
    // An image without a classical metadata block leaves the metadata empty and succeeds.
    if (!m_container->hasMetadataBlock(kClassicalMetadataId1, kClassicalMetadataId2, m_imageId))
        return Status::success;
    std::unique_ptr<BVIODynamicMemStream> block = createMemoryStream();
    // A stream that cannot be created is reported as a metadata read error.
    if (!block)
        return Status::korvidMetadataReadError;
    if (BV_STATUS st = m_container->getMetadataBlock(kClassicalMetadataId1, kClassicalMetadataId2,
                                                     m_imageId, *block))
        return st;
    // The block was just written into the stream, so it is rewound before the reader parses it.
    if (BV_STATUS st = block->seek(0, BVIOStreamInf::kSeekStart))
        return st;
    BVIMetadataClassicalReader reader(getMutableMetadata(), *block);
    return reader.read();
}

BV_STATUS KorvidSingleImageReaderBase::setPixelProperties()
{
    const KV3ImageInfo& info = m_source->getImageInfo();
    const BVIColorSpace colorSpace = getKV3ColorSpace(info.colorCode);
    // Header codes with no color space or data type mapping, and a zero band count, reject the
    // image before any pixel state is set.
    if (colorSpace == BVI_COLORSPACE_INVALID)
        return Status::korvidUnsupportedColorSpace;
    const BVIDataType type = getKV3DataType(info.dataTypeCode);
    if (type == BVI_DATATYPE_INVALID)
        return Status::korvidUnsupportedDataType;
    if (info.numBands == 0)
        return Status::korvidCorruptFile;

    const BVIStandardMetadata records(&getMetadata());
    BVIPixel props(colorSpace, info.numBands, type);
    // The metadata may adjust the pixel layout built from the header; its errors stop
    // initialisation.
    if (BV_STATUS st = records.readPixelLayout(props))
        return st;
    if (BV_STATUS st = setPixelProps(props))
        return st;
    // From here on, every pixel is built on the layout actually stored, not on props.
    const BVIPixel& layout = getPixelProps();

    // The header's integer range; float bands scale it as the decoder does.
    BVIPixel minimum(layout);
    BVIPixel maximum(layout);
    setKV3HeaderDynamicRange(info, minimum, maximum);
    BVIPixel metaMin(layout);
    BVIPixel metaMax(layout);
    // A dynamic range from metadata replaces the header's only when it reads successfully.
    if (records.readDynamicRange(metaMin, metaMax) == Status::success) {
        minimum = metaMin;
        maximum = metaMax;
    }
    if (BV_STATUS st = setDynamicRange(minimum, maximum))
        return st;

    // Background and no-data: the metadata's, else the properties record's,
    // brought to the image's layout.
    const KV3ImageProperties* recorded = m_source->getImageProperties();
    // Converts a recorded pixel to the color space and copies each sample as a double into the
    // layout's data type. The record is ignored if it is absent, fails to convert, or has a
    // different sample count.
    auto fromRecord = [&](const std::optional<KV3PixelRecord>& record,
                          std::optional<BVIPixel>& out) {
        BVIPixel stored;
        if (!record || record->toPixel(colorSpace, stored) != Status::success ||
            stored.getNumSamples() != layout.getNumSamples())
            return;
        BVIPixel pixel(layout);
        for (std::uint16_t b = 0; b < layout.getNumSamples(); ++b)
            pixel.getSample(b).setValueFromDouble(stored.getSample(b).getValueAsDouble());
        out = std::move(pixel);
    };
    std::optional<BVIPixel> background;
    BVIPixel fromMetadata(layout);
    if (records.readBackground(fromMetadata) == Status::success)
        background = fromMetadata;
    else if (recorded)
        fromRecord(recorded->background, background);
    // Passes null when neither the metadata nor the record gives a background.
    if (BV_STATUS st = setBackgroundPixel(background ? &*background : nullptr))
        return st;

    std::optional<BVIPixel> noData;
    // readBackground may have written into fromMetadata, so it is reset to the layout before it is
    // reused.
    fromMetadata = layout;
    if (records.readTransparent(fromMetadata) == Status::success)
        noData = fromMetadata;
    else if (recorded)
        fromRecord(recorded->noData, noData);
    if (BV_STATUS st = setNoDataPixel(noData ? &*noData : nullptr))
        return st;

    std::unique_ptr<BVIPixelLookupTable> table;
    const BV_STATUS lut = records.readLookupTable(layout, table);
    // tagNotFound only means there is no table. Any other failure stops initialisation.
    if (lut != Status::success && lut != Status::tagNotFound)
        return lut;
    return setPixelLookupTable(lut == Status::success ? table.get() : nullptr);
}

BV_STATUS KorvidSingleImageReaderBase::setGeoreferencing(BVIOStreamInf* worldFile)
{
    const KV3ImageProperties* recorded = m_source->getImageProperties();
    // A geotransform in the properties record takes precedence over georeferencing found in the
    // metadata.
    if (recorded && recorded->geoTransform) {
        // The record has no room for the coordinate system: the encoder
        // keeps it as the metadata's WKT record.
        const BVIMetadataDatabase& md = getMetadata();
        const char* wkt = nullptr;
        // Without a WKT record the pointer stays null.
        if (md.hasTag(StandardTag::wkt)) {
            if (BV_STATUS st = BVIStandardMetadata(&md).getScalarPointer(StandardTag::wkt, wkt))
                return st;
        }
        const auto& g = *recorded->geoTransform;
        // Whatever the sign of g[5], its negated absolute value is passed, so 2.5 and -2.5 both
        // give -2.5.
        if (BV_STATUS st = setGeoCoord(BVIGeoCoord(g[0], g[1], g[4], -std::fabs(g[5]), 0.0, 0.0, wkt)))
            return st;
    } else {
        BVIGeoCoord geo;
        bool found = false;
        if (BV_STATUS st = BVIStandardMetadata(&getMetadata()).readGeoCoord(geo, found))
            return st;
        if (found) {
            if (BV_STATUS st = setGeoCoord(geo))
                return st;
        } else {
            // With no georeferencing in the record or the metadata, the image gets an implicit
            // one.
            makeGeoCoordImplicit();
        }
    }
    // A world file, when given, is read after the other sources have been applied.
    if (!worldFile)
        return Status::success;
    bool found = false;
    return pickUpWorldFile(*worldFile, found, false);
}

BV_STATUS KorvidSingleImageReaderBase::createDecoder()
{
    std::int32_t mode = 0;
    // Maps memory usage to the plane memory model. MEDIUM and HIGH both load planes fully.
    switch (getMemoryUsage()) {
    case KorvidMemoryUsage::AUTO: mode = KV3MemoryModel::kAutomatic; break;
    case KorvidMemoryUsage::LOW: mode = KV3MemoryModel::kPartial; break;
    case KorvidMemoryUsage::MEDIUM:
    case KorvidMemoryUsage::HIGH: mode = KV3MemoryModel::kFull; break;
    default: return Status::korvidInvalidMemoryModel;
    }
    // This check comes after the switch, so an unknown memory usage reports
    // korvidInvalidMemoryModel even when there is no context.
    if (!m_source || !m_container)
        return Status::korvidBadContext;
    // The planes and the decoder stay local until every step succeeds. On any failure they are
    // discarded and the members stay null, so the next beginDecode tries again.
    auto planes = std::make_unique<KV3FileSimplePlaneSource>(*m_container,
                                                             m_source->getImageInfo(), mode);
    if (BV_STATUS st = planes->open())
        return st;
    BVIReference<KV3FileSimpleDecoderTool> decoder(new KV3FileSimpleDecoderTool(*m_container));
    if (BV_STATUS st = decoder->attach(*planes))
        return st;
    if (BV_STATUS st = decoder->setStripHeight(getStripHeight()))
        return st;
    decoder->setSourceName(getSourceName());
    decoder->setProgressDelegate(getProgressDelegate());
    decoder->setInterruptDelegate(getInterruptDelegate());
    decoder->setMaxWorkerThreads(m_threads);
    // The objects are moved into the members only once the decoder is fully configured.
    m_planes = std::move(planes);
    m_decoder = std::move(decoder);
    return Status::success;
}

BV_STATUS KorvidSingleImageReaderBase::beginDecode(const BVIPixel& props, const BVIScene& scene)
{
    if (!m_decoder) {
        if (BV_STATUS st = createDecoder())
            return st;
    }
    // The strip height is sent again on every decode, because it may have changed since the
    // decoder was made.
    if (BV_STATUS st = m_decoder->setStripHeight(getStripHeight()))
        return st;
    return m_decoder->beginRead(props, scene);
}

BV_STATUS KorvidSingleImageReaderBase::decodeStripInto(BVISceneBuffer& buf, const BVIScene& strip)
{
    // With no decoder, beginDecode has not succeeded.
    if (!m_decoder)
        return Status::korvidBadContext;
    return m_decoder->readStripInto(buf, strip);
}

BV_STATUS KorvidSingleImageReaderBase::endDecode()
{
    if (!m_decoder)
        return Status::korvidBadContext;
    return m_decoder->endRead();
}

} // namespace Brevant
