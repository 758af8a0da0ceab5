/*
 * Opens the file with the NITF parser and checks each image segment. For the first segment that
 * shows a band through a palette it lacks, it returns the unsupported-colour-space status with a
 * detail naming the path and segment.
 */
#include "nitf/NITFCadrgCheck.h"

#include "base/ReferenceCounted.h"
#include "base/StatusCodes.h"
#include "io/FileSpec.h"
#include "nitf/NITFImageSegment.h"
#include "nitf/NITFReaderManager.h"
#include "readers/GDALImageReader.h"

#include <string>

namespace Brevant {

BV_STATUS checkCadrgFrame(const BVFileSpec& path)
{
    // Allocated with nothrow, so a failed allocation returns out of memory instead of throwing.
    BVIReference<NITFReaderManager> manager(new (std::nothrow) NITFReaderManager());
    if (!manager)
        return Status::outOfMemory;
    if (const BV_STATUS status = manager->open(path, false); status != Status::success) {
        // Not ours to judge: drop the parser's detail and let GDAL decide.
        BV_STATUS top = Status::success;
        // The open's status is popped only when it is the entry on top of the stack, so other
        // entries stay.
        if (BVStatusData::topCode(top) == Status::success && top == status)
            (void)BVStatusData::pop();
        return Status::success;
    }
    // Image segments are numbered from 1.
    for (std::uint32_t n = 1; n <= manager->getNumImages(); ++n) {
        const Nitf::ImageSegment* image = manager->getImageSegment(n);
        if (image && image->hasPaletteBandWithoutTable()) {
            const std::string detail = std::string(path.c_str()) + ": image segment " +
                                       std::to_string(n) +
                                       " shows a band through a palette it does not carry";
            BVStatusData::push(GDALReaderStatus::unsupportedColorSpace);
            BVStatusData::setText(GDALReaderStatus::unsupportedColorSpace, detail.c_str());
            return GDALReaderStatus::unsupportedColorSpace;
        }
    }
    return Status::success;
}

} // namespace Brevant
