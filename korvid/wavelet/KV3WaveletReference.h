#pragma once
// Whole-image synthesis of the Korvid KV3/KV4 wavelet, written plainly: every
// level is interleaved, lifted down every column, then along every row. Tests
// and tools use it as the truth the pipelined decoder must match.

#include "base/Status.h"
#include "korvid/wavelet/KV3WaveletForward.h"

#include <span>

namespace Brevant {

// Reconstructs one band from its subbands (layout of kv3WaveletSubbandSizes)
// running levels 1 .. levelsToRun; levelsToRun 0 gives subband 0 alone. Level
// sizes follow from the subband sizes; 2009 when they do not fit together or
// a subband is missing, 2012 when memory runs out.
BV_STATUS kv3WaveletReferenceSynthesis(std::span<const KV3CoefficientPlane> subbands,
                                       unsigned levelsToRun, KV3CoefficientPlane& out);

} // namespace Brevant
