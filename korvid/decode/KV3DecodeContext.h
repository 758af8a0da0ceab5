#pragma once
// What the block decoder of one KV3/KV4 read works with: the image, the
// plane-store client it loads blocks through, the bands it decodes, the
// colour transformer, the worker-thread count and the interrupt delegate.

#include "core/Delegates.h"
#include "korvid/coding/KV3CodedRect.h"
#include "korvid/container/KV3ImageInfo.h"
#include "korvid/planes/KV3PlaneStore.h"
#include "korvid/coding/KV3YIQTransform.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Brevant {

struct KV3DecodeContext {
    KV3ImageInfo info;
    // Borrowed; only one thread at a time loads through it.
    KV3PlaneStoreClient* client = nullptr;
    // Source bands decoded, strictly increasing; cached band i is band bands[i].
    std::vector<std::uint16_t> bands;
    // Null when the coefficients are used as they are; otherwise bands 0, 1
    // and 2 must be decoded.
    std::unique_ptr<KV3ColorTransformSupport::Transformer> transformer;
    // Blocks of one block row decoded at once; 1 decodes on the caller's thread.
    std::int32_t threads = 1;
    // Borrowed; may be null. Called after every decoded block.
    BVIInterruptDelegate* interrupt = nullptr;
};

// The window geometry the coded rectangles of the image's blocks follow.
KV3WindowGeometry makeKV3WindowGeometry(const KV3ImageInfo& info);

// The process's default worker-thread count, asked once and kept.
std::int32_t getKV3DefaultWorkerThreads();

} // namespace Brevant
