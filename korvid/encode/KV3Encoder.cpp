/*
 * Encodes image stages into a KV3/KV4 container. Each stage is first described into a
 * KV3ImageInfo. It is then read strip by strip, twice for FLOAT32 (once to measure each band's
 * range, once to quantise), and every band row is converted to int32 and pushed into that band's
 * wavelet analyzer. The analyzers' subband rows reach EncodeSession through BandSink. The session
 * gathers them into block rows, applies YIQ when it was chosen, codes them through
 * KV3BlockEncodeQueue and spools the planes. Only after the whole image has been read are its
 * header, properties, metadata and spooled planeset written. encodeAll describes every image
 * before writing anything, and encodeImagesFile deletes the output on failure.
 */
#include "korvid/encode/KV3Encoder.h"

#include "core/Delegates.h"
#include "core/GeoCoord.h"
#include "core/ImageStage.h"
#include "core/Pixel.h"
#include "core/SceneBuffer.h"
#include "base/StatusCodes.h"
#include "base/UtilException.h"
#include "io/FileStream.h"
#include "korvid/encode/KV3BlockEncodeQueue.h"
#include "korvid/encode/KV3EncoderSpool.h"
#include "korvid/container/KV3ImageProperties.h"
#include "korvid/container/KV3MetadataBlockWriter.h"
#include "korvid/wavelet/KV3WaveletForward.h"
#include "korvid/container/KV3Writer.h"
#include "korvid/coding/KV3YIQTransform.h"
#include "metadata/MetadataDatabase.h"
#include "core/StandardMetadata.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <vector>

namespace Brevant {

namespace {

// This cap applies both to the levels defaultLevels picks and to the levels a caller asks for.
constexpr unsigned kMaxLevels = 62;

// Only these colour spaces let describe choose YIQ; codeBlockRow then transforms bands 0, 1 and 2
// in place.
bool isRGBOrder(BVIColorSpace colorSpace)
{
    switch (colorSpace) {
    case RGB:
    case RGBA:
    case RGBK:
    case RGBKA:
    case RGBA_PM:
    case RGBKA_PM:
        return true;
    default:
        return false;
    }
}

// Any other common data type makes describe return Status::unsupportedDataType.
bool isSupportedType(BVIDataType type)
{
    return type == UINT8 || type == SINT8 || type == UINT16 || type == SINT16 || type == FLOAT32;
}

// Per-band quantisation of FLOAT32 samples.
struct FloatBand {
    // offset is the band's lowest finite value and maximum its highest; scale is the value step
    // that one coefficient unit stands for.
    float offset = 0.0f;
    float scale = 1.0f;
    float maximum = 0.0f;
};

// Reads the whole image strip by strip, handing each strip to `onStrip`.
template <typename OnStrip>
BV_STATUS readStage(BVIImageStage& stage, const BVIPixel& layout, BVIProgressDelegate* progress,
                    float progressFrom, float progressSpan, OnStrip&& onStrip)
{
    const std::uint32_t width = stage.getWidth();
    const std::uint32_t height = stage.getHeight();
    // The strip height is held at 1 or more so that the loop below advances even when the stage
    // reports 0.
    const std::uint32_t stripHeight = std::max<std::uint32_t>(1, stage.getStripHeight());
    std::unique_ptr<BVISceneBuffer> strip;
    // One buffer of min(stripHeight, height) rows is made and each strip reads into a window of
    // it. For example, height 100 with strip height 16 reads at rows 0, 16, …, 96, and the last
    // strip has 4 rows.
    if (BV_STATUS st = BVISceneBuffer::create(layout, width, std::min(stripHeight, height), strip))
        return st;
    const BVIScene scene(0, 0, width, height, 1.0);
    if (BV_STATUS st = stage.beginRead(layout, scene))
        return st;
    BV_STATUS failure = Status::success;
    for (std::uint32_t top = 0; top < height && failure == Status::success; top += stripHeight) {
        const std::uint32_t rows = std::min(stripHeight, height - top);
        const BVIScene stripScene(0, top, width, rows, 1.0);
        BVISceneBuffer window(*strip, 0, 0, width, rows);
        failure = stage.readStripInto(window, stripScene);
        if (failure == Status::success)
            failure = onStrip(window, top, rows);
        // Progress maps rows done onto [progressFrom, progressFrom + progressSpan]; a non-success
        // status from setProgress ends the read like any other failure.
        if (failure == Status::success && progress)
            failure = progress->setProgress(progressFrom + progressSpan * static_cast<float>(top + rows) /
                                                               static_cast<float>(height));
    }
    // endRead runs even after a failure, but the first failure wins over endRead's status.
    const BV_STATUS endStatus = stage.endRead();
    return failure != Status::success ? failure : endStatus;
}

class EncodeSession;

// Forwards the subband rows of one band's analyzer to the session, adding that band's index.
class BandSink final : public KV3SubbandRowSink {
public:
    BandSink(EncodeSession& session, std::uint16_t band) : m_session(session), m_band(band) {}
    BV_STATUS putSubbandRow(std::uint32_t subband, std::uint32_t row,
                            std::span<const std::int32_t> values) override;

private:
    EncodeSession& m_session;
    std::uint16_t m_band;
};

// Gathers subband rows into block rows and codes each block row once every
// band has delivered it.
class EncodeSession {
public:
    // The session keeps info and options by reference, so both must outlive it.
    EncodeSession(const KV3ImageInfo& info, const KV3EncoderOptions& options, bool yiq)
        : m_info(info), m_options(options), m_yiq(yiq), m_queue(options.threads)
    {
        m_settings.lossless = options.lossless;
        m_settings.planesBelowTop = options.planes;
        m_settings.rawPlanes = options.rawPlanes;
    }

    // Must run before pushRow. It prepares the spool, checks that the info's subband table agrees
    // with the wavelet's own sizes so that rows will match, and makes one sink and one analyzer
    // per band.
    BV_STATUS start(const std::string& spoolDirectory)
    {
        if (BV_STATUS st = m_spool.initialize(m_info, m_options.layoutVersion, m_options.layoutKind, spoolDirectory))
            return st;
        const std::vector<KV3SubbandSize> sizes =
            kv3WaveletSubbandSizes(m_info.width, m_info.height, m_info.numLevels);
        if (sizes.size() != m_info.subbands.size())
            return Status::korvidBadArgument;
        m_states.resize(sizes.size());
        for (std::size_t s = 0; s < sizes.size(); ++s) {
            const KV3SubbandInfo& sb = m_info.subbands[s];
            if (sizes[s].width != sb.width || sizes[s].height != sb.height)
                return Status::korvidBadArgument;
            m_states[s].bands.resize(m_info.numBands);
        }
        m_sinks.reserve(m_info.numBands);
        m_analyzers.resize(m_info.numBands);
        for (std::uint16_t b = 0; b < m_info.numBands; ++b) {
            m_sinks.push_back(std::make_unique<BandSink>(*this, b));
            if (BV_STATUS st = KV3WaveletAnalyzer::create(m_info.width, m_info.height, m_info.numLevels,
                                                          *m_sinks.back(), m_analyzers[b]))
                return st;
        }
        return Status::success;
    }

    // band is not range-checked here; callers pass b < numBands.
    BV_STATUS pushRow(std::uint16_t band, std::span<const std::int32_t> row)
    {
        return m_analyzers[band]->pushRow(row);
    }

    // Flushing the analyzers may deliver the last subband rows. Afterwards each band queue of
    // every non-empty subband must have coded all its block rows and hold nothing.
    BV_STATUS finish()
    {
        for (auto& analyzer : m_analyzers)
            if (BV_STATUS st = analyzer->finish())
                return st;
        // Every block row of every subband must have been coded.
        for (std::size_t s = 0; s < m_states.size(); ++s) {
            const KV3SubbandInfo& sb = m_info.subbands[s];
            for (const BandQueue& q : m_states[s].bands)
                if (sb.width != 0 && (q.firstBlockRow != sb.blockRows || !q.rows.empty()))
                    return Status::korvidBadArgument;
        }
        m_analyzers.clear();
        return Status::success;
    }

    // For each subband and band, rows must arrive in order (row equals the count received so far),
    // stay below the height and have exactly the subband's width. Subbands of zero width are
    // accepted and ignored.
    BV_STATUS accept(std::uint16_t band, std::uint32_t subband, std::uint32_t row,
                     std::span<const std::int32_t> values)
    {
        if (subband >= m_states.size() || band >= m_info.numBands)
            return Status::korvidBadArgument;
        const KV3SubbandInfo& sb = m_info.subbands[subband];
        if (sb.width == 0)
            return Status::success;
        BandQueue& q = m_states[subband].bands[band];
        const std::uint32_t blockSize = m_info.blockSize;
        if (row != q.received || row >= sb.height || values.size() != sb.width)
            return Status::korvidBadArgument;
        // This selects the queued block row this row belongs to. With blockSize 64 and
        // firstBlockRow 2, row 150 goes to index 0 and row 200 to index 1. Buffers are zero-filled
        // for a whole block, but only the rows actually present are coded.
        const std::uint32_t index = row / blockSize - q.firstBlockRow;
        try {
            while (q.rows.size() <= index)
                q.rows.emplace_back(std::size_t{blockSize} * sb.width, 0);
        } catch (const std::bad_alloc&) {
            return Status::korvidOutOfMemory;
        }
        std::copy(values.begin(), values.end(),
                  q.rows[index].begin() + static_cast<std::ptrdiff_t>(std::size_t{row % blockSize} * sb.width));
        ++q.received;
        // Every accepted row may complete one or more block rows, which are coded at once.
        return codeCompleteRows(subband);
    }

    KV3EncoderSpool& getSpool() { return m_spool; }

private:
    // `rows` holds buffered block rows, with the front one being block row firstBlockRow;
    // `received` counts the subband rows taken so far.
    struct BandQueue {
        std::deque<std::vector<std::int32_t>> rows;
        std::uint32_t firstBlockRow = 0;
        std::uint32_t received = 0;
    };
    struct SubbandState {
        std::vector<BandQueue> bands;
    };

    // Codes front block rows while every band has received all their rows. All band queues pop
    // together, so band 0's firstBlockRow stands for all of them. The row count is clipped to the
    // subband height: with height 100 and blockSize 64, block row 1 ends at 100 and has 36 rows.
    BV_STATUS codeCompleteRows(std::uint32_t subband)
    {
        SubbandState& state = m_states[subband];
        const KV3SubbandInfo& sb = m_info.subbands[subband];
        const std::uint32_t blockSize = m_info.blockSize;
        for (;;) {
            const std::uint32_t blockRow = state.bands[0].firstBlockRow;
            if (blockRow >= sb.blockRows)
                return Status::success;
            const std::uint32_t end = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(std::uint64_t{blockRow + 1} * blockSize, sb.height));
            for (const BandQueue& q : state.bands)
                if (q.received < end || q.rows.empty())
                    return Status::success;
            if (BV_STATUS st = codeBlockRow(subband, blockRow, end - blockRow * blockSize))
                return st;
            for (BandQueue& q : state.bands) {
                q.rows.pop_front();
                ++q.firstBlockRow;
            }
        }
    }

    BV_STATUS codeBlockRow(std::uint32_t subband, std::uint32_t blockRow, std::uint32_t rows)
    {
        SubbandState& state = m_states[subband];
        const KV3SubbandInfo& sb = m_info.subbands[subband];
        const std::size_t count = std::size_t{rows} * sb.width;
        // YIQ overwrites the first three bands' buffered coefficients in place before coding, so
        // what is stored is the transformed data.
        if (m_yiq && m_info.numBands >= 3) {
            const std::array<std::int32_t*, 3> bands = {state.bands[0].rows.front().data(),
                                                        state.bands[1].rows.front().data(),
                                                        state.bands[2].rows.front().data()};
            KV3ColorTransformSupport::RGB2YIQ().apply(bands, sb.width, 0, sb.width, rows);
        }
        std::vector<std::span<const std::int32_t>> spans;
        try {
            spans.reserve(state.bands.size());
            for (const BandQueue& q : state.bands)
                spans.emplace_back(q.rows.front().data(), count);
        } catch (const std::bad_alloc&) {
            return Status::korvidOutOfMemory;
        }
        KV3BlockRowInput input;
        input.subband = static_cast<std::uint8_t>(subband);
        input.width = sb.width;
        input.rows = rows;
        input.blockSize = m_info.blockSize;
        input.bands = spans;
        // encodeRow resizes m_blocks to the block column count and fills one entry per column.
        if (BV_STATUS st = m_queue.encodeRow(input, m_settings, m_blocks))
            return st;
        for (std::uint32_t c = 0; c < m_blocks.size(); ++c) {
            // Blocks are numbered row-major across the subband.
            const std::uint32_t block = blockRow * sb.blockColumns + c;
            // The planes come band by band.
            const std::span<const KV3EncodedPlane> planes = m_blocks[c];
            std::size_t first = 0;
            // encodeRowBlock emits planes in increasing band order, so each band's run is
            // contiguous. A band with no planes in this block is still put, as an empty span.
            for (std::uint16_t band = 0; band < m_info.numBands; ++band) {
                std::size_t end = first;
                while (end < planes.size() && planes[end].band == band)
                    ++end;
                if (BV_STATUS st = m_spool.put(static_cast<std::uint8_t>(subband), block, band,
                                               planes.subspan(first, end - first)))
                    return st;
                first = end;
            }
            // Planes left over here mean their band indices were not in order below numBands.
            if (first != planes.size())
                return Status::korvidBadArgument;
            m_blocks[c].clear();
        }
        return Status::success;
    }

    const KV3ImageInfo& m_info;
    const KV3EncoderOptions& m_options;
    bool m_yiq;
    KV3BlockRowSettings m_settings;
    KV3BlockEncodeQueue m_queue;
    KV3EncoderSpool m_spool;
    std::vector<SubbandState> m_states;
    std::vector<std::unique_ptr<BandSink>> m_sinks;
    std::vector<std::unique_ptr<KV3WaveletAnalyzer>> m_analyzers;
    std::vector<std::vector<KV3EncodedPlane>> m_blocks;
};

BV_STATUS BandSink::putSubbandRow(std::uint32_t subband, std::uint32_t row, std::span<const std::int32_t> values)
{
    return m_session.accept(m_band, subband, row, values);
}

// A pixel as the properties record stores it; nothing for types it cannot hold.
std::optional<KV3PixelRecord> toPixelRecord(const BVIPixel* pixel)
{
    if (!pixel || pixel->getNumSamples() == 0)
        return std::nullopt;
    KV3PixelRecord record;
    switch (pixel->getSample(0).getDataType()) {
    case UINT8: record.sampleType = KV3PixelRecord::kUInt8; break;
    case SINT8: record.sampleType = KV3PixelRecord::kSInt8; break;
    case UINT16: record.sampleType = KV3PixelRecord::kUInt16; break;
    case SINT16: record.sampleType = KV3PixelRecord::kSInt16; break;
    default: return std::nullopt;
    }
    for (std::uint16_t i = 0; i < pixel->getNumSamples(); ++i) {
        if (pixel->getSample(i).getDataType() != pixel->getSample(0).getDataType())
            return std::nullopt;
        record.values.push_back(static_cast<std::int32_t>(pixel->getSample(i).getValueAsDouble()));
    }
    return record;
}

KV3ImageProperties makeProperties(const BVIImageStage& stage)
{
    KV3ImageProperties props;
    // The transform is stored only for explicit georeferencing, in the order ULX, ULY, XRot, YRot,
    // XRes, YRes.
    if (!stage.isGeoCoordImplicit()) {
        const BVIGeoCoord& geo = stage.getGeoCoord();
        props.geoTransform = std::array<double, 6>{geo.getULX(), geo.getULY(), geo.getXRot(),
                                                   geo.getYRot(), geo.getXRes(), geo.getYRes()};
    }
    props.noData = toPixelRecord(stage.getNoDataPixel());
    props.background = toPixelRecord(stage.getBackgroundPixel());
    return props;
}

// The properties record holds only the geo transform: the coordinate system
// travels as the standard WKT record of the image's metadata.
BV_STATUS writeMetadataBlock(const BVIImageStage& stage, std::vector<std::uint8_t>& block)
{
    const BVIGeoCoord& geo = stage.getGeoCoord();
    if (stage.isGeoCoordImplicit() || !geo.hasWKT())
        return writeClassicalMetadataBlock(stage.getMetadata(), block);
    // The WKT record is written into a metadata database built from the stage's metadata, and the
    // block is then written from that database.
    return guardStatus([&]() -> BV_STATUS {
        BVIMetadataDatabase md(stage.getMetadata());
        if (BV_STATUS st = BVIStandardMetadata(&md).writeAsciiScalar(StandardTag::wkt, geo.getWKT()))
            return st;
        return writeClassicalMetadataBlock(md, block);
    });
}

// Converts one row of one band to coefficients.
void convertRow(const BVISceneBuffer& buffer, std::uint32_t row, std::uint16_t band, BVIDataType type,
                const FloatBand* quant, std::vector<std::int32_t>& out, std::int64_t& low, std::int64_t& high)
{
    const std::uint32_t width = static_cast<std::uint32_t>(out.size());
    const void* address = buffer.getSampleAddress(0, row, band);
    switch (type) {
    case UINT8: {
        const auto* p = static_cast<const std::uint8_t*>(address);
        for (std::uint32_t x = 0; x < width; ++x)
            out[x] = p[x];
        break;
    }
    case SINT8: {
        const auto* p = static_cast<const std::int8_t*>(address);
        for (std::uint32_t x = 0; x < width; ++x)
            out[x] = p[x];
        break;
    }
    case UINT16:
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint16_t v;
            std::memcpy(&v, static_cast<const std::uint8_t*>(address) + 2 * x, 2);
            out[x] = v;
        }
        break;
    case SINT16:
        for (std::uint32_t x = 0; x < width; ++x) {
            std::int16_t v;
            std::memcpy(&v, static_cast<const std::uint8_t*>(address) + 2 * x, 2);
            out[x] = v;
        }
        break;
    case FLOAT32:
        for (std::uint32_t x = 0; x < width; ++x) {
            float v;
            std::memcpy(&v, static_cast<const std::uint8_t*>(address) + 4 * x, 4);
            double q = std::isnan(v) ? 0.0 : (double{v} - quant->offset) / quant->scale;
            q = std::clamp(q, 0.0, double{KV3Encoder::kFloatSteps});
            out[x] = static_cast<std::int32_t>(std::llround(q));
        }
        return;
    default:
        return;
    }
    for (std::uint32_t x = 0; x < width; ++x) {
        low = std::min<std::int64_t>(low, out[x]);
        high = std::max<std::int64_t>(high, out[x]);
    }
}

// Smallest and largest finite value of every FLOAT32 band.
BV_STATUS measureFloatBands(BVIImageStage& stage, const BVIPixel& layout, BVIProgressDelegate* progress,
                            float progressFrom, float progressSpan, std::vector<FloatBand>& bands)
{
    const std::uint16_t count = layout.getNumSamples();
    std::vector<double> low(count, std::numeric_limits<double>::infinity());
    std::vector<double> high(count, -std::numeric_limits<double>::infinity());
    const std::uint32_t width = stage.getWidth();
    BV_STATUS st = readStage(stage, layout, progress, progressFrom, progressSpan,
                             [&](const BVISceneBuffer& buffer, std::uint32_t, std::uint32_t rows) {
                                 for (std::uint16_t b = 0; b < count; ++b)
                                     for (std::uint32_t y = 0; y < rows; ++y) {
                                         const auto* p = static_cast<const std::uint8_t*>(
                                             buffer.getSampleAddress(0, y, b));
                                         for (std::uint32_t x = 0; x < width; ++x) {
                                             float v;
                                             std::memcpy(&v, p + 4 * x, 4);
                                             if (std::isfinite(v)) {
                                                 low[b] = std::min(low[b], double{v});
                                                 high[b] = std::max(high[b], double{v});
                                             }
                                         }
                                     }
                                 return Status::success;
                             });
    if (st != Status::success)
        return st;
    bands.assign(count, FloatBand{});
    for (std::uint16_t b = 0; b < count; ++b) {
        // A band with no finite value gets the range 0..0.
        if (!(low[b] <= high[b]))
            low[b] = high[b] = 0.0;
        bands[b].offset = static_cast<float>(low[b]);
        bands[b].maximum = static_cast<float>(high[b]);
        // The scale spreads the range over kFloatSteps. A constant band gives 0 and falls back to
        // 1, so the quantising division stays defined.
        const auto scale = static_cast<float>((high[b] - double{bands[b].offset}) / KV3Encoder::kFloatSteps);
        bands[b].scale = scale > 0.0f && std::isfinite(scale) ? scale : 1.0f;
    }
    return Status::success;
}

// Codes one image and writes its packets: header, properties, metadata and
// the planeset.
BV_STATUS encodeImage(BVIImageStage& stage, std::int32_t imageId, const KV3EncoderOptions& options,
                      float progressFrom, float progressSpan, const std::string& spoolDirectory,
                      KV3ContainerWriter& writer)
{
    KV3ImageInfo info;
    if (BV_STATUS st = KV3Encoder::describe(stage, options, info))
        return st;
    info.imageId = imageId;
    const BVIPixel layout = stage.getPixelProps();
    const BVIDataType type = layout.getCommonDataType();
    const std::uint16_t bands = info.numBands;

    std::vector<FloatBand> quant;
    float from = progressFrom;
    float span = progressSpan;
    // FLOAT32 splits the image's progress share in half. With from 0.5 and span 0.5, measuring
    // covers 0.5–0.75 and coding covers 0.75–1.0.
    if (type == FLOAT32) {
        span = progressSpan / 2;
        if (BV_STATUS st = measureFloatBands(stage, layout, options.progress, from, span, quant))
            return st;
        from += span;
        for (std::uint16_t b = 0; b < bands; ++b)
            info.floatRanges[b] = KV3BandFloatRange{quant[b].offset, quant[b].maximum, 0.0f, quant[b].scale};
    }

    // YIQ is applied only when describe chose its transform code.
    EncodeSession session(info, options, isKV3YIQTransform(info.colorTransformCode));
    if (BV_STATUS st = session.start(spoolDirectory))
        return st;
    std::int64_t low = std::numeric_limits<std::int64_t>::max();
    std::int64_t high = std::numeric_limits<std::int64_t>::min();
    std::vector<std::int32_t> row(info.width);
    // For each image row the bands are pushed in turn, so every analyzer sees its rows in image
    // order.
    BV_STATUS st = readStage(stage, layout, options.progress, from, span,
                             [&](const BVISceneBuffer& buffer, std::uint32_t, std::uint32_t rows) {
                                 for (std::uint32_t y = 0; y < rows; ++y)
                                     for (std::uint16_t b = 0; b < bands; ++b) {
                                         convertRow(buffer, y, b, type, quant.empty() ? nullptr : &quant[b],
                                                    row, low, high);
                                         if (BV_STATUS rowStatus = session.pushRow(b, row))
                                             return rowStatus;
                                     }
                                 return Status::success;
                             });
    if (st != Status::success)
        return st;
    if (BV_STATUS finishStatus = session.finish())
        return finishStatus;
    // For example, a SINT16 stage that declares 0..1000 but holds −5 and 1200 gets a header range
    // of −5..1200.
    if (type != FLOAT32 && low <= high) {
        // Decoders clamp to the header's range: it must hold every value.
        info.dynamicRangeMin = static_cast<std::int32_t>(std::min<std::int64_t>(info.dynamicRangeMin, low));
        info.dynamicRangeMax = static_cast<std::int32_t>(std::max<std::int64_t>(info.dynamicRangeMax, high));
    }

    // The metadata is built before any packet of this image is written, so a failure here writes
    // none of them.
    std::vector<std::uint8_t> metadata;
    if (BV_STATUS metaStatus = writeMetadataBlock(stage, metadata))
        return metaStatus;
    // Packets go in the order header, properties, metadata, then the spooled planeset; the first
    // failing write is returned.
    if ((st = writer.writeHeaderPacket(info)) || (st = writer.writeImageProperties(imageId, makeProperties(stage))) ||
        (st = writer.writeClassicalMetadata(imageId, metadata)))
        return st;
    return session.getSpool().writePlaneset(imageId, writer);
}

// Every image, then the overview, into one container. Nothing is written
// when an image cannot be encoded with these options. The entry guard of
// every encode: running out of memory anywhere below is
// Status::korvidOutOfMemory.
BV_STATUS encodeAll(std::span<BVIImageStage* const> images, BVIImageStage* overview, BVIOStreamInf& stream,
                    const KV3EncoderOptions& options, const std::string& spoolDirectory)
{
    return guardStatus([&]() -> BV_STATUS {
        // Image ids are int32, so the count of images must stay below INT32_MAX.
        if (images.empty() || images.size() >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
            return Status::korvidBadArgument;
        std::vector<BVIImageStage*> all(images.begin(), images.end());
        if (overview)
            all.push_back(overview);
        // Every stage is described before the signature is written, so an image that cannot be
        // encoded stops the encode with nothing written.
        for (BVIImageStage* stage : all) {
            if (!stage)
                return Status::korvidBadArgument;
            KV3ImageInfo info;
            if (BV_STATUS st = KV3Encoder::describe(*stage, options, info))
                return st;
        }
        KV3ContainerWriter writer(stream);
        if (BV_STATUS st = writer.writeSignature(options.generation))
            return st;
        // The contents packet is written only when there is an overview; it carries the count of
        // ordinary images, and the overview takes the last id.
        if (overview)
            if (BV_STATUS st = writer.writeContentsPacket(static_cast<std::uint32_t>(images.size())))
                return st;
        // Each image gets an equal share of progress: with 3 images, image 1 runs from 1/3 to 2/3.
        const auto count = static_cast<float>(all.size());
        for (std::size_t i = 0; i < all.size(); ++i)
            if (BV_STATUS st = encodeImage(*all[i], static_cast<std::int32_t>(i), options,
                                           static_cast<float>(i) / count, 1.0f / count, spoolDirectory, writer))
                return st;
        return Status::success;
    }, Status::korvidOutOfMemory);
}

} // namespace

// Picks the fewest levels at which the larger side at that level is no more than kCoarsestSize, up
// to kMaxLevels.
unsigned KV3Encoder::defaultLevels(std::uint32_t width, std::uint32_t height)
{
    unsigned levels = 0;
    while (levels < kMaxLevels &&
           std::max(kv3WaveletLevelSize(width, levels), kv3WaveletLevelSize(height, levels)) >
               KV3EncoderOptions::kCoarsestSize)
        ++levels;
    return levels;
}

// Validates the stage and options and fills `info` without reading any pixels; `info` is left
// untouched unless every step succeeds.
BV_STATUS KV3Encoder::describe(const BVIImageStage& stage, const KV3EncoderOptions& options, KV3ImageInfo& info)
{
    const BVIPixel& layout = stage.getPixelProps();
    const std::uint16_t bands = layout.getNumSamples();
    if (bands == 0)
        return Status::unsupportedBandCount;
    const BVIDataType type = layout.getCommonDataType();
    if (!isSupportedType(type))
        return Status::unsupportedDataType;
    if (stage.getWidth() == 0 || stage.getHeight() == 0 || options.blockSize == 0 ||
        (options.layoutVersion != KV3EncoderOptions::kPipelined &&
         options.layoutVersion != KV3EncoderOptions::kSubbandMajor) ||
        (options.layoutKind != KV3EncoderOptions::kInterleaved &&
         options.layoutKind != KV3EncoderOptions::kDataFirst) ||
        (options.generation != KorvidGeneration::KV3 && options.generation != KorvidGeneration::KV4) ||
        options.levels > static_cast<int>(kMaxLevels))
        return Status::korvidBadArgument;

    KV3ImageInfo out;
    out.imageId = 0;
    out.width = stage.getWidth();
    out.height = stage.getHeight();
    // A negative level count asks for defaultLevels.
    out.numLevels = static_cast<std::uint8_t>(options.levels < 0 ? defaultLevels(out.width, out.height)
                                                                 : static_cast<unsigned>(options.levels));
    out.blockSize = options.blockSize;
    out.numBands = bands;
    out.precision = 32;
    out.dataTypeCode = getKV3DataTypeCode(type);
    std::uint8_t color = getKV3ColorCode(layout.getColorSpace());
    // A colour space without a code becomes grayscale for one band and multispectral otherwise.
    if (color == 0)
        color = bands == 1 ? getKV3ColorCode(GRAYSCALE) : getKV3ColorCode(MULTISPECTRAL);
    out.colorCode = color;
    // YIQ is chosen only when requested, with at least 3 bands, a UINT8 or UINT16 type and an
    // RGB-order colour space.
    const bool yiq = options.colorTransform && bands >= 3 && (type == UINT8 || type == UINT16) &&
                     isRGBOrder(layout.getColorSpace());
    out.colorTransformCode = yiq ? kYIQCode : kNoTransformCode;
    // The window's last column and row are inclusive, so it covers the whole image.
    out.windowX1 = static_cast<std::int32_t>(out.width - 1);
    out.windowY1 = static_cast<std::int32_t>(out.height - 1);
    // FLOAT32 coefficients span 0..kFloatSteps after quantising; encodeImage fills in the per-band
    // floatRanges.
    if (type == FLOAT32) {
        out.floatRanges.assign(bands, KV3BandFloatRange{});
        out.dynamicRangeMin = 0;
        out.dynamicRangeMax = static_cast<std::int32_t>(kFloatSteps);
    } else {
        double low = std::numeric_limits<double>::infinity();
        double high = -std::numeric_limits<double>::infinity();
        // The range is the union over the bands that both the minimum and the maximum pixel cover.
        for (std::uint16_t b = 0; b < bands && b < stage.getMinDynamicRange().getNumSamples() &&
                                  b < stage.getMaxDynamicRange().getNumSamples();
             ++b) {
            low = std::min(low, stage.getMinDynamicRange().getSample(b).getValueAsDouble());
            high = std::max(high, stage.getMaxDynamicRange().getSample(b).getValueAsDouble());
        }
        // Held within the data type; the encode widens it to the values met.
        BVISample typeMin(0, BVI_COLOR_NONE, type), typeMax(0, BVI_COLOR_NONE, type);
        typeMin.setToMinimum();
        typeMax.setToMaximum();
        // When no band gave a range, the whole range of the data type is used.
        if (!(low <= high)) {
            low = typeMin.getValueAsDouble();
            high = typeMax.getValueAsDouble();
        }
        // For example, UINT8 declared as −10..300 is stored as 0..255.
        out.dynamicRangeMin = static_cast<std::int32_t>(std::clamp(low, typeMin.getValueAsDouble(), typeMax.getValueAsDouble()));
        out.dynamicRangeMax = static_cast<std::int32_t>(std::clamp(high, typeMin.getValueAsDouble(), typeMax.getValueAsDouble()));
    }
    // computeSubbandTable fills the subband layout that EncodeSession::start later checks against
    // the wavelet's sizes.
    if (BV_STATUS st = computeSubbandTable(out))
        return st;
    info = std::move(out);
    return Status::success;
}

BV_STATUS KV3Encoder::encode(BVIImageStage& stage, BVIOStreamInf& stream, const KV3EncoderOptions& options)
{
    BVIImageStage* const one[] = {&stage};
    // No spool directory is passed when writing to a caller's stream.
    return encodeAll(one, nullptr, stream, options, {});
}

BV_STATUS KV3Encoder::encodeImages(std::span<BVIImageStage* const> images, BVIImageStage* overview,
                                   BVIOStreamInf& stream, const KV3EncoderOptions& options)
{
    return encodeAll(images, overview, stream, options, {});
}

BV_STATUS KV3Encoder::encodeFile(BVIImageStage& stage, const std::string& path, const KV3EncoderOptions& options)
{
    BVIImageStage* const one[] = {&stage};
    return encodeImagesFile(one, nullptr, path, options);
}

BV_STATUS KV3Encoder::encodeImagesFile(std::span<BVIImageStage* const> images, BVIImageStage* overview,
                                       const std::string& path, const KV3EncoderOptions& options)
{
    BVIOFileStream stream;
    // The stream is opened for writing with "wb".
    BV_STATUS st = stream.initialize(path.c_str(), "wb");
    if (st == Status::success)
        st = stream.open();
    if (st != Status::success)
        return st;
    // The coded data waits next to the output, where there is room for it.
    std::string spoolDirectory;
    try {
        const std::filesystem::path parent = std::filesystem::path(path).parent_path();
        // A path with no directory part spools into ".".
        spoolDirectory = parent.empty() ? "." : parent.string();
    } catch (const std::bad_alloc&) {
        st = Status::korvidOutOfMemory;
    }
    if (st == Status::success)
        st = encodeAll(images, overview, stream, options, spoolDirectory);
    // The stream is always closed; its status counts only when everything before it succeeded.
    const BV_STATUS closeStatus = stream.close();
    if (st == Status::success)
        st = closeStatus;
    // The output file is deleted on any failure, close failures included.
    if (st != Status::success)
        std::remove(path.c_str());
    return st;
}

} // namespace Brevant
