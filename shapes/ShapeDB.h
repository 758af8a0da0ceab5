#pragma once
// A vector file (ESRI Shapefile, MapInfo TAB, GML) read through OGR, answering
// in the pixel space of an image: which features lie in a scene, which pixels
// they cover. Features are fetched by the scene's rectangle (OGR's spatial
// filter), so a large file costs what the scene shows. When both the layer
// and the image name a coordinate system and they differ, features are
// carried into the image's.

#include "core/GeoCoord.h"
#include "core/Image.h"
#include "core/RowRunList.h"
#include "core/Scene.h"
#include "io/FileSpec.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class OGRGeometry;

namespace Brevant {

namespace ShapeStatus {
inline constexpr BV_STATUS outOfMemory = 51403;
inline constexpr BV_STATUS invalidLayer = 51404;
inline constexpr BV_STATUS notSimple = 51405;
inline constexpr BV_STATUS openError = 51407;
inline constexpr BV_STATUS layerError = 51409;
inline constexpr BV_STATUS unknownGeometry = 51410;
inline constexpr BV_STATUS fillError = 51411;
inline constexpr BV_STATUS geosError = 51412;
inline constexpr BV_STATUS maskOutOfMemory = 50216;
} // namespace ShapeStatus

class BVIShapeDB : public BVIMaskSource {
public:
    BVIShapeDB();
    ~BVIShapeDB() override;

    // Opens the file read-only with the shapefile, MapInfo or GML driver and
    // selects layer 0. 51407 when none of them reads it.
    BV_STATUS open(const BVFileSpec& file, bool invert);
    // 51404 for an index at or past the layer count; 51409 when the layer's
    // extent cannot be read. Sets the geo coordinates to the layer's own
    // (upper-left at its extent's corner, resolution 1).
    BV_STATUS selectLayer(std::int32_t index);
    // The pixels of the scenes asked later map to ground coordinates by these.
    BV_STATUS setGeoCoord(const BVIGeoCoord& geo);
    const BVIGeoCoord& getGeoCoord() const;

    // Per row of the scene, the column runs (from the scene's left column)
    // whose pixel centres lie inside a polygon's outer ring; holes are filled.
    virtual BV_STATUS getMask(const BVIScene& scene, BVIRowRunList& mask);
    // The area of the polygons inside the scene, in pixels of the scene.
    virtual BV_STATUS getMaskedPixelCount(const BVIScene& scene, double& count);
    // The layer's extent in pixels of the scene, cut to the scene; an empty
    // scene when they do not meet.
    virtual BV_STATUS getMaskBounds(const BVIScene& scene, BVIScene& out);
    virtual const char* getFileName() const;
    virtual std::int32_t getLayerIndex() const;

    BV_STATUS getMaskRuns(const BVIScene& scene, BVIRowRunList& out,
                          const BVIPixel* noData) override;

    // Calls `visit` with every geometry, in the image's ground coordinates,
    // of the features whose envelope meets the rectangle, one feature at a
    // time; stops at the first non-zero status and returns it.
    using GeometryVisitor = std::function<BV_STATUS(const OGRGeometry&)>;
    BV_STATUS visitGeometries(const BVIGroundRect& area, const GeometryVisitor& visit) const;

    // Ground rectangle of a scene's pixels (their centres' extent plus half
    // a pixel each way).
    BVIGroundRect getSceneArea(const BVIScene& scene) const;

private:
    struct State;
    std::unique_ptr<State> m_state;
    BVIGeoCoord m_geo;
    std::string m_fileName;
    std::int32_t m_layerIndex = -1;
    bool m_invert = false;
};

} // namespace Brevant
