/*
 * Decodes regions of a JPEG 2000 codestream whose bytes lie in segments of a file, feeding
 * OpenJPEG through SegmentReader callbacks. To cut the work, the stream given to the codec can be
 * shortened to a byte cap, cut per tile to the packets a reduced level needs, or rebuilt from
 * pieces holding only the code-blocks of an area. Both of the last two need the packet index that
 * ensureIndex builds. readInfo opens a codec once for the header. decode picks a stream form,
 * reuses a kept single-tile codec when its level, components and area allow, falls back to the
 * plain stream when a rebuilt one fails, and copies the asked rectangle out of the decoded planes.
 */
#include "j2k/J2KCodestreamDecoder.h"

#include "base/StatusCodes.h"
#include "io/FileStream.h"
#include "io/StreamInf.h"
#include "j2k/J2KRegionStream.h"
#include "j2k/J2KStatus.h"

#include <openjpeg.h>

#include <algorithm>
#include <limits>
#include <thread>

namespace Brevant {

namespace {

// The codestream's segments read as one stream from the file, or a view of
// it made of pieces.
struct SegmentReader {
    // Maps codestream offsets onto file offsets. The segments are laid end to end in codestream
    // order.
    const JP2CodestreamRange* range = nullptr;
    BVIOStreamInf* file = nullptr;
    // This is the number of bytes the codec may see, and it may be smaller than range->length when
    // the stream is capped or cut.
    std::uint64_t length = 0;
    std::uint64_t position = 0;
    // bytesRead counts bytes taken from the file. bytesGiven counts bytes handed to the codec.
    // Both point into the decoder, and readCodestream uses only the first.
    std::uint64_t* bytesRead = nullptr;
    std::uint64_t* bytesGiven = nullptr;
    // When set, the stream is the pieces placed one after another. Each piece either holds literal
    // bytes or, when its bytes are empty, stands for length codestream bytes from its offset.
    const std::vector<J2KStreamPiece>* pieces = nullptr;
    // Where each piece starts in the stream.
    std::vector<std::uint64_t> starts;

    void setPieces(const std::vector<J2KStreamPiece>& list)
    {
        pieces = &list;
        starts.clear();
        length = 0;
        for (const J2KStreamPiece& p : list) {
            starts.push_back(length);
            // The total length of the pieces replaces any earlier length. For example, pieces of
            // 10, 4 and 20 bytes give starts 0, 10 and 14, and a length of 34.
            length += p.length;
        }
    }

    // Codestream bytes at `at`.
    std::size_t readCodestream(std::uint64_t at, std::uint8_t* out, std::size_t count)
    {
        std::size_t done = 0;
        std::uint64_t start = 0;
        for (const JP2Segment& s : range->segments) {
            if (done == count || at >= range->length)
                break;
            // Segments that end at or before at are skipped. For example, with segments of 100 and
            // 50 bytes, at 120 and count 40, the first is skipped, reading starts 20 bytes into
            // the second, and n becomes 30.
            if (at >= start + s.length) {
                start += s.length;
                continue;
            }
            const std::uint64_t inSegment = at - start;
            std::uint64_t n = std::min<std::uint64_t>(count - done, s.length - inSegment);
            // The segments may cover more than range->length, so the read never passes the
            // codestream length.
            n = std::min(n, range->length - at);
            if (file->seek(static_cast<std::int64_t>(s.offset + inSegment), BVIOStreamInf::kSeekStart) !=
                Status::success)
                break;
            const std::size_t got = file->readInto(std::span(out + done, n));
            done += got;
            at += got;
            if (got != n)
                break;
            // After a full read of one segment, at equals the next segment's start, so the next
            // segment is read from its first byte.
            start += s.length;
        }
        *bytesRead += done;
        return done;
    }

    std::size_t read(std::uint8_t* out, std::size_t count)
    {
        if (position >= length)
            return 0;
        count = static_cast<std::size_t>(std::min<std::uint64_t>(count, length - position));
        if (!pieces) {
            const std::size_t got = readCodestream(position, out, count);
            position += got;
            *bytesGiven += got;
            return got;
        }
        std::size_t done = 0;
        // upper_bound finds the first piece that starts after position, so the one before it
        // contains position. It exists because starts[0] is 0 and position is below length.
        // Zero-length pieces are passed over by the continue below.
        auto it = std::upper_bound(starts.begin(), starts.end(), position);
        for (std::size_t i = static_cast<std::size_t>(it - starts.begin()) - 1; i < pieces->size(); ++i) {
            const J2KStreamPiece& p = (*pieces)[i];
            const std::uint64_t start = starts[i];
            if (done == count)
                break;
            if (position >= start + p.length)
                continue;
            const std::uint64_t in = position - start;
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count - done, p.length - in));
            std::size_t got = n;
            // A codestream piece costs file reads and may come up short. A literal piece is always
            // copied in full.
            if (p.bytes.empty())
                got = readCodestream(p.offset + in, out + done, n);
            else
                std::copy_n(p.bytes.begin() + static_cast<std::ptrdiff_t>(in), n, out + done);
            done += got;
            position += got;
            if (got != n)
                break;
        }
        *bytesGiven += done;
        return done;
    }
};

OPJ_SIZE_T readFn(void* buffer, OPJ_SIZE_T count, void* user)
{
    auto* reader = static_cast<SegmentReader*>(user);
    const std::size_t n = reader->read(static_cast<std::uint8_t*>(buffer), count);
    // A read that returns nothing is reported as (OPJ_SIZE_T)-1, the value OpenJPEG's stream takes
    // as the end of the data.
    return n == 0 ? static_cast<OPJ_SIZE_T>(-1) : n;
}

OPJ_OFF_T skipFn(OPJ_OFF_T count, void* user)
{
    auto* reader = static_cast<SegmentReader*>(user);
    if (count < 0) {
        const std::uint64_t back = static_cast<std::uint64_t>(-count);
        // A backward skip is refused rather than clamped when it would go before the start.
        if (back > reader->position)
            return -1;
        reader->position -= back;
        return count;
    }
    // A forward skip is clamped at the end of the data, and the count actually skipped is
    // returned. For example, position 90, length 100 and count 30 move to 100 and return 10.
    const std::uint64_t room = reader->length - std::min(reader->position, reader->length);
    const std::uint64_t n = std::min<std::uint64_t>(static_cast<std::uint64_t>(count), room);
    reader->position += n;
    return static_cast<OPJ_OFF_T>(n);
}

OPJ_BOOL seekFn(OPJ_OFF_T offset, void* user)
{
    auto* reader = static_cast<SegmentReader*>(user);
    // Seeking to exactly length is allowed; the next read then returns nothing.
    if (offset < 0 || static_cast<std::uint64_t>(offset) > reader->length)
        return OPJ_FALSE;
    reader->position = static_cast<std::uint64_t>(offset);
    return OPJ_TRUE;
}

void collectMessage(const char* text, void* user)
{
    auto* messages = static_cast<std::string*>(user);
    try {
        // The size is checked before each append, so the text stops growing once it passes 4096
        // characters; the last message can still push it somewhat beyond that.
        if (messages->size() < 4096 && text)
            messages->append(text);
    } catch (...) {
        // Losing a message text is better than throwing into the codec.
    }
}

void ignoreMessage(const char*, void*) {}

} // namespace

struct J2KCodestreamDecoder::Codec {
    // stream's user data points to reader, and reader may point to pieces. The Codec is therefore
    // only moved through a pointer to it, never copied, so those addresses stay valid.
    SegmentReader reader;
    std::string messages;
    opj_codec_t* codec = nullptr;
    opj_stream_t* stream = nullptr;
    opj_image_t* image = nullptr;
    std::vector<J2KStreamPiece> pieces;
    // The codestream offset up to which the codec sees the packets.
    std::uint64_t reach = 0;
    // The reference-grid area its stream was rebuilt for.
    std::optional<J2KRect> area;

    Codec() = default;
    Codec(const Codec&) = delete;
    Codec& operator=(const Codec&) = delete;
    ~Codec()
    {
        if (image)
            opj_image_destroy(image);
        if (codec)
            opj_destroy_codec(codec);
        if (stream)
            opj_stream_destroy(stream);
    }

    BV_STATUS failure(const char* what) const
    {
        // The collected codec messages are preferred, and the fixed text is used only when the
        // codec said nothing.
        const std::string text = messages.empty() ? std::string(what) : messages;
        return J2KStatus::withText(J2KStatus::codecError, text.c_str());
    }
};

const std::int32_t* J2KDecodedRegion::plane(std::uint16_t component) const
{
    // The result is null when the component was not among those decoded.
    for (std::size_t i = 0; i < components.size(); ++i)
        if (components[i] == component)
            return planes[i].data();
    return nullptr;
}

J2KCodestreamDecoder::J2KCodestreamDecoder(BVFileSpec path, JP2CodestreamRange range,
                                           std::uint64_t byteLimit)
    : m_path(std::move(path)), m_range(std::move(range)), m_byteLimit(byteLimit)
{
}

J2KCodestreamDecoder::~J2KCodestreamDecoder()
{
    // The codec's reader holds a pointer into m_file, so the codec is destroyed before the file is
    // closed.
    m_codec.reset();
    if (m_file)
        m_file->close();
}

std::uint64_t J2KCodestreamDecoder::bytesRead() const { return m_bytesRead; }

namespace {

// Where a tile's packets end for a decode discarding `level` levels.
std::uint64_t cutOf(const J2KTilePackets& tile, std::uint32_t level)
{
    // neededEnd is indexed by the number of discarded levels. A level past its size uses all
    // packets. For example, neededEnd {900, 600} with packetsEnd 1000 gives 600 at level 1 and
    // 1000 at level 5.
    return level < tile.neededEnd.size() ? std::min(tile.neededEnd[level], tile.packetsEnd)
                                         : tile.packetsEnd;
}

} // namespace

void J2KCodestreamDecoder::ensureIndex()
{
    // A capped read reads nothing past its cap.
    if (m_packetsTried || !m_file || (m_byteLimit > 0 && m_byteLimit < m_range.length))
        return;
    // The flag is set before indexing, so a failed index is not retried, and an empty m_tiles then
    // means that cuts and region streams are disabled.
    m_packetsTried = true;
    const J2KByteSource source = [this](std::uint64_t offset, std::span<std::uint8_t> out) {
        // A throwaway reader is enough here, because readCodestream uses only the range, the file
        // and the counter of bytes read.
        SegmentReader reader;
        reader.range = &m_range;
        reader.file = m_file.get();
        reader.length = m_range.length;
        reader.bytesRead = &m_bytesRead;
        return reader.readCodestream(offset, out.data(), out.size());
    };
    // OpenJPEG takes a missing packet for an empty one and then wants
    // its EPH marker: with EPH, no cut.
    if (!indexCodestreamPackets(source, m_range.length, m_tiles, kBlockIndexBudget) ||
        std::any_of(m_tiles.begin(), m_tiles.end(),
                    [](const J2KTilePackets& t) { return t.headerEndMarkers; }))
        m_tiles.clear();
}

bool J2KCodestreamDecoder::regionStreamPossible(std::uint32_t level, const J2KRect& area) const
{
    if (m_byteLimit > 0 && m_byteLimit < m_range.length)
        return false;
    // Not worth it for the whole image, nor possible past the levels.
    if (level > m_info.minLevels ||
        (area.x0 <= m_info.x0 && area.y0 <= m_info.y0 && area.x1 >= m_info.x1 && area.y1 >= m_info.y1))
        return false;
    // An index without code-block data cannot drive a region stream.
    return !m_tiles.empty() && m_tiles.front().blocks;
}

std::uint64_t J2KCodestreamDecoder::reach(std::uint32_t level)
{
    const bool capped = m_byteLimit > 0 && m_byteLimit < m_range.length;
    if (capped)
        return m_byteLimit;
    // A full-resolution decode uses every packet: no walk.
    if (!m_file || level == 0)
        return m_range.length;
    ensureIndex();
    // Several tiles: their own cuts, and a new codec for every decode.
    if (m_tiles.size() != 1 || cutOf(m_tiles[0], level) >= m_tiles[0].packetsEnd)
        return m_range.length;
    return cutOf(m_tiles[0], level);
}

BV_STATUS J2KCodestreamDecoder::openCodec(std::optional<std::uint32_t> level, std::unique_ptr<Codec>& out,
                                          const J2KRect* area)
{
    if (!m_file) {
        m_file = openFileStream(m_path, "rb");
        if (!m_file)
            return J2KStatus::withText(J2KStatus::fileReadError, m_path.c_str());
    }
    auto c = std::make_unique<Codec>();
    c->reader.range = &m_range;
    c->reader.file = m_file.get();
    c->reader.bytesRead = &m_bytesRead;
    c->reader.bytesGiven = &m_bytesGiven;
    const bool limited = m_byteLimit > 0 && m_byteLimit < m_range.length;
    // readInfo passes no level and always gets the full stream, or the cap when there is one.
    c->reach = level ? reach(*level) : limited ? m_byteLimit : m_range.length;
    c->reader.length = c->reach;
    // m_tiles is filled only when reach reached ensureIndex, so without an index no cut is made.
    const bool cut = level && *level > 0 && !limited &&
                     std::any_of(m_tiles.begin(), m_tiles.end(), [&](const J2KTilePackets& t) {
                         return cutOf(t, *level) < t.packetsEnd;
                     });
    if (area && level && !limited) {
        J2KRegionRequest request{*level, area->x0, area->y0, area->x1, area->y1};
        // A refused region build leaves no partial pieces behind; the cut below, or the plain
        // stream, is used instead.
        if (buildRegionStream(m_tiles, request, c->pieces))
            c->area = *area;
        else
            c->pieces.clear();
    }
    if (c->area) {
        c->reader.setPieces(c->pieces);
    } else if (cut) {
        // Every tile-part cut after its tile's last packet used, its length
        // rewritten, then EOC: a complete codestream the codec can decode
        // again and again.
        std::vector<std::pair<J2KTilePart, std::uint64_t>> parts;
        for (const J2KTilePackets& t : m_tiles)
            for (const J2KTilePart& part : t.parts)
                parts.emplace_back(part, cutOf(t, *level));
        std::sort(parts.begin(), parts.end(),
                  [](const auto& a, const auto& b) { return a.first.sot < b.first.sot; });
        std::uint64_t at = 0;
        // Parts are taken in file order, each contributing three pieces: the original bytes from
        // at up to sot + 6, the four bytes of psot written big-endian in place of the original
        // four, and the original bytes from sot + 10 up to the cut. at then jumps to part.end,
        // which drops what lies beyond the cut. For example, sot 200, dataBegin 250, part.end 1000
        // and a cut at 600 give psot 400 and pieces (0, 206), the literal bytes, and (210, 390).
        for (const auto& [part, tileCut] : parts) {
            // The clamp keeps every tile-part header, even when the cut falls before its data, and
            // never reads past the part.
            const std::uint64_t end = std::clamp(tileCut, part.dataBegin, part.end);
            const std::uint64_t psot = end - part.sot;
            c->pieces.push_back({at, part.sot + 6 - at, {}});
            c->pieces.push_back({0, 4, {static_cast<std::uint8_t>(psot >> 24), static_cast<std::uint8_t>(psot >> 16),
                                        static_cast<std::uint8_t>(psot >> 8), static_cast<std::uint8_t>(psot)}});
            c->pieces.push_back({part.sot + 10, end - (part.sot + 10), {}});
            at = part.end;
        }
        c->pieces.push_back({0, 2, {0xFF, 0xD9}});
        c->reader.setPieces(c->pieces);
    }
    // A capped stream is one that is short but not rebuilt from pieces. Only such a stream ends in
    // the middle of the codestream.
    const bool capped = c->reach < m_range.length && c->pieces.empty();

    c->stream = opj_stream_create(std::size_t{1} << 16, OPJ_TRUE);
    c->codec = opj_create_decompress(OPJ_CODEC_J2K);
    if (!c->stream || !c->codec)
        return Status::outOfMemory;
    opj_stream_set_user_data(c->stream, &c->reader, nullptr);
    // The length comes from the reader: the cap, the cut, the pieces' total, or the full length.
    opj_stream_set_user_data_length(c->stream, c->reader.length);
    opj_stream_set_read_function(c->stream, readFn);
    opj_stream_set_skip_function(c->stream, skipFn);
    opj_stream_set_seek_function(c->stream, seekFn);
    opj_set_error_handler(c->codec, collectMessage, &c->messages);
    opj_set_warning_handler(c->codec, ignoreMessage, nullptr);
    opj_set_info_handler(c->codec, ignoreMessage, nullptr);

    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    if (!opj_setup_decoder(c->codec, &parameters))
        return c->failure("decoder setup refused");
    // Code-blocks decode on every core, as the Korvid decoder does; OpenJPEG's
    // results do not depend on the thread count.
    const unsigned cores = std::thread::hardware_concurrency();
    if (cores > 1 && opj_has_thread_support())
        opj_codec_set_threads(c->codec, static_cast<int>(cores));
    // A capped read ends early on purpose: decode what the bytes hold.
    if (capped)
        opj_decoder_set_strict_mode(c->codec, OPJ_FALSE);
    // Reading the header moves the codec through the stream's opening bytes, and the same codec
    // must be used for the decodes that follow.
    if (!opj_read_header(c->stream, c->codec, &c->image) || !c->image)
        return c->failure("codestream header not readable");
    out = std::move(c);
    return Status::success;
}

BV_STATUS J2KCodestreamDecoder::readInfo(J2KCodestreamInfo& out)
{
    if (m_haveInfo) {
        out = m_info;
        return Status::success;
    }
    std::unique_ptr<Codec> c;
    // Any status other than zero is returned as the error.
    if (BV_STATUS st = openCodec(std::nullopt, c))
        return st;
    const opj_image_t& image = *c->image;
    J2KCodestreamInfo info;
    info.x0 = image.x0;
    info.y0 = image.y0;
    info.x1 = image.x1;
    info.y1 = image.y1;
    if (image.numcomps == 0 || image.x1 <= image.x0 || image.y1 <= image.y0)
        return J2KStatus::withText(J2KStatus::codecError, "empty image");
    for (OPJ_UINT32 i = 0; i < image.numcomps; ++i) {
        const opj_image_comp_t& comp = image.comps[i];
        if (comp.dx == 0 || comp.dy == 0)
            return J2KStatus::withText(J2KStatus::codecError, "component subsampling of zero");
        info.components.push_back({comp.dx, comp.dy, comp.prec, comp.sgnd != 0});
    }
    opj_codestream_info_v2_t* cstr = opj_get_cstr_info(c->codec);
    if (!cstr)
        return Status::outOfMemory;
    info.numTiles = cstr->tw * cstr->th;
    info.numLayers = cstr->m_default_tile_info.numlayers;
    info.progression = static_cast<std::int32_t>(cstr->m_default_tile_info.prg);
    info.hasColourTransform = cstr->m_default_tile_info.mct != 0;
    info.minLevels = std::numeric_limits<std::uint32_t>::max();
    if (cstr->m_default_tile_info.tccp_info) {
        for (OPJ_UINT32 i = 0; i < cstr->nbcomps; ++i) {
            const OPJ_UINT32 resolutions = cstr->m_default_tile_info.tccp_info[i].numresolutions;
            // A component with no resolutions counts as having 0 levels. For example, components
            // with 6 and 4 resolutions give minLevels 3.
            info.minLevels = std::min(info.minLevels, resolutions > 0 ? resolutions - 1 : 0);
        }
    }
    if (info.minLevels == std::numeric_limits<std::uint32_t>::max())
        info.minLevels = 0;
    opj_destroy_cstr_info(&cstr);
    m_info = info;
    m_haveInfo = true;
    // A single-tile codestream keeps its codec for the decodes to come.
    if (info.numTiles == 1) {
        m_codec = std::move(c);
        m_codecComponents.clear();
        // An empty level makes decode reuse this codec only for a plain stream whose reach matches
        // what is needed, which is always the case at level 0.
        m_codecLevel.reset();
        m_codecArea.reset();
    }
    out = info;
    return Status::success;
}

BV_STATUS J2KCodestreamDecoder::decode(std::uint32_t level, const J2KRect& rect,
                                       std::span<const std::uint16_t> components,
                                       J2KDecodedRegion& out, const J2KRect* coming)
{
    J2KCodestreamInfo info;
    if (BV_STATUS st = readInfo(info))
        return st;
    if (rect.empty() || components.empty())
        return J2KStatus::invalidRegion;
    for (std::uint16_t comp : components)
        if (comp >= info.components.size())
            return J2KStatus::withText(J2KStatus::invalidBandNumber, "component index");

    // Only without a colour transform may the codec skip components: the
    // transform needs all three.
    const bool selectComponents = !info.hasColourTransform && components.size() < info.components.size();
    const std::vector<std::uint16_t> wanted(components.begin(), components.end());

    // The rectangle on the reference grid, clamped to the image.
    const J2KComponentInfo& c0 = info.components[0];
    auto toGridX = [&](std::int64_t v) {
        // The shift scales to the reference grid, and the clamp keeps the result inside the image.
        // For example, with dx 1 at level 2, x from 10 to 20 becomes 40 to 80.
        return std::clamp<std::int64_t>((v * c0.dx) << level, info.x0, info.x1);
    };
    auto toGridY = [&](std::int64_t v) {
        return std::clamp<std::int64_t>((v * c0.dy) << level, info.y0, info.y1);
    };
    const J2KRect grid{toGridX(rect.x0), toGridY(rect.y0), toGridX(rect.x1), toGridY(rect.y1)};
    const std::int64_t gx0 = grid.x0, gx1 = grid.x1, gy0 = grid.y0, gy1 = grid.y1;
    if (gx1 <= gx0 || gy1 <= gy0)
        return J2KStatus::invalidRegion;
    // What a new codec's stream serves: the decodes to come as well, when
    // the codec is kept for them.
    J2KRect serves = grid;
    // Only a single-tile codec is kept, so only then is its stream widened to cover the areas of
    // decodes that will come later.
    if (coming && info.numTiles == 1) {
        serves = {std::min(grid.x0, toGridX(coming->x0)), std::min(grid.y0, toGridY(coming->y0)),
                  std::max(grid.x1, toGridX(coming->x1)), std::max(grid.y1, toGridY(coming->y1))};
    }

    // A part of the image gets a stream with just the code-blocks it needs.
    if (serves.x0 > info.x0 || serves.y0 > info.y0 || serves.x1 < info.x1 || serves.y1 < info.y1)
        ensureIndex();
    // A new level starts a new count of rebuilt streams.
    if (level != m_regionLevel) {
        m_regionLevel = level;
        m_regionStreams = 0;
    }
    const bool region = regionStreamPossible(level, serves) &&
                        (info.numTiles != 1 || m_regionStreams < m_regionStreamsPerLevel);

    // A codec that has decoded keeps its tile data, but OpenJPEG decodes
    // again only at the same level: any other level gets a new codec, and
    // one whose stream serves an area only decodes again within it.
    const std::uint64_t needed = reach(level);
    std::unique_ptr<Codec> c;
    auto within = [&](const J2KRect& a) {
        return a.x0 <= grid.x0 && a.y0 <= grid.y0 && grid.x1 <= a.x1 && grid.y1 <= a.y1;
    };
    auto run = [&](bool useRegion) -> BV_STATUS {
        const bool reuse = info.numTiles == 1 && m_codec &&
                           (!selectComponents ? m_codecComponents.empty() : m_codecComponents == wanted) &&
                           (m_codecLevel ? *m_codecLevel == level && (!m_codecArea || within(*m_codecArea))
                                         : !useRegion && m_codec->reach == needed);
        if (reuse) {
            c = std::move(m_codec);
            c->messages.clear();
        } else {
            // The kept codec is dropped before a new one opens, so a failure does not leave a
            // codec whose state no longer matches m_codecLevel.
            m_codec.reset();
            if (BV_STATUS st = openCodec(level, c, useRegion ? &serves : nullptr))
                return st;
            if (c->area)
                ++m_regionStreams;
            if (selectComponents) {
                std::vector<OPJ_UINT32> list(components.begin(), components.end());
                if (!opj_set_decoded_components(c->codec, static_cast<OPJ_UINT32>(list.size()),
                                                list.data(), OPJ_FALSE))
                    return c->failure("component selection refused");
            }
        }
        // Refused when some tile-component has fewer levels than asked for.
        if (!opj_set_decoded_resolution_factor(c->codec, level))
            return J2KStatus::withText(Status::magnificationOutOfRange,
                                       c->messages.empty() ? "resolution level" : c->messages.c_str());

        if (!opj_set_decode_area(c->codec, c->image, static_cast<OPJ_INT32>(gx0),
                                 static_cast<OPJ_INT32>(gy0), static_cast<OPJ_INT32>(gx1),
                                 static_cast<OPJ_INT32>(gy1)))
            return c->failure("decode area refused");
        if (!opj_decode(c->codec, c->stream, c->image))
            return c->failure("decode failed");
        return Status::success;
    };
    BV_STATUS st = run(region);
    // A rebuilt stream the codec does not take: the original decides.
    if (st != Status::success && region) {
        c.reset();
        st = run(false);
    }
    if (st != Status::success)
        return st;

    out.rect = rect;
    out.level = level;
    out.components = wanted;
    out.planes.resize(wanted.size());
    const opj_image_t& image = *c->image;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        // With a selection the image holds just the selected components, in order.
        const OPJ_UINT32 index = selectComponents ? static_cast<OPJ_UINT32>(i) : wanted[i];
        if (index >= image.numcomps || !image.comps[index].data)
            return J2KStatus::withText(J2KStatus::codecError, "component missing after decode");
        const opj_image_comp_t& comp = image.comps[index];
        // Where the decoded plane lies on the component's reduced grid; the
        // codec gives its origin unreduced.
        const std::int64_t ox = ceilDivPow2(comp.x0, 1, level);
        const std::int64_t oy = ceilDivPow2(comp.y0, 1, level);
        if (ox > rect.x0 || oy > rect.y0 || ox + comp.w < rect.x1 || oy + comp.h < rect.y1)
            return J2KStatus::withText(J2KStatus::codecError, "decoded area smaller than asked");
        std::vector<std::int32_t>& plane = out.planes[i];
        plane.resize(static_cast<std::size_t>(rect.width() * rect.height()));
        for (std::int64_t y = 0; y < rect.height(); ++y) {
            // For example, with ox 8, rect.x0 10 and a width of 20, each row starts 2 values into
            // its line of the decoded component.
            const OPJ_INT32* src = comp.data + (rect.y0 - oy + y) * comp.w + (rect.x0 - ox);
            std::copy_n(src, rect.width(), plane.data() + y * rect.width());
        }
    }
    if (info.numTiles == 1) {
        // The codec that decoded is kept together with the level, components and area it now
        // holds, so the next call can check whether reuse is allowed.
        m_codec = std::move(c);
        m_codecComponents = selectComponents ? wanted : std::vector<std::uint16_t>{};
        m_codecLevel = level;
        m_codecArea = m_codec->area;
    }
    return Status::success;
}

} // namespace Brevant
