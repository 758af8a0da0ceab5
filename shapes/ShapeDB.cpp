/*
 * Reads a local vector file through GDAL/OGR and answers mask queries in an image's pixel space.
 * `open` picks a local file and opens it with three permitted drivers, then calls
 * `selectLayer(0)`, which records the layer, its extent and its coordinate system and calls
 * `setGeoCoord`. `setGeoCoord` builds transforms between the layer's and the image's systems when
 * they differ. Later queries turn a scene into a ground rectangle, fetch features through the
 * layer's spatial filter in `visitGeometries`, and either rasterise polygon outer rings into row
 * runs (`getMask`) or sum the polygons' area clipped to the scene (`getMaskedPixelCount`). The
 * layer's reading position is shared, so `visitGeometries` serialises on the state's mutex, and
 * OGR work runs inside an `OGRCallScope`.
 */
#include "shapes/ShapeDB.h"

#include "base/StatusCodes.h"
#include "base/UtilException.h"
#include "core/GeoLock.h"
#include "shapes/ShapeFill.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_http.h>
#include <gdal.h>
#include <ogr_geometry.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

namespace Brevant {

namespace {

// The vector drivers a shape file may be read with.
constexpr std::array<const char*, 4> kDrivers = {"ESRI Shapefile", "MapInfo File", "GML", nullptr};

// Registers GDAL's drivers once per process, whoever asks first.
void registerDriversOnce()
{
    // `std::call_once` makes a concurrent first caller wait until registration has finished, so no
    // thread opens a file with a half-registered driver set.
    static std::once_flag once;
    std::call_once(once, [] { GDALAllRegister(); });
}

// Installed as the HTTP fetch callback by `OGRCallScope`. It reports every request as failed: a
// non-zero status and an error text, allocated with CPL's allocators because GDAL releases the
// result itself.
CPLHTTPResult* refuseFetch(const char* url, CSLConstList, GDALProgressFunc, void*,
                           CPLHTTPFetchWriteFunc, void*, void*)
{
    auto* result = static_cast<CPLHTTPResult*>(CPLCalloc(1, sizeof(CPLHTTPResult)));
    result->nStatus = 1;
    result->pszErrBuf = CPLStrdup("network access is disabled while reading shapes");
    CPLError(CE_Failure, CPLE_AppDefined, "refused to fetch %s", url ? url : "");
    return result;
}

// Around every OGR call of this thread: numbers with a dot, no network (a
// GML file may name remote schemas), GDAL's messages kept quiet.
class OGRCallScope {
public:
    // The handler and callback are pushed here and popped in reverse order in the destructor. The
    // numeric locale member is built before this body runs and undone after the destructor's body.
    OGRCallScope()
    {
        CPLPushErrorHandler(CPLQuietErrorHandler);
        CPLHTTPPushFetchCallback(refuseFetch, nullptr);
        // The previous thread-local value is saved, not assumed unset, because scopes nest.
        // `DatasetCloser` opens its own scope while `open`'s scope is still alive, and the inner
        // scope must give the outer one its value back.
        const char* previous = CPLGetThreadLocalConfigOption("GML_SKIP_RESOLVE_ELEMS", nullptr);
        m_hadSkip = previous != nullptr;
        if (previous)
            m_skip = previous;
        CPLSetThreadLocalConfigOption("GML_SKIP_RESOLVE_ELEMS", "ALL");
    }
    ~OGRCallScope()
    {
        // Passing nullptr removes the option again when no earlier value existed.
        CPLSetThreadLocalConfigOption("GML_SKIP_RESOLVE_ELEMS", m_hadSkip ? m_skip.c_str() : nullptr);
        CPLHTTPPopFetchCallback();
        CPLPopErrorHandler();
    }
    OGRCallScope(const OGRCallScope&) = delete;
    OGRCallScope& operator=(const OGRCallScope&) = delete;

private:
    BVCNumericLocaleScope m_locale;
    std::string m_skip;
    bool m_hadSkip = false;
};

// Records the status with a detail text and returns it, so a failing path can `return fail(...)`
// in one step.
BV_STATUS fail(BV_STATUS status, const std::string& detail)
{
    BVStatusData::push(status);
    BVStatusData::setText(status, detail.c_str());
    return status;
}

// Closing opens its own scope because a dataset can be released from any `unique_ptr` reset or
// early return, not only from inside a scope.
struct DatasetCloser {
    void operator()(GDALDataset* dataset) const
    {
        if (dataset) {
            OGRCallScope scope;
            GDALClose(GDALDataset::ToHandle(dataset));
        }
    }
};

struct TransformDeleter {
    void operator()(OGRCoordinateTransformation* ct) const
    {
        OGRCoordinateTransformation::DestroyCT(ct);
    }
};
using Transform = std::unique_ptr<OGRCoordinateTransformation, TransformDeleter>;

// Members of multi-geometries and collections, or the geometry itself.
template <class Visit>
BV_STATUS forEachMember(const OGRGeometry& geometry, Visit&& visit)
{
    // Recurses depth first, so collections nested inside collections are flattened. An empty
    // collection visits nothing and succeeds, and the first non-success status ends the whole
    // walk.
    const OGRwkbGeometryType type = wkbFlatten(geometry.getGeometryType());
    if (type == wkbMultiPoint || type == wkbMultiLineString || type == wkbMultiPolygon ||
        type == wkbGeometryCollection) {
        const auto& collection = *geometry.toGeometryCollection();
        for (int i = 0; i < collection.getNumGeometries(); ++i)
            if (const BV_STATUS st = forEachMember(*collection.getGeometryRef(i), visit))
                return st;
        return Status::success;
    }
    return visit(geometry);
}

} // namespace

struct BVIShapeDB::State {
    std::unique_ptr<GDALDataset, DatasetCloser> dataset;
    OGRLayer* layer = nullptr;
    BVIGroundRect extent;
    std::unique_ptr<OGRSpatialReference> layerSRS;
    // Layer to image and back, when their coordinate systems differ.
    Transform toImage;
    Transform toLayer;
    // The layer's reading position and filter are shared by every caller.
    mutable std::mutex lock;
};

BVIShapeDB::BVIShapeDB() : m_state(std::make_unique<State>()) {}

BVIShapeDB::~BVIShapeDB()
{
    // Transforms and the SRS copy go first and the layer pointer is cleared before the dataset
    // that owns the layer is closed. When `State` itself is destroyed, the dataset pointer is
    // already null and the closer does nothing.
    OGRCallScope scope;
    m_state->toImage.reset();
    m_state->toLayer.reset();
    m_state->layerSRS.reset();
    m_state->layer = nullptr;
    m_state->dataset.reset();
}

BV_STATUS BVIShapeDB::open(const BVFileSpec& file, bool invert)
{
    return guardStatus([&]() -> BV_STATUS {
        // Only the local-file check depends on `ec`. A failing `is_regular_file` returns false, so
        // unreadable paths fail here too.
        registerDriversOnce();
        // Only a local regular file, by its absolute path: names GDAL would
        // read as its own syntax ("/vsicurl/...") never get there.
        std::error_code ec;
        const std::filesystem::path given(file.getNativePath());
        if (given.empty() || !std::filesystem::is_regular_file(given, ec))
            return fail(ShapeStatus::openError, file.getPath() + ": not a regular file");
        // For example, "data/roads.shp" with working directory "/home/x" becomes
        // "/home/x/data/roads.shp". `rfind` at position 0 is a prefix test.
        const std::string full = std::filesystem::absolute(given, ec).lexically_normal().string();
        if (ec || full.rfind("/vsi", 0) == 0)
            return fail(ShapeStatus::openError, file.getPath());

        OGRCallScope scope;
        // `kDrivers` ends with nullptr, as GDAL's allowed-driver list requires. Any other format
        // fails to open.
        std::unique_ptr<GDALDataset, DatasetCloser> dataset(GDALDataset::Open(
            full.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, kDrivers.data(), nullptr, nullptr));
        // A dataset without layers is rejected. The local `unique_ptr` closes it on this return.
        if (!dataset || dataset->GetLayerCount() < 1)
            return fail(ShapeStatus::openError, file.getPath());
        // The previous dataset, if any, is closed only now, after the new one has opened.
        m_state->dataset = std::move(dataset);
        m_fileName = file.getPath();
        m_invert = invert;
        return selectLayer(0);
    }, ShapeStatus::outOfMemory);
}

BV_STATUS BVIShapeDB::selectLayer(std::int32_t index)
{
    return guardStatus([&]() -> BV_STATUS {
        if (!m_state->dataset)
            return Status::badContext;
        OGRCallScope scope;
        if (index < 0 || index >= m_state->dataset->GetLayerCount())
            return ShapeStatus::invalidLayer;
        OGRLayer* layer = m_state->dataset->GetLayer(index);
        OGREnvelope envelope;
        // Passing TRUE forces the extent to be computed, which may scan every feature when the
        // driver does not store it.
        if (!layer || layer->GetExtent(&envelope, TRUE) != OGRERR_NONE)
            return fail(ShapeStatus::layerError, m_fileName);
        std::unique_ptr<OGRSpatialReference> srs;
        std::string wkt;
        // The layer's SRS is cloned so that setting traditional GIS axis order (x = easting or
        // longitude) does not alter the layer's own object. A layer without an SRS leaves `wkt`
        // empty, so no transforms are ever built for it.
        if (const OGRSpatialReference* own = layer->GetSpatialRef()) {
            srs.reset(own->Clone());
            srs->SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
            char* text = nullptr;
            if (srs->exportToWkt(&text) == OGRERR_NONE && text)
                wkt = text;
            CPLFree(text);
        }
        m_state->layer = layer;
        m_state->extent = {envelope.MinX, envelope.MinY, envelope.MaxX, envelope.MaxY};
        m_state->layerSRS = std::move(srs);
        m_layerIndex = index;
        // The geo coordinates start as the layer's own space, with the origin at the extent's
        // upper-left corner (MinX, MaxY). Because their WKT equals the layer's, the `setGeoCoord`
        // call below builds no transform.
        BVIGeoCoord geo(envelope.MinX, envelope.MaxY, 1.0, -1.0, 0.0, 0.0);
        if (!wkt.empty())
            geo.setWKT(wkt);
        return setGeoCoord(geo);
    }, ShapeStatus::outOfMemory);
}

BV_STATUS BVIShapeDB::setGeoCoord(const BVIGeoCoord& geo)
{
    return guardStatus([&]() -> BV_STATUS {
        OGRCallScope scope;
        Transform toImage, toLayer;
        // Transforms are built only when both sides have a coordinate system, the image WKT parses
        // and the two differ. A WKT that fails to parse silently means no reprojection. Both
        // directions are needed: `toLayer` for the spatial filter and `toImage` for the
        // geometries.
        if (m_state->layerSRS && geo.hasWKT()) {
            OGRSpatialReference image;
            if (image.importFromWkt(geo.getWKT()) == OGRERR_NONE) {
                image.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
                if (!image.IsSame(m_state->layerSRS.get())) {
                    toImage.reset(OGRCreateCoordinateTransformation(m_state->layerSRS.get(), &image));
                    toLayer.reset(OGRCreateCoordinateTransformation(&image, m_state->layerSRS.get()));
                    if (!toImage || !toLayer)
                        return fail(Status::coordinateReprojectionError, m_fileName);
                }
            }
        }
        // The new transforms are kept in locals until here, so a failure above leaves the previous
        // geo coordinates and transforms in place.
        m_geo = geo;
        m_state->toImage = std::move(toImage);
        m_state->toLayer = std::move(toLayer);
        return Status::success;
    }, ShapeStatus::outOfMemory);
}

const BVIGeoCoord& BVIShapeDB::getGeoCoord() const
{
    return m_geo;
}

const char* BVIShapeDB::getFileName() const
{
    return m_fileName.c_str();
}

std::int32_t BVIShapeDB::getLayerIndex() const
{
    return m_layerIndex;
}

BVIGroundRect BVIShapeDB::getSceneArea(const BVIScene& scene) const
{
    const double m = scene.getMagnification();
    // Pixel edges lie half a pixel outside the centres. Columns 0..9 and rows 0..4 give a
    // rectangle from (-0.5, -0.5) to (9.5, 4.5) in pixels. All four corners are mapped and their
    // min/max kept, so flipped or rotated geo coordinates still yield a bounding box. The infinite
    // start lets the first corner set every bound.
    const double left = static_cast<double>(scene.getUpperLeftCol()) - 0.5;
    const double top = static_cast<double>(scene.getUpperLeftRow()) - 0.5;
    const double right = static_cast<double>(scene.getLowerRightCol()) + 0.5;
    const double bottom = static_cast<double>(scene.getLowerRightRow()) + 0.5;
    constexpr double inf = std::numeric_limits<double>::infinity();
    BVIGroundRect area{inf, inf, -inf, -inf};
    for (const auto& [c, r] : {std::pair{left, top}, std::pair{right, top},
                               std::pair{left, bottom}, std::pair{right, bottom}}) {
        double x = 0, y = 0;
        m_geo.pixelToGround(c, r, m, x, y);
        area.minX = std::min(area.minX, x);
        area.maxX = std::max(area.maxX, x);
        area.minY = std::min(area.minY, y);
        area.maxY = std::max(area.maxY, y);
    }
    return area;
}

BV_STATUS BVIShapeDB::visitGeometries(const BVIGroundRect& area, const GeometryVisitor& visit) const
{
    return guardStatus([&]() -> BV_STATUS {
        State& state = *m_state;
        if (!state.layer)
            return Status::badContext;
        // The negated comparisons also catch NaN bounds. Such a rectangle visits nothing and is
        // not an error.
        if (!(area.minX <= area.maxX) || !(area.minY <= area.maxY))
            return Status::success;
        // The lock is taken before the filter is set, because the filter and the reading cursor
        // belong to the shared layer.
        const std::lock_guard<std::mutex> hold(state.lock);
        OGRCallScope scope;
        BVIGroundRect filter = area;
        if (state.toLayer) {
            double minX = 0, minY = 0, maxX = 0, maxY = 0;
            // Edges are densified with 21 points so curved reprojected borders are covered. A
            // failed transform is treated as an area with no features.
            if (!state.toLayer->TransformBounds(area.minX, area.minY, area.maxX, area.maxY, &minX,
                                                &minY, &maxX, &maxY, 21))
                return Status::success;
            filter = {minX, minY, maxX, maxY};
        }
        state.layer->SetSpatialFilterRect(filter.minX, filter.minY, filter.maxX, filter.maxY);
        state.layer->ResetReading();
        BV_STATUS result = Status::success;
        for (;;) {
            std::unique_ptr<OGRFeature> feature(state.layer->GetNextFeature());
            if (!feature)
                break;
            const OGRGeometry* own = feature->GetGeometryRef();
            // Features without geometry, or with an empty one, are skipped silently.
            if (!own || own->IsEmpty())
                continue;
            std::unique_ptr<OGRGeometry> moved;
            const OGRGeometry* geometry = own;
            // The feature owns its geometry, so a clone is transformed. A geometry that fails to
            // transform is skipped.
            if (state.toImage) {
                moved.reset(own->clone());
                if (moved->transform(state.toImage.get()) != OGRERR_NONE)
                    continue;
                geometry = moved.get();
            }
            // The filter matched in layer coordinates against a widened box. This second test, in
            // image ground coordinates, keeps only envelopes that meet `area`. Touching edges
            // count as meeting.
            OGREnvelope envelope;
            geometry->getEnvelope(&envelope);
            if (envelope.MaxX < area.minX || envelope.MinX > area.maxX ||
                envelope.MaxY < area.minY || envelope.MinY > area.maxY)
                continue;
            if ((result = visit(*geometry)) != Status::success)
                break;
        }
        // Runs after the loop ends normally and after a visitor stops it, while the lock is still
        // held, so the next query starts unfiltered.
        state.layer->SetSpatialFilter(nullptr);
        return result;
    }, ShapeStatus::outOfMemory);
}

BV_STATUS BVIShapeDB::getMask(const BVIScene& scene, BVIRowRunList& mask)
{
    return guardStatus([&]() -> BV_STATUS {
        const std::int64_t cols = scene.getNumCols();
        const std::int64_t rows = scene.getNumRows();
        // Columns must fit `int32` because runs store signed 32-bit columns. Zero rows or columns
        // is allowed.
        if (cols < 0 || rows < 0 || cols > 0x7fffffff || rows > 0x7fffffff)
            return Status::invalidScene;
        if (const BV_STATUS st = mask.resize(static_cast<std::uint32_t>(rows)))
            return st;
        const double m = scene.getMagnification();
        // Ring points become scene-relative. A vertex mapping to pixel (105.3, 42.0) in a scene
        // whose upper-left is (100, 40) becomes (5.3, 2.0).
        const double left = static_cast<double>(scene.getUpperLeftCol());
        const double top = static_cast<double>(scene.getUpperLeftRow());
        std::vector<BVIRowRuns> runs(static_cast<std::size_t>(rows));
        BVIRingFill fill(static_cast<std::uint32_t>(cols), static_cast<std::uint32_t>(rows));
        std::vector<BVIPixelPoint> points;

        const auto addRing = [&](const OGRLinearRing& ring) {
            points.clear();
            for (int i = 0; i < ring.getNumPoints(); ++i) {
                double c = 0, r = 0;
                m_geo.groundToPixel(ring.getX(i), ring.getY(i), m, c, r);
                points.push_back({c - left, r - top});
            }
            fill.addRing(points);
        };
        BV_STATUS status = visitGeometries(getSceneArea(scene), [&](const OGRGeometry& geometry) {
            return forEachMember(geometry, [&](const OGRGeometry& member) -> BV_STATUS {
                switch (wkbFlatten(member.getGeometryType())) {
                case wkbPolygon:
                case wkbTriangle:
                    // Triangles derive from polygons in OGR, so `toPolygon` is valid for them.
                    // Only the exterior ring is added, which is why holes come out filled.
                    if (const OGRLinearRing* ring = member.toPolygon()->getExteriorRing()) {
                        addRing(*ring);
                        // Each polygon on its own: overlapping ones stay filled.
                        fill.fillInto(runs);
                    }
                    return Status::success;
                // Points and lines enclose no area and add nothing. Any other type, such as curve
                // polygons or surfaces, fails the whole mask with `unknownGeometry`.
                case wkbPoint:
                case wkbLineString:
                case wkbCircularString:
                case wkbCompoundCurve:
                    return Status::success;
                default:
                    return fail(ShapeStatus::unknownGeometry, m_fileName);
                }
            });
        });
        if (status != Status::success)
            return status;
        for (std::uint32_t r = 0; r < runs.size(); ++r) {
            BVIRowRuns row = std::move(runs[r]);
            // Inversion takes the complement of each row within 0..cols-1. With cols = 10 and runs
            // [2,4] and [7,7], the result is [0,1], [5,6] and [8,9]. An empty row becomes [0,9].
            // The walk expects runs in ascending column order.
            if (m_invert) {
                BVIRowRuns outside;
                std::int32_t next = 0;
                for (const BVIRun& run : row) {
                    if (run.first > next)
                        outside.push_back({next, run.first - 1});
                    next = run.last + 1;
                }
                if (next < cols)
                    outside.push_back({next, static_cast<std::int32_t>(cols - 1)});
                row = std::move(outside);
            }
            if ((status = mask.setRow(r, std::move(row))) != Status::success)
                return status;
        }
        return Status::success;
    }, ShapeStatus::outOfMemory);
}

// Shape masks depend only on geometry, so the no-data pixel is ignored.
BV_STATUS BVIShapeDB::getMaskRuns(const BVIScene& scene, BVIRowRunList& out, const BVIPixel*)
{
    return getMask(scene, out);
}

BV_STATUS BVIShapeDB::getMaskedPixelCount(const BVIScene& scene, double& count)
{
    // Set before anything else, so every failure leaves the count at zero.
    count = 0.0;
    return guardStatus([&]() -> BV_STATUS {
        const BVIGroundRect area = getSceneArea(scene);
        // The scene's ground rectangle as a polygon. Each polygon's outer ring is clipped against
        // it and its area is added on its own.
        OGRLinearRing ring;
        ring.addPoint(area.minX, area.minY);
        ring.addPoint(area.maxX, area.minY);
        ring.addPoint(area.maxX, area.maxY);
        ring.addPoint(area.minX, area.maxY);
        ring.closeRings();
        OGRPolygon outline;
        outline.addRing(&ring);
        double total = 0.0;
        const BV_STATUS status = visitGeometries(area, [&](const OGRGeometry& geometry) {
            return forEachMember(geometry, [&](const OGRGeometry& member) -> BV_STATUS {
                const OGRwkbGeometryType type = wkbFlatten(member.getGeometryType());
                // Only plain polygons add area; every other member type is passed over without
                // error.
                if (type != wkbPolygon)
                    return Status::success;
                // Holes are filled, as in the mask.
                OGRPolygon outer;
                if (const OGRLinearRing* exterior = member.toPolygon()->getExteriorRing())
                    outer.addRingDirectly(std::make_unique<OGRLinearRing>(*exterior).release());
                // A null intersection means the geometry engine failed, which stops the walk with
                // `geosError`.
                std::unique_ptr<OGRGeometry> piece(outline.Intersection(&outer));
                if (!piece)
                    return fail(ShapeStatus::geosError, m_fileName);
                // Clipping can yield a polygon, a multipolygon or a mixed collection. Other
                // results, such as lines or points from edges that only touch, add nothing.
                if (wkbFlatten(piece->getGeometryType()) == wkbPolygon)
                    total += piece->toPolygon()->get_Area();
                else if (wkbFlatten(piece->getGeometryType()) == wkbMultiPolygon)
                    total += piece->toMultiPolygon()->get_Area();
                else if (wkbFlatten(piece->getGeometryType()) == wkbGeometryCollection)
                    total += piece->toGeometryCollection()->get_Area();
                return Status::success;
            });
        });
        if (status != Status::success)
            return status;
        const double m = scene.getMagnification();
        // Area of one scene pixel in ground units. With resolutions 2 and -2 and magnification
        // 0.5, it is 4 / 0.25 = 16, so a total of 160 gives 10 pixels. A zero resolution yields a
        // count of 0 instead of a division by zero.
        const double pixel = std::fabs(m_geo.getXRes() * m_geo.getYRes()) / (m * m);
        count = pixel > 0.0 ? total / pixel : 0.0;
        return Status::success;
    }, ShapeStatus::outOfMemory);
}

BV_STATUS BVIShapeDB::getMaskBounds(const BVIScene& scene, BVIScene& out)
{
    return guardStatus([&]() -> BV_STATUS {
        if (!m_state->layer)
            return Status::badContext;
        BVIGroundRect extent = m_state->extent;
        if (m_state->toImage) {
            OGRCallScope scope;
            double minX = 0, minY = 0, maxX = 0, maxY = 0;
            // Unlike `visitGeometries`, a failed transform here is an error, since there is no
            // extent to report.
            if (!m_state->toImage->TransformBounds(extent.minX, extent.minY, extent.maxX,
                                                   extent.maxY, &minX, &minY, &maxX, &maxY, 21))
                return fail(Status::coordinateReprojectionError, m_fileName);
            extent = {minX, minY, maxX, maxY};
        }
        const double m = scene.getMagnification();
        double c0 = 0, r0 = 0, c1 = 0, r1 = 0;
        // The upper-left corner maps from (minX, maxY) and the lower-right from (maxX, minY). The
        // min/max below still hold if either axis is flipped.
        m_geo.groundToPixel(extent.minX, extent.maxY, m, c0, r0);
        m_geo.groundToPixel(extent.maxX, extent.minY, m, c1, r1);
        // floor(x + 0.5) rounds to the nearest pixel, and the +1 makes right and bottom exclusive.
        // With c0 = 3.4, c1 = 7.6 and a scene from 0 of width 100, left is 3, right is 9 and the
        // width is 6.
        const double left = std::max(std::floor(std::min(c0, c1) + 0.5), scene.getX());
        const double top = std::max(std::floor(std::min(r0, r1) + 0.5), scene.getY());
        const double right =
            std::min(std::floor(std::max(c0, c1) + 0.5) + 1.0, scene.getX() + scene.getWidth());
        const double bottom =
            std::min(std::floor(std::max(r0, r1) + 0.5) + 1.0, scene.getY() + scene.getHeight());
        // An extent outside the scene gives a zero-sized scene at the scene's origin with the same
        // magnification.
        if (!(right > left) || !(bottom > top)) {
            out = BVIScene(scene.getX(), scene.getY(), 0.0, 0.0, m);
            return Status::success;
        }
        out = BVIScene(left, top, right - left, bottom - top, m);
        return Status::success;
    }, ShapeStatus::outOfMemory);
}

} // namespace Brevant
