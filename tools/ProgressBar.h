#pragma once
// A 40-character progress bar on stderr for the tools, redrawn only when it
// changes and finished with a line end once it has been drawn.

#include "core/Delegates.h"

namespace Brevant::Tools {

class ProgressBar final : public BVIProgressDelegate {
public:
    BV_STATUS setProgress(float fraction) override;
    ~ProgressBar() override;

private:
    int m_last = -1;
};

} // namespace Brevant::Tools
