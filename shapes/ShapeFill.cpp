/*
 * Rasterises even-odd fills by scanline. addRing records, for each row centre, the columns where
 * every non-horizontal ring edge crosses it. fillInto sorts each row's crossings, pairs them into
 * column runs and merges them into the caller's rows. fillInto clears the crossings it consumes,
 * so rings added later form a separate fill.
 */
#include "shapes/ShapeFill.h"

#include <algorithm>
#include <cmath>

namespace Brevant {

BVIRingFill::BVIRingFill(std::uint32_t numCols, std::uint32_t numRows)
    : m_numCols(numCols), m_numRows(numRows), m_crossings(numRows)
{
}

void BVIRingFill::addRing(std::span<const BVIPixelPoint> ring)
{
    const std::size_t n = ring.size();
    if (n < 2 || m_numRows == 0)
        return;
    const double lastRow = static_cast<double>(m_numRows) - 1.0;
    for (std::size_t i = 0; i < n; ++i) {
        const BVIPixelPoint& a = ring[i];
        // The wrap-around edge closes the ring; when the last vertex repeats the first, that edge
        // is horizontal with zero length and is skipped like any horizontal edge.
        const BVIPixelPoint& b = ring[(i + 1) % n];
        if (!std::isfinite(a.col) || !std::isfinite(a.row) || !std::isfinite(b.col) ||
            !std::isfinite(b.row) || a.row == b.row)
            continue;
        // Rows whose centre y satisfies low <= y < high: each row centre is
        // crossed once by a closed ring's edges meeting at a vertex.
        const double low = std::min(a.row, b.row);
        const double high = std::max(a.row, b.row);
        // Example: an edge from row 1.2 to row 3.0 gives first 2 and last 2, so only row 2 gets a
        // crossing.
        const double first = std::max(0.0, std::ceil(low));
        const double last = std::min(lastRow, std::ceil(high) - 1.0);
        if (first > last)
            continue;
        const double slope = (b.col - a.col) / (b.row - a.row);
        for (double y = first; y <= last; y += 1.0)
            m_crossings[static_cast<std::size_t>(y)].push_back(a.col + (y - a.row) * slope);
    }
}

void BVIRingFill::fillInto(std::vector<BVIRowRuns>& rows)
{
    // Capped at the int32 limit so the casts to std::int32_t below stay in range.
    const double lastCol = std::min(static_cast<double>(m_numCols) - 1.0, 2147483647.0);
    for (std::uint32_t r = 0; r < m_numRows && r < rows.size(); ++r) {
        std::vector<double>& xs = m_crossings[r];
        if (xs.empty())
            continue;
        std::sort(xs.begin(), xs.end());
        BVIRowRuns runs;
        // An odd count cannot come from closed rings; the last crossing is dropped.
        for (std::size_t i = 0; i + 1 < xs.size(); i += 2) {
            // Centres c with left <= c < right.
            const double first = std::max(0.0, std::ceil(xs[i]));
            // Example: crossings 1.5 and 4.0 give columns 2 and 3.
            const double last = std::min(lastCol, std::ceil(xs[i + 1]) - 1.0);
            if (first > last)
                continue;
            const BVIRun run{static_cast<std::int32_t>(first), static_cast<std::int32_t>(last)};
            // Sorted pairs arrive left to right, so a run that touches or overlaps the previous
            // one extends it instead of adding a new run.
            if (!runs.empty() && run.first <= runs.back().last + 1)
                runs.back().last = std::max(runs.back().last, run.last);
            else
                runs.push_back(run);
        }
        xs.clear();
        if (!runs.empty())
            rows[r] = rows[r].empty() ? std::move(runs) : uniteRuns(rows[r], runs);
    }
}

} // namespace Brevant
