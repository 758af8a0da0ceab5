#pragma once
// The image stage that decodes one KV3/KV4 image: for a read it works out
// the region of the coded image to rebuild, runs a pipelined wavelet decoder
// over it fed by the block-row caches, and converts the rows it produces
// into the caller's strips. Scenes are in the coordinates of the stored
// image (the window, when the file keeps one). Magnifications above 1 are
// decoded at full resolution and each pixel repeated.

#include "core/ImageReader.h"
#include "base/Status.h"
#include "korvid/decode/KV3BlockRowCache.h"
#include "korvid/container/KV3ImageInfo.h"
#include "korvid/container/KV3ImageProperties.h"
#include "korvid/planes/KV3PlaneStore.h"
#include "korvid/wavelet/KV3WaveletPipe.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Brevant {

class KV3FileSimpleContainer;
class KV3FileSimplePlaneSource;
class KV3PlaneSource;

class KV3DecoderTool : public BVIImageReader {
public:
    // Largest magnification offered; above 1 pixels are repeated.
    static constexpr double kMaxMagnification = 1048576.0; // 2^20

    KV3DecoderTool();
    ~KV3DecoderTool() override;

    // Takes the image of an open plane source and the client blocks are
    // loaded through (owned from now on), and sets the stage's properties:
    // size of the stored image, pixel layout, dynamic range, no-data and
    // background pixels and georeferencing from `properties` (may be null),
    // magnifications 2^-levels .. 2^20, strip height 16.
    // Status::unsupportedColorSpace for an unknown colour code,
    // Status::unsupportedDataType for an unknown data type code,
    // Status::korvidBadArgument for filter fields other than 0,
    // Status::korvidBadContext when the source is not open.
    BV_STATUS attach(const KV3PlaneSource& source, std::unique_ptr<KV3PlaneStoreClient> client,
                     const KV3ImageProperties* properties);

    const char* getSourceName() const override;
    void setSourceName(const char* name);

    // The setting when above 0, otherwise the process default.
    std::int32_t getMaxWorkerThreads() const;
    void setMaxWorkerThreads(std::int32_t n) { m_threads = n; }

    bool isAttached() const { return m_client != nullptr; }
    // The coded image (with the planeset's layout filled in).
    const KV3ImageInfo& getImageInfo() const { return m_info; }
    KV3PlaneStoreClient* getClient() const { return m_client.get(); }
    // Objects of the read in progress (null between reads).
    const KV3BlockRowCache* getBlockRowCache() const { return m_cache.get(); }
    const PipelinedWaveletDecoder* getWaveletDecoder() const { return m_decoder.get(); }

protected:
    BV_STATUS beginDecode(const BVIPixel& props, const BVIScene& scene) override;
    BV_STATUS decodeStripInto(BVISceneBuffer& buf, const BVIScene& strip) override;
    BV_STATUS endDecode() override;

private:
    class StripSink;
    friend class StripSink;
    struct DecodedBands;

    // Steps of attach.
    BV_STATUS describeImage(const KV3ImageInfo& info, const KV3ImageProperties* properties);
    BV_STATUS applyProperties(const KV3ImageProperties& properties);

    void releaseRead();
    // Steps of beginDecode.
    BV_STATUS chooseBands(const BVIPixel& props, DecodedBands& bands) const;
    BV_STATUS chooseLevel(double magnification);
    BV_STATUS findRegion(const BVIScene& scene, KV3WaveletRegion& region) const;
    void keepScene(const BVIScene& scene);
    BV_STATUS startDecoder(const BVIPixel& props, const DecodedBands& bands,
                           const KV3WaveletRegion& region);
    BV_STATUS mapOutputBands(const BVIPixel& props, const DecodedBands& bands);
    // Rows from the decoder into output rows [first, first + count) of the
    // scene, written to buffer rows 0 .. count - 1.
    BV_STATUS deliverRows(BVISceneBuffer& buf, std::uint32_t first, std::uint32_t count);
    BV_STATUS deliverRepeated(BVISceneBuffer& buf, std::uint32_t first, std::uint32_t count);
    // Coefficients to samples of output band `band`.
    BV_STATUS convert(std::span<const std::int32_t> src, std::uint16_t band, void* dst) const;

    KV3ImageInfo m_info;
    std::unique_ptr<KV3PlaneStoreClient> m_client;
    std::string m_sourceName;
    bool m_hasSourceName = false;
    std::int32_t m_threads = -1;

    // The read in progress.
    std::unique_ptr<KV3BlockRowCache> m_cache;
    std::unique_ptr<PipelinedWaveletDecoder> m_decoder;
    // Per output band: its position among the decoded bands, its source
    // band and its data type.
    std::vector<std::uint16_t> m_outputPlane;
    std::vector<std::uint16_t> m_outputSource;
    std::vector<BVIDataType> m_outputType;
    std::uint8_t m_level = 0;
    std::uint8_t m_virtualLevel = 0;
    // Pixels repeat 2^m_shift times across and down.
    std::uint32_t m_shift = 0;
    // The scene's first column and row, and its size, at its magnification.
    std::int64_t m_sceneCol = 0;
    std::int64_t m_sceneRow = 0;
    std::uint32_t m_sceneCols = 0;
    std::uint32_t m_sceneRows = 0;
    // Next scene row a strip may start at.
    std::uint32_t m_nextRow = 0;
    // The last decoded row kept for repeating (region row, -1 none).
    std::int64_t m_heldRow = -1;
    std::vector<std::int32_t> m_held;
    std::vector<std::int32_t> m_expanded;
    BV_STATUS m_failure = 0;
};

// The decoder tool of an image in a container file: reads the image's
// properties record through the container, and opens the container's
// stream for each decode step when it is closed, closing it again unless
// the container keeps it open.
class KV3FileSimpleDecoderTool : public KV3DecoderTool {
public:
    // The container is borrowed and must outlive the tool.
    explicit KV3FileSimpleDecoderTool(KV3FileSimpleContainer& container);

    // Attaches to an open plane source of an image of the container, with a
    // new client of it.
    BV_STATUS attach(const KV3FileSimplePlaneSource& source);
    BV_STATUS attach(const KV3FileSimplePlaneSource& source,
                     std::unique_ptr<KV3FilePlaneStoreClient> client);

    const char* getSourceName() const override;

protected:
    BV_STATUS beginDecode(const BVIPixel& props, const BVIScene& scene) override;
    BV_STATUS decodeStripInto(BVISceneBuffer& buf, const BVIScene& strip) override;

private:
    template <typename F>
    BV_STATUS withStream(F&& step);

    KV3FileSimpleContainer& m_container;
};

} // namespace Brevant
