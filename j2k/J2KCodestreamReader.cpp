/*
 * Reads one codestream of a JPEG 2000 file as a geo image reader. `initialize` builds a
 * J2KCodestreamDecoder over the stage manager's byte range for the codestream and checks that all
 * components agree. It then turns the component map, palette, channel definitions and colour spec
 * into channels and a pixel layout, and sets dimensions, the magnification range and
 * georeferencing. A read runs `beginDecode`, then any number of `decodeStripInto` calls, then
 * `endDecode`; `m_read` carries the level, region and current band between them. Bands come from
 * `ensureBand`, which passes the whole region as the decoder's `coming` area so one codec can
 * serve every band.
 */
#include "j2k/J2KCodestreamReader.h"

#include "base/StatusCodes.h"
#include "base/UtilException.h"
#include "core/Pixel.h"
#include "core/SceneBuffer.h"
#include "metadata/MetadataDatabase.h"
#include "j2k/J2KStageManager.h"
#include "j2k/J2KStatus.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Brevant {

namespace {

// Upper bound on the wavelet levels `initialize` offers as magnification steps, whatever the main
// header reports.
constexpr std::uint32_t kMaxLevels = 32;

// Enumerated colour spaces.
constexpr std::uint32_t kCsCMYK = 12;
constexpr std::uint32_t kCsCMY = 11;
constexpr std::uint32_t kCsSRGB = 16;
constexpr std::uint32_t kCsGrey = 17;
constexpr std::uint32_t kCsESRGB = 20;
constexpr std::uint32_t kCsROMM = 21;

// Maps a magnification to a count of discarded levels by rounding -log2. For example, 0.25 gives 2
// and 0.3 gives round(1.74) = 2. Magnifications of 1 or more give 0, and the result is capped at
// 63.
std::uint32_t levelOf(double mag)
{
    const double r = std::round(-std::log2(mag));
    return r <= 0.0 ? 0u : static_cast<std::uint32_t>(std::min(r, 63.0));
}

// Colours a colr box names; 0 when it does not say.
std::uint16_t colourCount(const JP2ColourSpec& colour)
{
    // For method 1 (enumerated), grey gives 1, CMYK gives 4, and every other enumeration, unknown
    // ones included, gives 3. Any other method takes the ICC channel count.
    if (colour.method == 1) {
        switch (colour.enumerated) {
        case kCsGrey: return 1;
        case kCsCMYK: return 4;
        default: return 3;
        }
    }
    return colour.iccChannels;
}

// A colour model is chosen only when `n` equals the number of colours that model has. Any mismatch
// or unknown enumeration falls back to MULTISPECTRAL, and ICC profiles map only 3→RGB and
// 1→GRAYSCALE.
BVIColorSpace mapColourSpace(const JP2ColourSpec& colour, std::uint32_t n)
{
    if (colour.method == 1) {
        switch (colour.enumerated) {
        case kCsCMY: return n == 3 ? CMY : MULTISPECTRAL;
        case kCsCMYK: return n == 4 ? CMYK : MULTISPECTRAL;
        case kCsSRGB:
        case kCsESRGB:
        case kCsROMM: return n == 3 ? RGB : MULTISPECTRAL;
        case kCsGrey: return n == 1 ? GRAYSCALE : MULTISPECTRAL;
        default: return MULTISPECTRAL;
        }
    }
    if (colour.method == 2 && colour.iccChannels == 3 && n == 3)
        return RGB;
    if (colour.method == 2 && colour.iccChannels == 1 && n == 1)
        return GRAYSCALE;
    return MULTISPECTRAL;
}

// Looks each value up in the palette column when one is given, then clamps it to T's range. The
// palette index is clamped to [0, numEntries-1]. For example, with T = uint8_t, 300 is written as
// 255 and -4 as 0.
template <typename T>
void writeRow(T* dst, const std::int32_t* src, std::uint32_t count, const JP2Palette* palette,
              std::int32_t column)
{
    constexpr std::int64_t lo = std::numeric_limits<T>::min();
    constexpr std::int64_t hi = std::numeric_limits<T>::max();
    for (std::uint32_t c = 0; c < count; ++c) {
        std::int64_t v = src[c];
        if (palette) {
            const std::int64_t entry = std::clamp<std::int64_t>(v, 0, palette->numEntries - 1);
            v = palette->values[static_cast<std::size_t>(entry) * palette->numColumns +
                                static_cast<std::size_t>(column)];
        }
        dst[c] = static_cast<T>(std::clamp(v, lo, hi));
    }
}

} // namespace

J2KCodestreamReader::J2KCodestreamReader() : BVIGeoImageReader(true) {}

J2KCodestreamReader::~J2KCodestreamReader() = default;

BV_STATUS J2KCodestreamReader::getInternalErrorStatus() const { return J2KStatus::internalError; }

const char* J2KCodestreamReader::getSourceName() const
{
    return m_manager ? m_manager->getFileSpec().c_str() : nullptr;
}

BV_STATUS J2KCodestreamReader::initialize(J2KStageManager& manager, std::uint32_t index,
                                          bool persistent, float bitRateLimit)
{
    if (BV_STATUS st = BVIGeoImageReader::initialize(manager.usesWorldFile()))
        return st;
    manager.retain();
    m_manager.reset(&manager);
    const JP2FileStructure& structure = manager.getStructure();
    // Checked after `m_manager` is set, so `getSourceName` still names the file when the index is
    // out of range.
    if (index >= structure.codestreams.size())
        return J2KStatus::invalidCodestream;
    m_index = index;
    m_persistent = persistent;

    return guardStatus(
        [&]() -> BV_STATUS {
            const JP2CodestreamRange& range = structure.codestreams[index];
            m_decoder = std::make_unique<J2KCodestreamDecoder>(manager.getFileSpec(), range);
            if (BV_STATUS st = m_decoder->readInfo(m_info))
                return st;
            // Components are addressed by 16-bit indices in decode requests and channels, so more
            // than 65535 cannot be served.
            if (m_info.components.size() > 65535)
                return J2KStatus::unsupportedColorSpace;
            // Every component must match component 0 in precision, signedness and subsampling,
            // because `levelRect` and all band geometry use component 0's grid for every
            // component.
            const J2KComponentInfo& c0 = m_info.components[0];
            for (const J2KComponentInfo& c : m_info.components)
                if (c.precision != c0.precision || c.isSigned != c0.isSigned || c.dx != c0.dx ||
                    c.dy != c0.dy)
                    return J2KStatus::irregularBands;
            // Only progression values 0 to 4 are accepted; anything else is rejected.
            if (m_info.progression < 0 || m_info.progression > 4)
                return J2KStatus::badProgressionOrder;
            // `bitRateLimit` is taken as bits per pixel of the full image: bytes = floor(bpp / 8 ×
            // width × height). For example, 0.5 bpp on 1000×1000 gives 62500 bytes. The decoder is
            // replaced by a byte-limited one only when that figure is at least 1 and below the
            // codestream length. `m_info` from the unlimited read is kept.
            if (bitRateLimit > 0.0f) {
                const J2KRect full = levelRect(0);
                const double bytes = std::floor(double{bitRateLimit} * 0.125 *
                                                static_cast<double>(full.width()) *
                                                static_cast<double>(full.height()));
                if (bytes >= 1.0 && bytes < static_cast<double>(range.length))
                    m_decoder = std::make_unique<J2KCodestreamDecoder>(
                        manager.getFileSpec(), range, static_cast<std::uint64_t>(bytes));
            }

            BVIMetadataDatabase boxRecords;
            manager.readBoxMetadata(boxRecords);
            if (BV_STATUS st = getMutableMetadata().addAllRecords(boxRecords))
                return st;

            // The full-resolution size must fit a signed 32-bit value before it is narrowed for
            // `setDimensions`.
            const J2KRect full = levelRect(0);
            if (full.width() > std::numeric_limits<std::int32_t>::max() ||
                full.height() > std::numeric_limits<std::int32_t>::max())
                return Status::integerOverflow;
            setDimensions(static_cast<std::uint32_t>(full.width()),
                          static_cast<std::uint32_t>(full.height()));
            if (BV_STATUS st = setupChannels())
                return st;
            if (BV_STATUS st = setupPixel())
                return st;
            if (BV_STATUS st = setPropertiesFromMetadata(getMetadata(), getPixelProps(), false, true))
                return st;

            // Drops levels until the reduced image is at least 16 on both sides, never below 1.
            // For example, a 100×100 image with 5 levels is 4 wide at level 5, 7 at 4, 13 at 3 and
            // 25 at 2. So levels stays 2 and the minimum magnification is 0.25.
            std::uint32_t levels = std::min(m_info.minLevels, kMaxLevels);
            while (levels > 1) {
                const J2KRect r = levelRect(levels);
                if (r.width() >= 16 && r.height() >= 16)
                    break;
                --levels;
            }
            setMagnificationRange(std::ldexp(1.0, -static_cast<int>(levels)), 1.0);
            return setupGeoreferencing();
        },
        Status::outOfMemory, J2KStatus::internalError);
}

// With a component map, each entry becomes a channel, in map order. Mapping 1 reads through a
// palette column, and `m_palette` then points into the header's palette. Without a map there is
// one direct channel per component, in order. A paletteColumn of -1 marks a direct channel.
BV_STATUS J2KCodestreamReader::setupChannels()
{
    const JP2HeaderInfo& header = m_manager->getCodestreamHeader(m_index);
    const std::size_t numComponents = m_info.components.size();
    m_channels.clear();
    m_palette = nullptr;
    if (!header.componentMap.empty()) {
        for (const JP2ComponentMap& m : header.componentMap) {
            if (m.component >= numComponents)
                return J2KStatus::withText(J2KStatus::notJpeg2000,
                                           "component mapping names a missing component");
            Channel ch{m.component, -1};
            if (m.mapping == 1) {
                if (!header.palette || m.column >= header.palette->numColumns)
                    return J2KStatus::withText(J2KStatus::notJpeg2000,
                                               "component mapping names a missing palette column");
                ch.paletteColumn = m.column;
                m_palette = &*header.palette;
            }
            m_channels.push_back(ch);
        }
    } else {
        for (std::size_t i = 0; i < numComponents; ++i)
            m_channels.push_back({static_cast<std::uint16_t>(i), -1});
    }
    if (m_channels.size() > 65535)
        return J2KStatus::unsupportedColorSpace;
    return Status::success;
}

BV_STATUS J2KCodestreamReader::setupPixel()
{
    // Every channel must share the first one's depth and signedness.
    auto depthOf = [&](const Channel& ch) {
        if (ch.paletteColumn >= 0)
            return std::pair<std::uint32_t, bool>(m_palette->depth[ch.paletteColumn],
                                                  m_palette->isSigned[ch.paletteColumn]);
        const J2KComponentInfo& c = m_info.components[ch.component];
        return std::pair<std::uint32_t, bool>(c.precision, c.isSigned);
    };
    // Palette channels take the palette column's depth and signedness, direct channels take the
    // component's. The data type chosen below rests on this single pair.
    const auto [bits, isSigned] = depthOf(m_channels[0]);
    for (const Channel& ch : m_channels)
        if (depthOf(ch) != std::pair<std::uint32_t, bool>(bits, isSigned))
            return J2KStatus::irregularBands;

    const std::uint32_t n = static_cast<std::uint32_t>(m_channels.size());
    std::vector<std::uint32_t> order;
    // Default colour space from the channel count alone. It stays in force unless the JP2 colour
    // spec below applies.
    BVIColorSpace colorSpace = n == 1 ? GRAYSCALE : (n == 3 ? RGB : MULTISPECTRAL);
    const JP2HeaderInfo& layer = m_manager->getLayerHeader();
    // Compositing layer 0 describes the first codestream; another codestream
    // whose channels it does not fit is read without it.
    const bool layerFits = std::all_of(layer.channelDefs.begin(), layer.channelDefs.end(),
                                       [&](const JP2ChannelDef& d) { return d.channel < n; });
    if (!layerFits && m_index == 0)
        return J2KStatus::withText(J2KStatus::notJpeg2000,
                                   "channel definition names a missing channel");
    // The colour spec and channel definitions are used only for JP2-family files whose layer
    // header has a colour spec and whose definitions name existing channels.
    if (m_manager->getStructure().isJP2Family && layer.colour && layerFits) {
        const std::uint16_t k = colourCount(*layer.colour);
        std::uint32_t colours = n;
        std::uint32_t alphaFlag = 0;
        std::optional<std::uint32_t> alphaChannel;
        std::vector<std::uint32_t> colourChannels;
        if (layer.hasChannelDefs) {
            // Colour j's channel, in colour order.
            for (std::uint32_t j = 1; j <= k; ++j) {
                const auto it = std::find_if(layer.channelDefs.begin(), layer.channelDefs.end(),
                                             [&](const JP2ChannelDef& d) {
                                                 return d.type == 0 && d.association == j;
                                             });
                if (it == layer.channelDefs.end()) {
                    colourChannels.clear();
                    break;
                }
                colourChannels.push_back(it->channel);
            }
            // One channel giving the opacity of every colour.
            auto opacityOf = [&](std::uint16_t type) -> std::optional<std::uint32_t> {
                std::optional<std::uint32_t> channel;
                std::vector<bool> covered(k + 1u, false);
                for (const JP2ChannelDef& d : layer.channelDefs) {
                    if (d.type != type)
                        continue;
                    if (channel && *channel != d.channel)
                        return std::nullopt;
                    channel = d.channel;
                    if (d.association == 0)
                        std::fill(covered.begin(), covered.end(), true);
                    else if (d.association <= k)
                        covered[d.association] = true;
                }
                for (std::uint32_t j = 1; j <= k; ++j)
                    if (!covered[j])
                        return std::nullopt;
                return channel;
            };
            // Opacity is looked for only when the channel count differs from the colour count. A
            // premultiplied-opacity channel (type 2) wins over a plain one (type 1).
            if (n != k && k > 0) {
                if (auto premultiplied = opacityOf(2)) {
                    alphaChannel = premultiplied;
                    alphaFlag = 0x30000;
                } else if (auto plain = opacityOf(1)) {
                    alphaChannel = plain;
                    alphaFlag = 0x10000;
                }
            }
            if (alphaChannel)
                colours = n - 1;
        }
        // Colour channels lead in colour order, unless the opacity channel is among them. The
        // remaining non-opacity channels follow and the opacity channel goes last. For example,
        // with n=4, channel 0 as plain opacity and channels 1–3 as colours 1–3, the order is
        // 1,2,3,0.
        if (!colourChannels.empty() &&
            std::find(colourChannels.begin(), colourChannels.end(), alphaChannel.value_or(n)) ==
                colourChannels.end()) {
            order = colourChannels;
            for (std::uint32_t c = 0; c < n; ++c)
                if (std::find(order.begin(), order.end(), c) == order.end() && c != alphaChannel)
                    order.push_back(c);
        } else {
            for (std::uint32_t c = 0; c < n; ++c)
                if (c != alphaChannel)
                    order.push_back(c);
        }
        if (alphaChannel)
            order.push_back(*alphaChannel);
        // With channel definitions, a count that differs from the colours and no opacity channel,
        // the extra channels can't be named, so the image is multispectral.
        const bool multispectral = layer.hasChannelDefs && n != k && !alphaChannel;
        colorSpace = multispectral ? MULTISPECTRAL : mapColourSpace(*layer.colour, colours);
        colorSpace = static_cast<BVIColorSpace>(colorSpace | alphaFlag);
    }
    // `m_channels` is put in display order here, so a sample index set below refers to a position
    // in this reordered list.
    if (!order.empty()) {
        std::vector<Channel> reordered;
        for (std::uint32_t c : order)
            reordered.push_back(m_channels[c]);
        m_channels = std::move(reordered);
    }

    // Depths of 8 or fewer bits use 8-bit types and up to 16 use 16-bit types; deeper data is
    // refused.
    BVIDataType type = BVI_DATATYPE_INVALID;
    if (bits <= 8)
        type = isSigned ? SINT8 : UINT8;
    else if (bits <= 16)
        type = isSigned ? SINT16 : UINT16;
    else
        return J2KStatus::unsupportedDataType;
    BVIPixel pixel(colorSpace, static_cast<std::uint16_t>(m_channels.size()), type);
    for (std::uint16_t i = 0; i < pixel.getNumSamples(); ++i) {
        pixel.getSample(i).setIndex(i);
        pixel.getSample(i).setPrecision(static_cast<std::uint8_t>(bits));
    }
    return setPixelProps(pixel);
}

// A GML geocoding from the file is applied first, then a world file is looked for. Whether one was
// found doesn't change the result.
BV_STATUS J2KCodestreamReader::setupGeoreferencing()
{
    const auto& gml = m_manager->getGmlGeoCoord();
    if (gml) {
        if (BV_STATUS st = setGeoCoord(*gml))
            return st;
    }
    bool found = false;
    return pickUpWorldFile(m_manager->getFileSpec(), found, true);
}

// The image area on component 0's grid at `level`: each bound is ceil(v / (d × 2^level)). For
// example, x0=0, x1=1001, dx=1 at level 1 gives [0, 501).
J2KRect J2KCodestreamReader::levelRect(std::uint32_t level) const
{
    const J2KComponentInfo& c0 = m_info.components[0];
    return {ceilDivPow2(m_info.x0, c0.dx, level), ceilDivPow2(m_info.y0, c0.dy, level),
            ceilDivPow2(m_info.x1, c0.dx, level), ceilDivPow2(m_info.y1, c0.dy, level)};
}

BV_STATUS J2KCodestreamReader::getDimensionsAtMagnification(double mag, std::uint32_t& w,
                                                            std::uint32_t& h) const
{
    // Written as a negated range test so that a NaN magnification is also rejected.
    if (!(mag >= getMinMagnification() && mag <= getMaxMagnification()))
        return Status::magnificationOutOfRange;
    if (m_info.components.empty())
        return BVIGeoImageReader::getDimensionsAtMagnification(mag, w, h);
    const J2KRect r = levelRect(levelOf(mag));
    w = static_cast<std::uint32_t>(r.width());
    h = static_cast<std::uint32_t>(r.height());
    return Status::success;
}

BV_STATUS J2KCodestreamReader::beginDecode(const BVIPixel& props, const BVIScene& scene)
{
    // A reader that isn't persistent allows one decode only. The count is never reset, so even
    // `endDecode` doesn't permit another.
    if (m_decodeCount > 0 && !m_persistent)
        return J2KStatus::secondDecode;
    ++m_decodeCount;
    m_read.reset();
    if (!m_decoder)
        return Status::badContext;

    ReadState state;
    state.level = levelOf(scene.getMagnification());
    // Each requested sample's index picks a channel, and the channel gives the codestream
    // component to decode.
    for (std::uint16_t i = 0; i < props.getNumSamples(); ++i) {
        const std::int32_t index = props.getSample(i).getIndex();
        if (index < 0 || static_cast<std::size_t>(index) >= m_channels.size())
            return J2KStatus::invalidBandNumber;
        const BVIDataType type = props.getSample(i).getDataType();
        if (type != UINT8 && type != SINT8 && type != UINT16 && type != SINT16)
            return J2KStatus::unsupportedDataType;
        state.components.push_back(m_channels[static_cast<std::size_t>(index)].component);
    }
    if (state.components.empty())
        return J2KStatus::invalidBandNumber;
    // Sorted and deduplicated because the decoder wants ascending component indices. Several
    // palette columns on one component then share one decoded plane.
    std::sort(state.components.begin(), state.components.end());
    state.components.erase(std::unique(state.components.begin(), state.components.end()),
                           state.components.end());

    const J2KRect image = levelRect(state.level);
    // Scene offsets count from the level image's corner, which on the grid is (x0, y0) rather than
    // zero. The wanted area is then clipped to the image.
    J2KRect wanted{image.x0 + scene.getUpperLeftCol(), image.y0 + scene.getUpperLeftRow(), 0, 0};
    wanted.x1 = wanted.x0 + scene.getNumCols();
    wanted.y1 = wanted.y0 + scene.getNumRows();
    state.region = {std::max(wanted.x0, image.x0), std::max(wanted.y0, image.y0),
                    std::min(wanted.x1, image.x1), std::min(wanted.y1, image.y1)};
    if (state.region.empty())
        return J2KStatus::invalidRegion;
    state.sceneRow0 = wanted.y0;

    // As many rows as the budget allows, in whole code-block rows when it can.
    const std::uint64_t rowBytes = static_cast<std::uint64_t>(state.region.width()) *
                                   state.components.size() * sizeof(std::int32_t);
    std::int64_t rows = static_cast<std::int64_t>(m_bandBudget / std::max<std::uint64_t>(rowBytes, 1));
    if (rows >= 64)
        rows -= rows % 64;
    state.bandRows = std::clamp<std::int64_t>(rows, 1, state.region.height());
    m_read = std::move(state);
    return Status::success;
}

// Decodes the band holding `row` unless the current band already does. A new band starts at `row`
// and is at least `bandRows` tall, clipped to the region.
BV_STATUS J2KCodestreamReader::ensureBand(std::int64_t row, std::int64_t rows)
{
    ReadState& s = *m_read;
    if (s.band && row >= s.band->rect.y0 && row < s.band->rect.y1)
        return Status::success;
    // The old band is released before decoding so both are never held at once.
    s.band.reset();
    J2KRect rect = s.region;
    rect.y0 = row;
    rect.y1 = std::min(s.region.y1, row + std::max(rows, s.bandRows));
    J2KDecodedRegion band;
    // The whole region goes in as the `coming` area, so the decoder can keep one codec for all the
    // bands of this read.
    if (BV_STATUS st = m_decoder->decode(s.level, rect, s.components, band, &s.region))
        return st;
    ++m_bandsDecoded;
    s.band = std::move(band);
    return Status::success;
}

BV_STATUS J2KCodestreamReader::decodeStripInto(BVISceneBuffer& buf, const BVIScene& strip)
{
    if (!m_read)
        return Status::badContext;
    const ReadState& s = *m_read;
    const J2KRect image = levelRect(s.level);
    // The strip's rows in level-grid coordinates, clipped to the decoded region.
    const std::int64_t first = std::max(image.y0 + strip.getUpperLeftRow(), s.region.y0);
    const std::int64_t last = std::min(image.y0 + strip.getUpperLeftRow() + strip.getNumRows(),
                                       s.region.y1);
    // Region column x0 is written to buffer column 0, and no more columns than either side has.
    const std::uint32_t cols = static_cast<std::uint32_t>(
        std::min<std::int64_t>(s.region.width(), buf.getNumCols()));
    for (std::int64_t row = first; row < last;) {
        // A band may extend beyond this strip. `until` stops at whichever ends first, and the rest
        // of the band serves the next strip.
        if (BV_STATUS st = ensureBand(row, std::min<std::int64_t>(last - row, s.bandRows)))
            return st;
        const J2KDecodedRegion& band = *m_read->band;
        const std::int64_t until = std::min(last, band.rect.y1);
        for (; row < until; ++row) {
            // Rows that fall outside the buffer still advance `row` but are not written.
            const std::int64_t bufRow = row - (image.y0 + strip.getUpperLeftRow());
            if (bufRow < 0 || bufRow >= buf.getNumRows())
                continue;
            const std::size_t offset =
                static_cast<std::size_t>((row - band.rect.y0) * band.rect.width());
            for (std::uint16_t b = 0; b < buf.getNumBands(); ++b) {
                const BVISample& sample = buf.getPixelProps().getSample(b);
                const Channel& ch = m_channels[static_cast<std::size_t>(sample.getIndex())];
                // A null plane means the component was not among those decoded in `beginDecode`.
                const std::int32_t* src = band.plane(ch.component);
                if (!src)
                    return J2KStatus::internalError;
                src += offset;
                const JP2Palette* palette = ch.paletteColumn >= 0 ? m_palette : nullptr;
                void* dst = buf.getSampleAddress(0, static_cast<std::uint32_t>(bufRow), b);
                switch (sample.getDataType()) {
                case UINT8: writeRow(static_cast<std::uint8_t*>(dst), src, cols, palette, ch.paletteColumn); break;
                case SINT8: writeRow(static_cast<std::int8_t*>(dst), src, cols, palette, ch.paletteColumn); break;
                case UINT16: writeRow(static_cast<std::uint16_t*>(dst), src, cols, palette, ch.paletteColumn); break;
                case SINT16: writeRow(static_cast<std::int16_t*>(dst), src, cols, palette, ch.paletteColumn); break;
                default: return J2KStatus::unsupportedDataType;
                }
            }
        }
    }
    return Status::success;
}

// Only the read state is dropped. The decoder, and any codec it kept, stays for a later decode by
// a persistent reader.
BV_STATUS J2KCodestreamReader::endDecode()
{
    m_read.reset();
    return Status::success;
}

} // namespace Brevant
