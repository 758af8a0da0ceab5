#pragma once
// Even-odd fill of polygon rings into per-row column runs, sampling pixel
// centres: a pixel is inside when its centre is, as a reference
// rasteriser burns polygons.

#include "core/RowRunList.h"

#include <cstdint>
#include <span>
#include <vector>

namespace Brevant {

// A position in pixels of a scene: column and row of pixel centres, from the
// scene's upper-left pixel.
struct BVIPixelPoint {
    double col = 0.0;
    double row = 0.0;
};

// Collects the crossings of rings with the row centres of a scene of
// `numRows` rows, and turns them into runs inside `numCols` columns.
class BVIRingFill {
public:
    BVIRingFill(std::uint32_t numCols, std::uint32_t numRows);

    // One closed ring (the closing vertex may repeat the first or not).
    // Vertices that are not finite end the edges they belong to.
    void addRing(std::span<const BVIPixelPoint> ring);
    // Fills the rings added since the last call (even-odd among them) and
    // unites the runs with what `rows` holds; `rows` has numRows entries.
    void fillInto(std::vector<BVIRowRuns>& rows);

private:
    std::uint32_t m_numCols;
    std::uint32_t m_numRows;
    std::vector<std::vector<double>> m_crossings;
};

} // namespace Brevant
