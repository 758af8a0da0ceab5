/*
 * Opens a planeset's plane data for decoding. It checks that the plane data lies inside the
 * stream, then picks a memory model from the request, an environment override, a size estimate and
 * the layout. It builds the block order, the plane store and a reader, and scans once, storing all
 * of them only after the scan succeeds. Each client created later gets its own reader over the
 * same store and order. The container-backed source fetches the layout from the planeset packet
 * and opens the stream for the call when needed.
 */
#include "korvid/planes/KV3PlaneSource.h"

#include "base/StatusCodes.h"
#include "korvid/container/KV3Container.h"
#include "korvid/container/KV3Packet.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace Brevant {

KV3PlaneSource::~KV3PlaneSource() = default;

// A recognised value of the environment variable replaces the requested mode; null or unrecognised
// values keep it.
std::int32_t KV3PlaneSource::applyMemoryModelVariable(std::int32_t mode, const char* value)
{
    if (!value)
        return mode;
    if (std::strncmp(value, "partial", 6) == 0)
        return KV3MemoryModel::kPartial;
    if (std::strncmp(value, "full", 4) == 0)
        return KV3MemoryModel::kFull;
    if (std::strncmp(value, "default", 7) == 0)
        return KV3MemoryModel::kAutomatic;
    return mode;
}

std::int32_t KV3PlaneSource::decideMemoryModel(std::int32_t mode, std::int64_t estimate,
                                               const KV3PlanesetLayout& layout)
{
    // Automatic picks full only for a nonnegative estimate below the threshold; anything else
    // picks partial.
    if (mode == KV3MemoryModel::kAutomatic)
        mode = (estimate >= 0 && estimate < kPartialTableThreshold) ? KV3MemoryModel::kFull
                                                                     : KV3MemoryModel::kPartial;
    // Only data-first version 1 planesets can be walked from a row's first block.
    if (mode == KV3MemoryModel::kPartial &&
        !(layout.version == 1 && layout.kind == KV3PlanesetLayout::kDataFirst &&
          layout.extra1 == 0))
        mode = KV3MemoryModel::kFull;
    return mode;
}

std::int64_t KV3PlaneSource::estimateMemory(const KV3ImageInfo& info, std::uint64_t planeDataSize)
{
    // Zero bands count as one so the division below cannot divide by zero.
    const double bands = info.numBands == 0 ? 1.0 : static_cast<double>(info.numBands);
    // Example: precision 16, 100 blocks, 2 bands and 1000 plane-data bytes give 16*100*2*8 +
    // 1000*3.4/2 = 25600 + 1700 = 27300, plus kFixed.
    const double value = static_cast<double>(info.precision) *
                             static_cast<double>(info.totalBlocks) * bands * 8.0 +
                         static_cast<double>(planeDataSize) * 3.4 / bands;
    constexpr std::int64_t kFixed = 11814;
    // Converting a double beyond int64 is undefined; such images are huge anyway.
    constexpr double kLimit = 9.0e18;
    // Written as !(value < kLimit) so NaN also returns the maximum.
    if (!(value < kLimit))
        return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(value) + kFixed;
}

BV_STATUS KV3PlaneSource::openPlanes(BVIOStreamInf& stream, std::int64_t streamSize,
                                     const KV3ImageInfo& info, const KV3PlanesetLayout& layout,
                                     std::int32_t requestedMode)
{
    // Cleared first, so a failed open leaves no store and createClient then reports a bad context.
    m_store.reset();
    m_order.reset();
    m_stream = nullptr;
    // The subtraction runs only after both checks show streamSize >= planeDataStart >= 0, so it
    // cannot overflow.
    if (layout.planeDataStart < 0 || streamSize < layout.planeDataStart ||
        layout.planeDataSize > static_cast<std::uint64_t>(streamSize - layout.planeDataStart))
        return Status::korvidCorruptFile;

    KV3ImageInfo planesInfo = info;
    planesInfo.planesetLayoutVersion = layout.version;
    planesInfo.planesetLayoutKind = layout.kind;

    std::int32_t mode = applyMemoryModelVariable(requestedMode, std::getenv(kKV3MemoryModelVariable));
    mode = decideMemoryModel(mode, estimateMemory(planesInfo, layout.planeDataSize), layout);

    std::shared_ptr<const KV3SubblockIter> order;
    std::shared_ptr<KV3FilePlaneStore> store;
    std::unique_ptr<KV3FilePlaneReader> reader;
    try {
        // Any mode still not full or partial after the override and decision is rejected.
        if (mode != KV3MemoryModel::kFull && mode != KV3MemoryModel::kPartial)
            return Status::korvidStatusInvalid;
        if (BV_STATUS st = createSubblockIter(planesInfo, layout.version, order))
            return st;
        store = std::make_shared<KV3FilePlaneStore>(planesInfo, mode, order);
        if (BV_STATUS st = store->initialize())
            return st;
        // Only whether the variable is set matters, not its value.
        const bool buffers = std::getenv(kKV3StreamBuffersVariable) != nullptr;
        if (BV_STATUS st = createPlaneReader(stream, planesInfo, layout, order, buffers, reader))
            return st;
    } catch (const std::bad_alloc&) {
        return Status::korvidOutOfMemory;
    }
    // Runs outside the try; members are assigned only after it succeeds.
    if (BV_STATUS st = reader->scan(*store))
        return st;

    m_info = planesInfo;
    m_layout = layout;
    m_mode = mode;
    m_stream = &stream;
    m_order = std::move(order);
    m_store = std::move(store);
    return Status::success;
}

BV_STATUS KV3PlaneSource::createClient(std::unique_ptr<KV3FilePlaneStoreClient>& out) const
{
    return createClient(std::getenv(kKV3StreamBuffersVariable) != nullptr, out);
}

BV_STATUS KV3PlaneSource::createClient(bool useStreamBuffers,
                                       std::unique_ptr<KV3FilePlaneStoreClient>& out) const
{
    out.reset();
    if (!m_store || !m_stream)
        return Status::korvidBadContext;
    std::unique_ptr<KV3FilePlaneReader> reader;
    // A new reader per client, because a reader carries its own walk state (iterator and resume
    // cursor), while the store and order are shared.
    if (BV_STATUS st =
            createPlaneReader(*m_stream, m_info, m_layout, m_order, useStreamBuffers, reader))
        return st;
    try {
        out = std::make_unique<KV3FilePlaneStoreClient>(m_store, std::move(reader));
    } catch (const std::bad_alloc&) {
        return Status::korvidOutOfMemory;
    }
    return Status::success;
}

KV3FileSimplePlaneSource::KV3FileSimplePlaneSource(KV3FileSimpleContainer& container,
                                                   const KV3ImageInfo& info, std::int32_t mode)
    : m_container(container), m_headerInfo(info), m_requestedMode(mode)
{
    // m_info holds the header info until openPlanes replaces it with the copy carrying the layout
    // fields.
    m_info = info;
}

BV_STATUS KV3FileSimplePlaneSource::fetchLayout(KV3PlanesetLayout& layout)
{
    const KV3PlanesetPacket* packet = nullptr;
    if (BV_STATUS st = m_container.getPlaneset(m_headerInfo.imageId, packet))
        return st;
    if (!packet)
        return Status::korvidBadContext;
    layout.version = packet->getLayoutVersion();
    layout.kind = packet->getLayoutKind();
    layout.planeDataSize = packet->getPlaneDataSize();
    layout.planeDataStart = packet->getPlaneDataPosition();
    layout.packetHeaderStart = packet->getHeader().startPosition;
    layout.extra1 = packet->getHeader().extra1;
    return Status::success;
}

BV_STATUS KV3FileSimplePlaneSource::open()
{
    if (isOpen())
        return Status::korvidBadContext;
    KV3PlanesetLayout layout;
    if (BV_STATUS st = fetchLayout(layout))
        return st;
    m_layout = layout;

    BVIOStreamInf& stream = m_container.getStream();
    // Records whether this call opened the stream, so only then is it closed again.
    bool opened = false;
    if (!stream.isOpen()) {
        if (BV_STATUS st = stream.open())
            return st;
        opened = true;
    }
    std::int64_t size = m_container.getStreamSize();
    // A negative size from the container means unknown, so the stream is measured instead.
    if (size < 0)
        size = getStreamSize(stream);
    BV_STATUS st = openPlanes(stream, size, m_headerInfo, layout, m_requestedMode);
    // Closed on success and on failure alike unless the container keeps it open; the close status
    // is ignored.
    if (opened && !m_container.getKeepOpen())
        (void)stream.close();
    return st;
}

std::int64_t KV3FileSimplePlaneSource::getMemoryEstimate()
{
    // Before open, the packet's layout supplies the plane-data size; if fetching fails, the last
    // stored layout is used.
    if (!isOpen()) {
        KV3PlanesetLayout layout;
        if (fetchLayout(layout) == Status::success)
            m_layout = layout;
    }
    return estimateMemory(m_headerInfo, m_layout.planeDataSize);
}

} // namespace Brevant
