#pragma once
// Least-squares solution of an over- or under-determined dense linear system
// through a singular value decomposition (Golub-Reinsch).

#include "base/Status.h"

#include <cstdint>
#include <span>
#include <vector>

namespace Brevant {

class BVIDenseLinearSystemSolver {
public:
    BVIDenseLinearSystemSolver() = default;
    virtual ~BVIDenseLinearSystemSolver() = default;

    // Discards any rows; n unknowns (at least 1), room for expectedRows.
    BV_STATUS initialize(std::uint32_t n, std::uint32_t expectedRows);
    // One equation: coefficients (n values) . unknowns = rightHandSide.
    BV_STATUS addRow(std::span<const double> coefficients, double rightHandSide);
    // Writes the n unknowns to out (at least n values). Singular values below
    // 1e-5 of the largest count as zero. 50114 when the decomposition does not
    // converge.
    BV_STATUS solve(std::span<double> out) const;

    std::uint32_t getNumUnknowns() const { return m_n; }
    std::uint32_t getNumRows() const;

private:
    static constexpr std::uint32_t kRowGrowth = 32;

    std::uint32_t m_n = 0;
    std::vector<double> m_rows;  // row-major, m_n values per row
    std::vector<double> m_rhs;
};

} // namespace Brevant
