/*
 * Builds the reader for an AUX list as a filter whose previous stage is a mosaic over the listed
 * images. initialize creates and loads an AUXImageStageManager, gives it to a BVIMosaicFilter, and
 * attaches the mosaic as this filter's input. The manager is stored only after every step
 * succeeds, so a failed initialize leaves m_manager empty and a later call is not refused.
 */
#include "nitf/AUXImageReader.h"

#include "base/StatusCodes.h"
#include "base/UtilException.h"
#include "core/ReaderFactory.h"
#include "filters/MosaicFilter.h"

#include <utility>

namespace Brevant {

AUXImageReader::~AUXImageReader()
{
    // The mosaic's images use the manager: the mosaic goes first.
    releasePreviousStage();
    m_manager.reset();
}

BV_STATUS AUXImageReader::initialize(const BVFileSpec& auxPath, std::int32_t typeHint,
                                     const BVIPixel* background, const BVIPixel* noData,
                                     std::int32_t mosaicOption, bool useWorldFile)
{
    // A reader that was initialized successfully refuses a second initialize.
    if (m_manager)
        return Status::badContext;
    return guardStatus([&]() -> BV_STATUS {
        detail::Reference<AUXImageStageManager> manager =
            detail::makeReference<AUXImageStageManager>();
        if (!manager)
            return Status::outOfMemory;
        if (const BV_STATUS status = manager->initialize(auxPath, typeHint, noData, useWorldFile);
            status != Status::success)
            return status;

        detail::Reference<BVIMosaicFilter> mosaic = detail::makeReference<BVIMosaicFilter>();
        if (!mosaic)
            return Status::outOfMemory;
        if (const BV_STATUS status =
                mosaic->initialize(manager.get(), background, mosaicOption != 0, true, 0);
            status != Status::success)
            return status;
        if (const BV_STATUS status = BVIImageFilter::initialize(mosaic.get());
            status != Status::success)
            return status;
        m_manager = std::move(manager);
        return Status::success;
    });
}

std::uint32_t AUXImageReader::getModifications(const BVIScene& scene) const
{
    const BVIImageStage* upstream = getPreviousStage();
    // Before initialize there is no previous stage, so the result is 0.
    return upstream ? upstream->getModifications(scene) : 0u;
}

} // namespace Brevant
