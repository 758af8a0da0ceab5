/*
 * Codes blocks of integer coefficients bit plane by bit plane. Each band of a block is split into
 * segments indexed b * kKV3BlockPlanes + p, where plane p carries bit 31 - p of a sign-magnitude
 * word. codePlane is one templated pass shared by both directions: the Ops classes supply MQ-coded
 * or raw bits, decoders setting word bits and encoders reading them, so context choice and flag
 * updates match. KV3BlockCoder keeps flag and word buffers between calls, and the free functions
 * forward to one instance per thread. Decoding zeroes the output, runs the present planes, then
 * converts to two's complement with optional midpoint reconstruction.
 */
#include "korvid/coding/KV3BlockCoder.h"

#include "base/CheckedMath.h"
#include "base/StatusCodes.h"
#include "korvid/coding/KV3ContextTables.h"
#include "korvid/coding/KV3MQDecoder.h"
#include "korvid/coding/KV3MQEncoder.h"
#include "korvid/coding/KV3PlaneKernels.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <new>

namespace Brevant {

namespace {

// Bit 31 of a coefficient word holds the sign while the block is being coded.
constexpr std::uint32_t kSignBit = 0x80000000u;
// Padding rows and columns on each side of the flag grid. args.flags points past them, so the
// neighbour flags of edge coefficients still lie inside m_flags.
constexpr std::size_t kBorder = 2;

// ---- Decision sources and sinks. Each works on a sign-magnitude word: the
// decoder sets bits in it, the encoder reads them.

class MQDecodeOps {
public:
    explicit MQDecodeOps(std::span<const std::uint8_t> data) : m_decoder(data) {}
    [[gnu::always_inline]] int bit(KV3MQContext& cx, std::uint32_t& word, std::uint32_t mask)
    {
        // Words start at zero because decodeBlock clears the bands first, so a decoded 1 only has
        // to OR in the mask.
        const int d = m_decoder.decode(cx);
        if (d)
            word |= mask;
        return d;
    }
    [[gnu::always_inline]] int sign(KV3MQContext& cx, int xorBit, std::uint32_t& word)
    {
        // The coded symbol is the sign XORed with the table's bit, so undoing the XOR gives 1 for
        // negative.
        const int s = m_decoder.decode(cx) ^ xorBit;
        if (s)
            word |= kSignBit;
        return s;
    }
    void finish() {}

private:
    KV3MQDecoder m_decoder;
};

// Raw bits, most significant first; 0 bits past the end.
class RawDecodeOps {
public:
    explicit RawDecodeOps(std::span<const std::uint8_t> data) : m_data(data) {}
    [[gnu::always_inline]] int bit(KV3MQContext&, std::uint32_t& word, std::uint32_t mask)
    {
        const int d = next();
        if (d)
            word |= mask;
        return d;
    }
    [[gnu::always_inline]] int sign(KV3MQContext&, int xorBit, std::uint32_t& word)
    {
        const int s = next() ^ xorBit;
        if (s)
            word |= kSignBit;
        return s;
    }
    void finish() {}

private:
    [[gnu::always_inline]] int next()
    {
        if (m_left == 0) {
            // Past the end of the data, 0 bytes are read, which matches the zero padding
            // RawEncodeOps::finish writes.
            m_current = m_pos < m_data.size() ? m_data[m_pos++] : 0;
            m_left = 8;
        }
        --m_left;
        // Bits are read most significant first: the first call after loading a byte returns its
        // bit 7.
        return static_cast<int>((m_current >> m_left) & 1u);
    }

    std::span<const std::uint8_t> m_data;
    std::size_t m_pos = 0;
    std::uint32_t m_current = 0;
    int m_left = 0;
};

class MQEncodeOps {
public:
    explicit MQEncodeOps(std::vector<std::uint8_t>& out) : m_encoder(out) {}
    [[gnu::always_inline]] int bit(KV3MQContext& cx, std::uint32_t& word, std::uint32_t mask)
    {
        // The encoder returns the bit it reads, so codePlane takes the same branches as the
        // decoder.
        const int d = (word & mask) ? 1 : 0;
        m_encoder.encode(d, cx);
        return d;
    }
    [[gnu::always_inline]] int sign(KV3MQContext& cx, int xorBit, std::uint32_t& word)
    {
        // Returns the real sign, not the coded symbol, so codePlane marks the same sign the
        // decoder derives.
        const int s = (word & kSignBit) ? 1 : 0;
        m_encoder.encode(s ^ xorBit, cx);
        return s;
    }
    // Terminates the MQ code word once the pass is over.
    void finish() { m_encoder.flush(); }

private:
    KV3MQEncoder m_encoder;
};

class RawEncodeOps {
public:
    explicit RawEncodeOps(std::vector<std::uint8_t>& out) : m_out(out) {}
    [[gnu::always_inline]] int bit(KV3MQContext&, std::uint32_t& word, std::uint32_t mask)
    {
        const int d = (word & mask) ? 1 : 0;
        put(d);
        return d;
    }
    [[gnu::always_inline]] int sign(KV3MQContext&, int xorBit, std::uint32_t& word)
    {
        const int s = (word & kSignBit) ? 1 : 0;
        put(s ^ xorBit);
        return s;
    }
    // The last byte is padded with 0 bits, which is also what the decoder
    // reads past the end.
    void finish()
    {
        // For example, 3 pending bits 101 become the byte 10100000.
        if (m_count > 0)
            m_out.push_back(static_cast<std::uint8_t>(m_current << (8 - m_count)));
        m_count = 0;
    }

private:
    void put(int b)
    {
        // Bits collect in the low end, so the first bit put ends up as the most significant bit of
        // the byte.
        m_current = (m_current << 1) | static_cast<std::uint32_t>(b);
        if (++m_count == 8) {
            m_out.push_back(static_cast<std::uint8_t>(m_current));
            m_current = 0;
            m_count = 0;
        }
    }

    std::vector<std::uint8_t>& m_out;
    std::uint32_t m_current = 0;
    int m_count = 0;
};

// ---- One coding pass over the coded rectangle.

// Takes the coder by value: a local copy lets its registers live in
// registers although the coefficient words it writes are also uint32_t.
template <bool Raw, class Ops>
void codePlane(Ops ops, const KV3PlaneArgs& a)
{
    using namespace KV3Flags;
    // For each coefficient: a significant one gets a refinement bit, and any other gets a
    // significance bit chosen by its neighbour flags. A coefficient that just became significant
    // then gets its sign.
    KV3ContextStates& cx = *a.contexts;
    const std::uint8_t* firstRefinement = a.tables->firstRefinement.data();
    const std::uint8_t* signTable = a.tables->sign.data();
    for (std::uint32_t y = 0; y < a.height; ++y) {
        std::uint32_t* f = a.flags + y * a.flagStride;
        std::uint32_t* w = a.words + y * a.wordStride;
        for (std::uint32_t x = 0; x < a.width; ++x) {
            const std::uint32_t fl = f[x];
            if (fl & significant) {
                // The first refinement of a coefficient uses a context picked by its neighbours.
                // Every later refinement uses the single shared later-refinement context.
                KV3MQContext& c = (fl & refined) ? cx[kKV3LaterRefineContext] : cx[firstRefinement[fl & neighbours]];
                ops.bit(c, w[x], a.mask);
                f[x] = fl | refined;
            } else if (ops.bit(cx[a.significance[fl & neighbours]], w[x], a.mask)) {
                // Flag bits 4 to 11 select the sign entry. The entry's top bit is the XOR bit, and
                // its other bits give the context.
                const std::uint8_t entry = signTable[(fl >> 4) & 0xFF];
                const int negative = ops.sign(cx[entry & ~kKV3SignXorBit], entry >> 7, w[x]);
                // Marks the coefficient significant and passes whether it is positive, which
                // updates the flags that later coefficients' contexts read.
                kv3MarkSignificant<Raw>(f + x, a.flagStride, negative == 0);
            }
        }
    }
    // Called once per plane after all rows, so raw encoding pads only the plane's last byte.
    ops.finish();
}

// ---- Argument checks shared by both directions.

template <typename T>
BV_STATUS checkLayout(const KV3BlockShape& block, std::size_t segmentCount, std::span<const std::span<T>> bands,
                      std::size_t rowStride, std::size_t columnOffset)
{
    // Every band must have a full set of kKV3BlockPlanes segments and a span of its own.
    if (segmentCount < std::size_t{kKV3BlockPlanes} * block.bandCount || bands.size() < block.bandCount)
        return Status::korvidBadArgument;
    const KV3CodedRect& r = block.codedRect;
    // A non-empty coded rectangle must lie inside the block.
    if (!r.isEmpty() && (r.firstColumn < 0 || r.lastColumn >= block.width || r.firstRow < 0 ||
                         r.lastRow >= block.height))
        return Status::korvidBadArgument;
    // An empty block needs no storage, so the stride checks are skipped.
    if (block.width == 0 || block.height == 0)
        return Status::success;
    const std::uint64_t rowEnd = std::uint64_t{columnOffset} + block.width;
    // Rows may not overlap. A single row may extend past the stride.
    if (block.height > 1 && rowEnd > rowStride)
        return Status::korvidBadArgument;
    // Needed elements per band are (height - 1) * rowStride + columnOffset + width. For example,
    // height 4, stride 100, offset 10 and width 64 need 374.
    const auto last = checkedMul<std::uint64_t>(block.height - 1u, rowStride);
    if (!last || *last > std::numeric_limits<std::uint64_t>::max() - rowEnd)
        return Status::korvidBadArgument;
    const std::uint64_t needed = *last + rowEnd;
    for (std::size_t b = 0; b < block.bandCount; ++b)
        if (bands[b].size() < needed)
            return Status::korvidBadArgument;
    return Status::success;
}

// Each thread has its own coder, so the buffers are reused without locking.
thread_local KV3BlockCoder t_coder;

} // namespace

BV_STATUS KV3BlockCoder::prepareFlags(const KV3CodedRect& rect)
{
    // The flag grid includes the border. A 64 by 64 rectangle needs 68 * 68 = 4624 words.
    const std::uint64_t count = (std::uint64_t{rect.width()} + 2 * kBorder) * (rect.height() + 2 * kBorder);
    if (count * sizeof(std::uint32_t) > kMaxBufferBytes)
        return Status::korvidOutOfMemory;
    try {
        // The buffer only grows, so later blocks of the same or smaller size allocate nothing.
        if (m_flags.size() < count)
            m_flags.resize(count);
    } catch (const std::bad_alloc&) {
        return Status::korvidOutOfMemory;
    }
    return Status::success;
}

BV_STATUS KV3BlockCoder::decodeBlock(const KV3BlockShape& block, std::span<const KV3PlaneSegmentView> segments,
                                     std::span<const std::span<std::int32_t>> bands, std::size_t rowStride,
                                     std::size_t columnOffset, bool reconstruct)
{
    BV_STATUS status = checkLayout(block, segments.size(), bands, rowStride, columnOffset);
    if (status != Status::success)
        return status;

    // The whole block is zeroed, including samples outside the coded rectangle, so uncoded samples
    // read 0 and coded words start empty for the OR in the decode ops.
    for (std::size_t b = 0; b < block.bandCount; ++b)
        for (std::size_t y = 0; y < block.height; ++y)
            std::fill_n(bands[b].data() + y * rowStride + columnOffset, block.width, 0);

    const KV3CodedRect& rect = block.codedRect;
    if (rect.isEmpty())
        return Status::success;

    // Plane 0 would carry bit 31, which marks the sign while decoding.
    for (std::size_t b = 0; b < block.bandCount; ++b)
        if (segments[b * kKV3BlockPlanes].present)
            return Status::korvidCorruptFile;

    status = prepareFlags(rect);
    if (status != Status::success)
        return status;

    const KV3ContextTables& tables = getContextTables();
    const std::size_t flagStride = rect.width() + 2 * kBorder;
    const std::size_t flagCount = flagStride * (rect.height() + 2 * kBorder);
    KV3ContextStates contexts;
    KV3PlaneArgs args{};
    // Points at the first coefficient's flag, inside the border.
    args.flags = m_flags.data() + kBorder * flagStride + kBorder;
    args.flagStride = flagStride;
    args.wordStride = rowStride;
    args.width = rect.width();
    args.height = rect.height();
    args.significance = tables.significanceFor(block.subband).data();
    args.tables = &tables;
    args.contexts = &contexts;

    for (std::size_t b = 0; b < block.bandCount; ++b) {
        const KV3PlaneSegmentView* planes = segments.data() + b * kKV3BlockPlanes;
        std::uint32_t first = 1;
        // Coding starts at the first present plane from 1 on. A band with no present plane stays
        // all zeros.
        while (first < kKV3BlockPlanes && !planes[first].present)
            ++first;
        if (first == kKV3BlockPlanes)
            continue;

        // Flags and context states are reset for each band, as the encoder does, so bands are
        // coded independently.
        std::fill_n(m_flags.data(), flagCount, 0u);
        initContextStates(contexts);
        // Signed and unsigned views of one object may alias.
        std::int32_t* origin =
            bands[b].data() + static_cast<std::size_t>(rect.firstRow) * rowStride + columnOffset + rect.firstColumn;
        // Coefficients are decoded in place in the output band, with stride rowStride.
        args.words = reinterpret_cast<std::uint32_t*>(origin);

        std::uint32_t last = first;
        // Decoding stops at the first absent plane. Any planes present after a gap are ignored.
        for (std::uint32_t p = first; p < kKV3BlockPlanes && planes[p].present; ++p) {
            // Plane p sets bit 31 - p. For example, plane 1 sets bit 30.
            args.mask = 1u << (31 - p);
            if (planes[p].raw)
                codePlane<true>(RawDecodeOps(planes[p].data), args);
            else
                codePlane<false>(MQDecodeOps(planes[p].data), args);
            last = p;
        }

        // Sign-magnitude to two's complement, then move each value towards
        // the middle of the interval the missing planes leave open.
        const bool offset = reconstruct && last != 31;
        // When planes up to last were decoded, bits 30 - last down to 0 are unknown. For last =
        // 20, that leaves 11 bits, and the interval is 1024.
        const std::uint32_t interval = offset ? (1u << (30 - last)) : 0;
        for (std::uint32_t y = 0; y < args.height; ++y) {
            std::int32_t* row = origin + y * rowStride;
            // The parity is taken from the position in the whole block, so the alternation is
            // fixed by block coordinates, not by the rectangle.
            const std::uint64_t rowIndex = std::uint64_t{rect.firstRow + y} * block.width + rect.firstColumn;
            for (std::uint32_t x = 0; x < args.width; ++x) {
                const std::uint32_t word = static_cast<std::uint32_t>(row[x]);
                // Zero words were never significant, so they get no offset.
                if (word == 0)
                    continue;
                std::uint32_t magnitude = word & ~kSignBit;
                if (offset)
                    magnitude += ((rowIndex + x) & 1) ? interval : interval - 1;
                const auto value = static_cast<std::int32_t>(magnitude);
                row[x] = (word & kSignBit) ? -value : value;
            }
        }
    }
    return Status::success;
}

BV_STATUS KV3BlockCoder::encodeBlock(const KV3BlockShape& block, std::span<const std::span<const std::int32_t>> bands,
                                     std::size_t rowStride, std::size_t columnOffset,
                                     const KV3BlockEncodeOptions& options, std::vector<KV3CodedPlane>& segments)
{
    // The segment count is built here, so that check always passes, and only the geometry is
    // validated.
    BV_STATUS status = checkLayout(block, std::size_t{kKV3BlockPlanes} * block.bandCount, bands, rowStride,
                                   columnOffset);
    if (status != Status::success)
        return status;
    // lastPlane must lie between 1 and 31, since plane 0 would overwrite the sign bit.
    if (options.lastPlane < 1 || options.lastPlane > 31)
        return Status::korvidBadArgument;

    try {
        // Every segment starts absent and empty. Bands with nothing to code leave theirs that way.
        segments.assign(std::size_t{kKV3BlockPlanes} * block.bandCount, KV3CodedPlane{});
        const KV3CodedRect& rect = block.codedRect;
        if (rect.isEmpty())
            return Status::success;
        status = prepareFlags(rect);
        if (status != Status::success)
            return status;
        const std::size_t wordCount = std::size_t{rect.width()} * rect.height();
        // Words are copied densely with stride rect.width(); the buffer only grows.
        if (m_words.size() < wordCount)
            m_words.resize(wordCount);

        const KV3ContextTables& tables = getContextTables();
        const std::size_t flagStride = rect.width() + 2 * kBorder;
        const std::size_t flagCount = flagStride * (rect.height() + 2 * kBorder);
        KV3ContextStates contexts;
        KV3PlaneArgs args{};
        args.flags = m_flags.data() + kBorder * flagStride + kBorder;
        args.flagStride = flagStride;
        args.words = m_words.data();
        args.wordStride = rect.width();
        args.width = rect.width();
        args.height = rect.height();
        args.significance = tables.significanceFor(block.subband).data();
        args.tables = &tables;
        args.contexts = &contexts;

        for (std::size_t b = 0; b < block.bandCount; ++b) {
            const std::int32_t* origin = bands[b].data() + static_cast<std::size_t>(rect.firstRow) * rowStride +
                                         columnOffset + rect.firstColumn;
            std::uint32_t largest = 0;
            for (std::uint32_t y = 0; y < args.height; ++y) {
                for (std::uint32_t x = 0; x < args.width; ++x) {
                    const std::int32_t v = origin[y * rowStride + x];
                    // INT32_MIN has no 31-bit magnitude, so it is rejected.
                    if (v == std::numeric_limits<std::int32_t>::min())
                        return Status::korvidIntegerOverflow;
                    const auto magnitude = static_cast<std::uint32_t>(v < 0 ? -v : v);
                    largest |= magnitude;
                    // Converts to sign-magnitude: for example, -5 becomes 5 with bit 31 set.
                    m_words[y * args.width + x] = magnitude | (v < 0 ? kSignBit : 0);
                }
            }
            // An all-zero band writes no segments and decodes back to zeros.
            if (largest == 0)
                continue;
            // Most significant non-zero bit 31 - first; never plane 0.
            const auto first = static_cast<std::uint32_t>(std::countl_zero(largest));

            std::fill_n(m_flags.data(), flagCount, 0u);
            initContextStates(contexts);
            // Planes from first through lastPlane are coded. If first exceeds lastPlane, no
            // segment is written and the band decodes to zero.
            for (std::uint32_t p = first; p <= options.lastPlane; ++p) {
                KV3CodedPlane& segment = segments[b * kKV3BlockPlanes + p];
                segment.present = true;
                // Bit p of rawPlanes selects raw coding for plane p.
                segment.raw = ((options.rawPlanes >> p) & 1u) != 0;
                args.mask = 1u << (31 - p);
                if (segment.raw)
                    codePlane<true>(RawEncodeOps(segment.data), args);
                else if (m_kernel == KV3PlaneKernel::runs)
                    kv3EncodeMQPlaneRuns(segment.data, args);
                else
                    codePlane<false>(MQEncodeOps(segment.data), args);
            }
        }
    } catch (const std::bad_alloc&) {
        // An allocation failure from any vector growth is returned as out-of-memory. segments may
        // then be partly filled.
        return Status::korvidOutOfMemory;
    }
    return Status::success;
}

BV_STATUS decodeBlock(const KV3BlockShape& block, std::span<const KV3PlaneSegmentView> segments,
                      std::span<const std::span<std::int32_t>> bands, std::size_t rowStride,
                      std::size_t columnOffset, bool reconstruct)
{
    return t_coder.decodeBlock(block, segments, bands, rowStride, columnOffset, reconstruct);
}

BV_STATUS encodeBlock(const KV3BlockShape& block, std::span<const std::span<const std::int32_t>> bands,
                      std::size_t rowStride, std::size_t columnOffset, const KV3BlockEncodeOptions& options,
                      std::vector<KV3CodedPlane>& segments)
{
    return t_coder.encodeBlock(block, bands, rowStride, columnOffset, options, segments);
}

// Builds one view per coded plane, in the same order, so that index b * kKV3BlockPlanes + p still
// selects band b, plane p.
std::vector<KV3PlaneSegmentView> makeSegmentViews(std::span<const KV3CodedPlane> segments)
{
    std::vector<KV3PlaneSegmentView> views;
    views.reserve(segments.size());
    for (const KV3CodedPlane& s : segments)
        views.push_back({s.data, s.present, s.raw});
    return views;
}

} // namespace Brevant
