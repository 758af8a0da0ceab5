#include "viewer/KorvidDocCore.h"

#include "core/DataType.h"
#include "core/FileType.h"
#include "core/ReaderFactory.h"
#include "base/ReferenceCounted.h"
#include "base/StatusCodes.h"
#include "base/UtilException.h"
#include "filters/MultiResFilter.h"
#include "filters/ViewerImageFilter.h"

#include <new>
#include <utility>

namespace Brevant::Viewer {

namespace {

// The message table has no text for it; the box shows "unknown status [2]".
constexpr BV_STATUS kFileNotFoundStatus = 2;
constexpr double kMultiResMinMagnification = 1.0 / 512.0;
constexpr double kMultiResMaxMagnification = 512.0;
constexpr double kMultiResScale = 1.0;
constexpr std::int32_t kMosaicOption = 1;
// Mosaic AUX files would get the type of their first image as hint; that
// pre-read is not built yet, so every type opens with hint 0.
constexpr std::int32_t kDefaultTypeHint = 0;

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
    m_opener = opener ? std::move(opener) : Opener(openWithFactory);
}

KorvidDocCore::OpenResult KorvidDocCore::openDocument(const std::string& path)
{
    releasePipeline();

    if (!BVFileSpec::fileExists(path.c_str()))
        return fatalResult(kCaptionFileNotFound, kFileNotFoundStatus);

    const BVFileSpec file(path.c_str(), BVFileSpec::kEncodingNative);
    const std::int32_t type = getFileType(file);

    BVIImageStage* openedStage = nullptr;
    BVIImageStageManager* openedManager = nullptr;
    BV_STATUS status = m_opener(&openedStage, &openedManager, file, type, kDefaultTypeHint);
    BVIReference<BVIImageStage> stage(openedStage);
    BVIReference<BVIImageStageManager> manager(openedManager);
    if (status != Status::success)
        return fatalResult(kCaptionOpenFailed, status);
    // A success without a stage would leave nothing to show.
    if (!stage)
        return fatalResult(kCaptionOpenFailed, Status::failure);

    const bool sourceIsCMYK = stage->getPixelProps().getColorSpace() == CMYK;
    // The stage keeps whatever it needs of its manager.
    manager.reset();

    if (!m_settings.noMultiRes &&
        stage->getMinMagnification() == stage->getMaxMagnification()) {
        BVIReference<BVIMultiResFilter> multiRes = createStage<BVIMultiResFilter>();
        if (!multiRes)
            return {};
        status = multiRes->initialize(stage.get(), kMultiResScale, kMultiResMinMagnification,
                                      kMultiResMaxMagnification);
        if (status != Status::success)
            return fatalResult(kCaptionPipelineFailed, status);
        stage.reset(multiRes.release());
    }

    BVIReference<BVIViewerImageFilter> viewerFilter = createStage<BVIViewerImageFilter>();
    if (!viewerFilter)
        return {};
    status = viewerFilter->initialize(stage.get(), true, true);
    if (status != Status::success)
        return fatalResult(kCaptionPipelineFailed, status);
    stage.reset(viewerFilter.release());

    // Shape overlays and masks are not built yet: asking for one fails the
    // open rather than silently showing the image without it.
    if (m_settings.shapeFile)
        return fatalResult(kCaptionPipelineFailed, Status::notImplemented);

    if (m_settings.stripHeight != 0) {
        status = stage->setStripHeight(m_settings.stripHeight);
        if (status != Status::success)
            return fatalResult(kCaptionPipelineFailed, status);
    }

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

void KorvidDocCore::releasePipeline()
{
    m_sourceIsCMYK = false;
    if (m_pipeline)
        m_pipeline->release();
    m_pipeline = nullptr;
}

} // namespace Brevant::Viewer
