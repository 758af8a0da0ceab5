#pragma once
// Planes of random coefficients and an in-memory subband row source for the
// wavelet tests.

#include "base/StatusCodes.h"
#include "korvid/wavelet/KV3WaveletForward.h"
#include "korvid/wavelet/KV3WaveletPipe.h"

#include <cstdint>
#include <random>
#include <vector>

namespace Brevant::KV3WaveletTest {

inline KV3CoefficientPlane randomPlane(std::uint32_t w, std::uint32_t h, std::int64_t lo,
                                       std::int64_t hi, std::mt19937& rng)
{
    KV3CoefficientPlane p(w, h);
    std::uniform_int_distribution<std::int64_t> dist(lo, hi);
    for (std::int32_t& v : p.values)
        v = static_cast<std::int32_t>(dist(rng));
    return p;
}

// Every subband of the layout filled with random values (residuals included).
inline std::vector<KV3CoefficientPlane> randomSubbands(std::uint32_t w, std::uint32_t h,
                                                       unsigned levels, std::int64_t lo,
                                                       std::int64_t hi, std::mt19937& rng)
{
    std::vector<KV3CoefficientPlane> planes;
    for (const KV3SubbandSize& s : kv3WaveletSubbandSizes(w, h, levels))
        planes.push_back(randomPlane(s.width, s.height, lo, hi, rng));
    return planes;
}

// Serves rows of in-memory subbands (bands[b][subband]). Every row handed out
// lives in a fresh allocation that the next call for the same subband frees,
// so a pointer kept too long shows up under the address sanitizer. Checks
// every request the way the block decoder does and records the order.
class PlaneRowSource final : public KV3SubbandRowSource {
public:
    explicit PlaneRowSource(std::vector<std::vector<KV3CoefficientPlane>> bands)
        : m_bands(std::move(bands)), m_served(m_bands.front().size()),
          m_lastRow(m_bands.front().size(), -1), m_fetches(m_bands.front().size(), 0)
    {
    }

    BV_STATUS getSubbandRow(std::span<const std::int32_t*> bandRows, std::uint32_t subband,
                            std::uint32_t row, std::uint32_t firstColumn,
                            std::uint32_t lastColumn) override
    {
        if (subband == failSubband)
            return failStatus;
        if (bandRows.size() != m_bands.size() || subband >= m_served.size()) {
            ++badRequests;
            return Status::korvidBadArgument;
        }
        const KV3CoefficientPlane& shape = m_bands[0][subband];
        if (row >= shape.height || firstColumn > lastColumn || lastColumn >= shape.width) {
            ++badRequests;
            return Status::korvidBadArgument;
        }
        if (static_cast<std::int64_t>(row) <= m_lastRow[subband])
            ++repeatedOrBackwardRows;
        m_lastRow[subband] = row;
        ++m_fetches[subband];
        const std::size_t count = lastColumn - firstColumn + 1;
        std::vector<std::vector<std::int32_t>> rows(m_bands.size());
        for (std::size_t b = 0; b < m_bands.size(); ++b) {
            const std::int32_t* src = m_bands[b][subband].row(row) + firstColumn;
            rows[b].assign(src, src + count);
            bandRows[b] = rows[b].data();
        }
        m_served[subband] = std::move(rows);
        return Status::success;
    }

    std::uint64_t fetches(std::uint32_t subband) const { return m_fetches[subband]; }
    std::uint64_t totalFetches() const
    {
        std::uint64_t n = 0;
        for (std::uint64_t f : m_fetches)
            n += f;
        return n;
    }

    std::uint32_t failSubband = ~std::uint32_t{0};
    BV_STATUS failStatus = 0;
    int badRequests = 0;
    int repeatedOrBackwardRows = 0;

private:
    std::vector<std::vector<KV3CoefficientPlane>> m_bands;
    std::vector<std::vector<std::vector<std::int32_t>>> m_served;
    std::vector<std::int64_t> m_lastRow;
    std::vector<std::uint64_t> m_fetches;
};

} // namespace Brevant::KV3WaveletTest
