/*
 * Joins the manager's images into one georeferenced image. initialize opens each image's stage
 * once to gather its facts, then derives from them, in order, the layout, fill pixels, common
 * range, grid, each image's scale and offset, the magnification range and an optional overview.
 * Images are opened lazily as a BVIMultiResFilter scaled to the grid inside a BVIEmbeddedImage the
 * size of the mosaic. m_open lists the open ones, and remainingStrips counts down each image's
 * read. When a read's magnification is at or below m_overviewLimit, the overview answers it.
 * Otherwise each strip is filled, the images found for it in the R-tree are merged in ascending
 * index order, and each image's read begins on its first strip and ends when its count reaches
 * zero.
 */
#include "filters/MosaicFilter.h"
#include "core/MagnifiedSize.h"

#include "base/CheckedMath.h"
#include "core/GeoCoord.h"
#include "core/Scene.h"
#include "core/SceneBuffer.h"
#include "base/StatusCodes.h"
#include "base/UtilException.h"
#include "filters/EmbeddedImageFilter.h"
#include "filters/MultiResFilter.h"
#include "core/StandardMetadata.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>

namespace Brevant {

namespace {

// Starting value of m_levelThreshold and the fixed bias in levelOf.
constexpr double kDefaultLevelThreshold = 0.4150374992788438;
// Largest size as a double, compared before casting computed sizes to uint32.
constexpr double kMaxDimension = 2147483647.0;
// The smallest magnification shows the whole mosaic in about this many pixels.
constexpr double kMinMagnificationPixels = 1024.0;
// More halvings than a double has exponents: the loop cannot run longer.
constexpr int kMaxHalvings = 1100;

// The layout's pixel with `from`'s values by position (absent samples at the
// type minimum), its alpha band at the minimum (transparent) when asked.
BVIPixel onLayout(const BVIPixel& layout, const BVIPixel* from, bool transparentAlpha)
{
    // Layout RGBA from an RGB pixel: R, G and B are copied through double and A stays at the
    // minimum; extra samples in from are ignored.
    BVIPixel p = layout;
    p.setAllToMinimum();
    if (from) {
        const std::uint16_t n = std::min(from->getNumSamples(), p.getNumSamples());
        for (std::uint16_t i = 0; i < n; ++i)
            p.getSample(i).setValueFromDouble(from->getSample(i).getValueAsDouble());
    }
    if (transparentAlpha && p.hasAlpha() && p.getNumSamples() > 0)
        p.getSample(static_cast<std::uint16_t>(p.getNumSamples() - 1)).setToMinimum();
    return p;
}

bool usableResolution(double r)
{
    // Rejects zero, infinities and NaN.
    return r != 0.0 && std::isfinite(r);
}

// Resolutions must be usable and share the reference's sign.
BV_STATUS checkResolutions(const BVIGeoCoord& geo, const BVIGeoCoord& reference)
{
    // A negative Y resolution against a positive reference is rejected even when the sizes agree.
    if (!usableResolution(geo.getXRes()) || (geo.getXRes() > 0.0) != (reference.getXRes() > 0.0))
        return Status::incompatibleXResolutions;
    if (!usableResolution(geo.getYRes()) || (geo.getYRes() > 0.0) != (reference.getYRes() > 0.0))
        return Status::incompatibleYResolutions;
    return Status::success;
}

// The power of two a level bias rounds v to.
double levelOf(double v)
{
    // The bias lies between 0 and 1, so an exact power of two such as 2^-3 maps to itself; other
    // values go to the power of two above or below, depending on where the bias cuts.
    return std::exp2(-std::floor(-std::log2(v) + kDefaultLevelThreshold));
}

BVIRTree::Rectangle groundBox(const BVIGeoCoord& geo, const BVIScene& scene)
{
    const BVIGroundRect r = geo.getSceneGroundExtent(scene);
    return BVIRTree::Rectangle{r.minX, r.minY, r.maxX, r.maxY};
}

// On overflow the sum sticks at the limit on b's side: INT64_MAX + 1 stays INT64_MAX.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b)
{
    const auto sum = checkedAdd(a, b);
    if (sum)
        return *sum;
    return b > 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
}

} // namespace

BV_STATUS BVIMosaicFilter::ListImageStagesInSceneCallback::found(std::int32_t value,
                                                                 const BVIRTree::Rectangle& rect)
{
    // Images that only touch the query along an edge or at a corner are not in it.
    if (!(rect.maxx - rect.minx > 0.0) || !(rect.maxy - rect.miny > 0.0) || value < 0)
        return Status::success;
    // The allocation failure is returned as a status instead of leaving the callback as an
    // exception.
    try {
        m_out.push_back(static_cast<std::uint32_t>(value));
    } catch (const std::bad_alloc&) {
        return Status::outOfMemory;
    }
    ++m_count;
    return Status::success;
}

BVIMosaicFilter::BVIMosaicFilter() : m_levelThreshold(kDefaultLevelThreshold) {}

BVIMosaicFilter::~BVIMosaicFilter()
{
    // Images first: their stages came from the manager.
    m_overview.reset();
    m_images.clear();
}

const BVIEmbeddedImage* BVIMosaicFilter::getImageStage(std::uint32_t index) const
{
    // Null both for an index out of range and for an image not open now.
    return index < m_images.size() ? m_images[index].embedded.get() : nullptr;
}

std::int32_t BVIMosaicFilter::getRemainingStrips(std::uint32_t index) const
{
    // -1 for an index out of range, as for an image whose read never began.
    return index < m_images.size() ? m_images[index].remainingStrips : -1;
}

// What initialisation needs of an image after its stage is gone again.
struct BVIMosaicFilter::ImageFacts {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double minMag = 1.0;
    double maxMag = 1.0;
    BVIPixel props;
    BVIPixel minRange;
    BVIPixel maxRange;
    BVIGeoCoord geo;
};

// What initialisation learns of all images, one stage open at a time.
struct BVIMosaicFilter::Survey {
    std::vector<ImageFacts> facts;
    // Starts true and is ANDed over all images, so one non-selective image makes the mosaic
    // non-selective.
    bool selective = true;
    // ORed over all images: any image with alpha makes the mosaic carry alpha.
    bool alphaWanted = false;
    // Merged metadata.
    std::string names;
    double fileSize = 0.0;
    std::uint32_t modifications = 0;
    // Image 0's.
    std::optional<BVIPixel> firstNoData;
    std::optional<BVIPixel> firstBackground;
};

BV_STATUS BVIMosaicFilter::initialize(BVIImageStageManager* manager, const BVIPixel* background,
                                      bool multiResolution, bool mergeMetadata,
                                      std::int32_t alphaMode)
{
    if (!manager)
        return Status::nullPointer;
    // Once m_manager is set, every later call returns badContext, including after this call
    // returns an error.
    if (m_manager)
        return Status::badContext;
    if (alphaMode < BVIEmbeddedImage::kAlphaNone || alphaMode > BVIEmbeddedImage::kAlphaCovered)
        return Status::filterInvalidArgument;

    m_alphaMode = alphaMode;
    manager->retain();
    m_manager.reset(manager);
    const std::uint32_t count = manager->getNumImages();
    if (count == 0)
        return Status::filterInvalidArgument;
    return guardStatus(
        [&] { return initializeFrom(count, background, multiResolution, mergeMetadata); });
}

BV_STATUS BVIMosaicFilter::initializeFrom(std::uint32_t count, const BVIPixel* background,
                                          bool multiResolution, bool mergeMetadata)
{
    // Order matters: setFillPixels and setCommonRange need the pixel props, placeImages needs the
    // grid from setGrid, setMagnifications needs the scales, and attachOverview needs the
    // magnification range and geo.
    m_tree = std::make_unique<BVIRTree>();
    Survey survey;
    survey.facts.resize(count);
    survey.alphaWanted = m_alphaMode != BVIEmbeddedImage::kAlphaNone;
    for (std::uint32_t i = 0; i < count; ++i)
        if (BV_STATUS st = surveyImage(i, background, mergeMetadata, survey))
            return st;

    setSelective(survey.selective);
    if (mergeMetadata) {
        if (BV_STATUS st = writeMergedMetadata(survey))
            return st;
    }
    // Image 0's layout, with an alpha band when one is wanted.
    const BVIPixel& firstProps = survey.facts[0].props;
    // Image 0 fixes the mosaic's layout; other images only need to be colour compatible with it.
    const BVIPixel props = survey.alphaWanted && !firstProps.hasAlpha()
                               ? withAddedAlpha(firstProps)
                               : firstProps;
    if (BV_STATUS st = setPixelProps(props))
        return st;
    if (BV_STATUS st = setFillPixels(props, background, survey))
        return st;
    if (BV_STATUS st = setCommonRange(props, survey.facts))
        return st;
    if (BV_STATUS st = setGrid(survey.facts, multiResolution))
        return st;
    std::vector<ImageInfo> images(count);
    if (BV_STATUS st = placeImages(survey.facts, multiResolution, images))
        return st;
    setMagnifications(survey.facts, images);

    // Reserving for every image lets openImage push onto m_open without allocating.
    m_open.reserve(count);
    m_found.reserve(count);
    m_images = std::move(images);
    return attachOverview();
}

BV_STATUS BVIMosaicFilter::surveyImage(std::uint32_t index, const BVIPixel* background,
                                       bool mergeMetadata, Survey& survey)
{
    BVIImageStage* raw = nullptr;
    const BV_STATUS created = m_manager->createImageStage(index, &raw);
    // Wrapped before the status check, so a stage returned with an error is still released. Each
    // stage is released when this call returns; only the facts remain.
    const BVIReference<BVIImageStage> stage(raw);
    if (created)
        return created;
    if (!stage)
        return Status::filterInvalidArgument;

    ImageFacts& f = survey.facts[index];
    f.width = stage->getWidth();
    f.height = stage->getHeight();
    f.minMag = stage->getMinMagnification();
    f.maxMag = stage->getMaxMagnification();
    f.props = stage->getPixelProps();
    f.minRange = stage->getMinDynamicRange();
    f.maxRange = stage->getMaxDynamicRange();
    f.geo = stage->getGeoCoord();
    survey.selective = survey.selective && stage->isSelective();
    survey.alphaWanted = survey.alphaWanted || f.props.hasAlpha();
    if (mergeMetadata)
        mergeMetadataOf(*stage, f, survey);
    // Metadata, no-data and background are taken from image 0 alone.
    if (index != 0)
        return Status::success;

    if (BV_STATUS st = setMetadata(&stage->getMetadata()))
        return st;
    if (const BVIPixel* p = stage->getNoDataPixel())
        survey.firstNoData = *p;
    // Image 0's background is only kept when the caller gave none.
    if (!background)
        if (const BVIPixel* p = stage->getBackgroundPixel())
            survey.firstBackground = *p;
    return Status::success;
}

// Input names listed, file sizes summed, modifications joined.
void BVIMosaicFilter::mergeMetadataOf(const BVIImageStage& stage, const ImageFacts& f,
                                      Survey& survey)
{
    const BVIStandardMetadata md(&stage.getMetadata());
    const char* name = nullptr;
    // Empty names are skipped; others are joined as "a.tif, b.tif".
    if (md.getScalarPointer(StandardTag::inputName, name) == Status::success && name && *name) {
        if (!survey.names.empty())
            survey.names += ", ";
        survey.names += name;
    }
    const double* size = nullptr;
    if (md.getScalarPointer(StandardTag::inputFileSize, size) == Status::success && size)
        survey.fileSize += *size;
    // Each image is asked about its whole extent at magnification 1.
    survey.modifications |= stage.getModifications(BVIScene(0.0, 0.0, f.width, f.height, 1.0));
}

BV_STATUS BVIMosaicFilter::writeMergedMetadata(const Survey& survey)
{
    BVIStandardMetadata md(&getMutableMetadata());
    if (!survey.names.empty())
        if (BV_STATUS st = md.writeInputName(survey.names.c_str()))
            return st;
    // A total of zero is not written; modifications are always written.
    if (survey.fileSize != 0.0)
        if (BV_STATUS st = md.writeInputFileSize(survey.fileSize))
            return st;
    return md.writeModifications(survey.modifications);
}

// Image 0's no-data, and the background (given, image 0's or the default),
// on the mosaic's layout.
BV_STATUS BVIMosaicFilter::setFillPixels(const BVIPixel& props, const BVIPixel* background,
                                         const Survey& survey)
{
    // The mosaic gets a no-data pixel only when image 0 has one.
    if (survey.firstNoData) {
        const BVIPixel p = onLayout(props, &*survey.firstNoData, survey.alphaWanted);
        if (BV_STATUS st = setNoDataPixel(&p))
            return st;
    }
    if (BV_STATUS st = setBackgroundPixel(nullptr))
        return st;
    std::unique_ptr<BVIPixel> fill;
    const BVIPixel* fillFrom = background;
    // Background comes from the caller, else image 0, else makeDefaultFillPixel on the props set
    // just before.
    if (!fillFrom && survey.firstBackground)
        fillFrom = &*survey.firstBackground;
    if (!fillFrom) {
        fill = makeDefaultFillPixel(*this);
        fillFrom = fill.get();
    }
    const BVIPixel backgroundPixel = onLayout(props, fillFrom, survey.alphaWanted);
    return setBackgroundPixel(&backgroundPixel);
}

// Every image must fit the layout; the range spans them all.
BV_STATUS BVIMosaicFilter::setCommonRange(const BVIPixel& props,
                                          const std::vector<ImageFacts>& facts)
{
    // Each band takes its range from the first image that has it, then widens: images [10,200] and
    // [0,150] give [0,200]. Bands no image supplies, such as an added alpha, keep the full type
    // range.
    const std::uint16_t bands = props.getNumSamples();
    BVIPixel low = props;
    BVIPixel high = props;
    low.setAllToMinimum();
    high.setAllToMaximum();
    std::vector<bool> seen(bands, false);
    for (const ImageFacts& f : facts) {
        // Every image must be colour compatible with the layout.
        if (BV_STATUS st = props.checkColorCompatible(f.props))
            return st;
        const std::uint16_t n =
            std::min({bands, f.minRange.getNumSamples(), f.maxRange.getNumSamples()});
        for (std::uint16_t b = 0; b < n; ++b) {
            BVISample& lo = low.getSample(b);
            BVISample& hi = high.getSample(b);
            if (!seen[b]) {
                lo.setValueFromDouble(f.minRange.getSample(b).getValueAsDouble());
                hi.setValueFromDouble(f.maxRange.getSample(b).getValueAsDouble());
                seen[b] = true;
            } else {
                lo.setToMinOf(f.minRange.getSample(b));
                hi.setToMaxOf(f.maxRange.getSample(b));
            }
        }
    }
    return setDynamicRange(low, high);
}

// Georeferencing and size: image 0's resolution signs with the common or
// the finest resolution, over the union of the images' ground boxes.
BV_STATUS BVIMosaicFilter::setGrid(const std::vector<ImageFacts>& facts, bool multiResolution)
{
    // With one resolution the grid uses image 0's; with several, the finest absolute value on each
    // axis.
    const BVIGeoCoord& firstGeo = facts[0].geo;
    double xres = std::fabs(firstGeo.getXRes());
    double yres = std::fabs(firstGeo.getYRes());
    for (const ImageFacts& f : facts) {
        if (BV_STATUS st = checkResolutions(f.geo, firstGeo))
            return st;
        if (multiResolution) {
            xres = std::min(xres, std::fabs(f.geo.getXRes()));
            yres = std::min(yres, std::fabs(f.geo.getYRes()));
        }
    }

    // Each image's whole extent at magnification 1 goes into the tree under its index; findImages
    // relies on these entries.
    for (std::uint32_t i = 0; i < facts.size(); ++i) {
        const BVIScene whole(0.0, 0.0, facts[i].width, facts[i].height, 1.0);
        if (BV_STATUS st =
                m_tree->insert(groundBox(facts[i].geo, whole), static_cast<std::int32_t>(i)))
            return st;
    }
    const BVIRTree::Rectangle bounds = m_tree->getBounds();
    const double mosaicXRes = firstGeo.getXRes() > 0.0 ? xres : -xres;
    const double mosaicYRes = firstGeo.getYRes() > 0.0 ? yres : -yres;
    // The grid's upper-left corner is the bounds' minimum x and maximum y.
    if (BV_STATUS st = setGeoCoord(BVIGeoCoord(bounds.minx, bounds.maxy, mosaicXRes, mosaicYRes,
                                               0.0, 0.0, firstGeo.getWKT())))
        return st;
    // Sizes in double: the image extents may span more than 32 bits of pixels.
    const double width = std::floor((bounds.maxx - bounds.minx) / xres + 0.5);
    const double height = std::floor((bounds.maxy - bounds.miny) / yres + 0.5);
    if (!(width >= 0.0 && width <= kMaxDimension) || !(height >= 0.0 && height <= kMaxDimension))
        return Status::integerOverflow;
    setDimensions(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    return Status::success;
}

// Each image's place and scale on the grid. With one resolution the images
// must keep their size on it.
BV_STATUS BVIMosaicFilter::placeImages(const std::vector<ImageFacts>& facts, bool multiResolution,
                                       std::vector<ImageInfo>& images) const
{
    const BVIGeoCoord& geo = getGeoCoord();
    for (std::size_t i = 0; i < facts.size(); ++i) {
        const ImageFacts& f = facts[i];
        ImageInfo& info = images[i];
        // A 4 m image on a 2 m grid gets scale 2.
        info.xScale = f.geo.getXRes() / geo.getXRes();
        info.yScale = f.geo.getYRes() / geo.getYRes();
        if (!multiResolution) {
            const double w = f.width;
            const double h = f.height;
            // The image must keep its size to within half a pixel: width 1000 with scale 1.0004
            // differs by 0.4 and is accepted.
            if (!(std::fabs(w * info.xScale - w) < 0.5))
                return Status::incompatibleXResolutions;
            if (!(std::fabs(h * info.yScale - h) < 0.5))
                return Status::incompatibleYResolutions;
        }
        // Offsets are in grid pixels: image ULX 100 on a grid at 0 with resolution 2 gives 50.
        info.xOffset = (f.geo.getULX() - geo.getULX()) / geo.getXRes();
        info.yOffset = (f.geo.getULY() - geo.getULY()) / geo.getYRes();
        info.hasAlpha = f.props.hasAlpha();
    }
    return Status::success;
}

// Powers of two spanning the magnifications the images allow; the smallest
// shows the whole mosaic in about a thousand pixels.
void BVIMosaicFilter::setMagnifications(const std::vector<ImageFacts>& facts,
                                        const std::vector<ImageInfo>& images)
{
    // lo and hi start at 1, so the range always includes magnification 1.
    double lo = 1.0;
    double hi = 1.0;
    for (std::size_t i = 0; i < facts.size(); ++i) {
        // Dividing by the geometric mean scale turns an image's own magnification limits into
        // mosaic magnifications.
        const double s = std::sqrt(images[i].xScale * images[i].yScale);
        lo = std::min(lo, facts[i].minMag / s);
        hi = std::max(hi, facts[i].maxMag / s);
    }
    const double width = getWidth();
    const double height = getHeight();
    const double maxMag = levelOf(hi);
    double minMag = levelOf(lo);
    // Halves until width*height*m*m is at most 1024: a 4096 x 4096 mosaic stops at 1/128, which
    // shows 32 x 32 pixels.
    for (int k = 0; k < kMaxHalvings && minMag > 0.0 &&
                    width * height * minMag * minMag > kMinMagnificationPixels;
         ++k)
        minMag *= 0.5;
    setMagnificationRange(minMag, maxMag);
}

BV_STATUS BVIMosaicFilter::attachOverview()
{
    BVIImageStage* raw = nullptr;
    const BV_STATUS created = m_manager->createOverviewImageStage(&raw);
    const BVIReference<BVIImageStage> overview(raw);
    if (created)
        return created;
    // Having no overview is not an error.
    if (!overview)
        return Status::success;

    const BVIPixel& props = getPixelProps();
    if (BV_STATUS st = props.checkColorCompatible(overview->getPixelProps()))
        return st;
    const BVIGeoCoord& own = getGeoCoord();
    const BVIGeoCoord& geo = overview->getGeoCoord();
    if (BV_STATUS st = checkResolutions(geo, own))
        return st;

    // Overview resolution 64 on a 2 grid gives cx = cy = 32 and limit 1/32. Mosaic magnifications
    // up to 1/32 are read from the overview at magnifications up to 1.
    const double cx = geo.getXRes() / own.getXRes();
    const double cy = geo.getYRes() / own.getYRes();
    const double limit = 1.0 / std::sqrt(cx * cy);
    const double minMag = std::min(getMinMagnification(), overview->getMinMagnification() * limit);
    const double maxMag = std::max(getMaxMagnification(), overview->getMaxMagnification() * limit);

    const BVIReference<BVIMultiResFilter> scaled(new BVIMultiResFilter());
    scaled->setScaleFactors(cx, cy);
    if (BV_STATUS st = scaled->initialize(overview.get(), 0.0, minMag, maxMag))
        return st;
    BVIReference<BVIEmbeddedImage> embedded(new BVIEmbeddedImage());
    if (BV_STATUS st = embedded->initialize(
            scaled.get(), getWidth(), getHeight(), (geo.getULX() - own.getULX()) / own.getXRes(),
            (geo.getULY() - own.getULY()) / own.getYRes(), nullptr, nullptr,
            alphaModeFor(overview->getPixelProps().hasAlpha())))
        return st;

    // The range is widened and the overview stored only after it has been fully set up.
    setMagnificationRange(minMag, maxMag);
    m_overviewLimit = limit;
    m_overview = std::move(embedded);
    return Status::success;
}

BV_STATUS BVIMosaicFilter::setMergeParameters(std::int32_t mode, double tolerance)
{
    m_mergeMode = mode;
    m_mergeTolerance = tolerance;
    // Images opened later receive the parameters through placeOnCanvas.
    for (std::uint32_t i : m_open)
        if (BV_STATUS st = m_images[i].embedded->setMergeParameters(mode, tolerance))
            return st;
    return Status::success;
}

std::int32_t BVIMosaicFilter::alphaModeFor(bool imageHasAlpha) const
{
    // No alpha handling is needed when the image and the mosaic agree on alpha; otherwise the
    // mosaic's own mode chooses between added and covered.
    if (imageHasAlpha == getPixelProps().hasAlpha())
        return BVIEmbeddedImage::kAlphaNone;
    return m_alphaMode == BVIEmbeddedImage::kAlphaCovered ? BVIEmbeddedImage::kAlphaCovered
                                                          : BVIEmbeddedImage::kAlphaAdded;
}

BV_STATUS BVIMosaicFilter::openImage(std::uint32_t index) const
{
    ImageInfo& info = m_images[index];
    // Opening is idempotent; an open image keeps its stages and read state.
    if (info.embedded)
        return Status::success;
    BVIImageStage* raw = nullptr;
    const BV_STATUS created = m_manager->createImageStage(index, &raw);
    BVIReference<BVIImageStage> source(raw);
    if (created)
        return created;
    if (!source)
        return Status::filterInvalidArgument;
    BVIReference<BVIEmbeddedImage> embedded;
    if (BV_STATUS st = placeOnCanvas(info, source.get(), embedded))
        return st;

    // Reserved for every image in initialize: cannot throw.
    m_open.push_back(index);
    info.source = std::move(source);
    info.embedded = std::move(embedded);
    // -1 marks a read that never began.
    info.remainingStrips = -1;
    return Status::success;
}

// The image brought to the mosaic's grid and put on its canvas.
BV_STATUS BVIMosaicFilter::placeOnCanvas(const ImageInfo& info, BVIImageStage* source,
                                         BVIReference<BVIEmbeddedImage>& out) const
{
    const BVIReference<BVIMultiResFilter> scaled(new BVIMultiResFilter());
    scaled->setScaleFactors(info.xScale, info.yScale);
    // Each image allows the whole mosaic magnification range; its multi-resolution filter rescales
    // from its own levels.
    if (BV_STATUS st =
            scaled->initialize(source, 1.0, getMinMagnification(), getMaxMagnification()))
        return st;
    if (BV_STATUS st = scaled->setLevelThreshold(m_levelThreshold))
        return st;
    if (BV_STATUS st = scaled->setResampleMethod(m_resampleMethod))
        return st;

    BVIReference<BVIEmbeddedImage> embedded(new BVIEmbeddedImage());
    if (BV_STATUS st = embedded->initialize(scaled.get(), getWidth(), getHeight(), info.xOffset,
                                            info.yOffset, nullptr, nullptr,
                                            alphaModeFor(info.hasAlpha)))
        return st;
    // The mosaic fills the strip once; each image only adds its own part.
    if (BV_STATUS st = embedded->setFillBackground(false))
        return st;
    if (BV_STATUS st = embedded->setMergeParameters(m_mergeMode, m_mergeTolerance))
        return st;
    out = std::move(embedded);
    return Status::success;
}

// Queries return no status: an image that cannot be opened, for whatever
// reason, is left out of their answer.
BV_STATUS BVIMosaicFilter::openForQuery(std::uint32_t index) const
{
    // Failures are caught here, so queries only see a status.
    return guardStatus([&] { return openImage(index); });
}

void BVIMosaicFilter::closeImage(std::uint32_t index) const
{
    ImageInfo& info = m_images[index];
    // The embedded stage is released before the source it wraps.
    info.embedded.reset();
    info.source.reset();
    const auto at = std::find(m_open.begin(), m_open.end(), index);
    if (at != m_open.end()) {
        *at = m_open.back();
        m_open.pop_back();
    }
}

void BVIMosaicFilter::releaseIdleImages() const
{
    // Images stay open between reads unless release after use is on.
    if (!m_releaseAfterUse)
        return;
    for (std::size_t k = 0; k < m_open.size();) {
        const std::uint32_t i = m_open[k];
        // Closes images whose read never began or has finished; k is not advanced after a close
        // because another index moved into slot k.
        if (m_images[i].remainingStrips < 1)
            closeImage(i); // moves the last open image to k
        else
            ++k;
    }
}

BV_STATUS BVIMosaicFilter::findImages(const BVIScene& scene,
                                      std::vector<std::uint32_t>& out) const
{
    out.clear();
    if (!m_tree)
        return Status::badContext;
    ListImageStagesInSceneCallback callback(out);
    // The scene is turned into a ground box through the mosaic's own georeferencing.
    if (BV_STATUS st = m_tree->search(groundBox(getGeoCoord(), scene), callback))
        return st;
    // Sorted ascending, so images merge in index order and binary_search works on the result.
    std::sort(out.begin(), out.end());
    return Status::success;
}

BV_STATUS BVIMosaicFilter::getDimensionsAtMagnification(double mag, std::uint32_t& w,
                                                        std::uint32_t& h) const
{
    return getSizeAtMagnification(*this, mag, w, h);
}

std::uint32_t BVIMosaicFilter::getModifications(const BVIScene& scene) const
{
    std::vector<std::uint32_t> found;
    if (findImages(scene, found) != Status::success)
        return kModUnknown;
    // Two or more images under the scene count as mosaicked; an image that cannot be opened adds
    // kModUnknown.
    std::uint32_t bits = found.size() >= 2 ? kModMosaicked : 0;
    for (std::uint32_t i : found) {
        if (openForQuery(i) != Status::success) {
            bits |= kModUnknown;
            continue;
        }
        bits |= m_images[i].embedded->getModifications(scene);
    }
    // Images opened only for this query can be closed again here, since their remainingStrips is
    // -1.
    releaseIdleImages();
    return bits;
}

std::int64_t BVIMosaicFilter::getReadCost(const BVIScene& scene) const
{
    const std::int64_t cols = std::max<std::int64_t>(scene.getNumCols(), 0);
    const std::int64_t rows = std::max<std::int64_t>(scene.getNumRows(), 0);
    // 1000 x 1000 pixels of 3 bytes give 3,000,000 / 1024 = 2929; an overflowing product gives the
    // maximum.
    const auto bytes = checkedMul3(static_cast<std::uint64_t>(cols),
                                   static_cast<std::uint64_t>(rows),
                                   getPixelProps().getBytesPerPixel());
    const std::int64_t whole =
        bytes && *bytes / 1024 <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
            ? static_cast<std::int64_t>(*bytes / 1024)
            : std::numeric_limits<std::int64_t>::max();

    std::vector<std::uint32_t> found;
    // When the tree search fails, the uncompressed size is the estimate.
    if (findImages(scene, found) != Status::success)
        return whole;
    std::int64_t sum = 0;
    for (std::uint32_t i : found) {
        if (openForQuery(i) != Status::success)
            continue;
        sum = saturatingAdd(sum, m_images[i].embedded->getReadCost(scene));
    }
    releaseIdleImages();
    // The sum over images never exceeds the uncompressed size of the scene.
    return std::min(whole, sum);
}

bool BVIMosaicFilter::getClippedScene(const BVIScene&, BVIScene&) const
{
    return false;
}

bool BVIMosaicFilter::supportsCapability(std::uint32_t kind) const
{
    return kind == kCapabilityAnyMagnification;
}

BV_STATUS BVIMosaicFilter::endImageReads()
{
    BV_STATUS first = Status::success;
    for (std::uint32_t i : m_open) {
        ImageInfo& info = m_images[i];
        // Ends every read that began and has not finished, keeping the first error; setting 0 lets
        // releaseIdleImages close the image.
        if (info.remainingStrips > 0) {
            const BV_STATUS st = info.embedded->endRead();
            if (first == Status::success)
                first = st;
            info.remainingStrips = 0;
        }
    }
    releaseIdleImages();
    return first;
}

BV_STATUS BVIMosaicFilter::beginDecode(const BVIPixel& props, const BVIScene& scene)
{
    if (!m_tree)
        return Status::badContext;
    return guardStatus([&]() -> BV_STATUS {
        // A read given up without endRead may still hold images' reads open;
        // they belong to that read, so their outcome does not matter here.
        (void)endImageReads();
        if (m_overviewRead) {
            m_overviewRead = false;
            (void)m_overview->endRead();
        }
        // Above m_overviewLimit, the images are read, each beginning lazily on its first strip; at
        // or below it the overview answers the whole read.
        if (!m_overview || scene.getMagnification() > m_overviewLimit)
            return Status::success;
        // The overview gets the mosaic's strip height, so its strips line up with the mosaic's.
        if (BV_STATUS st = m_overview->setStripHeight(getStripHeight()))
            return st;
        if (BV_STATUS st = m_overview->beginRead(props, scene))
            return st;
        m_overviewRead = true;
        return Status::success;
    });
}

BV_STATUS BVIMosaicFilter::beginImageRead(std::uint32_t index, const BVISceneBuffer& buf,
                                          const BVIScene& strip)
{
    ImageInfo& info = m_images[index];
    const BVIScene* full = getCurrentScene();
    if (!full)
        return Status::badContext;
    const std::uint32_t stripHeight = getStripHeight();
    if (BV_STATUS st = info.embedded->setStripHeight(stripHeight))
        return st;
    BVIScene part;
    // Clipping against the whole current scene, not the strip, lets one read cover every later
    // strip the image reaches.
    if (!info.embedded->clipToSource(*full, part))
        return Status::success;

    // The image's read runs from this strip to its last row in the scene.
    const double m = strip.getMagnification();
    const std::int64_t top = strip.getUpperLeftRow();
    // end is the canvas row just below the image's part: the rounded offset plus the part's last
    // source row plus one.
    const std::int64_t end = BVIScene::roundEdge(m * info.yOffset) + part.getLowerRightRow() + 1;
    // When the image's part ends above this strip nothing begins, and remainingStrips stays below
    // 1.
    if (top >= end)
        return Status::success;
    const std::int64_t rows = end - top;
    const BVIScene scene(strip.getX(), static_cast<double>(top), strip.getWidth(),
                         static_cast<double>(rows), m);
    if (BV_STATUS st = info.embedded->beginRead(buf.getPixelProps(), scene))
        return st;
    // Rounded up: strip top 32, end 100 and strip height 16 give 68 rows, 5 strips.
    const std::int64_t strips = (rows + stripHeight - 1) / stripHeight;
    info.remainingStrips = static_cast<std::int32_t>(
        std::min<std::int64_t>(strips, std::numeric_limits<std::int32_t>::max()));
    return Status::success;
}

BV_STATUS BVIMosaicFilter::decodeStripInto(BVISceneBuffer& buf, const BVIScene& strip)
{
    return guardStatus([&] {
        // Once beginDecode chose the overview, it serves every strip of the read.
        return m_overviewRead ? m_overview->readStripInto(buf, strip)
                              : readImagesInto(buf, strip);
    });
}

BV_STATUS BVIMosaicFilter::readImagesInto(BVISceneBuffer& buf, const BVIScene& strip)
{
    if (!getCurrentScene())
        return Status::badContext;
    if (BV_STATUS st = findStripImages(strip))
        return st;
    if (BV_STATUS st = fillStrip(buf))
        return st;
    // Ascending: later images are merged over earlier ones.
    for (std::uint32_t i : m_found)
        if (BV_STATUS st = readImageStrip(i, buf, strip))
            return st;
    // The countdown runs after all merges, so the strip that began a read also counts against it.
    return countDownImageReads();
}

// The images under the strip, ascending, into m_found.
BV_STATUS BVIMosaicFilter::findStripImages(const BVIScene& strip)
{
    if (BV_STATUS st = findImages(strip, m_found))
        return st;
    // Images whose read is under way take every strip of it, so that their
    // strip count stays in step even where rounding at other magnifications
    // leaves the ground boxes only touching.
    const std::size_t found = m_found.size();
    // Only the found part, which is already sorted, is searched; added images are appended and
    // sorted afterwards.
    for (std::uint32_t i : m_open)
        if (m_images[i].remainingStrips > 0 &&
            !std::binary_search(m_found.begin(), m_found.begin() + found, i))
            m_found.push_back(i);
    if (m_found.size() > found)
        std::sort(m_found.begin(), m_found.end());
    return Status::success;
}

// The mosaic's background, else its no-data, else the minimum.
BV_STATUS BVIMosaicFilter::fillStrip(BVISceneBuffer& buf) const
{
    const BVIPixel* fill = getBackgroundPixel();
    if (!fill)
        fill = getNoDataPixel();
    // setFillPixels always sets a background, so the later branches only apply when it was cleared
    // afterwards.
    if (fill)
        return buf.fill(*fill);
    BVIPixel minimum(getPixelProps());
    minimum.setAllToMinimum();
    return buf.fill(minimum);
}

// Adds the image's part of the strip, beginning its read when the strip is
// its first.
BV_STATUS BVIMosaicFilter::readImageStrip(std::uint32_t index, BVISceneBuffer& buf,
                                          const BVIScene& strip)
{
    if (BV_STATUS st = openImage(index))
        return st;
    ImageInfo& info = m_images[index];
    // This also holds for a finished read (0), so an image met again by a later strip begins a new
    // read.
    if (info.remainingStrips < 1) {
        if (BV_STATUS st = beginImageRead(index, buf, strip))
            return st;
        // Still below 1 when the image's part of the scene does not reach this strip.
        if (info.remainingStrips < 1)
            return Status::success;
    }
    return info.embedded->readStripInto(buf, strip);
}

// One strip less for every image in a read; the finished ones end.
BV_STATUS BVIMosaicFilter::countDownImageReads()
{
    BV_STATUS first = Status::success;
    for (std::uint32_t i : m_open) {
        ImageInfo& info = m_images[i];
        // -1 (never begun) and 0 (done) stay as they are.
        if (info.remainingStrips > 0 && --info.remainingStrips == 0) {
            const BV_STATUS st = info.embedded->endRead();
            if (first == Status::success)
                first = st;
        }
    }
    releaseIdleImages();
    return first;
}

BV_STATUS BVIMosaicFilter::endDecode()
{
    return guardStatus([&] {
        // Only one of the two kinds of read is open at a time, since beginDecode ended the image
        // reads before choosing the overview.
        if (m_overviewRead) {
            m_overviewRead = false;
            return m_overview->endRead();
        }
        return endImageReads();
    });
}

} // namespace Brevant
