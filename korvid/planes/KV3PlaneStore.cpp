/*
 * Builds and queries the segment index of an image. KV3FilePlaneStore makes a full or partial
 * table in initialize, then takes the scan's segments through recordSegment, which passes only the
 * first segment of each run of one block to the table. Clients share the store read-only; each
 * checks a block against the table and hands the found location to its own plane reader.
 */
#include "korvid/planes/KV3PlaneStore.h"

#include "base/StatusCodes.h"

#include <new>

namespace Brevant {

KV3FilePlaneStore::KV3FilePlaneStore(const KV3ImageInfo& info, std::int32_t mode,
                                     std::shared_ptr<const KV3SubblockIter> order)
    : m_info(info), m_mode(mode), m_order(std::move(order))
{
}

BV_STATUS KV3FilePlaneStore::initialize()
{
    try {
        if (m_mode == KV3MemoryModel::kFull)
            m_table = std::make_unique<KV3FullMSPTable>();
        else if (m_mode == KV3MemoryModel::kPartial)
            m_table = std::make_unique<KV3PartialMSPTable>();
        else
            return Status::korvidStatusInvalid;
    } catch (const std::bad_alloc&) {
        return Status::korvidOutOfMemory;
    }
    // Cleared so that the first segment after a rebuild always reaches the table, whatever block
    // was current before.
    m_recording = false;
    return m_table->initialize(m_info);
}

BV_STATUS KV3FilePlaneStore::recordSegment(const KV3PlaneDescriptor& d,
                                           std::int64_t headerPosition,
                                           std::int64_t bodyPosition)
{
    // There is no table until initialize succeeds.
    if (!m_table)
        return Status::korvidBadContext;
    const KV3BlockId block{d.subband, d.block};
    // Only consecutive segments of one block are folded, so a block met again after another block
    // is recorded again.
    if (m_recording && block == m_current)
        return Status::success;
    m_recording = true;
    m_current = block;
    return m_table->record({d.subband, d.block, d.band, d.plane, headerPosition, bodyPosition});
}

bool KV3FilePlaneStore::hasData(std::uint32_t subband, std::uint32_t block) const
{
    return m_table && m_table->hasData(subband, block);
}

bool KV3FilePlaneStore::hasDataInRange(std::uint32_t subband, std::uint32_t first,
                                       std::uint32_t last) const
{
    return m_table && m_table->hasDataInRange(subband, first, last);
}

std::uint64_t KV3FilePlaneStore::getBlockCount(std::uint32_t subband) const
{
    // An unknown subband has no blocks, which makes loadBlock reject it.
    if (subband >= m_info.subbands.size())
        return 0;
    const KV3SubbandInfo& sb = m_info.subbands[subband];
    // The product is formed in 64 bits, so large row and column counts do not wrap.
    return std::uint64_t{sb.blockRows} * sb.blockColumns;
}

// m_bands reads m_store, which is declared and so initialized before it; putting m_bands first
// would read an empty pointer.
KV3FilePlaneStoreClient::KV3FilePlaneStoreClient(std::shared_ptr<const KV3FilePlaneStore> store,
                                                 std::unique_ptr<KV3FilePlaneReader> reader)
    : m_store(std::move(store)), m_reader(std::move(reader)),
      m_bands(KV3BandSet::all(m_store->getImageInfo().numBands))
{
}

bool KV3FilePlaneStoreClient::setBandSet(const KV3BandSet& bands)
{
    if (bands == m_bands)
        return false;
    m_bands = bands;
    return true;
}

bool KV3FilePlaneStoreClient::hasData(std::uint32_t subband, std::uint32_t block) const
{
    return m_store->hasData(subband, block);
}

bool KV3FilePlaneStoreClient::hasDataInRange(std::uint32_t subband, std::uint32_t first,
                                             std::uint32_t last) const
{
    return m_store->hasDataInRange(subband, first, last);
}

BV_STATUS KV3FilePlaneStoreClient::loadBlock(std::uint32_t subband, std::uint32_t block,
                                             std::span<KV3SegmentRecord> records)
{
    const KV3ImageInfo& info = m_store->getImageInfo();
    const std::uint64_t needed = std::uint64_t{info.numBands} * kKV3PlanesPerBand;
    // needed is bands x kKV3PlanesPerBand. The block check also covers an unknown subband, whose
    // count is 0.
    if (block >= m_store->getBlockCount(subband) || records.size() < needed)
        return Status::korvidBadArgument;
    const KV3SegmentLocation* from = m_store->getTable().find(subband, block);
    // A block the table has no location for gives the needed records cleared, any records beyond
    // them untouched, and success.
    if (!from) {
        for (std::uint64_t i = 0; i < needed; ++i)
            records[i].clear();
        return Status::success;
    }
    return m_reader->loadBlock(*from, {static_cast<std::uint8_t>(subband), block}, m_bands,
                               records);
}

} // namespace Brevant
