/*
 * Reads an attached KV3 image strip by strip into scene buffers. attach checks the image info,
 * describes its size, pixels, range and properties, and keeps the plane-store client. beginDecode
 * picks the bands, the level and the coded region, then builds a block-row cache and a pipelined
 * wavelet decoder that reads from it. decodeStripInto moves the decoder's rows forward in order
 * and converts them into the buffer, either directly or, above magnification 1, by repeating held
 * rows and columns. A failed strip releases the read, and later strips return its status until
 * releaseRead clears it, as beginDecode and endDecode do. The file variant opens the container's
 * stream around each begin and strip call, and closes it afterwards unless the container keeps it
 * open.
 */
#include "korvid/decode/KV3DecoderTool.h"

#include "core/GeoCoord.h"
#include "core/Pixel.h"
#include "core/SceneBuffer.h"
#include "base/StatusCodes.h"
#include "base/UtilException.h"
#include "io/StreamInf.h"
#include "korvid/container/KV3Container.h"
#include "korvid/planes/KV3PlaneSource.h"
#include "korvid/planes/KV3SegmentRecord.h"
#include "korvid/coding/KV3YIQTransform.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace Brevant {

namespace {

// ceil(size / 2^shift).
std::uint32_t ceilShift(std::uint32_t size, unsigned shift)
{
    // Any nonzero 32-bit size over 2^32 or more rounds up to 1, and this check keeps large shifts
    // out of the 64-bit shift below, where the 64-bit sum cannot overflow; for example,
    // ceilShift(5, 1) = (5 + 1) >> 1 = 3.
    if (shift >= 32)
        return size ? 1 : 0;
    return static_cast<std::uint32_t>((std::uint64_t{size} + (std::uint64_t{1} << shift) - 1) >> shift);
}

// Header range, then the type's own range.
template <typename T>
void clampWide(std::span<const std::int32_t> src, std::int32_t minimum, std::int32_t maximum,
               void* dst)
{
    constexpr std::int64_t typeMin = std::numeric_limits<T>::min();
    constexpr std::int64_t typeMax = std::numeric_limits<T>::max();
    auto* out = static_cast<unsigned char*>(dst);
    for (std::size_t i = 0; i < src.size(); ++i) {
        // Clamps to the header range first and then to T's range in 64 bits; with a header range
        // of -10 to 70000 and T uint32, -5 stays -5 after the first step and then becomes 0.
        const std::int64_t c = std::max(std::min(src[i], maximum), minimum);
        const T v = static_cast<T>(std::clamp(c, typeMin, typeMax));
        // memcpy writes each sample without needing dst to be aligned for T.
        std::memcpy(out + i * sizeof(T), &v, sizeof(T));
    }
}

// Rows that are read and dropped.
class DiscardSink final : public KV3CoefficientRowSink {
public:
    // Returns success without reading anything, so readRows can move the decoder past rows the
    // strip does not want.
    BV_STATUS putRow(std::uint32_t, std::span<const std::int32_t* const>, std::uint32_t) override
    {
        return Status::success;
    }
};

// Keeps a copy of the one row read.
class HoldSink final : public KV3CoefficientRowSink {
public:
    explicit HoldSink(std::vector<std::int32_t>& held) : m_held(held) {}
    BV_STATUS putRow(std::uint32_t, std::span<const std::int32_t* const> bandRows,
                     std::uint32_t width) override
    {
        // Band b's row goes into m_held at offset b x width, so m_held must hold band count x
        // width values, which is how startDecoder sizes it.
        for (std::size_t b = 0; b < bandRows.size(); ++b)
            std::copy_n(bandRows[b], width, m_held.begin() + static_cast<std::ptrdiff_t>(b * width));
        return Status::success;
    }

private:
    std::vector<std::int32_t>& m_held;
};

} // namespace

// Converts delivered rows straight into the caller's strip.
class KV3DecoderTool::StripSink final : public KV3CoefficientRowSink {
public:
    StripSink(const KV3DecoderTool& tool, BVISceneBuffer& buf, std::uint32_t firstRegionRow)
        : m_tool(tool), m_buf(buf), m_first(firstRegionRow)
    {
    }
    BV_STATUS putRow(std::uint32_t regionRow, std::span<const std::int32_t* const> bandRows,
                     std::uint32_t width) override
    {
        // The strip's first row lands in buffer row 0.
        const std::uint32_t row = regionRow - m_first;
        for (std::uint16_t i = 0; i < m_buf.getNumBands(); ++i) {
            void* dst = m_buf.getSampleAddress(0, row, i);
            if (!dst)
                return Status::bufferSizeMismatch;
            // m_outputPlane gives output band i's position among the decoded bands, since colour
            // bands may be decoded without being asked for.
            if (BV_STATUS st = m_tool.convert({bandRows[m_tool.m_outputPlane[i]], width}, i, dst))
                return st;
        }
        return Status::success;
    }

private:
    const KV3DecoderTool& m_tool;
    BVISceneBuffer& m_buf;
    std::uint32_t m_first;
};

KV3DecoderTool::KV3DecoderTool() : BVIImageReader(true) {}

KV3DecoderTool::~KV3DecoderTool() = default;

const char* KV3DecoderTool::getSourceName() const
{
    // A null name stays distinct from an empty one: only a null name returns null, which lets the
    // file variant fall back to its stream ID.
    return m_hasSourceName ? m_sourceName.c_str() : nullptr;
}

void KV3DecoderTool::setSourceName(const char* name)
{
    m_hasSourceName = name != nullptr;
    m_sourceName = name ? name : "";
}

std::int32_t KV3DecoderTool::getMaxWorkerThreads() const
{
    // A thread count of zero or less means the process default.
    return m_threads > 0 ? m_threads : getKV3DefaultWorkerThreads();
}

BV_STATUS KV3DecoderTool::attach(const KV3PlaneSource& source,
                                 std::unique_ptr<KV3PlaneStoreClient> client,
                                 const KV3ImageProperties* properties)
{
    if (!source.isOpen() || !client)
        return Status::korvidBadContext;
    const KV3ImageInfo& info = source.getImageInfo();
    if (info.filterField1 != 0 || info.filterField2 != 0)
        return Status::korvidBadArgument;
    const BVIColorSpace colorSpace = getKV3ColorSpace(info.colorCode);
    if (colorSpace == BVI_COLORSPACE_INVALID)
        return Status::unsupportedColorSpace;
    const BVIDataType type = getKV3DataType(info.dataTypeCode);
    if (type == BVI_DATATYPE_INVALID)
        return Status::unsupportedDataType;
    // numLevels x 4 + 1 subbands are required, so 3 levels need 13; any other count is treated as
    // corrupt.
    if (info.numBands == 0 || info.subbands.size() != std::size_t{info.numLevels} * 4 + 1)
        return Status::korvidCorruptFile;

    // Any read on the previously attached image is dropped before the image description changes
    // under it.
    releaseRead();
    if (BV_STATUS st = guardStatus([&] { return describeImage(info, properties); }))
        return st;

    // The lowest magnification halves once per level: with getKV3NumLevels(info) at 5, the range
    // starts at 2^-5 = 1/32.
    setMagnificationRange(std::ldexp(1.0, -static_cast<int>(getKV3NumLevels(info))),
                          kMaxMagnification);
    if (BV_STATUS st = setStripHeight(16))
        return st;
    // The client is kept only after every step above has succeeded.
    m_client = std::move(client);
    return Status::success;
}

// Size, pixel layout and dynamic range from the coded image; no-data and
// background pixels and georeferencing from its properties record.
BV_STATUS KV3DecoderTool::describeImage(const KV3ImageInfo& info,
                                        const KV3ImageProperties* properties)
{
    m_info = info;
    setDimensions(getKV3StoredWidth(info), getKV3StoredHeight(info));
    const BVIPixel props(getKV3ColorSpace(info.colorCode), info.numBands,
                         getKV3DataType(info.dataTypeCode));
    if (BV_STATUS st = setPixelProps(props))
        return st;

    BVIPixel minimum(props);
    BVIPixel maximum(props);
    setKV3HeaderDynamicRange(info, minimum, maximum);
    if (BV_STATUS st = setDynamicRange(minimum, maximum))
        return st;

    (void)setNoDataPixel(nullptr);
    (void)setBackgroundPixel(nullptr);
    // With no-data and background already cleared, georeferencing is made implicit too, so nothing
    // from an earlier attach carries over; applyProperties may then set all three.
    makeGeoCoordImplicit();
    return properties ? applyProperties(*properties) : Status::success;
}

BV_STATUS KV3DecoderTool::applyProperties(const KV3ImageProperties& properties)
{
    const BVIColorSpace colorSpace = getKV3ColorSpace(m_info.colorCode);
    BVIPixel pixel;
    // A no-data or background value is applied only when toPixel returns 0 and gives exactly
    // numBands samples; otherwise it is skipped without an error.
    if (properties.noData && properties.noData->toPixel(colorSpace, pixel) == 0 &&
        pixel.getNumSamples() == m_info.numBands) {
        if (BV_STATUS st = setNoDataPixel(&pixel))
            return st;
    }
    if (properties.background && properties.background->toPixel(colorSpace, pixel) == 0 &&
        pixel.getNumSamples() == m_info.numBands) {
        if (BV_STATUS st = setBackgroundPixel(&pixel))
            return st;
    }
    if (properties.geoTransform) {
        const auto& g = *properties.geoTransform;
        // The row step is always the negative magnitude of g[5], whatever sign it was stored with.
        if (BV_STATUS st = setGeoCoord(BVIGeoCoord(g[0], g[1], g[4], -std::fabs(g[5]), 0.0, 0.0)))
            return st;
    }
    return Status::success;
}

void KV3DecoderTool::releaseRead()
{
    // The decoder reads from the caches: it goes first.
    m_decoder.reset();
    m_cache.reset();
    // Assigning fresh vectors frees their memory, which clear() would keep.
    m_held = std::vector<std::int32_t>();
    m_expanded = std::vector<std::int32_t>();
    // A value of -1 means no region row is held, so deliverRepeated reads region row 0 first.
    m_heldRow = -1;
    // Clearing the failure lets a new read start.
    m_failure = Status::success;
}

// The bands a read decodes, as a set and in ascending order.
struct KV3DecoderTool::DecodedBands {
    KV3BandSet set;
    std::vector<std::uint16_t> list;
};

BV_STATUS KV3DecoderTool::beginDecode(const BVIPixel& props, const BVIScene& scene)
{
    // Every begin starts from nothing, including any failure kept from a previous read.
    releaseRead();
    if (!m_client)
        return Status::korvidBadContext;
    DecodedBands bands;
    if (BV_STATUS st = chooseBands(props, bands))
        return st;
    m_client->setBandSet(bands.set);
    if (BV_STATUS st = chooseLevel(scene.getMagnification()))
        return st;
    KV3WaveletRegion region;
    if (BV_STATUS st = findRegion(scene, region))
        return st;
    // The scene is kept before startDecoder runs, because startDecoder sizes m_expanded from
    // m_sceneCols.
    keepScene(scene);
    // A read whose decoder could not be built keeps nothing of it.
    if (BV_STATUS st = guardStatus([&] { return startDecoder(props, bands, region); },
                                   Status::korvidOutOfMemory)) {
        releaseRead();
        return st;
    }
    return Status::success;
}

// Each band named once; the colour bands all decoded when only some of them
// are asked for, so that the inverse colour transform can run.
BV_STATUS KV3DecoderTool::chooseBands(const BVIPixel& props, DecodedBands& bands) const
{
    const KV3ImageInfo& info = m_info;
    const std::uint16_t count = props.getNumSamples();
    if (count == 0)
        return Status::bandCountMismatch;
    std::vector<bool> named(info.numBands, false);
    for (std::uint16_t i = 0; i < count; ++i) {
        const std::int32_t index = props.getSample(i).getIndex();
        if (index < 0 || index >= info.numBands)
            return Status::bandCountMismatch;
        if (named[static_cast<std::size_t>(index)])
            return Status::korvidBadBandSelection;
        named[static_cast<std::size_t>(index)] = true;
    }
    // For example, with 4 bands and a YIQ transform, asking for bands 3 and 1 gives the list 0, 1,
    // 2, 3, because band 1 pulls in bands 0 and 2; asking only for band 3 gives just 3.
    if (info.numBands >= 3 && isKV3YIQTransform(info.colorTransformCode) &&
        (named[0] || named[1] || named[2]))
        named[0] = named[1] = named[2] = true;
    for (std::uint16_t b = 0; b < info.numBands; ++b) {
        if (named[b]) {
            bands.set.add(b);
            bands.list.push_back(b);
        }
    }
    return Status::success;
}

// The level to decode, and the repeat factor above magnification 1.
BV_STATUS KV3DecoderTool::chooseLevel(double magnification)
{
    if (!(magnification > 0.0) || !std::isfinite(magnification))
        return Status::magnificationOutOfRange;
    // Rounds log2 of the magnification to the nearest level: 0.25 gives floor(2.5) = 2, 0.3 gives
    // floor(2.24) = 2, and 4 gives floor(-1.5) = -2.
    const double level = std::floor(0.5 - std::log2(magnification));
    // These bounds keep the shift at most 30 and the level within 8 bits.
    if (level < -30.0 || level > 255.0)
        return Status::korvidBadArgument;
    // A negative level becomes a repeat shift on level 0: magnification 4 gives shift 2, so each
    // decoded pixel is repeated 4 times across and 4 times down.
    m_shift = level < 0.0 ? static_cast<std::uint32_t>(-level) : 0;
    m_level = level < 0.0 ? 0 : static_cast<std::uint8_t>(level);
    const unsigned virtualLevel = unsigned{m_level} + m_info.levelOffset;
    // Adding levelOffset gives the level in the coded image, which must not exceed that image's
    // level count.
    if (virtualLevel > m_info.numLevels)
        return Status::korvidBadArgument;
    m_virtualLevel = static_cast<std::uint8_t>(virtualLevel);
    return Status::success;
}

// The scene at its magnification, then at the level, in the stored window
// and in the coded image. A scene reaching past the window would leave part
// of the buffer unwritten.
BV_STATUS KV3DecoderTool::findRegion(const BVIScene& scene, KV3WaveletRegion& region) const
{
    const KV3ImageInfo& info = m_info;
    // For example, window columns 100 to 1099 at level 2 give an origin of 100 >> 2 = 25 and a
    // width of ceilShift(1000, 2) = 250.
    const std::int64_t originX = std::int64_t{info.windowX0} >> m_level;
    const std::int64_t originY = std::int64_t{info.windowY0} >> m_level;
    const std::int64_t windowWidth =
        ceilShift(static_cast<std::uint32_t>(std::int64_t{info.windowX1} - info.windowX0 + 1), m_level);
    const std::int64_t windowHeight =
        ceilShift(static_cast<std::uint32_t>(std::int64_t{info.windowY1} - info.windowY0 + 1), m_level);

    const std::int64_t col0 = scene.getUpperLeftCol();
    const std::int64_t row0 = scene.getUpperLeftRow();
    const std::int64_t col1 = scene.getLowerRightCol();
    const std::int64_t row1 = scene.getLowerRightRow();
    if (col0 < 0 || row0 < 0 || col1 < col0 || row1 < row0 ||
        col1 - col0 >= std::numeric_limits<std::int32_t>::max() ||
        row1 - row0 >= std::numeric_limits<std::int32_t>::max())
        return Status::korvidBadArgument;
    // Scene columns and rows are at the magnification; shifting them by m_shift brings them to
    // level pixels, which must lie inside the window.
    if ((col1 >> m_shift) >= windowWidth || (row1 >> m_shift) >= windowHeight)
        return Status::korvidBadArgument;
    const std::int64_t x0 = originX + (col0 >> m_shift);
    const std::int64_t y0 = originY + (row0 >> m_shift);
    const std::int64_t x1 = originX + (col1 >> m_shift);
    const std::int64_t y1 = originY + (row1 >> m_shift);
    // The region's corners, in coded-image pixels at the virtual level, must also lie inside the
    // image reduced to that level.
    if (x1 >= ceilShift(info.width, m_virtualLevel) || y1 >= ceilShift(info.height, m_virtualLevel))
        return Status::korvidBadArgument;
    region = {static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0),
              static_cast<std::int32_t>(x1), static_cast<std::int32_t>(y1)};
    return Status::success;
}

// After findRegion: the scene's size fits 32 bits.
void KV3DecoderTool::keepScene(const BVIScene& scene)
{
    m_sceneCol = scene.getUpperLeftCol();
    m_sceneRow = scene.getUpperLeftRow();
    m_sceneCols = static_cast<std::uint32_t>(scene.getLowerRightCol() - m_sceneCol + 1);
    m_sceneRows = static_cast<std::uint32_t>(scene.getLowerRightRow() - m_sceneRow + 1);
    // No scene row has been delivered yet.
    m_nextRow = 0;
}

BV_STATUS KV3DecoderTool::startDecoder(const BVIPixel& props, const DecodedBands& bands,
                                       const KV3WaveletRegion& region)
{
    // Mapping the output bands first rejects unsupported output types before any cache or decoder
    // is built.
    if (BV_STATUS st = mapOutputBands(props, bands))
        return st;
    const KV3ImageInfo& info = m_info;
    KV3DecodeContext context;
    context.info = info;
    context.client = m_client.get();
    context.transformer = KV3ColorTransformSupport::createTransformer(info, true, &bands.set);
    context.bands = bands.list;
    context.threads = getMaxWorkerThreads();
    context.interrupt = getInterruptDelegate();
    auto cache = std::make_unique<KV3BlockRowCache>(std::move(context));
    if (BV_STATUS st = cache->initialize())
        return st;
    std::unique_ptr<PipelinedWaveletDecoder> decoder;
    // The decoder inverts numLevels - m_virtualLevel levels over the region and draws its subband
    // rows from the cache.
    if (BV_STATUS st = PipelinedWaveletDecoder::create(
            region, static_cast<std::uint8_t>(info.numLevels - m_virtualLevel), info.height,
            info.width, static_cast<std::uint16_t>(bands.list.size()), m_virtualLevel, *cache,
            decoder))
        return st;
    if (BV_STATUS st = decoder->start(getStripHeight(), info.dynamicRangeMin,
                                      info.dynamicRangeMax))
        return st;
    // Above magnification 1, m_held keeps one region row of every decoded band and m_expanded
    // keeps one scene row of one band.
    if (m_shift > 0) {
        m_held.assign(bands.list.size() * decoder->getRegionWidth(), 0);
        m_expanded.assign(m_sceneCols, 0);
    }
    // Moving the unique_ptr leaves the cache object where it was, so the decoder's reference to it
    // stays valid; both are kept only once everything has succeeded.
    m_cache = std::move(cache);
    m_decoder = std::move(decoder);
    return Status::success;
}

// Per output band: where it lies among the decoded bands, its source band
// and its data type.
BV_STATUS KV3DecoderTool::mapOutputBands(const BVIPixel& props, const DecodedBands& bands)
{
    const std::uint16_t count = props.getNumSamples();
    m_outputPlane.assign(count, 0);
    m_outputSource.assign(count, 0);
    m_outputType.assign(count, BVI_DATATYPE_INVALID);
    for (std::uint16_t i = 0; i < count; ++i) {
        const auto source = static_cast<std::uint16_t>(props.getSample(i).getIndex());
        m_outputSource[i] = source;
        // chooseBands put every requested band into the list, so this search always finds it.
        m_outputPlane[i] = static_cast<std::uint16_t>(
            std::find(bands.list.begin(), bands.list.end(), source) - bands.list.begin());
        m_outputType[i] = props.getSample(i).getDataType();
        switch (m_outputType[i]) {
        // Only these output types are accepted, and convert handles the same set.
        case UINT8:
        case SINT8:
        case UINT16:
        case SINT16:
        case UINT32:
        case SINT32:
        case FLOAT32:
            break;
        default:
            return Status::korvidUnsupportedDataType;
        }
    }
    return Status::success;
}

BV_STATUS KV3DecoderTool::decodeStripInto(BVISceneBuffer& buf, const BVIScene& strip)
{
    if (m_failure)
        return m_failure;
    if (!m_decoder)
        return Status::korvidBadContext;
    const std::int64_t first = strip.getUpperLeftRow() - m_sceneRow;
    std::int64_t rows = strip.getNumRows();
    // Rows come out in order only.
    if (first < m_nextRow || first > m_sceneRows)
        return Status::korvidBadArgument;
    // A strip may skip ahead but never go back; a strip starting at the scene's end, or running
    // past the rows left, is cut to what remains, and zero rows succeed at once.
    rows = std::min<std::int64_t>(rows, m_sceneRows - first);
    if (rows <= 0)
        return Status::success;
    // The buffer must be as wide as the whole scene, not just the strip, and must hold at least
    // the rows delivered.
    if (buf.getNumCols() < m_sceneCols || buf.getNumRows() < rows)
        return Status::bufferSizeMismatch;
    if (buf.getNumBands() != m_outputPlane.size())
        return Status::bandCountMismatch;

    const auto firstRow = static_cast<std::uint32_t>(first);
    const auto count = static_cast<std::uint32_t>(rows);
    const BV_STATUS st = guardStatus(
        [&] {
            return m_shift > 0 ? deliverRepeated(buf, firstRow, count)
                               : deliverRows(buf, firstRow, count);
        },
        Status::korvidOutOfMemory);
    if (st != Status::success) {
        // releaseRead clears m_failure, so the status is stored after it runs.
        releaseRead();
        m_failure = st;
        return st;
    }
    m_nextRow = firstRow + count;
    return Status::success;
}

BV_STATUS KV3DecoderTool::deliverRows(BVISceneBuffer& buf, std::uint32_t first, std::uint32_t count)
{
    // The decoder only moves forward, so rows between the last strip and this one are decoded and
    // dropped.
    if (first > m_nextRow) {
        DiscardSink discard;
        if (BV_STATUS st = m_decoder->readRows(first - m_nextRow, discard))
            return st;
    }
    StripSink sink(*this, buf, first);
    return m_decoder->readRows(count, sink);
}

BV_STATUS KV3DecoderTool::deliverRepeated(BVISceneBuffer& buf, std::uint32_t first,
                                          std::uint32_t count)
{
    const std::uint32_t width = m_decoder->getRegionWidth();
    // For example, with shift 1 and the scene starting at row 5, regionRow is 2, and scene rows 5,
    // 6, 7, 8 want region rows 0, 1, 1, 2, so row 1 is read once and used twice.
    const std::int64_t regionCol = m_sceneCol >> m_shift;
    const std::int64_t regionRow = m_sceneRow >> m_shift;
    HoldSink hold(m_held);
    for (std::uint32_t r = 0; r < count; ++r) {
        const std::int64_t wanted = ((m_sceneRow + first + r) >> m_shift) - regionRow;
        // Region rows are read one at a time into m_held until the wanted row is held; rows that a
        // skipped strip never used are read and overwritten here.
        while (m_heldRow < wanted) {
            if (BV_STATUS st = m_decoder->readRows(1, hold))
                return st;
            ++m_heldRow;
        }
        for (std::uint16_t i = 0; i < buf.getNumBands(); ++i) {
            const std::int32_t* src = m_held.data() + std::size_t{m_outputPlane[i]} * width;
            for (std::uint32_t c = 0; c < m_sceneCols; ++c)
                m_expanded[c] = src[((m_sceneCol + c) >> m_shift) - regionCol];
            // Buffer row r is the strip's row r.
            void* dst = buf.getSampleAddress(0, r, i);
            if (!dst)
                return Status::bufferSizeMismatch;
            if (BV_STATUS st = convert({m_expanded.data(), m_sceneCols}, i, dst))
                return st;
        }
    }
    return Status::success;
}

BV_STATUS KV3DecoderTool::convert(std::span<const std::int32_t> src, std::uint16_t band,
                                  void* dst) const
{
    const std::int32_t minimum = m_info.dynamicRangeMin;
    const std::int32_t maximum = m_info.dynamicRangeMax;
    // 8-bit and 16-bit outputs use convertRow unscaled, and 32-bit integers use clampWide; floats
    // take the scale and offset of their source band's float range when there is one, and 1 and 0
    // otherwise.
    switch (m_outputType[band]) {
    case UINT8:
    case SINT8:
    case UINT16:
    case SINT16:
        PipelinedWaveletDecoder::convertRow(src, m_outputType[band], minimum, maximum, 1.0f, 0.0f,
                                            dst);
        return Status::success;
    case UINT32:
        clampWide<std::uint32_t>(src, minimum, maximum, dst);
        return Status::success;
    case SINT32:
        clampWide<std::int32_t>(src, minimum, maximum, dst);
        return Status::success;
    case FLOAT32: {
        float scale = 1.0f;
        float offset = 0.0f;
        const std::uint16_t source = m_outputSource[band];
        if (source < m_info.floatRanges.size()) {
            scale = m_info.floatRanges[source].scale;
            offset = m_info.floatRanges[source].offset;
        }
        PipelinedWaveletDecoder::convertRow(src, FLOAT32, minimum, maximum, scale, offset, dst);
        return Status::success;
    }
    default:
        return Status::korvidUnsupportedDataType;
    }
}

BV_STATUS KV3DecoderTool::endDecode()
{
    // Ending a read frees the decoder, the cache and the row buffers but keeps the attached
    // client.
    releaseRead();
    return Status::success;
}

// ------------------------------------------------------------ file variant

KV3FileSimpleDecoderTool::KV3FileSimpleDecoderTool(KV3FileSimpleContainer& container)
    : m_container(container)
{
}

const char* KV3FileSimpleDecoderTool::getSourceName() const
{
    // A name set on the tool wins; otherwise the stream's ID is given.
    if (const char* name = KV3DecoderTool::getSourceName())
        return name;
    return m_container.getStream().getID();
}

BV_STATUS KV3FileSimpleDecoderTool::attach(const KV3FileSimplePlaneSource& source)
{
    std::unique_ptr<KV3FilePlaneStoreClient> client;
    if (BV_STATUS st = source.createClient(client))
        return st;
    return attach(source, std::move(client));
}

BV_STATUS KV3FileSimpleDecoderTool::attach(const KV3FileSimplePlaneSource& source,
                                           std::unique_ptr<KV3FilePlaneStoreClient> client)
{
    KV3ImageProperties properties;
    bool present = false;
    // Stored image properties are passed on only when the container has a record for this image.
    if (BV_STATUS st =
            m_container.getImageProperties(source.getImageInfo().imageId, properties, present))
        return st;
    return KV3DecoderTool::attach(source, std::move(client), present ? &properties : nullptr);
}

template <typename F>
BV_STATUS KV3FileSimpleDecoderTool::withStream(F&& step)
{
    BVIOStreamInf& stream = m_container.getStream();
    if (!stream.isOpen()) {
        // A closed stream is opened for this step, and an error while opening skips the step.
        if (BV_STATUS st = stream.open())
            return st;
    }
    const BV_STATUS st = step();
    // Unless the container keeps it open, the stream is closed after each step, and a failure in
    // the step is returned in place of a failure to close.
    if (!m_container.getKeepOpen()) {
        const BV_STATUS closed = stream.close();
        return st != Status::success ? st : closed;
    }
    return st;
}

BV_STATUS KV3FileSimpleDecoderTool::beginDecode(const BVIPixel& props, const BVIScene& scene)
{
    return withStream([&] { return KV3DecoderTool::beginDecode(props, scene); });
}

BV_STATUS KV3FileSimpleDecoderTool::decodeStripInto(BVISceneBuffer& buf, const BVIScene& strip)
{
    return withStream([&] { return KV3DecoderTool::decodeStripInto(buf, strip); });
}

} // namespace Brevant
