/*
 * Collects equations row by row and solves them in the least-squares sense through a singular
 * value decomposition. initialize must succeed first; until then addRow and solve return
 * badContext. addRow appends coefficients to one flat row-major buffer and the right-hand side to
 * a parallel vector. solve copies the rows into a fresh matrix, padded with zero rows up to n, and
 * decomposes it. It then drops small singular values and forms x = V diag(1/w) U^T b. The stored
 * rows stay unchanged, so solve can run again after more rows are added.
 */
#include "core/DenseLinearSystemSolver.h"

#include "base/CheckedMath.h"
#include "base/StatusCodes.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <new>
#include <stdexcept>

namespace Brevant {

namespace {

// Number of QR sweeps allowed per singular value before decompose gives up with
// svdTooManyIterations.
constexpr int kMaxIterations = 30;
// Singular values below this fraction of the largest are treated as zero in solve.
constexpr double kRelativeCutoff = 1e-5;

// Row-major dense matrix.
class Matrix {
public:
    // Element (r, c) lives at r * m_cols + c. Every element starts at zero, and solve relies on
    // this for its padding rows.
    Matrix(std::size_t rows, std::size_t cols) : m_cols(cols), m_data(rows * cols, 0.0) {}
    double& operator()(std::size_t r, std::size_t c) { return m_data[r * m_cols + c]; }
    double operator()(std::size_t r, std::size_t c) const { return m_data[r * m_cols + c]; }

private:
    std::size_t m_cols;
    std::vector<double> m_data;
};

// Number of doubles a matrix of rows x cols needs, or nothing when too big.
std::optional<std::uint64_t> matrixDoubles(std::uint64_t rows, std::uint64_t cols)
{
    // An empty result from checkedMul, or a product above kMaxBufferBytes / sizeof(double), means
    // the matrix is too big.
    auto count = checkedMul(rows, cols);
    if (!count || *count > kMaxBufferBytes / sizeof(double))
        return std::nullopt;
    return count;
}

// Golub-Reinsch SVD of a (m x n, m >= n): on return a holds U (m x n), w the
// singular values and v the right vectors (n x n), so that a = U diag(w) V^T.
BV_STATUS decompose(Matrix& a, std::size_t m, std::size_t n, std::vector<double>& w, Matrix& v)
{
    std::vector<double> e(n, 0.0);  // superdiagonal of the bidiagonal form
    double g = 0.0;
    double scale = 0.0;
    double norm = 0.0;

    // 1. Householder reduction to upper bidiagonal form.
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t next = i + 1;
        // e[i] takes the scale * g left by the previous row reflection. For i = 0 both are still
        // zero, which makes e[0] zero, as step 4 relies on.
        e[i] = scale * g;
        g = 0.0;
        scale = 0.0;
        double s = 0.0;
        // Column i is scaled by the sum of its absolute values from the diagonal down, so the sum
        // of squares neither overflows nor underflows. An all-zero column skips the reflection and
        // gives w[i] = 0.
        for (std::size_t k = i; k < m; ++k)
            scale += std::fabs(a(k, i));
        if (scale != 0.0) {
            for (std::size_t k = i; k < m; ++k) {
                a(k, i) /= scale;
                s += a(k, i) * a(k, i);
            }
            const double f = a(i, i);
            // g takes the sign opposite to f, so f - g adds magnitudes instead of cancelling. For
            // example, f = 3 and s = 25 give g = -5, h = -40 and a(i, i) = 8.
            g = -std::copysign(std::sqrt(s), f);
            const double h = f * g - s;
            a(i, i) = f - g;
            // Applies the reflection from column i to each column to its right. h is negative, so
            // adding dot / h times the vector subtracts that column's projection onto it.
            for (std::size_t j = next; j < n; ++j) {
                double dot = 0.0;
                for (std::size_t k = i; k < m; ++k)
                    dot += a(k, i) * a(k, j);
                const double factor = dot / h;
                for (std::size_t k = i; k < m; ++k)
                    a(k, j) += factor * a(k, i);
            }
            for (std::size_t k = i; k < m; ++k)
                a(k, i) *= scale;
        }
        w[i] = scale * g;

        g = 0.0;
        scale = 0.0;
        s = 0.0;
        // Same reduction along row i to the right of the superdiagonal. Here e[k] serves as
        // scratch, and later iterations overwrite it with the real superdiagonal.
        if (next < n) {
            for (std::size_t k = next; k < n; ++k)
                scale += std::fabs(a(i, k));
            if (scale != 0.0) {
                for (std::size_t k = next; k < n; ++k) {
                    a(i, k) /= scale;
                    s += a(i, k) * a(i, k);
                }
                const double f = a(i, next);
                g = -std::copysign(std::sqrt(s), f);
                const double h = f * g - s;
                a(i, next) = f - g;
                for (std::size_t k = next; k < n; ++k)
                    e[k] = a(i, k) / h;
                for (std::size_t j = next; j < m; ++j) {
                    double dot = 0.0;
                    for (std::size_t k = next; k < n; ++k)
                        dot += a(j, k) * a(i, k);
                    for (std::size_t k = next; k < n; ++k)
                        a(j, k) += dot * e[k];
                }
                for (std::size_t k = next; k < n; ++k)
                    a(i, k) *= scale;
            }
        }
        // norm is the largest |w[i]| + |e[i]|, the scale step 4 uses for its negligibility
        // threshold.
        norm = std::max(norm, std::fabs(w[i]) + std::fabs(e[i]));
    }

    // 2. Accumulate the right transformations into V.
    for (std::size_t ii = n; ii-- > 0;) {
        const std::size_t next = ii + 1;
        if (next < n) {
            // A zero g means row ii needed no reflection, so only the identity entries below are
            // set.
            if (g != 0.0) {
                // Divide twice to avoid underflow.
                for (std::size_t j = next; j < n; ++j)
                    v(j, ii) = (a(ii, j) / a(ii, next)) / g;
                for (std::size_t j = next; j < n; ++j) {
                    double dot = 0.0;
                    for (std::size_t k = next; k < n; ++k)
                        dot += a(ii, k) * v(k, j);
                    for (std::size_t k = next; k < n; ++k)
                        v(k, j) += dot * v(k, ii);
                }
            }
            for (std::size_t j = next; j < n; ++j) {
                v(ii, j) = 0.0;
                v(j, ii) = 0.0;
            }
        }
        v(ii, ii) = 1.0;
        g = e[ii];
    }

    // 3. Accumulate the left transformations into U (in place in a).
    for (std::size_t ii = n; ii-- > 0;) {
        const std::size_t next = ii + 1;
        // A zero w[ii] makes column ii of U a unit vector, through the zeroing below and the +=
        // 1.0, instead of dividing by zero.
        double gi = w[ii];
        for (std::size_t j = next; j < n; ++j)
            a(ii, j) = 0.0;
        if (gi != 0.0) {
            gi = 1.0 / gi;
            for (std::size_t j = next; j < n; ++j) {
                double dot = 0.0;
                for (std::size_t k = next; k < m; ++k)
                    dot += a(k, ii) * a(k, j);
                const double factor = (dot / a(ii, ii)) * gi;
                for (std::size_t k = ii; k < m; ++k)
                    a(k, j) += factor * a(k, ii);
            }
            for (std::size_t j = ii; j < m; ++j)
                a(j, ii) *= gi;
        } else {
            for (std::size_t j = ii; j < m; ++j)
                a(j, ii) = 0.0;
        }
        a(ii, ii) += 1.0;
    }

    // 4. Diagonalise the bidiagonal form by implicitly shifted QR steps.
    const double tiny = std::numeric_limits<double>::epsilon() * norm;
    auto negligible = [tiny](double x) { return std::fabs(x) <= tiny; };

    // Singular values are finished from last to first. Each k repeats sweeps until its e[k] is
    // negligible.
    for (std::size_t k = n; k-- > 0;) {
        for (int iteration = 1;; ++iteration) {
            // Find the start l of the unreduced block ending at k. e[0] is
            // always zero, so the search stops at l = 0 at the latest.
            std::size_t l = k;
            bool cancel = false;
            for (;; --l) {
                if (negligible(e[l]))
                    break;
                // A negligible w[l - 1] lets the block split by cancelling e[l] rather than by a
                // QR step.
                if (negligible(w[l - 1])) {
                    cancel = true;
                    break;
                }
            }

            if (cancel) {
                // w[l-1] is zero: chase e[l] out with rotations from the left.
                const std::size_t p = l - 1;
                double c = 0.0;
                double s = 1.0;
                // Each rotation mixes columns p and i of U. The chase stops early once the carried
                // value f is negligible.
                for (std::size_t i = l; i <= k; ++i) {
                    const double f = s * e[i];
                    e[i] = c * e[i];
                    if (negligible(f))
                        break;
                    const double gg = w[i];
                    const double h = std::hypot(f, gg);
                    w[i] = h;
                    c = gg / h;
                    s = -f / h;
                    for (std::size_t j = 0; j < m; ++j) {
                        const double y = a(j, p);
                        const double z = a(j, i);
                        a(j, p) = y * c + z * s;
                        a(j, i) = z * c - y * s;
                    }
                }
            }

            double z = w[k];
            // l == k means e[k] is negligible, so w[k] is final.
            if (l == k) {
                // Converged; make the singular value non-negative.
                if (z < 0.0) {
                    w[k] = -z;
                    for (std::size_t j = 0; j < n; ++j)
                        v(j, k) = -v(j, k);
                }
                break;
            }
            // Failing here ends the whole decomposition, and solve returns this status without
            // writing out.
            if (iteration >= kMaxIterations)
                return Status::svdTooManyIterations;

            // Shift from the trailing 2 x 2 block.
            double x = w[l];
            const std::size_t p = k - 1;
            double y = w[p];
            double gg = e[p];
            double h = e[k];
            // f, and then its update, set the first rotation from w[l] shifted by a value taken
            // from the trailing 2 x 2 block. copysign keeps f + gg away from cancellation.
            double f = ((y - z) * (y + z) + (gg - h) * (gg + h)) / (2.0 * h * y);
            gg = std::hypot(f, 1.0);
            f = ((x - z) * (x + z) + h * ((y / (f + std::copysign(gg, f))) - h)) / x;

            // QR sweep over the block.
            double c = 1.0;
            double s = 1.0;
            // Each j applies one right rotation into V and one left rotation into U, moving the
            // nonzero bulge from l down to k.
            for (std::size_t j = l; j <= p; ++j) {
                const std::size_t i = j + 1;
                gg = e[i];
                y = w[i];
                h = s * gg;
                gg = c * gg;
                z = std::hypot(f, h);
                e[j] = z;
                c = f / z;
                s = h / z;
                f = x * c + gg * s;
                gg = gg * c - x * s;
                h = y * s;
                y *= c;
                for (std::size_t jj = 0; jj < n; ++jj) {
                    const double vx = v(jj, j);
                    const double vz = v(jj, i);
                    v(jj, j) = vx * c + vz * s;
                    v(jj, i) = vz * c - vx * s;
                }
                z = std::hypot(f, h);
                w[j] = z;
                // A zero z keeps the previous c and s instead of dividing by zero.
                if (z != 0.0) {
                    c = f / z;
                    s = h / z;
                }
                f = c * gg + s * y;
                x = c * y - s * gg;
                for (std::size_t jj = 0; jj < m; ++jj) {
                    const double uy = a(jj, j);
                    const double uz = a(jj, i);
                    a(jj, j) = uy * c + uz * s;
                    a(jj, i) = uz * c - uy * s;
                }
            }
            // After the sweep, e[k] and w[k] hold the new trailing entries, and the loop retests
            // convergence.
            e[l] = 0.0;
            e[k] = f;
            w[k] = x;
        }
    }
    return Status::success;
}

} // namespace

BV_STATUS BVIDenseLinearSystemSolver::initialize(std::uint32_t n, std::uint32_t expectedRows)
{
    // Zero unknowns is rejected. m_n is reset before the size checks, so a failed initialize
    // leaves addRow and solve returning badContext.
    if (n == 0)
        return Status::badParameter;
    m_n = 0;
    m_rows.clear();
    m_rhs.clear();
    // For example, n = 6 and expectedRows = 100 reserve 600 coefficients and 100 right-hand sides;
    // no rows are added.
    const auto coefficients = matrixDoubles(expectedRows, n);
    if (!coefficients)
        return Status::outOfMemory;
    // reserve signals failure with bad_alloc or length_error, and both map to outOfMemory.
    try {
        m_rows.reserve(static_cast<std::size_t>(*coefficients));
        m_rhs.reserve(expectedRows);
    } catch (const std::bad_alloc&) {
        return Status::outOfMemory;
    } catch (const std::length_error&) {
        return Status::outOfMemory;
    }
    m_n = n;
    return Status::success;
}

std::uint32_t BVIDenseLinearSystemSolver::getNumRows() const
{
    // Rows are counted by right-hand sides. addRow refuses growth past the uint32_t range, so this
    // cast keeps the full value.
    return static_cast<std::uint32_t>(m_rhs.size());
}

BV_STATUS BVIDenseLinearSystemSolver::addRow(std::span<const double> coefficients,
                                             double rightHandSide)
{
    if (m_n == 0)
        return Status::badContext;
    if (coefficients.size() != m_n)
        return Status::badParameter;
    try {
        // Grows only when full, by kRowGrowth rows. With 40 rows at capacity 40, room becomes 72
        // rows and 72 * m_n coefficients.
        if (m_rhs.size() == m_rhs.capacity()) {
            // Grow by a fixed number of rows.
            const std::uint64_t rows = static_cast<std::uint64_t>(m_rhs.size()) + kRowGrowth;
            const auto doubles = matrixDoubles(rows, m_n);
            if (!doubles || rows > std::numeric_limits<std::uint32_t>::max())
                return Status::outOfMemory;
            m_rows.reserve(static_cast<std::size_t>(*doubles));
            m_rhs.reserve(static_cast<std::size_t>(rows));
        }
        // Coefficients follow the previous row's, so row r starts at r * m_n.
        m_rows.insert(m_rows.end(), coefficients.begin(), coefficients.end());
        m_rhs.push_back(rightHandSide);
    } catch (const std::bad_alloc&) {
        return Status::outOfMemory;
    } catch (const std::length_error&) {
        return Status::outOfMemory;
    }
    return Status::success;
}

BV_STATUS BVIDenseLinearSystemSolver::solve(std::span<double> out) const
{
    if (m_n == 0)
        return Status::badContext;
    // out may be longer than n; only its first n entries are written.
    if (out.size() < m_n)
        return Status::badParameter;
    const std::size_t n = m_n;
    const std::size_t rows = m_rhs.size();
    // The decomposition needs at least as many rows as unknowns; missing rows
    // are zero equations.
    const std::size_t m = std::max(rows, n);
    // Checks both sizes before allocating. With 3 rows and 5 unknowns, m = 5 and U is 5 x 5, with
    // its last two rows left zero.
    if (!matrixDoubles(m, n) || !matrixDoubles(n, n))
        return Status::outOfMemory;

    try {
        Matrix u(m, n);
        for (std::size_t r = 0; r < rows; ++r)
            for (std::size_t c = 0; c < n; ++c)
                u(r, c) = m_rows[r * n + c];
        Matrix v(n, n);
        std::vector<double> w(n, 0.0);
        const BV_STATUS st = decompose(u, m, n, w, v);
        if (st != Status::success)
            return st;

        // decompose leaves every w non-negative, so this is the largest singular value.
        const double wmax = *std::max_element(w.begin(), w.end());
        const double cutoff = kRelativeCutoff * wmax;

        // tmp = diag(1/w) U^T b, with small singular values dropped.
        std::vector<double> tmp(n, 0.0);
        for (std::size_t j = 0; j < n; ++j) {
            // The == 0.0 test also covers an all-zero system, where cutoff is 0. For example, wmax
            // = 200 gives a cutoff of 0.002, so w[j] = 0.001 adds nothing.
            if (w[j] < cutoff || w[j] == 0.0)
                continue;
            double dot = 0.0;
            // Only stored rows are summed, because padding rows have a zero right-hand side.
            for (std::size_t i = 0; i < rows; ++i)
                dot += u(i, j) * m_rhs[i];
            tmp[j] = dot / w[j];
        }
        // out = V tmp completes x = V diag(1/w) U^T b.
        for (std::size_t j = 0; j < n; ++j) {
            double sum = 0.0;
            for (std::size_t k = 0; k < n; ++k)
                sum += v(j, k) * tmp[k];
            out[j] = sum;
        }
    } catch (const std::bad_alloc&) {
        return Status::outOfMemory;
    } catch (const std::length_error&) {
        return Status::outOfMemory;
    }
    return Status::success;
}

} // namespace Brevant
