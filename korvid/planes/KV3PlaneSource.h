#pragma once
// The plane source of one image: opens its planeset, decides the memory
// model (which index table to build), scans the plane data into a plane
// store, and makes a client per decoder.

#include "base/Status.h"
#include "io/StreamInf.h"
#include "korvid/container/KV3ImageInfo.h"
#include "korvid/planes/KV3PlaneReader.h"
#include "korvid/planes/KV3PlaneStore.h"

#include <cstdint>
#include <memory>

namespace Brevant {

class KV3FileSimpleContainer;

// Environment variables read at open and at client creation.
inline constexpr const char* kKV3MemoryModelVariable = "BV_KV3_MEMORY_MODEL";
inline constexpr const char* kKV3StreamBuffersVariable = "KV3_USE_STREAM_BUFFERS";

class KV3PlaneSource {
public:
    // Estimates from this value on choose the partial table in automatic mode.
    static constexpr std::int64_t kPartialTableThreshold = std::int64_t{1} << 28;

    KV3PlaneSource() = default;
    KV3PlaneSource(const KV3PlaneSource&) = delete;
    KV3PlaneSource& operator=(const KV3PlaneSource&) = delete;
    virtual ~KV3PlaneSource();

    // The mode after the memory-model variable: "partial" (6 characters
    // compared) 3, "full" 2, "default" 4; any other value or none keeps it.
    static std::int32_t applyMemoryModelVariable(std::int32_t mode, const char* value);
    // Automatic mode picks by the estimate; the partial table is kept only
    // for data-first planesets of layout version 1 with extra 1 = 0.
    static std::int32_t decideMemoryModel(std::int32_t mode, std::int64_t estimate,
                                          const KV3PlanesetLayout& layout);
    // Bytes the index and the segments of an image are expected to take.
    static std::int64_t estimateMemory(const KV3ImageInfo& info, std::uint64_t planeDataSize);

    // Opens over a stream holding the planeset; the stream is borrowed and
    // must be open during the call and whenever a client reads. 2028 when
    // the plane data does not lie inside streamSize bytes.
    BV_STATUS openPlanes(BVIOStreamInf& stream, std::int64_t streamSize,
                         const KV3ImageInfo& info, const KV3PlanesetLayout& layout,
                         std::int32_t requestedMode);

    // A client with its own plane reader; read buffers per subband when the
    // stream-buffers variable is set. 2010 before a successful open.
    BV_STATUS createClient(std::unique_ptr<KV3FilePlaneStoreClient>& out) const;
    BV_STATUS createClient(bool useStreamBuffers,
                           std::unique_ptr<KV3FilePlaneStoreClient>& out) const;

    bool isOpen() const { return m_store != nullptr; }
    // The image info with the planeset's layout version and kind filled in.
    const KV3ImageInfo& getImageInfo() const { return m_info; }
    const KV3PlanesetLayout& getLayout() const { return m_layout; }
    // The mode the store was built with (2 full, 3 partial).
    std::int32_t getMemoryModel() const { return m_mode; }
    std::shared_ptr<const KV3FilePlaneStore> getStore() const { return m_store; }

protected:
    KV3ImageInfo m_info;
    KV3PlanesetLayout m_layout;

private:
    BVIOStreamInf* m_stream = nullptr;
    std::int32_t m_mode = 0;
    std::shared_ptr<const KV3SubblockIter> m_order;
    std::shared_ptr<KV3FilePlaneStore> m_store;
};

// The plane source of an image of a container file.
class KV3FileSimplePlaneSource : public KV3PlaneSource {
public:
    // mode: 2 full, 3 partial, 4 automatic (the reader's memory usage); the
    // container is borrowed and must outlive the source and its clients.
    KV3FileSimplePlaneSource(KV3FileSimpleContainer& container, const KV3ImageInfo& info,
                             std::int32_t mode);

    // Fetches the planeset (2010 when the image has none), decides the
    // memory model and scans the plane data, opening the container's stream
    // for the scan when it is closed.
    BV_STATUS open();
    // (precision x blocks x bands x 8 + plane-data size x 3.4 / bands) + 11814;
    // fetches the planeset when the source is not open.
    std::int64_t getMemoryEstimate();

private:
    BV_STATUS fetchLayout(KV3PlanesetLayout& layout);

    KV3FileSimpleContainer& m_container;
    KV3ImageInfo m_headerInfo;
    std::int32_t m_requestedMode;
};

} // namespace Brevant
