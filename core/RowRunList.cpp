/*
 * Keeps one sorted run list per row and combines lists row by row: intersect pairs rows by index
 * through intersectRuns, while intersectRuns and uniteRuns walk two sorted lists in step, with
 * appendRun growing each output row.
 */
#include "core/RowRunList.h"

#include "base/StatusCodes.h"

#include <algorithm>
#include <new>

namespace Brevant {

namespace {
// Rows being built grow their run storage by this many runs at a time.
constexpr std::size_t kRunGrowth = 256;

// Grows the storage by a fixed 256 runs instead of leaving growth to push_back; a failed reserve
// throws std::bad_alloc out to the caller.
void appendRun(BVIRowRuns& row, BVIRun run)
{
    if (row.size() == row.capacity())
        row.reserve(row.capacity() + kRunGrowth);
    row.push_back(run);
}
} // namespace

BV_STATUS BVIRowRunList::resize(std::uint32_t rows)
{
    try {
        // Built apart and then swapped in; on failure the old rows are cleared too, so the list
        // ends up empty.
        std::vector<BVIRowRuns> fresh(rows);
        m_rows.swap(fresh);
    } catch (const std::bad_alloc&) {
        m_rows.clear();
        return Status::outOfMemory;
    }
    return Status::success;
}

const BVIRowRuns& BVIRowRunList::getRow(std::uint32_t i) const
{
    static const BVIRowRuns kEmpty;
    return i < m_rows.size() ? m_rows[i] : kEmpty;
}

BV_STATUS BVIRowRunList::setRow(std::uint32_t i, BVIRowRuns&& runs)
{
    if (i >= m_rows.size())
        return Status::badParameter;
    m_rows[i] = std::move(runs);
    // An empty row gets a fresh vector, so the capacity moved in with the runs is freed.
    if (m_rows[i].empty())
        BVIRowRuns().swap(m_rows[i]);
    return Status::success;
}

BV_STATUS BVIRowRunList::copyFrom(const BVIRowRunList& other)
{
    if (&other == this)
        return Status::success;
    try {
        m_rows = other.m_rows;
    } catch (const std::bad_alloc&) {
        m_rows.clear();
        return Status::outOfMemory;
    }
    return Status::success;
}

BV_STATUS BVIRowRunList::intersect(const BVIRowRunList& a, const BVIRowRunList& b)
{
    try {
        const std::size_t common = std::min(a.m_rows.size(), b.m_rows.size());
        // Built apart and swapped in, so a or b may be this list and a failure leaves it
        // unchanged; with 3 and 5 rows the result has 5, and rows 3 and 4 are empty.
        std::vector<BVIRowRuns> result(std::max(a.m_rows.size(), b.m_rows.size()));
        for (std::size_t i = 0; i < common; ++i)
            result[i] = intersectRuns(a.m_rows[i], b.m_rows[i]);
        m_rows.swap(result);
    } catch (const std::bad_alloc&) {
        return Status::outOfMemory;
    }
    return Status::success;
}

double BVIRowRunList::getTotalPixels() const
{
    double total = 0.0;
    for (const BVIRowRuns& row : m_rows)
        for (const BVIRun& run : row)
            total += static_cast<double>(run.last) - static_cast<double>(run.first) + 1.0;
    return total;
}

BVIRowRuns intersectRuns(const BVIRowRuns& a, const BVIRowRuns& b)
{
    BVIRowRuns out;
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        const std::int32_t first = std::max(a[i].first, b[j].first);
        const std::int32_t last = std::min(a[i].last, b[j].last);
        if (first <= last)
            appendRun(out, {first, last});
        // The run that ends first can meet no later run of the other list; a={[0,5],[8,10]} and
        // b={[3,9]} give [3,5] and then [8,9].
        if (a[i].last < b[j].last) {
            ++i;
        } else if (b[j].last < a[i].last) {
            ++j;
        } else {
            ++i;
            ++j;
        }
    }
    return out;
}

BVIRowRuns uniteRuns(const BVIRowRuns& a, const BVIRowRuns& b)
{
    BVIRowRuns out;
    std::size_t i = 0;
    std::size_t j = 0;
    bool haveCurrent = false;
    BVIRun current{0, 0};
    while (i < a.size() || j < b.size()) {
        // The run with the smaller first column is taken next, and a wins ties; runs merge only
        // when they overlap, so [0,4] followed by [5,7] stays two runs, since 5 > 4.
        const bool takeA = j >= b.size() || (i < a.size() && a[i].first <= b[j].first);
        const BVIRun next = takeA ? a[i++] : b[j++];
        if (!haveCurrent) {
            current = next;
            haveCurrent = true;
        } else if (next.first <= current.last) {
            current.last = std::max(current.last, next.last);
        } else {
            appendRun(out, current);
            current = next;
        }
    }
    if (haveCurrent)
        appendRun(out, current);
    return out;
}

} // namespace Brevant
