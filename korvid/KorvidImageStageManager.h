#pragma once
// Every image of one Korvid file: recognises the file and its generation,
// opens the KV3/KV4 container when there is one, and creates a reader of
// the right generation for each image and for the overview image.

#include "core/ImageStageManager.h"
#include "base/Status.h"
#include "io/FileSpec.h"
#include "io/StreamInf.h"
#include "korvid/container/KV3Container.h"
#include "korvid/container/KV3Signature.h"
#include "korvid/KorvidImageReaderInterface.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace Brevant {

class KorvidImageStageManager : public BVIImageStageManager {
public:
    // Plane-index estimates summing above this make AUTO readers use LOW.
    static constexpr std::int64_t kLowMemoryThreshold = std::int64_t{1} << 28;

    struct ImageDescriptor {
        // The image index of the container's packets.
        std::int32_t imageId = 0;
        // The generation that decodes the image; zero (none) until the image
        // list names it.
        KorvidGeneration kind{};
        // Filled in when the image's first reader is made.
        std::uint8_t numLevels = 0;
        std::uint8_t segmentValues = 0;
        std::uint16_t blockSize = 0;
    };

    KorvidImageStageManager() = default;
    ~KorvidImageStageManager() override;

    // Status::korvidCannotOpenFile (with the file name) when the file cannot
    // be opened; Status::korvidInvalidFileFormat, korvidUnsupportedVersion or
    // korvidLidarData for a file that is not a Korvid file this code reads;
    // the container's status when it does not open;
    // Status::korvidUnknownTileFormat for an image of an unknown list type.
    BV_STATUS open(const BVFileSpec& fileName, KorvidMemoryUsage memoryUsage,
                   KorvidStreamUsage streamUsage);

    // Status::badParameter for an index past the images.
    BV_STATUS createImageStageImpl(std::uint32_t index, BVIImageStage** out) override;
    // Null with success when the file has no overview image.
    BV_STATUS createOverviewImageStage(BVIImageStage** out) override;

    // A stream of its own over the KV2 data of image `index` (a byte range of
    // the container, or the whole file), so that the container closing its
    // stream between operations leaves it alone. Closed on return.
    BV_STATUS createKV2Stream(std::uint32_t index, std::unique_ptr<BVIOStreamInf>& out);

    // Handed to every reader created from now on.
    void setMaxWorkerThreads(std::int32_t n) { m_threads = n; }
    std::int32_t getMaxWorkerThreads() const { return m_threads; }

    const BVFileSpec& getFileSpec() const { return m_fileSpec; }
    const KorvidVersionBytes& getVersionBytes() const { return m_version; }
    KorvidMemoryUsage getMemoryUsage() const { return m_memoryUsage; }
    KorvidStreamUsage getStreamUsage() const { return m_streamUsage; }
    // Null for KV2 files.
    KV3FileSimpleContainer* getContainer() const { return m_container.get(); }
    const std::vector<ImageDescriptor>& getImageDescriptors() const { return m_images; }
    const std::optional<ImageDescriptor>& getOverviewDescriptor() const { return m_overview; }
    bool holdsKV2() const { return m_holdsKV2; }
    bool holdsKV3() const { return m_holdsKV3; }
    bool holdsKV4() const { return m_holdsKV4; }

    // Descriptors from a container's image list, in list order; the entry
    // with the overview id goes to `overview` instead.
    // Status::korvidUnknownTileFormat for a list type other than KV3, KV2 or
    // KV4.
    static BV_STATUS buildImageDescriptors(std::span<const KV3ImageDesc> list,
                                           std::int32_t overviewImageId,
                                           std::vector<ImageDescriptor>& images,
                                           std::optional<ImageDescriptor>& overview);
    // AUTO becomes LOW when the estimates sum above kLowMemoryThreshold;
    // other usages stay.
    static KorvidMemoryUsage decideMemoryUsage(KorvidMemoryUsage memoryUsage,
                                               std::span<const std::int64_t> estimates);

protected:
    // Settles the memory usage of AUTO files and lets the stream go.
    BV_STATUS finishOpen();

private:
    BV_STATUS openStream(std::unique_ptr<BVIOStreamInf> stream);
    BV_STATUS createReader(ImageDescriptor& descriptor, bool asKV4, BVIImageStage** out);
    BV_STATUS createKV2Reader(ImageDescriptor& descriptor, BVIImageStage** out);

    // Declared before the container, which may borrow it.
    std::unique_ptr<BVIOStreamInf> m_stream;
    std::unique_ptr<KV3FileSimpleContainer> m_container;
    BVFileSpec m_fileSpec;
    KorvidMemoryUsage m_memoryUsage = KorvidMemoryUsage::AUTO;
    KorvidStreamUsage m_streamUsage = KorvidStreamUsage::TRANSIENT;
    KorvidVersionBytes m_version{};
    std::vector<ImageDescriptor> m_images;
    std::optional<ImageDescriptor> m_overview;
    bool m_holdsKV2 = false;
    bool m_holdsKV3 = false;
    bool m_holdsKV4 = false;
    std::int32_t m_threads = -1;
};

} // namespace Brevant
