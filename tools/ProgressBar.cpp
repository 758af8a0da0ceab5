/*
 * Redraws a 40-cell bar on stderr only when its filled count changes, overwriting the line through
 * \r; the destructor ends that line only if something was drawn.
 */
#include "ProgressBar.h"

#include "base/StatusCodes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Brevant::Tools {

BV_STATUS ProgressBar::setProgress(float fraction)
{
    // A fraction of 0.51 gives lround(20.4) = 20 cells, shown as 50%.
    const int filled = static_cast<int>(std::lround(std::clamp(fraction, 0.0f, 1.0f) * 40));
    if (filled != m_last) {
        m_last = filled;
        std::fprintf(stderr, "\r[%-40.*s] %3d%%", filled,
                     "========================================", filled * 100 / 40);
        std::fflush(stderr);
    }
    return Status::success;
}

ProgressBar::~ProgressBar()
{
    if (m_last >= 0)
        std::fputc('\n', stderr);
}

} // namespace Brevant::Tools
