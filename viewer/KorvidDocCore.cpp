/*
 * Builds and owns the display pipeline for one open file. openDocument releases any previous
 * pipeline and checks that the file exists. It asks the opener for the first stage; a mosaic AUX
 * list first supplies its first image's type as the hint. It then wraps that stage in a
 * multi-resolution filter for single-magnification sources, a viewer filter, an optional shape
 * draw or mask filter and an optional strip height. Only a fully built chain is kept, with the
 * shape database it uses and whether the source was CMYK; a stage that cannot be created yields a
 * result that is neither ok nor fatal.
 */
#include "viewer/KorvidDocCore.h"

#include "core/DataType.h"
#include "core/FileType.h"
#include "core/ReaderFactory.h"
#include "base/ReferenceCounted.h"
#include "base/StatusCodes.h"
#include "base/UtilException.h"
#include "filters/MultiResFilter.h"
#include "filters/ViewerImageFilter.h"
#include "nitf/AUXFile.h"
#include "shapes/ShapeDB.h"
#include "shapes/ShapeFilters.h"

#include <new>
#include <utility>

namespace Brevant::Viewer {

namespace {

// The message table has no text for it; the box shows "unknown status [2]".
constexpr BV_STATUS kFileNotFoundStatus = 2;
// Scale and magnification range handed to the multi-resolution filter's initialize, from 1/512 up
// to 512.
constexpr double kMultiResMinMagnification = 1.0 / 512.0;
constexpr double kMultiResMaxMagnification = 512.0;
constexpr double kMultiResScale = 1.0;
constexpr std::int32_t kMosaicOption = 1;
// Types other than mosaic AUX lists open with no hint.
constexpr std::int32_t kDefaultTypeHint = 0;

// Every call passes the same fixed extra arguments; setOpener can swap in any function with the
// Opener signature.
BV_STATUS openWithFactory(BVIImageStage** stage, BVIImageStageManager** manager,
                          const BVFileSpec& path, std::int32_t type, std::int32_t typeHint)
{
    return openImage(stage, manager, path, type, typeHint, nullptr, nullptr, true,
                     kMosaicOption);
}

// A new stage holding its first reference; empty when it cannot be made.
template <class T>
BVIReference<T> createStage()
{
    // With std::nothrow, an allocation failure gives null instead of throwing, so the empty
    // reference is the usual failure path; the catches cover exceptions thrown from T's
    // constructor.
    try {
        return BVIReference<T>(new (std::nothrow) T());
    } catch (const std::bad_alloc&) {
        return {};
    } catch (const BVUtilException&) {
        return {};
    }
}

KorvidDocCore::OpenResult fatalResult(const char* caption, BV_STATUS code)
{
    // ok stays false, so every fatal result is also a failed one.
    KorvidDocCore::OpenResult result;
    result.fatal = ViewerFatal{caption, code};
    return result;
}

} // namespace

KorvidDocCore::KorvidDocCore(ViewerSettings settings)
    : m_settings(std::move(settings)), m_opener(openWithFactory)
{
    BVStatusData::initialize();
}

KorvidDocCore::~KorvidDocCore()
{
    releasePipeline();
    BVStatusData::terminate();
}

void KorvidDocCore::setOpener(Opener opener)
{
    // An empty function restores the default rather than being kept, since calling an empty
    // std::function throws std::bad_function_call.
    m_opener = opener ? std::move(opener) : Opener(openWithFactory);
}

KorvidDocCore::OpenResult KorvidDocCore::openDocument(const std::string& path)
{
    // Released first, so every early return below leaves getPipeline null and no shape database
    // behind.
    releasePipeline();

    if (!BVFileSpec::fileExists(path.c_str()))
        return fatalResult(kCaptionFileNotFound, kFileNotFoundStatus);

    const BVFileSpec file(path.c_str(), BVFileSpec::kEncodingNative);
    const std::int32_t type = getFileType(file);

    // A mosaic AUX list hands the type of its first image on as the hint.
    std::int32_t typeHint = kDefaultTypeHint;
    if (type == FileType::mosaicAux) {
        if (const BV_STATUS status = getAUXFirstImageType(file, typeHint); status != Status::success)
            return fatalResult(kCaptionAuxFailed, status);
    }

    BVIImageStage* openedStage = nullptr;
    BVIImageStageManager* openedManager = nullptr;
    // The two references adopt whatever the opener handed back, so stage and manager are released
    // on every return path, failed ones included.
    BV_STATUS status = m_opener(&openedStage, &openedManager, file, type, typeHint);
    BVIReference<BVIImageStage> stage(openedStage);
    BVIReference<BVIImageStageManager> manager(openedManager);
    if (status != Status::success)
        return fatalResult(kCaptionOpenFailed, status);
    // A success without a stage would leave nothing to show.
    if (!stage)
        return fatalResult(kCaptionOpenFailed, Status::failure);

    // Read from the first stage, before the viewer filter changes the pixel layout; the view uses
    // it to choose a white background.
    const bool sourceIsCMYK = stage->getPixelProps().getColorSpace() == CMYK;
    // The stage keeps whatever it needs of its manager.
    manager.reset();

    // A source whose minimum and maximum magnification are equal gets the filter unless noMultiRes
    // is set.
    if (!m_settings.noMultiRes &&
        stage->getMinMagnification() == stage->getMaxMagnification()) {
        BVIReference<BVIMultiResFilter> multiRes = createStage<BVIMultiResFilter>();
        // Neither ok nor fatal: the caller sees a plain failure.
        if (!multiRes)
            return {};
        status = multiRes->initialize(stage.get(), kMultiResScale, kMultiResMinMagnification,
                                      kMultiResMaxMagnification);
        if (status != Status::success)
            return fatalResult(kCaptionPipelineFailed, status);
        // The filter becomes the last stage of the chain, and the reference to its input held here
        // is dropped.
        stage.reset(multiRes.release());
    }

    BVIReference<BVIViewerImageFilter> viewerFilter = createStage<BVIViewerImageFilter>();
    if (!viewerFilter)
        return {};
    status = viewerFilter->initialize(stage.get(), true, true);
    if (status != Status::success)
        return fatalResult(kCaptionPipelineFailed, status);
    stage.reset(viewerFilter.release());

    // The shapes go over display-ready pixels.
    if (m_settings.shapeFile) {
        // On success the overlay has swapped stage for the shape filter and stored the database; a
        // failed result is passed back unchanged.
        OpenResult overlay = addShapeOverlay(stage);
        if (!overlay.ok)
            return overlay;
    }

    if (m_settings.stripHeight != 0) {
        status = stage->setStripHeight(m_settings.stripHeight);
        if (status != Status::success) {
            // The database stored by the overlay goes too, so no database outlives a failed open.
            m_shapeDB.reset();
            return fatalResult(kCaptionPipelineFailed, status);
        }
    }

    // Ownership of the last stage moves to m_pipeline, and releasePipeline drops it again; the
    // CMYK flag is set only here, on success.
    m_pipeline = stage.release();
    m_sourceIsCMYK = sourceIsCMYK;
    OpenResult result;
    result.ok = true;
    return result;
}

BVIImageStage* KorvidDocCore::getPipeline() const
{
    return m_pipeline;
}

bool KorvidDocCore::isSourceCMYK() const
{
    return m_sourceIsCMYK;
}

const ViewerSettings& KorvidDocCore::getSettings() const
{
    return m_settings;
}

BVIShapeDB* KorvidDocCore::getShapeDB() const
{
    return m_shapeDB.get();
}

KorvidDocCore::OpenResult KorvidDocCore::addShapeOverlay(BVIReference<BVIImageStage>& stage)
{
    // The database reaches m_shapeDB only after a filter has been built on it, so any failure here
    // leaves m_shapeDB untouched.
    BVIReference<BVIShapeDB> db = createStage<BVIShapeDB>();
    if (!db)
        return {};
    const BVFileSpec shapeFile(m_settings.shapeFile->c_str(), BVFileSpec::kEncodingNative);
    if (const BV_STATUS status = db->open(shapeFile, false); status != Status::success)
        return fatalResult(kCaptionShapeDatabaseFailed, status);
    // Pixels of the image map to the shapes' coordinates; an image without
    // georeferencing gives its stand-in, y counted up from the bottom row.
    if (const BV_STATUS status = db->setGeoCoord(stage->getGeoCoord()); status != Status::success)
        return fatalResult(kCaptionShapeDatabaseFailed, status);

    BVIReference<BVIImageStage> filter;
    if (m_settings.shapeAsMask) {
        BVIReference<BVIShapeMaskFilter> mask = createStage<BVIShapeMaskFilter>();
        if (!mask)
            return {};
        if (const BV_STATUS status = mask->initialize(stage.get(), db.get(), nullptr))
            return fatalResult(kCaptionShapeMaskFailed, status);
        filter.reset(mask.release());
    } else {
        BVIReference<BVIShapeDrawFilter> draw = createStage<BVIShapeDrawFilter>();
        if (!draw)
            return {};
        if (const BV_STATUS status = draw->initialize(stage.get(), db.get(), nullptr))
            return fatalResult(kCaptionShapeDrawFailed, status);
        filter.reset(draw.release());
    }
    // The caller's stage now refers to the shape filter, so later steps such as the strip height
    // apply to it.
    stage = std::move(filter);
    m_shapeDB = std::move(db);
    OpenResult result;
    result.ok = true;
    return result;
}

void KorvidDocCore::releasePipeline()
{
    // Cleared together with the pipeline, so isSourceCMYK reads false whenever nothing is open.
    m_sourceIsCMYK = false;
    if (m_pipeline)
        m_pipeline->release();
    m_pipeline = nullptr;
    m_shapeDB.reset();
}

} // namespace Brevant::Viewer
