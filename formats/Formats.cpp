// The one place that knows every reader: each format's creator goes into the
// factory's table here, so core/ stays ignorant of the formats above it.

#include "formats/Formats.h"

#include "base/StatusCodes.h"
#include "core/FileType.h"
#include "core/ReaderFactory.h"
#include "j2k/J2KStageManager.h"
#include "korvid/KorvidImageReader.h"
#include "nitf/AUXImageReader.h"
#include "nitf/NITFCadrgCheck.h"
#include "nitf/NITFReaderManager.h"
#include "readers/BBBImageReader.h"
#include "readers/BMPImageReader.h"
#include "readers/DOQImageReader.h"
#include "readers/GDALImageReader.h"
#include "readers/JpegImageReader.h"
#include "readers/LANImageReader.h"
#include "readers/SunRastImageReader.h"
#include "readers/TIFFXImageReader.h"

#include <mutex>
#include <utility>

namespace Brevant {

namespace {

using detail::ManagerReference;
using detail::StageReference;

// Every creator has the factory's signature of path, file type, world-file flag, stage out and
// manager out. This one ignores the type and the manager. The stage out is set only on success; on
// failure the new reader is released when `reader` leaves scope.
BV_STATUS createKorvid(const BVFileSpec& path, std::int32_t, bool useWorldFile,
                       StageReference& stage, ManagerReference&)
{
    detail::Reference<KorvidImageReader> reader = detail::makeReference<KorvidImageReader>();
    if (!reader)
        return Status::outOfMemory;
    // The reader opens with low memory usage and a transient stream.
    if (const BV_STATUS status = reader->create(path, useWorldFile, KorvidMemoryUsage::LOW,
                                                KorvidStreamUsage::TRANSIENT);
        status != Status::success)
        return status;
    // release hands the single reference over to `stage`, so it is neither released twice nor
    // lost.
    stage.reset(reader.release());
    return Status::success;
}

// Readers through GDAL show palette images in their colours.
template <class Reader>
BV_STATUS createGdalReader(const BVFileSpec& path, std::int32_t, bool useWorldFile,
                           StageReference& stage, ManagerReference&)
{
    // This template yields one creator per GDAL-backed reader class, each registered below under
    // its own file type.
    detail::Reference<Reader> reader = detail::makeReference<Reader>();
    if (!reader)
        return Status::outOfMemory;
    if (const BV_STATUS status = reader->initialize(path, useWorldFile, true);
        status != Status::success)
        return status;
    stage.reset(reader.release());
    return Status::success;
}

// A NITF file is opened through its stage manager; BV_NITF_IMAGENUM picks
// the image segment (1-based), checked before the file is touched.
BV_STATUS createNitf(const BVFileSpec& path, std::int32_t, bool useWorldFile,
                     StageReference& stage, ManagerReference& manager)
{
    // The image number is read first, so a bad value fails without the file being opened.
    std::uint32_t number = 0;
    if (const BV_STATUS status = getNitfImageNumber(number); status != Status::success)
        return status;
    detail::Reference<NITFReaderManager> file = detail::makeReference<NITFReaderManager>();
    if (!file)
        return Status::outOfMemory;
    if (const BV_STATUS status = file->open(path, useWorldFile); status != Status::success)
        return status;
    // The 1-based number becomes a 0-based segment index; for example, a value of 1 selects
    // segment 0. The manager reference moves into the helper, which fills both `stage` and
    // `manager`.
    return detail::takeImageFromManager(ManagerReference(file.release()), number - 1, stage,
                                        manager);
}

// A JPEG 2000 file is opened through its stage manager; image 0 is its
// first codestream.
BV_STATUS createJpeg2000(const BVFileSpec& path, std::int32_t, bool useWorldFile,
                         StageReference& stage, ManagerReference& manager)
{
    detail::Reference<J2KStageManager> files = detail::makeReference<J2KStageManager>();
    if (!files)
        return Status::outOfMemory;
    if (const BV_STATUS status = files->open(path, useWorldFile); status != Status::success)
        return status;
    return detail::takeImageFromManager(ManagerReference(files.release()), 0, stage, manager);
}

// DOQ files open cropped to their quadrangle; the whole-image type keeps
// every pixel of the file.
BV_STATUS createDoq(const BVFileSpec& path, std::int32_t type, bool useWorldFile,
                    StageReference& stage, ManagerReference&)
{
    detail::Reference<DOQImageReader> reader = detail::makeReference<DOQImageReader>();
    if (!reader)
        return Status::outOfMemory;
    // The same creator serves both DOQ types. FileType::doq passes true and is cropped, while
    // doqWhole passes false and keeps every pixel.
    if (const BV_STATUS status = reader->initialize(path, type == FileType::doq, useWorldFile);
        status != Status::success)
        return status;
    stage.reset(reader.release());
    return Status::success;
}

// A mosaic AUX list opens as the mosaic of the images it names.
BV_STATUS createMosaicAux(const BVFileSpec& path, std::int32_t typeHint, const BVIPixel* background,
                          const BVIPixel* noData, std::int32_t mosaicOption, bool useWorldFile,
                          StageReference& stage)
{
    detail::Reference<AUXImageReader> reader = detail::makeReference<AUXImageReader>();
    if (!reader)
        return Status::outOfMemory;
    if (const BV_STATUS status = reader->initialize(path, typeHint, background, noData,
                                                    mosaicOption, useWorldFile);
        status != Status::success)
        return status;
    stage.reset(reader.release());
    return Status::success;
}

// Initialising this constant runs registerAllFormats during static initialisation of this file.
// The comma expression supplies the true that the constant holds, and the value is never read.
[[maybe_unused]] const bool kRegisteredAtLoad = (registerAllFormats(), true);

} // namespace

void registerAllFormats()
{
    // call_once fills the table a single time, even with concurrent callers or a later explicit
    // call after the load-time one.
    static std::once_flag once;
    std::call_once(once, [] {
        // createPathReader serves readers that need nothing beyond the path and world-file flag.
        registerReader(FileType::rawWithHeader, detail::createPathReader<BVIBBBImageReader>);
        registerReader(FileType::korvid, createKorvid);
        registerReader(FileType::tiff, detail::createPathReader<TIFFXImageReader>);
        registerReader(FileType::nitf, createNitf);
        registerReader(FileType::img, createGdalReader<IMGImageReader>);
        registerReader(FileType::ecw, createGdalReader<ECWImageReader>);
        registerReader(FileType::png, createGdalReader<PNGImageReader>);
        registerReader(FileType::dted, createGdalReader<DTEDImageReader>);
        registerReader(FileType::cadrg, createGdalReader<CADRGImageReader>);
        // The CADRG frame check is installed inside the once-block, so it is set a single time
        // together with its reader.
        CADRGImageReader::setPreCheck(checkCadrgFrame);
        registerReader(FileType::jpeg2000, createJpeg2000);
        registerReader(FileType::jpeg, detail::createPathReader<JpegImageReader>);
        registerReader(FileType::bmp, detail::createPathReader<BMPImageReader>);
        registerReader(FileType::sunRaster, detail::createPathReader<SunRastImageReader>);
        registerReader(FileType::lan, detail::createPathReader<LANImageReader>);
        registerReader(FileType::doq, createDoq);
        // Both DOQ types map to createDoq, which tells them apart by the type it receives.
        registerReader(FileType::doqWhole, createDoq);
        registerMosaicAuxReader(createMosaicAux);
    });
}

} // namespace Brevant
