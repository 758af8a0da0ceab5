#pragma once
// Per-row lists of column runs that mark which pixels of a buffer an
// operation may touch.

#include "base/Status.h"

#include <cstdint>
#include <vector>

namespace Brevant {

// Inclusive column range. Users treat a negative first column as 0 and cut
// a last column past the buffer's width.
struct BVIRun {
    std::int32_t first;
    std::int32_t last;

    friend bool operator==(const BVIRun&, const BVIRun&) = default;
};

// Sorted, non-overlapping runs of one row; empty when no pixel is marked.
using BVIRowRuns = std::vector<BVIRun>;

class BVIRowRunList {
public:
    BVIRowRunList() = default;

    // Drops every row and makes `rows` empty ones; 8 when memory runs out.
    BV_STATUS resize(std::uint32_t rows);
    std::uint32_t getNumRows() const { return static_cast<std::uint32_t>(m_rows.size()); }

    // An empty row for an index past the end.
    const BVIRowRuns& getRow(std::uint32_t i) const;
    // Takes the runs over; 3 for an index past the end.
    BV_STATUS setRow(std::uint32_t i, BVIRowRuns&& runs);

    BV_STATUS copyFrom(const BVIRowRunList& other);
    // max(a, b) rows; rows both lists have hold the intersection, the others
    // are empty. Either argument may be this list.
    BV_STATUS intersect(const BVIRowRunList& a, const BVIRowRunList& b);
    double getTotalPixels() const;

private:
    std::vector<BVIRowRuns> m_rows;
};

// Overlap of two sorted run lists of one row.
BVIRowRuns intersectRuns(const BVIRowRuns& a, const BVIRowRuns& b);
// Union of two sorted run lists; overlapping runs merge, touching ones stay apart.
BVIRowRuns uniteRuns(const BVIRowRuns& a, const BVIRowRuns& b);

} // namespace Brevant
