/*
 * Rebuilds a whole image from full subband planes by inverse lifting, holding every intermediate
 * plane in memory. Subband 0 is the coarsest image, and level n brings subbands 4n - 3 to 4n: a
 * residual added to the coarser image, then three detail planes. Each level interleaves the four
 * planes into one plane, lifts every column and then every row with mirrored edges, and the result
 * becomes the coarser image for the next level.
 */
#include "korvid/wavelet/KV3WaveletReference.h"

#include "base/StatusCodes.h"
#include "korvid/wavelet/KV3Lifting.h"

#include <new>
#include <utility>

namespace Brevant {

namespace {

using KV3Lifting::rhe2;
using KV3Lifting::rhe4;
using KV3Lifting::wrap32;

// A plane is usable only when its value count is exactly width x height.
bool wellFormed(const KV3CoefficientPlane& p)
{
    return p.values.size() == static_cast<std::size_t>(p.width) * p.height;
}

// Whole-sample symmetric extension of index i into [0, n), n >= 2.
std::int64_t mirror(std::int64_t i, std::int64_t n)
{
    // A single reflection: with n = 5, -1 maps to 1 and 5 maps to 3. liftLine asks only for i - 1
    // and i + 1, so i stays within [-1, n].
    if (i < 0)
        return -i;
    if (i >= n)
        return 2 * (n - 1) - i;
    return i;
}

// One lifting pass over a line of n samples, `stride` apart: the samples of
// one parity take +/- rounded neighbour sums.
template <typename Step>
void liftLine(std::int32_t* line, std::int64_t n, std::int64_t stride, std::int64_t parity,
              Step step)
{
    // Only samples of one parity change, and their neighbours have the other parity, so the
    // in-place order does not matter. Sums are formed in 64 bits and wrapped back to 32.
    for (std::int64_t i = parity; i < n; i += 2) {
        const std::int64_t sum = std::int64_t{line[mirror(i - 1, n) * stride]} +
                                 line[mirror(i + 1, n) * stride];
        line[i * stride] = wrap32(std::int64_t{line[i * stride]} + step(sum));
    }
}

void synthesizeLine(std::int32_t* line, std::int64_t n, std::int64_t stride)
{
    // A one-sample line is left unchanged; mirror could not map its neighbours into range.
    if (n < 2)
        return;
    // The even pass must come first, because the odd pass adds rhe2 of sums of the updated even
    // samples.
    liftLine(line, n, stride, 0, [](std::int64_t s) { return -rhe4(s); });
    liftLine(line, n, stride, 1, [](std::int64_t s) { return rhe2(s); });
}

} // namespace

BV_STATUS kv3WaveletReferenceSynthesis(std::span<const KV3CoefficientPlane> subbands,
                                       unsigned levelsToRun, KV3CoefficientPlane& out)
{
    // out is cleared first, so it is an empty plane on every error.
    out = KV3CoefficientPlane();
    // levelsToRun levels need subband 0 plus four planes each; with zero levels subband 0 is
    // returned unchanged.
    if (subbands.size() < static_cast<std::size_t>(levelsToRun) * 4 + 1 || !wellFormed(subbands[0]))
        return Status::korvidBadArgument;
    try {
        KV3CoefficientPlane x = subbands[0];
        for (unsigned n = 1; n <= levelsToRun; ++n) {
            const KV3CoefficientPlane& a = subbands[4 * n - 3];
            const KV3CoefficientPlane& hl = subbands[4 * n - 2];
            const KV3CoefficientPlane& lh = subbands[4 * n - 1];
            const KV3CoefficientPlane& hh = subbands[4 * n];
            if (!wellFormed(a) || !wellFormed(hl) || !wellFormed(lh) || !wellFormed(hh))
                return Status::korvidBadArgument;
            // Example: a level 7 wide needs a residual plane 4 wide and an HL plane 3 wide. The
            // residual must also match the coarser image x exactly.
            const std::uint32_t w = a.width + hl.width;
            const std::uint32_t h = a.height + lh.height;
            const bool fits = a.width == x.width && a.height == x.height && a.width > 0 &&
                              a.height > 0 && a.width == w / 2 + w % 2 &&
                              a.height == h / 2 + h % 2 && hl.height == a.height &&
                              lh.width == a.width && hh.width == hl.width &&
                              hh.height == lh.height;
            if (!fits)
                return Status::korvidBadArgument;

            // 1. Interleave; the coarser image plus the residual at (even, even).
            KV3CoefficientPlane y(w, h);
            for (std::uint32_t r = 0; r < h; ++r) {
                for (std::uint32_t c = 0; c < w; ++c) {
                    const std::uint32_t i = c / 2;
                    const std::uint32_t j = r / 2;
                    std::int32_t v = 0;
                    // Sample (c, r) comes from position (c / 2, r / 2) of the plane picked by the
                    // parities of c and r.
                    if (r % 2 == 0 && c % 2 == 0)
                        v = wrap32(std::int64_t{x.at(i, j)} + a.at(i, j));
                    else if (r % 2 == 0)
                        v = hl.at(i, j);
                    else if (c % 2 == 0)
                        v = lh.at(i, j);
                    else
                        v = hh.at(i, j);
                    y.at(c, r) = v;
                }
            }
            // 2. Down every column, 3. along every row.
            for (std::uint32_t c = 0; c < w; ++c)
                synthesizeLine(y.values.data() + c, h, w);
            for (std::uint32_t r = 0; r < h; ++r)
                synthesizeLine(y.row(r), w, 1);
            x = std::move(y);
        }
        out = std::move(x);
    } catch (const std::bad_alloc&) {
        return Status::korvidOutOfMemory;
    }
    return Status::success;
}

} // namespace Brevant
