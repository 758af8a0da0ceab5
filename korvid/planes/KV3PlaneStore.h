#pragma once
// The plane store of an image: the index of its segments built by the scan
// at open, shared read-only by the clients, each of which loads blocks
// through its own plane reader.

#include "base/Status.h"
#include "korvid/container/KV3ImageInfo.h"
#include "korvid/planes/KV3MSPTable.h"
#include "korvid/planes/KV3Ordering.h"
#include "korvid/planes/KV3PlaneDescriptor.h"
#include "korvid/planes/KV3PlaneReader.h"
#include "korvid/planes/KV3SegmentRecord.h"

#include <cstdint>
#include <memory>
#include <span>

namespace Brevant {

// Memory-model modes: which index table the store builds.
struct KV3MemoryModel {
    static constexpr std::int32_t kFull = 2;
    static constexpr std::int32_t kPartial = 3;
    static constexpr std::int32_t kAutomatic = 4;
};

class KV3PlaneStore {
public:
    virtual ~KV3PlaneStore() = default;
    virtual const KV3ImageInfo& getImageInfo() const = 0;
};

class KV3FilePlaneStore : public KV3PlaneStore {
public:
    KV3FilePlaneStore(const KV3ImageInfo& info, std::int32_t mode,
                      std::shared_ptr<const KV3SubblockIter> order);

    // Builds the table of the mode: full (2) or partial (3); any other mode
    // 2015; 2012 when the table cannot be made.
    BV_STATUS initialize();

    // One segment met by the scan; only the first of each block reaches the table.
    BV_STATUS recordSegment(const KV3PlaneDescriptor& descriptor, std::int64_t headerPosition,
                            std::int64_t bodyPosition);

    const KV3ImageInfo& getImageInfo() const override { return m_info; }
    std::int32_t getMode() const { return m_mode; }
    const KV3MSPTable& getTable() const { return *m_table; }
    const std::shared_ptr<const KV3SubblockIter>& getOrder() const { return m_order; }

    bool hasData(std::uint32_t subband, std::uint32_t block) const;
    bool hasDataInRange(std::uint32_t subband, std::uint32_t first, std::uint32_t last) const;
    std::uint64_t getBlockCount(std::uint32_t subband) const;

private:
    KV3ImageInfo m_info;
    std::int32_t m_mode;
    std::shared_ptr<const KV3SubblockIter> m_order;
    std::unique_ptr<KV3MSPTable> m_table;
    // The block whose first segment was recorded last.
    bool m_recording = false;
    KV3BlockId m_current;
};

class KV3PlaneStoreClient {
public:
    virtual ~KV3PlaneStoreClient() = default;

    // The bands loadBlock fills (all bands at first); true when the set changed.
    virtual bool setBandSet(const KV3BandSet& bands) = 0;
    virtual const KV3BandSet& getBandSet() const = 0;
    virtual bool hasData(std::uint32_t subband, std::uint32_t block) const = 0;
    // Any block first .. last (inclusive) of the subband.
    virtual bool hasDataInRange(std::uint32_t subband, std::uint32_t first,
                                std::uint32_t last) const = 0;
    // Fills records (at least bands x 32 of them; record 32 b + p is plane p
    // of band b). A block without data gives all records absent. 2009 for a
    // block outside the image or too few records.
    virtual BV_STATUS loadBlock(std::uint32_t subband, std::uint32_t block,
                                std::span<KV3SegmentRecord> records) = 0;
};

class KV3FilePlaneStoreClient : public KV3PlaneStoreClient {
public:
    KV3FilePlaneStoreClient(std::shared_ptr<const KV3FilePlaneStore> store,
                            std::unique_ptr<KV3FilePlaneReader> reader);

    bool setBandSet(const KV3BandSet& bands) override;
    const KV3BandSet& getBandSet() const override { return m_bands; }
    bool hasData(std::uint32_t subband, std::uint32_t block) const override;
    bool hasDataInRange(std::uint32_t subband, std::uint32_t first,
                        std::uint32_t last) const override;
    BV_STATUS loadBlock(std::uint32_t subband, std::uint32_t block,
                        std::span<KV3SegmentRecord> records) override;

    const KV3FilePlaneStore& getStore() const { return *m_store; }
    const KV3FilePlaneReader& getReader() const { return *m_reader; }

private:
    std::shared_ptr<const KV3FilePlaneStore> m_store;
    std::unique_ptr<KV3FilePlaneReader> m_reader;
    KV3BandSet m_bands;
};

} // namespace Brevant
