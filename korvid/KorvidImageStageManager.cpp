/*
 * Opens one Korvid file and creates a reader stage for each of its images. open reads the
 * signature and generation: a KV2 file becomes one image with id 0 and no container, while a
 * KV3/KV4 file opens the container and turns its image list into descriptors, setting the overview
 * entry apart. finishOpen then settles AUTO memory usage from plane-index estimates and closes the
 * stream unless KEEP_OPEN was asked for. Stage requests go through createReader, which picks the
 * reader class, initializes it, records levels, block size and segment values in the descriptor
 * and passes on the thread count. KV2 readers get a duplicated stream, narrowed to the packet's
 * byte range inside a container.
 */
#include "korvid/KorvidImageStageManager.h"

#include "base/StatusCodes.h"
#include "base/UtilException.h"
#include "io/FileStream.h"
#include "io/StreamInf.h"
#include "io/SubStream.h"
#include "korvid/container/KV3ImageSource.h"
#include "korvid/planes/KV3PlaneSource.h"
#include "korvid/planes/KV3PlaneStore.h"
#include "korvid/KV2ImageReader.h"
#include "korvid/KV4SingleImageReader.h"
#include "korvid/KV3SingleImageReader.h"

#include <limits>
#include <new>

namespace Brevant {

KorvidImageStageManager::~KorvidImageStageManager()
{
    // The container may borrow the stream: it goes first.
    m_container.reset();
    if (m_stream)
        m_stream->close();
}

BV_STATUS KorvidImageStageManager::buildImageDescriptors(std::span<const KV3ImageDesc> list,
                                                         std::int32_t overviewImageId,
                                                         std::vector<ImageDescriptor>& images,
                                                         std::optional<ImageDescriptor>& overview)
{
    // Outputs are cleared first; on an unknown type the entries already added stay in images.
    images.clear();
    overview.reset();
    for (const KV3ImageDesc& entry : list) {
        ImageDescriptor descriptor;
        descriptor.imageId = entry.imageId;
        switch (entry.imageType) {
        case kKV3ImageTypeKV3: descriptor.kind = KorvidGeneration::KV3; break;
        case kKV3ImageTypeKV2: descriptor.kind = KorvidGeneration::KV2; break;
        case kKV3ImageTypeKV4: descriptor.kind = KorvidGeneration::KV4; break;
        default: return Status::korvidUnknownTileFormat;
        }
        // When several entries carry the overview id, the last one is kept as the overview.
        if (entry.imageId == overviewImageId)
            overview = descriptor;
        else
            images.push_back(descriptor);
    }
    return Status::success;
}

KorvidMemoryUsage KorvidImageStageManager::decideMemoryUsage(KorvidMemoryUsage memoryUsage,
                                                             std::span<const std::int64_t> estimates)
{
    if (memoryUsage != KorvidMemoryUsage::AUTO)
        return memoryUsage;
    std::int64_t sum = 0;
    for (std::int64_t estimate : estimates) {
        // Saturates: a sum past int64 is past the threshold anyway.
        if (estimate > std::numeric_limits<std::int64_t>::max() - sum)
            return KorvidMemoryUsage::LOW;
        sum += std::max<std::int64_t>(estimate, 0);
    }
    // Example: estimates 2^27 and 2^27 + 1 sum to 2^28 + 1, above the threshold, so LOW; a sum of
    // exactly 2^28 keeps AUTO, never MEDIUM or HIGH.
    return sum > kLowMemoryThreshold ? KorvidMemoryUsage::LOW : memoryUsage;
}

BV_STATUS KorvidImageStageManager::open(const BVFileSpec& fileName, KorvidMemoryUsage memoryUsage,
                                        KorvidStreamUsage streamUsage)
{
    if (m_stream)
        return Status::korvidBadContext;
    return guardStatus([&]() -> BV_STATUS {
        // Stored before the stream opens because openStream and finishOpen read them.
        m_fileSpec = fileName;
        m_memoryUsage = memoryUsage;
        m_streamUsage = streamUsage;
        std::unique_ptr<BVIOStreamInf> stream = openFileStream(fileName, "rb");
        if (!stream) {
            BVStatusData::push(Status::korvidCannotOpenFile);
            BVStatusData::addFileSpec(fileName);
            return Status::korvidCannotOpenFile;
        }
        return openStream(std::move(stream));
    });
}

BV_STATUS KorvidImageStageManager::openStream(std::unique_ptr<BVIOStreamInf> stream)
{
    KorvidSignature signature;
    if (BV_STATUS st = readKorvidSignature(*stream, signature))
        return st;
    KorvidGeneration generation = KorvidGeneration::KV2;
    if (BV_STATUS st = classifyKorvidGeneration(signature.version, generation))
        return st;
    // The manager takes the stream only after the signature and generation are accepted; otherwise
    // the stream is dropped on return.
    m_version = signature.version;
    m_stream = std::move(stream);

    if (generation == KorvidGeneration::KV2) {
        m_images.assign(1, ImageDescriptor{0, KorvidGeneration::KV2, 0, 0, 0});
    } else {
        auto container =
            std::make_unique<KV3FileSimpleContainer>(*m_stream,
                                                     m_streamUsage == KorvidStreamUsage::KEEP_OPEN);
        if (BV_STATUS st = container->open())
            return st;
        m_container = std::move(container);
        if (BV_STATUS st = buildImageDescriptors(m_container->getImageList(),
                                                 m_container->getOverviewImageId(), m_images,
                                                 m_overview))
            return st;
    }
    // Only m_images is scanned, so the overview image's generation sets no flag.
    for (const ImageDescriptor& d : m_images) {
        m_holdsKV2 = m_holdsKV2 || d.kind == KorvidGeneration::KV2;
        m_holdsKV3 = m_holdsKV3 || d.kind == KorvidGeneration::KV3;
        m_holdsKV4 = m_holdsKV4 || d.kind == KorvidGeneration::KV4;
    }
    // The overview is not counted among the images.
    setNumImages(static_cast<std::uint32_t>(m_images.size()));
    return finishOpen();
}

BV_STATUS KorvidImageStageManager::finishOpen()
{
    // Only AUTO files with a container are estimated; a plain KV2 file keeps AUTO.
    if (m_memoryUsage == KorvidMemoryUsage::AUTO && m_container) {
        std::vector<std::int64_t> estimates;
        for (const ImageDescriptor& d : m_images) {
            // KV2 images have no plane index.
            if (d.kind == KorvidGeneration::KV2)
                continue;
            if (d.kind != KorvidGeneration::KV3 && d.kind != KorvidGeneration::KV4)
                return Status::korvidUnknownTileFormat;
            // Each KV3/KV4 image header is opened here just to build an automatic-model plane
            // source for its estimate.
            KV3FileSimpleImageSource source(*m_container, d.imageId);
            if (BV_STATUS st = source.open())
                return st;
            KV3FileSimplePlaneSource planes(*m_container, source.getImageInfo(),
                                            KV3MemoryModel::kAutomatic);
            estimates.push_back(planes.getMemoryEstimate());
        }
        m_memoryUsage = decideMemoryUsage(m_memoryUsage, estimates);
    }
    if (m_streamUsage != KorvidStreamUsage::KEEP_OPEN && m_stream)
        return m_stream->close();
    return Status::success;
}

BV_STATUS KorvidImageStageManager::createImageStageImpl(std::uint32_t index, BVIImageStage** out)
{
    // out is nulled first so every failure leaves it null.
    if (!out)
        return Status::badParameter;
    *out = nullptr;
    if (index >= m_images.size())
        return Status::badParameter;
    return createReader(m_images[index], false, out);
}

BV_STATUS KorvidImageStageManager::createOverviewImageStage(BVIImageStage** out)
{
    if (!out)
        return Status::badParameter;
    *out = nullptr;
    if (!m_overview)
        return Status::success;
    return createReader(*m_overview, true, out);
}

BV_STATUS KorvidImageStageManager::createReader(ImageDescriptor& descriptor, bool asKV4,
                                                BVIImageStage** out)
{
    return guardStatus([&]() -> BV_STATUS {
        BVIReference<KorvidSingleImageReaderBase> reader;
        // The overview always gets a KV4 reader, whatever kind its list entry names.
        if (asKV4 || descriptor.kind == KorvidGeneration::KV4) {
            reader.reset(new KV4SingleImageReader());
        } else if (descriptor.kind == KorvidGeneration::KV3) {
            reader.reset(new KV3SingleImageReader());
        } else if (descriptor.kind == KorvidGeneration::KV2) {
            return createKV2Reader(descriptor, out);
        } else {
            return Status::korvidUnknownTileFormat;
        }
        // KV3 and KV4 readers read through the container; KV2 has already branched off above.
        if (!m_container)
            return Status::korvidBadContext;
        if (BV_STATUS st = reader->initialize(this, m_container.get(), descriptor.imageId, nullptr,
                                              m_memoryUsage, m_streamUsage))
            return st;
        const KV3ImageInfo& info = reader->getImageInfo();
        // Descriptor fields are written only after a successful initialize, and again by each
        // later reader of the same image.
        descriptor.numLevels = reader->getNumLevels();
        descriptor.blockSize = info.blockSize;
        descriptor.segmentValues = info.hasSegmentValues ? 1 : 0;
        reader->setMaxWorkerThreads(m_threads);
        *out = reader.release();
        return Status::success;
    });
}

BV_STATUS KorvidImageStageManager::createKV2Reader(ImageDescriptor& descriptor,
                                                   BVIImageStage** out)
{
    std::uint32_t index = 0;
    // The index is recovered from the descriptor's address; only m_images entries arrive here,
    // since the overview takes the KV4 path.
    while (index < m_images.size() && &m_images[index] != &descriptor)
        ++index;
    std::unique_ptr<BVIOStreamInf> stream;
    if (BV_STATUS st = createKV2Stream(index, stream))
        return st;
    BVIReference<KV2ImageReader> reader(new KV2ImageReader());
    // isSubStream is true when the data is a packet inside a container.
    if (BV_STATUS st = reader->initialize(this, std::move(stream), m_container != nullptr, nullptr,
                                          m_memoryUsage, m_streamUsage))
        return st;
    descriptor.numLevels = reader->getNumLevels();
    descriptor.blockSize = 0;
    descriptor.segmentValues = 0;
    reader->setMaxWorkerThreads(m_threads);
    *out = reader.release();
    return Status::success;
}

BV_STATUS KorvidImageStageManager::createKV2Stream(std::uint32_t index,
                                                   std::unique_ptr<BVIOStreamInf>& out)
{
    out.reset();
    // Refused for a non-KV2 image, an index past the images, or a manager without a stream.
    if (index >= m_images.size() || m_images[index].kind != KorvidGeneration::KV2 || !m_stream)
        return Status::badParameter;
    return guardStatus([&]() -> BV_STATUS {
        // A duplicate, so the reader does not share position or open state with the manager's
        // stream.
        std::unique_ptr<BVIOStreamInf> own = m_stream->duplicate();
        if (!own)
            return Status::outOfMemory;
        // A plain KV2 file: the reader gets the whole file.
        if (!m_container) {
            out = std::move(own);
            return Status::success;
        }
        // The container's sub-stream lives on the container's stream; only
        // its range is kept.
        std::unique_ptr<BVIOStreamInf> shared;
        if (BV_STATUS st = m_container->getKV2Stream(m_images[index].imageId, shared))
            return st;
        // Only the start and end of the container's sub-stream are used; that sub-stream itself is
        // dropped on return.
        const auto* range = dynamic_cast<const BVIOSubStream*>(shared.get());
        if (!range)
            return Status::korvidBadContext;
        auto sub = std::make_unique<BVIOSubStream>();
        // The range is laid over the reader's own duplicate instead of over the container's
        // stream.
        if (BV_STATUS st = sub->initialize(std::move(own), range->getStart(), range->getEnd()))
            return st;
        out = std::move(sub);
        return Status::success;
    });
}

} // namespace Brevant
