#pragma once
// Writes an image stage as a new KV3/KV4 file holding one image: reads the
// stage strip by strip from the top, streams every band through the forward
// wavelet, codes each completed block row of a subband in parallel and keeps
// only the coded bytes. The file is written once every row is coded; memory
// follows the block size and image width plus the coded size, never the raw
// image.
//
// FLOAT32 images are quantised per band to 2^24 - 1 steps between the band's
// smallest and largest finite value (a first pass over the stage finds them);
// the header's per-band scale and offset turn coefficients back into values,
// within half a step. NaN is stored as the band's smallest value.

#include "core/Status.h"
#include "korvid/KV3EncoderOptions.h"
#include "korvid/KV3ImageInfo.h"

#include <cstdint>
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
    // again when the encode fails).
    static BV_STATUS encodeFile(BVIImageStage& stage, const std::string& path,
                                const KV3EncoderOptions& options);

    // The header an encode of this stage would write, before the data is
    // seen (dynamic range and float ranges are completed during the encode).
    static BV_STATUS describe(const BVIImageStage& stage, const KV3EncoderOptions& options,
                              KV3ImageInfo& info);
};

} // namespace Brevant
