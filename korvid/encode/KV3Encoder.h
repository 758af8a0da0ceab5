#pragma once
// Writes image stages as a new KV3/KV4 file: reads each stage strip by strip
// from the top, streams every band through the forward wavelet and codes
// each completed block row of a subband in parallel. The coded bytes wait in
// an unnamed temporary file until the image's last row is coded and are then
// copied into the planeset in the layout's order, so memory follows the
// block size and image width (plus a small index entry per band and block),
// never the raw image or the coded size.
//
// FLOAT32 images are quantised per band to 2^24 - 1 steps between the band's
// smallest and largest finite value (a first pass over the stage finds them);
// the header's per-band scale and offset turn coefficients back into values,
// within half a step. NaN is stored as the band's smallest value.

#include "base/Status.h"
#include "korvid/encode/KV3EncoderOptions.h"
#include "korvid/container/KV3ImageInfo.h"

#include <cstdint>
#include <span>
#include <string>

namespace Brevant {

class BVIImageStage;
class BVIOStreamInf;

class KV3Encoder {
public:
    // Quantisation steps of FLOAT32 bands.
    static constexpr std::uint32_t kFloatSteps = (1u << 24) - 1;
    // Colour-transform code written for YIQ bands, and for none.
    static constexpr std::uint8_t kYIQCode = 4;
    static constexpr std::uint8_t kNoTransformCode = 254;

    // Fewest levels that make the coarsest image at most 64 pixels across.
    static unsigned defaultLevels(std::uint32_t width, std::uint32_t height);

    // Encodes the stage's full-resolution image as image 0 into the stream,
    // which must be open, writable and positioned where the file starts.
    // 50001 for data types other than UINT8, SINT8, UINT16, SINT16 and
    // FLOAT32; 2009 for options the format cannot hold; read, coding and
    // write failures are passed through.
    static BV_STATUS encode(BVIImageStage& stage, BVIOStreamInf& out, const KV3EncoderOptions& options);

    // The same into a new file at `path` (replaced when it exists; removed
    // again when the encode fails). The coded data waits in the output's
    // directory; the stream forms use $TMPDIR (else /tmp).
    static BV_STATUS encodeFile(BVIImageStage& stage, const std::string& path,
                                const KV3EncoderOptions& options);

    // Encodes several stages into one file: images[i] becomes image i of the
    // container's image list; the overview, when not null, becomes image n
    // and is recorded as the file's overview image. Each image keeps its own
    // georeferencing, properties and metadata. Every image is checked before
    // anything is written; progress runs once over all of them. 2009 for no
    // images or a null entry; otherwise as encode().
    static BV_STATUS encodeImages(std::span<BVIImageStage* const> images, BVIImageStage* overview,
                                  BVIOStreamInf& out, const KV3EncoderOptions& options);
    static BV_STATUS encodeImagesFile(std::span<BVIImageStage* const> images, BVIImageStage* overview,
                                      const std::string& path, const KV3EncoderOptions& options);

    // The header an encode of this stage would write, before the data is
    // seen (dynamic range and float ranges are completed during the encode).
    static BV_STATUS describe(const BVIImageStage& stage, const KV3EncoderOptions& options,
                              KV3ImageInfo& info);
};

} // namespace Brevant
