/*
 * Builds the stage handed out for a Korvid file. create opens a stage manager, then sets the
 * filter's upstream to image 0's reader when the file has fewer than two images, or to a mosaic
 * filter over the manager otherwise. The manager, mosaic and single-reader pointer move into the
 * members only after that upstream is installed. From then on, level count, worker threads, read
 * cost and modifications go to the single reader first, and to the mosaic or manager otherwise.
 * The destructor releases the upstream stage before the manager it depends on.
 */
#include "korvid/KorvidImageReader.h"

#include "core/GeoCoord.h"
#include "base/StatusCodes.h"
#include "base/UtilException.h"
#include "core/WorldFile.h"
#include "filters/MosaicFilter.h"
#include "korvid/KorvidImageStageManager.h"
#include "korvid/KorvidSingleImageReaderBase.h"

#include <algorithm>
#include <new>

namespace Brevant {

namespace {
// Mosaic settings of multi-image files: no background of its own, each image
// through a multi-resolution filter, metadata merged, alpha left alone.
constexpr std::int32_t kMergeMode = 1;
constexpr double kMergeTolerance = 16.0;
} // namespace

KorvidImageReader::KorvidImageReader() = default;

KorvidImageReader::~KorvidImageReader()
{
    // The stages use the manager: they go first.
    releasePreviousStage();
    m_single = nullptr;
    m_mosaic.reset();
    m_manager.reset();
}

BV_STATUS KorvidImageReader::create(const BVFileSpec& fileName, bool useWorldFile,
                                    KorvidMemoryUsage memoryUsage,
                                    KorvidStreamUsage streamUsage)
{
    // m_manager is set only once the upstream is installed, so a create that failed before that
    // point can be called again.
    if (m_manager)
        return Status::korvidBadContext;
    return guardStatus([&]() -> BV_STATUS {
        BVIReference<KorvidImageStageManager> manager(new KorvidImageStageManager());
        if (BV_STATUS st = manager->open(fileName, memoryUsage, streamUsage))
            return st;
        setOpenParameters(memoryUsage, streamUsage, manager->getVersionBytes());

        BVIReference<BVIImageStage> upstream;
        BVIReference<BVIMosaicFilter> mosaic;
        KorvidSingleImageReaderBase* single = nullptr;
        // Zero or one image: image 0's own stage becomes the upstream, with no mosaic.
        if (manager->getNumImages() < 2) {
            BVIImageStage* image = nullptr;
            const BV_STATUS st = manager->createImageStage(0, &image);
            // The reference takes whatever the manager handed out before the status is checked, so
            // a stage returned alongside a failure is still released.
            upstream.reset(image);
            if (st != Status::success)
                return st;
            // When the stage is not a single-image reader this is null, and the forwarding methods
            // fall back to the mosaic or the manager.
            single = dynamic_cast<KorvidSingleImageReaderBase*>(image);
        } else {
            mosaic.reset(new BVIMosaicFilter());
            mosaic->setReleaseImagesAfterUse(true);
            if (BV_STATUS st = mosaic->initialize(manager.get(), nullptr, true, true, 0))
                return st;
            if (BV_STATUS st = mosaic->setMergeParameters(kMergeMode, kMergeTolerance))
                return st;
            // mosaic and upstream both hold the filter and each releases it at scope end, so one
            // extra count is taken for the second holder.
            mosaic->retain();
            upstream.reset(mosaic.get());
        }
        if (BV_STATUS st = initialize(upstream.get()))
            return st;
        m_manager = std::move(manager);
        m_mosaic = std::move(mosaic);
        m_single = single;
        if (BV_STATUS st = setStripHeight(kStripHeight))
            return st;

        // Descriptor level counts are filled only when an image's first reader is made, so images
        // of a mosaic not yet read count 0 here; the single reader's own count covers image 0.
        m_maxLevels = 0;
        for (const auto& d : m_manager->getImageDescriptors())
            m_maxLevels = std::max(m_maxLevels, d.numLevels);
        if (m_single)
            m_maxLevels = std::max(m_maxLevels, m_single->getNumLevels());

        if (!useWorldFile)
            return Status::success;
        return applyWorldFile(fileName);
    });
}

BV_STATUS KorvidImageReader::applyWorldFile(const BVFileSpec& fileName)
{
    // Starts from the stage's current georeference for readWorldFile to update.
    BVIGeoCoord geo = getGeoCoord();
    bool found = false;
    // A world file that does not parse is passed over.
    if (readWorldFile(geo, fileName, true, found) != Status::success || !found)
        return Status::success;
    return setGeoCoord(geo);
}

std::uint8_t KorvidImageReader::getNumLevels() const
{
    return m_maxLevels;
}

void KorvidImageReader::setMaxWorkerThreads(std::int32_t n)
{
    // The manager keeps the count for readers it makes later; the single reader takes it at once.
    if (m_manager)
        m_manager->setMaxWorkerThreads(n);
    if (m_single)
        m_single->setMaxWorkerThreads(n);
}

std::int32_t KorvidImageReader::getMaxWorkerThreads() const
{
    // -1 before create, when there is neither a reader nor a manager.
    if (m_single)
        return m_single->getMaxWorkerThreads();
    return m_manager ? m_manager->getMaxWorkerThreads() : -1;
}

std::int64_t KorvidImageReader::getReadCost(const BVIScene& scene) const
{
    if (m_single)
        return m_single->getReadCost(scene);
    if (m_mosaic)
        return m_mosaic->getReadCost(scene);
    return 0;
}

std::uint32_t KorvidImageReader::getModifications(const BVIScene& scene) const
{
    if (m_single)
        return m_single->getModifications(scene);
    if (m_mosaic)
        return m_mosaic->getModifications(scene);
    // Neither a single reader nor a mosaic exists before a successful create.
    return kModUnknown;
}

} // namespace Brevant
