#pragma once
// A look at a CADRG frame's NITF headers before GDAL opens it: GDAL's NITF
// driver (3.6) crashes on a frame whose band is shown through a palette but
// carries no colour table, so such frames are refused here with a status.

#include "base/Status.h"

namespace Brevant {

class BVFileSpec;

// 50312 naming the band for such a frame; 0 for every other file, also for
// files our parser does not take (GDAL then says what it thinks of them).
BV_STATUS checkCadrgFrame(const BVFileSpec& path);

} // namespace Brevant
