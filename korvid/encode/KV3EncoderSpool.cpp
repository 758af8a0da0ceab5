/*
 * Collects the coded bit planes of each block and band, arriving in any block order, in an
 * unlinked temporary file, then copies them into one planeset packet in the layout's block order.
 * initialize sizes an index with one entry per block and band and opens the file; put appends one
 * band of one block and records where it landed. writePlaneset first sizes the packet with a walk
 * that writes nothing, then starts the packet and replays the entries through a 1 MiB buffer,
 * filling the gaps between present planes with empty-run segment headers. initialize must come
 * before put and writePlaneset, and each block and band may be put only once.
 */
#include "korvid/encode/KV3EncoderSpool.h"

#include "base/StatusCodes.h"
#include "korvid/planes/KV3Ordering.h"
#include "korvid/planes/KV3PlaneDescriptor.h"
#include "korvid/planes/KV3SegmentHeader.h"
#include "korvid/planes/KV3SegmentRecord.h"
#include "korvid/container/KV3Writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <new>

namespace Brevant {

namespace {

// Same values as KV3EncoderOptions' layoutKind constants; no other kind is accepted.
constexpr std::int32_t kInterleaved = 0;
constexpr std::int32_t kDataFirst = 2;
// Copies to the output go through a buffer of this size.
constexpr std::size_t kOutputBuffer = std::size_t{1} << 20;

// Returns an open descriptor of a file with no name left in `directory`, or -1; an empty directory
// always gives -1.
int openUnnamedFile(const std::string& directory)
{
    if (directory.empty())
        return -1;
#ifdef O_TMPFILE
    const int fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
#endif
    // File systems without O_TMPFILE: a named file, unlinked at once.
    std::string pattern = directory + "/.kvspool-XXXXXX";
    // If mkostemp fails, -1 is returned and nothing is unlinked.
    const int named = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (named >= 0)
        ::unlink(pattern.c_str());
    return named;
}

// Tries the output's directory, then $TMPDIR when set, then /tmp, keeping the first that opens.
int openSpoolFile(const std::string& directory)
{
    int fd = openUnnamedFile(directory);
    if (fd < 0) {
        const char* tmp = std::getenv("TMPDIR");
        fd = openUnnamedFile(tmp ? tmp : "");
    }
    if (fd < 0)
        fd = openUnnamedFile("/tmp");
    return fd;
}

} // namespace

// Buffers the plane data on its way into the planeset packet.
class KV3EncoderSpool::Output {
public:
    explicit Output(KV3ContainerWriter& writer) : m_writer(writer) { m_buffer.reserve(kOutputBuffer); }

    BV_STATUS put(std::span<const std::uint8_t> bytes)
    {
        // Flushing before an oversized write keeps the bytes in order, because the buffer is empty
        // when a large span goes straight to the writer.
        if (m_buffer.size() + bytes.size() > kOutputBuffer)
            if (BV_STATUS st = flush())
                return st;
        // A span of at least the buffer size skips the copy; with an empty buffer and exactly 1
        // MiB, the flush above is skipped and the buffer is already empty.
        if (bytes.size() >= kOutputBuffer)
            return m_writer.writePacketBody(bytes);
        m_buffer.insert(m_buffer.end(), bytes.begin(), bytes.end());
        return Status::success;
    }
    BV_STATUS flush()
    {
        const BV_STATUS st = m_writer.writePacketBody(m_buffer);
        m_buffer.clear();
        return st;
    }

private:
    KV3ContainerWriter& m_writer;
    std::vector<std::uint8_t> m_buffer;
};

KV3EncoderSpool::~KV3EncoderSpool()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

BV_STATUS KV3EncoderSpool::initialize(const KV3ImageInfo& info, std::int32_t layoutVersion,
                                      std::int32_t layoutKind, const std::string& directory)
{
    // Segment values cannot be spooled, so such images are refused.
    if ((layoutKind != kInterleaved && layoutKind != kDataFirst) || info.hasSegmentValues)
        return Status::korvidBadArgument;
    if (BV_STATUS st = createSubblockIter(info, layoutVersion, m_order))
        return st;
    try {
        m_firstBlock.clear();
        std::uint64_t blocks = 0;
        // Prefix sums of block counts: subbands of 2x3 and 1x1 blocks give first blocks 0 and 6
        // and a total of 7.
        for (const KV3SubbandInfo& sb : info.subbands) {
            m_firstBlock.push_back(blocks);
            blocks += std::uint64_t{sb.blockRows} * sb.blockColumns;
        }
        // The layout must visit exactly the subbands' blocks, and blocks times bands times Entry
        // must fit in size_t.
        if (blocks != m_order->getCount() || blocks > std::numeric_limits<std::size_t>::max() / info.numBands /
                                                          sizeof(Entry))
            return Status::korvidBadArgument;
        m_entries.assign(static_cast<std::size_t>(blocks) * info.numBands, Entry{});
        m_info = info;
    } catch (const std::bad_alloc&) {
        return Status::korvidOutOfMemory;
    }
    m_version = layoutVersion;
    m_kind = layoutKind;
    m_bodyBytes = 0;
    m_fileSize = 0;
    if (m_fd >= 0)
        ::close(m_fd);
    // Any spool from an earlier initialize is closed, so its data is lost.
    m_fd = openSpoolFile(directory);
    return m_fd >= 0 ? Status::success : Status::korvidWriteError;
}

BV_STATUS KV3EncoderSpool::put(std::uint8_t subband, std::uint32_t block, std::uint16_t band,
                               std::span<const KV3EncodedPlane> planes)
{
    if (m_fd < 0)
        return Status::korvidBadContext;
    if (subband >= m_info.subbands.size() || band >= m_info.numBands)
        return Status::korvidBadArgument;
    const KV3SubbandInfo& sb = m_info.subbands[subband];
    if (block >= std::uint64_t{sb.blockRows} * sb.blockColumns)
        return Status::korvidBadArgument;
    // Entries lie block-major with bands innermost: subband 1, block 0, band 2 of 3 bands is (6 +
    // 0) * 3 + 2 = 20.
    Entry& entry = m_entries[static_cast<std::size_t>((m_firstBlock[subband] + block) * m_info.numBands + band)];
    // A second put for the same block and band is rejected rather than overwriting the entry.
    if (entry.filled)
        return Status::korvidBadArgument;

    // Indexing by plane number rejects duplicate planes and other bands' planes, and lets the
    // records be written in ascending plane order whatever order `planes` has.
    std::array<const KV3EncodedPlane*, kKV3PlanesPerBand> byPlane{};
    std::uint64_t body = 0;
    for (const KV3EncodedPlane& plane : planes) {
        if (plane.plane >= kKV3PlanesPerBand || plane.band != band || byPlane[plane.plane])
            return Status::korvidBadArgument;
        byPlane[plane.plane] = &plane;
        body += plane.data.size();
    }
    // Headers and bytes back to back, the form interleaved plane data takes.
    std::vector<std::uint8_t> records;
    std::uint32_t present = 0;
    std::uint64_t headers = 0;
    try {
        for (const KV3EncodedPlane* plane : byPlane) {
            if (!plane)
                continue;
            const std::size_t before = records.size();
            if (BV_STATUS st = KV3SegmentHeader::write(true, plane->raw, plane->data.size(), m_version, records))
                return st;
            headers += records.size() - before;
            records.insert(records.end(), plane->data.begin(), plane->data.end());
            present |= std::uint32_t{1} << plane->plane;
        }
    } catch (const std::bad_alloc&) {
        return Status::korvidOutOfMemory;
    }
    // The entry stores header and body sizes as 32-bit values, so larger totals are refused before
    // anything reaches the file.
    if (body + headers > std::numeric_limits<std::uint32_t>::max())
        return Status::korvidBadArgument;
    std::size_t done = 0;
    // pwrite may write fewer bytes than asked; the loop resumes after a partial write or EINTR and
    // fails on an error or zero.
    while (done < records.size()) {
        const ssize_t n = ::pwrite(m_fd, records.data() + done, records.size() - done,
                                   static_cast<off_t>(m_fileSize + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return Status::korvidWriteError;
        done += static_cast<std::size_t>(n);
    }
    // The entry is marked filled only after every byte is written, so a failed write leaves the
    // block and band free for another put.
    entry.offset = m_fileSize;
    entry.present = present;
    entry.headerBytes = static_cast<std::uint32_t>(headers);
    entry.bodyBytes = static_cast<std::uint32_t>(body);
    entry.filled = true;
    m_fileSize += records.size();
    m_bodyBytes += body;
    return Status::success;
}

// Reads an entry's header and data bytes back from the spool, retrying short reads and EINTR; end
// of file counts as a read error.
BV_STATUS KV3EncoderSpool::readEntry(const Entry& entry, std::vector<std::uint8_t>& out) const
{
    try {
        out.resize(std::size_t{entry.headerBytes} + entry.bodyBytes);
    } catch (const std::bad_alloc&) {
        return Status::korvidOutOfMemory;
    }
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::pread(m_fd, out.data() + done, out.size() - done, static_cast<off_t>(entry.offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return Status::korvidReadError;
        done += static_cast<std::size_t>(n);
    }
    return Status::success;
}

// Covers segment indices [first, end) with absent-segment headers of at most maxCount each: with a
// maximum of 100, a gap of 250 gives runs of 100, 100 and 50.
BV_STATUS KV3EncoderSpool::emptyRuns(std::uint64_t first, std::uint64_t end, std::vector<std::uint8_t>& out) const
{
    const std::uint64_t longest = KV3SegmentHeader::maxCount(m_version);
    while (first < end) {
        const std::uint64_t n = std::min(end - first, longest);
        if (BV_STATUS st = KV3SegmentHeader::write(false, false, n, m_version, out))
            return st;
        first += n;
    }
    return Status::success;
}

// With both outputs null, only counts header bytes; with both the same output, writes each header
// followed by its data; otherwise headers and data go to their own output.
BV_STATUS KV3EncoderSpool::walk(Output* headers, Output* bodies, std::uint64_t& headerBytes) const
{
    const std::uint64_t perBlock = std::uint64_t{m_info.numBands} * kKV3PlanesPerBand;
    const std::uint64_t total = m_order->getCount() * perBlock;
    const bool interleaved = headers && headers == bodies;
    std::vector<std::uint8_t> runs;
    std::vector<std::uint8_t> records;
    std::uint64_t next = 0;
    headerBytes = 0;
    KV3OrderCursor cursor;
    try {
        for (std::uint64_t pos = 0; pos < m_order->getCount(); ++pos) {
            const KV3BlockId id = m_order->findBlock(pos, cursor);
            for (std::uint16_t band = 0; band < m_info.numBands; ++band) {
                const Entry& entry =
                    m_entries[static_cast<std::size_t>((m_firstBlock[id.subband] + id.block) * m_info.numBands + band)];
                // A block and band that was never put produces no segments here; its planes fall
                // into the next empty run.
                if (entry.present == 0)
                    continue;
                if (headers || bodies)
                    if (BV_STATUS st = readEntry(entry, records))
                        return st;
                std::size_t at = 0;
                for (std::uint32_t plane = 0; plane < kKV3PlanesPerBand; ++plane) {
                    if (!(entry.present & (std::uint32_t{1} << plane)))
                        continue;
                    // Each plane has a fixed segment index; band 1 plane 2 at position 0 has index
                    // kKV3PlanesPerBand + 2.
                    const std::uint64_t index = pos * perBlock + std::uint64_t{band} * kKV3PlanesPerBand + plane;
                    runs.clear();
                    // Runs are counted even when only bodies are written, so every pass reports
                    // the same headerBytes.
                    if (BV_STATUS st = emptyRuns(next, index, runs))
                        return st;
                    headerBytes += runs.size();
                    next = index + 1;
                    if (headers)
                        if (BV_STATUS st = headers->put(runs))
                            return st;
                    // The counting pass needs only the run lengths and the stored headerBytes, so
                    // the spool is not read.
                    if (!headers && !bodies)
                        continue;
                    KV3SegmentHeader segment;
                    if (BV_STATUS st = KV3SegmentHeader::parse(std::span(records).subspan(at), m_version, segment))
                        return st;
                    // A stored segment whose data would run past the record is treated as a
                    // corrupt spool.
                    if (segment.count > records.size() - at - segment.size)
                        return Status::korvidReadError;
                    const auto header = std::span(records).subspan(at, segment.size);
                    const auto data = std::span(records).subspan(at + segment.size, segment.count);
                    if (interleaved) {
                        if (BV_STATUS st = headers->put(std::span(records).subspan(at, segment.size + segment.count)))
                            return st;
                    } else {
                        if (headers)
                            if (BV_STATUS st = headers->put(header))
                                return st;
                        if (bodies)
                            if (BV_STATUS st = bodies->put(data))
                                return st;
                    }
                    at += segment.size + segment.count;
                }
                // Headers of present planes are counted from the entry, as put measured them.
                headerBytes += entry.headerBytes;
            }
        }
        // Trailing run covers the segments after the last present plane, up to blocks times bands
        // times planes.
        runs.clear();
        if (BV_STATUS st = emptyRuns(next, total, runs))
            return st;
        headerBytes += runs.size();
        if (headers)
            return headers->put(runs);
    } catch (const std::bad_alloc&) {
        return Status::korvidOutOfMemory;
    }
    return Status::success;
}

// Emits the whole planeset packet for `imageId`; the packet size is fixed before writing and must
// be filled exactly.
BV_STATUS KV3EncoderSpool::writePlaneset(std::int32_t imageId, KV3ContainerWriter& writer)
{
    if (m_fd < 0)
        return Status::korvidBadContext;
    std::uint64_t headerBytes = 0;
    if (BV_STATUS st = walk(nullptr, nullptr, headerBytes))
        return st;
    std::uint64_t size = headerBytes + m_bodyBytes;
    std::vector<std::uint8_t> locator;
    // Data-first packets begin with a big-endian locator of where the headers start, after the
    // locator and all data bytes.
    if (m_kind == kDataFirst) {
        // Version 1 counts from the payload's start, others from the packet's.
        const KV3PlanesetPlacement placement = writer.planPlaneset(imageId);
        if (m_version == 1) {
            size += 8;
            // With 1000 data bytes, version 1 stores 10 + 8 + 1000 = 1018 in 8 bytes.
            const std::uint64_t at = 10 + 8 + m_bodyBytes;
            for (int i = 7; i >= 0; --i)
                locator.push_back(static_cast<std::uint8_t>(at >> (8 * i)));
        } else {
            size += 4;
            // A placement gap of 20 with 1000 data bytes stores 20 + 4 + 1000 = 1024 in 4 bytes.
            const std::uint64_t at = static_cast<std::uint64_t>(placement.planeDataPosition - placement.headerPosition) +
                                     4 + m_bodyBytes;
            if (at > 0xFFFFFFFFu)
                return Status::korvidBadArgument;
            for (int i = 3; i >= 0; --i)
                locator.push_back(static_cast<std::uint8_t>(at >> (8 * i)));
        }
    }
    if (BV_STATUS st = writer.startPlanesetPacket(imageId, static_cast<std::uint8_t>(m_version),
                                                  static_cast<std::uint8_t>(m_kind), size))
        return st;
    try {
        Output out(writer);
        if (m_kind == kInterleaved) {
            if (BV_STATUS st = walk(&out, &out, headerBytes))
                return st;
        } else {
            if (BV_STATUS st = out.put(locator))
                return st;
            // Data-first order: locator, then every data body, then every header in the same walk
            // order, so headers match bodies one for one.
            if (BV_STATUS st = walk(nullptr, &out, headerBytes))
                return st;
            if (BV_STATUS st = walk(&out, nullptr, headerBytes))
                return st;
        }
        if (BV_STATUS st = out.flush())
            return st;
    } catch (const std::bad_alloc&) {
        return Status::korvidOutOfMemory;
    }
    // Bytes still owed to the packet mean the walks wrote less than the counted size.
    return writer.getStreamedBytesLeft() == 0 ? Status::success : Status::korvidWriteError;
}

} // namespace Brevant
