/*
 * Forwards every image query, setter, delegate and read step to the one upstream stage held in
 * m_upstream. Without an upstream, queries return neutral answers (zero sizes, null pointers,
 * shared empty objects, magnification 1.0) and setters return badContext. Reading runs through the
 * public begin/strip/end calls, which wrap the base-class protocol in guardStatus. The decode
 * steps call the upstream's public read calls, so a chain of filters reads down to whichever stage
 * decodes. initialize retains the new stage before dropping the old one, and the destructor
 * releases whatever is still held.
 */
#include "core/ImageFilter.h"

#include "core/GeoCoord.h"
#include "base/StatusCodes.h"
#include "base/UtilException.h"
#include "metadata/MetadataDatabase.h"

namespace Brevant {

namespace {
// What a filter without upstream answers for properties held by reference.
const BVIPixel& emptyPixel()
{
    // Function-local statics give each fallback one lasting object, so the reference returned
    // stays valid after the call.
    static const BVIPixel pixel;
    return pixel;
}
const BVIGeoCoord& defaultGeoCoord()
{
    static const BVIGeoCoord geo;
    return geo;
}
const BVIMetadataDatabase& emptyMetadata()
{
    static const BVIMetadataDatabase db;
    return db;
}
} // namespace

// Gives back the reference initialize took, so the upstream stage's count drops with the filter.
BVIImageFilter::~BVIImageFilter()
{
    releasePreviousStage();
}

BV_STATUS BVIImageFilter::initialize(BVIImageStage* upstream)
{
    // The retain comes before the release, so passing the stage already held cannot drop its last
    // reference and destroy it before it is stored again.
    if (upstream)
        upstream->retain();
    releasePreviousStage();
    m_upstream = upstream;
    return Status::success;
}

void BVIImageFilter::releasePreviousStage()
{
    // The member is nulled before release runs, so nothing reached during release sees a pointer
    // to a stage that may be destroyed; a second call does nothing.
    if (m_upstream) {
        BVIImageStage* upstream = m_upstream;
        m_upstream = nullptr;
        upstream->release();
    }
}

// Without an upstream both sizes are 0.
std::uint32_t BVIImageFilter::getWidth() const { return m_upstream ? m_upstream->getWidth() : 0; }
std::uint32_t BVIImageFilter::getHeight() const { return m_upstream ? m_upstream->getHeight() : 0; }

BV_STATUS BVIImageFilter::getDimensionsAtMagnification(double mag, std::uint32_t& w,
                                                       std::uint32_t& h) const
{
    // w and h are left untouched when there is no upstream.
    if (!m_upstream)
        return Status::badContext;
    return m_upstream->getDimensionsAtMagnification(mag, w, h);
}

const BVIPixel& BVIImageFilter::getPixelProps() const
{
    return m_upstream ? m_upstream->getPixelProps() : emptyPixel();
}
const BVIPixel* BVIImageFilter::getBackgroundPixel() const
{
    return m_upstream ? m_upstream->getBackgroundPixel() : nullptr;
}
const BVIPixel* BVIImageFilter::getNoDataPixel() const
{
    return m_upstream ? m_upstream->getNoDataPixel() : nullptr;
}
const BVIPixelLookupTable* BVIImageFilter::getPixelLookupTable() const
{
    return m_upstream ? m_upstream->getPixelLookupTable() : nullptr;
}
const BVIPixel& BVIImageFilter::getMinDynamicRange() const
{
    return m_upstream ? m_upstream->getMinDynamicRange() : emptyPixel();
}
const BVIPixel& BVIImageFilter::getMaxDynamicRange() const
{
    return m_upstream ? m_upstream->getMaxDynamicRange() : emptyPixel();
}
const BVIGeoCoord& BVIImageFilter::getGeoCoord() const
{
    return m_upstream ? m_upstream->getGeoCoord() : defaultGeoCoord();
}
// With no upstream, the default geo coordinates count as not implicit.
bool BVIImageFilter::isGeoCoordImplicit() const
{
    return m_upstream ? m_upstream->isGeoCoordImplicit() : false;
}
const BVIMetadataDatabase& BVIImageFilter::getMetadata() const
{
    return m_upstream ? m_upstream->getMetadata() : emptyMetadata();
}
// Both magnification bounds fall back to 1.0, so only full size is in range.
double BVIImageFilter::getMinMagnification() const
{
    return m_upstream ? m_upstream->getMinMagnification() : 1.0;
}
double BVIImageFilter::getMaxMagnification() const
{
    return m_upstream ? m_upstream->getMaxMagnification() : 1.0;
}
// The fallback here is true, unlike the false or null answers of the other queries.
bool BVIImageFilter::isSelective() const { return m_upstream ? m_upstream->isSelective() : true; }

std::uint32_t BVIImageFilter::getModifications(const BVIScene& scene) const
{
    // The result always contains kModUnknown on top of the upstream's flags. For example, an
    // upstream answer of kModScaled becomes kModScaled | kModUnknown.
    return m_upstream ? (m_upstream->getModifications(scene) | kModUnknown) : kModUnknown;
}

// Delegates are kept only upstream; without an upstream the setter drops the delegate and the
// getter returns null.
void BVIImageFilter::setProgressDelegate(BVIProgressDelegate* delegate)
{
    if (m_upstream)
        m_upstream->setProgressDelegate(delegate);
}
BVIProgressDelegate* BVIImageFilter::getProgressDelegate() const
{
    return m_upstream ? m_upstream->getProgressDelegate() : nullptr;
}
void BVIImageFilter::setInterruptDelegate(BVIInterruptDelegate* delegate)
{
    if (m_upstream)
        m_upstream->setInterruptDelegate(delegate);
}
BVIInterruptDelegate* BVIImageFilter::getInterruptDelegate() const
{
    return m_upstream ? m_upstream->getInterruptDelegate() : nullptr;
}

std::uint32_t BVIImageFilter::getStripHeight() const
{
    return m_upstream ? m_upstream->getStripHeight() : 0;
}
BV_STATUS BVIImageFilter::setStripHeight(std::uint32_t rows)
{
    // Strip height and the property setters below act on the upstream stage, so they change what
    // the upstream reports to every stage reading it.
    return m_upstream ? m_upstream->setStripHeight(rows) : Status::badContext;
}
std::int64_t BVIImageFilter::getReadCost(const BVIScene& scene) const
{
    return m_upstream ? m_upstream->getReadCost(scene) : 0;
}
// Without an upstream there is no clipped scene, and out is left untouched.
bool BVIImageFilter::getClippedScene(const BVIScene& in, BVIScene& out) const
{
    return m_upstream ? m_upstream->getClippedScene(in, out) : false;
}
BV_STATUS BVIImageFilter::setBackgroundPixel(const BVIPixel* pixel)
{
    return m_upstream ? m_upstream->setBackgroundPixel(pixel) : Status::badContext;
}
BV_STATUS BVIImageFilter::setNoDataPixel(const BVIPixel* pixel)
{
    return m_upstream ? m_upstream->setNoDataPixel(pixel) : Status::badContext;
}
BV_STATUS BVIImageFilter::setGeoCoord(const BVIGeoCoord& geo)
{
    return m_upstream ? m_upstream->setGeoCoord(geo) : Status::badContext;
}
BV_STATUS BVIImageFilter::setDynamicRange(const BVIPixel& min, const BVIPixel& max)
{
    return m_upstream ? m_upstream->setDynamicRange(min, max) : Status::badContext;
}
BV_STATUS BVIImageFilter::setPrecision(std::uint8_t bits)
{
    return m_upstream ? m_upstream->setPrecision(bits) : Status::badContext;
}
BV_STATUS BVIImageFilter::setPixelLookupTable(const BVIPixelLookupTable* table)
{
    return m_upstream ? m_upstream->setPixelLookupTable(table) : Status::badContext;
}
BV_STATUS BVIImageFilter::setMetadata(const BVIMetadataDatabase* metadata)
{
    return m_upstream ? m_upstream->setMetadata(metadata) : Status::badContext;
}
BVIMaskSource* BVIImageFilter::getMask() const
{
    return m_upstream ? m_upstream->getMask() : nullptr;
}
bool BVIImageFilter::supportsCapability(std::uint32_t kind) const
{
    return m_upstream ? m_upstream->supportsCapability(kind) : false;
}

// All three public read calls go through guardStatus around the base-class protocol, so a subclass
// overriding only the decode steps still gets the guard.
BV_STATUS BVIImageFilter::beginRead(const BVIPixel& props, const BVIScene& scene)
{
    return guardStatus([&] { return BVIImageStage::beginRead(props, scene); });
}
BV_STATUS BVIImageFilter::readStripInto(BVISceneBuffer& buf, const BVIScene& strip)
{
    return guardStatus([&] { return BVIImageStage::readStripInto(buf, strip); });
}
BV_STATUS BVIImageFilter::endRead()
{
    return guardStatus([&] { return BVIImageStage::endRead(); });
}

// Each decode step maps to the matching public read call upstream, which runs the upstream's own
// guarded protocol. Begin, strips and end therefore reach upstream in the caller's order, and all
// three return badContext without an upstream.
BV_STATUS BVIImageFilter::beginDecode(const BVIPixel& props, const BVIScene& scene)
{
    return m_upstream ? m_upstream->beginRead(props, scene) : Status::badContext;
}
BV_STATUS BVIImageFilter::decodeStripInto(BVISceneBuffer& buf, const BVIScene& strip)
{
    return m_upstream ? m_upstream->readStripInto(buf, strip) : Status::badContext;
}
BV_STATUS BVIImageFilter::endDecode()
{
    return m_upstream ? m_upstream->endRead() : Status::badContext;
}

} // namespace Brevant
