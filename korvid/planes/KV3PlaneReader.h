#pragma once
// Plane readers: the scan that indexes a planeset's segments when an image is
// opened, and the loading of one block's segments for decoding, for each of
// the three layouts (interleaved, data-first, raster-block).

#include "base/Status.h"
#include "io/StreamInf.h"
#include "korvid/container/KV3ImageInfo.h"
#include "korvid/planes/KV3MSPTable.h"
#include "korvid/planes/KV3Ordering.h"
#include "korvid/planes/KV3PlaneDescriptor.h"
#include "korvid/planes/KV3SegmentHeader.h"
#include "korvid/planes/KV3SegmentRecord.h"
#include "korvid/planes/KV3StreamBuffer.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace Brevant {

class KV3FilePlaneStore;

// What the planeset packet says about its plane data.
struct KV3PlanesetLayout {
    static constexpr std::int32_t kInterleaved = 0;
    static constexpr std::int32_t kDataFirst = 2;
    static constexpr std::int32_t kRasterBlock = 3;
    // Layout version and kind bytes, then the 8-byte plane-data size.
    static constexpr std::int64_t kPayloadPrefix = 10;

    std::int32_t version = 0;
    std::int32_t kind = 0;
    std::uint64_t planeDataSize = 0;
    // Stream positions of the first plane-data byte and of the first byte of
    // the planeset packet's header.
    std::int64_t planeDataStart = 0;
    std::int64_t packetHeaderStart = 0;
    std::uint8_t extra1 = 0;

    std::int64_t planeDataEnd() const
    {
        return planeDataStart + static_cast<std::int64_t>(planeDataSize);
    }
};

class KV3FilePlaneReader {
public:
    // The stream is borrowed; the layout must have been checked against it
    // (plane data inside the stream).
    KV3FilePlaneReader(BVIOStreamInf& stream, const KV3ImageInfo& info,
                       const KV3PlanesetLayout& layout,
                       std::shared_ptr<const KV3SubblockIter> order);
    KV3FilePlaneReader(const KV3FilePlaneReader&) = delete;
    KV3FilePlaneReader& operator=(const KV3FilePlaneReader&) = delete;
    virtual ~KV3FilePlaneReader();

    // useBuffers: a read buffer per subband (see the layout classes).
    virtual BV_STATUS initialize(bool useBuffers) = 0;
    // Passes the first segment of every block with data to the store; 2001
    // when the descriptors do not add up to the image's.
    virtual BV_STATUS scan(KV3FilePlaneStore& store) = 0;

    // Fills records[32 b + p] for every band b in `bands` of `block`,
    // starting the walk at `from` (the block's location, or that of an
    // earlier block of its block row). Records of other bands and absent
    // planes are cleared.
    BV_STATUS loadBlock(const KV3SegmentLocation& from, KV3BlockId block,
                        const KV3BandSet& bands, std::span<KV3SegmentRecord> records);

    // Loads that continued where the previous one stopped; for tests.
    std::uint64_t getResumeCount() const { return m_resumes; }
    // Whether the reader keeps read buffers per subband.
    bool isBuffered() const { return m_buffered; }

protected:
    // Reads the headers of one descriptor sequence from headerPosition (data
    // bodies at bodyPosition, or right behind each header when interleaved);
    // returns the position after the last header.
    BV_STATUS scanSequence(KV3FilePlaneStore& store, std::int64_t headerPosition,
                           std::int64_t bodyPosition, std::int64_t& headerEnd);
    // Reads the locator of a data-first sequence at `position`: where its
    // headers and bodies begin.
    BV_STATUS readLocator(std::int64_t position, std::int64_t& headers, std::int64_t& bodies);
    BV_STATUS readHeader(KV3ByteReader& reader, std::int64_t position,
                         KV3SegmentHeader& out);

    virtual KV3ByteReader& headerReader(std::uint32_t subband) = 0;
    virtual KV3ByteReader& bodyReader(std::uint32_t subband) = 0;

    BVIOStreamInf& m_stream;
    KV3ImageInfo m_info;
    KV3PlanesetLayout m_layout;
    std::shared_ptr<const KV3SubblockIter> m_order;
    KV3PlaneDescriptorIter m_iter;
    // Bodies follow their headers directly.
    bool m_interleaved = false;
    bool m_buffered = false;

private:
    // Where a walk through one block row stopped, so that a later block of
    // the same row continues from there.
    struct Cursor {
        bool valid = false;
        KV3SegmentLocation from;
        std::uint64_t index = 0;
        std::int64_t header = 0;
        std::int64_t body = 0;
        std::uint64_t pendingEmpty = 0;
    };
    Cursor m_cursor;
    std::uint64_t m_resumes = 0;
};

class KV3InterleavedPlaneReader : public KV3FilePlaneReader {
public:
    using KV3FilePlaneReader::KV3FilePlaneReader;
    // Without buffers the stream is read directly.
    BV_STATUS initialize(bool useBuffers) override;
    BV_STATUS scan(KV3FilePlaneStore& store) override;

protected:
    KV3ByteReader& headerReader(std::uint32_t subband) override;
    KV3ByteReader& bodyReader(std::uint32_t subband) override { return headerReader(subband); }

private:
    std::vector<std::unique_ptr<KV3ByteReader>> m_readers;
};

class KV3DataFirstPlaneReader : public KV3FilePlaneReader {
public:
    using KV3FilePlaneReader::KV3FilePlaneReader;
    // Headers always go through one buffer; bodies through one per subband
    // with buffers, else directly.
    BV_STATUS initialize(bool useBuffers) override;
    BV_STATUS scan(KV3FilePlaneStore& store) override;

protected:
    KV3ByteReader& headerReader(std::uint32_t) override { return *m_headers; }
    KV3ByteReader& bodyReader(std::uint32_t subband) override;

private:
    std::unique_ptr<KV3ByteReader> m_headers;
    std::vector<std::unique_ptr<KV3ByteReader>> m_bodies;
};

// K data-first sequences one after another, each a complete descriptor
// sequence of its own.
class KV3RasterBlockPlaneReader : public KV3DataFirstPlaneReader {
public:
    using KV3DataFirstPlaneReader::KV3DataFirstPlaneReader;
    BV_STATUS scan(KV3FilePlaneStore& store) override;
};

// The reader for a layout kind (0, 2 or 3); 2009 for any other.
BV_STATUS createPlaneReader(BVIOStreamInf& stream, const KV3ImageInfo& info,
                            const KV3PlanesetLayout& layout,
                            std::shared_ptr<const KV3SubblockIter> order, bool useBuffers,
                            std::unique_ptr<KV3FilePlaneReader>& out);

} // namespace Brevant
