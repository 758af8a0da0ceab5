/*
 * Tests BVIDenseLinearSystemSolver, used in three steps: initialize with the unknown count and a
 * row count, addRow once per equation, then solve into a caller buffer. The cases cover exact,
 * overdetermined least-squares, rank-deficient and underdetermined systems; the last two expect
 * the minimum-norm solution. Status codes for misuse are checked too.
 */
#include "core/DenseLinearSystemSolver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Brevant;

namespace {

// One table row: the unknown count, the equations with their right-hand sides, and the expected
// solution.
struct SystemCase {
    const char* name;
    std::uint32_t n;
    std::vector<std::vector<double>> rows;
    std::vector<double> rhs;
    std::vector<double> expected;
};

} // namespace

TEST(DenseLinearSystemSolverTest, SolvesTable)
{
    // In "diagonal with zero" the all-zero row and column force the second unknown to 0 despite
    // the right-hand side of 7. "No rows" must give all zeros. In "tiny singular value dropped",
    // 1e-7 is under 1e-5 times the largest value 1, so the second unknown is 0 instead of 1e7.
    const SystemCase cases[] = {
        {"1x1", 1, {{4}}, {8}, {2}},
        {"square 3x3", 3, {{2, 1, -1}, {-3, -1, 2}, {-2, 1, 2}}, {8, -11, -3}, {2, 3, -1}},
        // Line fit y = a x + b through (0,1), (1,3), (2,4), (3,4): a = 1.0, b = 1.5.
        {"overdetermined line fit", 2, {{0, 1}, {1, 1}, {2, 1}, {3, 1}}, {1, 3, 4, 4}, {1.0, 1.5}},
        // Two identical columns: the minimum-norm solution splits evenly.
        {"rank deficient", 2, {{1, 1}, {2, 2}, {3, 3}}, {2, 4, 6}, {1, 1}},
        // Fewer equations than unknowns: minimum-norm solution.
        {"underdetermined", 3, {{1, 1, 1}}, {3}, {1, 1, 1}},
        {"diagonal with zero", 3, {{5, 0, 0}, {0, 0, 0}, {0, 0, 2}}, {10, 7, 4}, {2, 0, 2}},
        {"no rows", 2, {}, {}, {0, 0}},
        // Columns of different scale keep both unknowns.
        {"scaled columns", 2, {{100, 0.1}, {200, 0.3}, {100, 0.5}}, {100.1, 200.3, 100.5}, {1, 1}},
        // A singular value below 1e-5 of the largest counts as zero.
        {"tiny singular value dropped", 2, {{1, 0}, {0, 1e-7}}, {1, 1}, {1, 0}},
    };
    for (const SystemCase& c : cases) {
        BVIDenseLinearSystemSolver solver;
        // Here the second argument equals the number of rows; a later test passes 1 and then adds
        // 100 rows.
        ASSERT_EQ(solver.initialize(c.n, static_cast<std::uint32_t>(c.rows.size())), 0u) << c.name;
        for (std::size_t i = 0; i < c.rows.size(); ++i)
            ASSERT_EQ(solver.addRow(c.rows[i], c.rhs[i]), 0u) << c.name;
        // Filling with -99 shows that solve writes every unknown, including the zero ones.
        std::vector<double> out(c.n, -99.0);
        ASSERT_EQ(solver.solve(out), 0u) << c.name;
        for (std::uint32_t j = 0; j < c.n; ++j)
            EXPECT_NEAR(out[j], c.expected[j], 1e-9) << c.name << " unknown " << j;
    }
}

// Least squares: the residual is orthogonal to every column (A^T (A x - b) = 0).
TEST(DenseLinearSystemSolverTest, ResidualOrthogonalOverManyRows)
{
    const std::uint32_t n = 7;
    const std::uint32_t m = 100;  // grows past the initial storage several times
    std::vector<std::vector<double>> a(m, std::vector<double>(n));
    std::vector<double> b(m);
    std::uint32_t seed = 12345;
    // A linear congruential generator with a fixed seed gives repeatable values in [-0.5, 0.5):
    // bits 8 to 23 divided by 65536, minus 0.5.
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<double>((seed >> 8) & 0xffff) / 65536.0 - 0.5;
    };
    BVIDenseLinearSystemSolver solver;
    ASSERT_EQ(solver.initialize(n, 1), 0u);
    for (std::uint32_t i = 0; i < m; ++i) {
        for (auto& v : a[i])
            v = next();
        b[i] = next() * 10.0;
        ASSERT_EQ(solver.addRow(a[i], b[i]), 0u);
    }
    EXPECT_EQ(solver.getNumRows(), m);
    std::vector<double> x(n);
    ASSERT_EQ(solver.solve(x), 0u);
    // For each column j, the residual A x - b is dotted with column j.
    for (std::uint32_t j = 0; j < n; ++j) {
        double dot = 0.0;
        for (std::uint32_t i = 0; i < m; ++i) {
            double r = -b[i];
            for (std::uint32_t k = 0; k < n; ++k)
                r += a[i][k] * x[k];
            dot += a[i][j] * r;
        }
        EXPECT_NEAR(dot, 0.0, 1e-9) << "column " << j;
    }
}

TEST(DenseLinearSystemSolverTest, BadUse)
{
    BVIDenseLinearSystemSolver solver;
    const double row[2] = {1, 2};
    double out[2] = {};
    // Before initialize, both addRow and solve are refused with the same status.
    EXPECT_EQ(solver.addRow(row, 1.0), 4u);   // not initialised
    EXPECT_EQ(solver.solve(out), 4u);
    EXPECT_EQ(solver.initialize(0, 4), 3u);    // no unknowns
    ASSERT_EQ(solver.initialize(2, 4), 0u);
    const double shortRow[1] = {1};
    // A row or output buffer shorter than the unknown count is refused.
    EXPECT_EQ(solver.addRow(shortRow, 1.0), 3u);
    double shortOut[1] = {};
    EXPECT_EQ(solver.solve(shortOut), 3u);
    // A size too large to hold is refused, not attempted.
    EXPECT_EQ(solver.initialize(0xffffffffu, 0xffffffffu), 8u);
}

TEST(DenseLinearSystemSolverTest, InitializeDiscardsRows)
{
    BVIDenseLinearSystemSolver solver;
    ASSERT_EQ(solver.initialize(1, 2), 0u);
    const double one[1] = {1};
    ASSERT_EQ(solver.addRow(one, 5.0), 0u);
    // Re-initialising drops the row with right-hand side 5, so the solution is 3 rather than the
    // least-squares 4 of both rows.
    ASSERT_EQ(solver.initialize(1, 2), 0u);
    EXPECT_EQ(solver.getNumRows(), 0u);
    ASSERT_EQ(solver.addRow(one, 3.0), 0u);
    double out[1] = {};
    ASSERT_EQ(solver.solve(out), 0u);
    EXPECT_DOUBLE_EQ(out[0], 3.0);
}
