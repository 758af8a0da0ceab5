/*
 * Builds the geometry that coded blocks follow by copying the image's size, level count, window
 * corners, level offset and window flag. It also gives the default worker count: TBB's default
 * concurrency, never below 1, found on the first call and kept.
 */
#include "korvid/decode/KV3DecodeContext.h"

#include <oneapi/tbb/info.h>

#include <algorithm>

namespace Brevant {

KV3WindowGeometry makeKV3WindowGeometry(const KV3ImageInfo& info)
{
    KV3WindowGeometry g;
    g.width = info.width;
    g.height = info.height;
    g.numLevels = info.numLevels;
    g.x0 = info.windowX0;
    g.y0 = info.windowY0;
    g.x1 = info.windowX1;
    g.y1 = info.windowY1;
    g.levelOffset = info.levelOffset;
    g.hasWindow = info.hasWindow;
    return g;
}

std::int32_t getKV3DefaultWorkerThreads()
{
    // Static initialisation is thread-safe; later reads need no lock.
    static const std::int32_t threads = std::max(1, oneapi::tbb::info::default_concurrency());
    return threads;
}

} // namespace Brevant
