#pragma once
// Writes small KV3/KV4 files for the decoder tests: forward wavelet, the
// forward colour transform when the header asks for it, block coding of
// each block's coded rectangle, plane layout and container. Also gives the
// subband coefficients a decoder must rebuild (after plane truncation and
// mid-point reconstruction, and the inverse colour transform).

#include "base/Status.h"
#include "korvid/container/KV3ImageInfo.h"
#include "korvid/container/KV3ImageProperties.h"
#include "korvid/wavelet/KV3WaveletForward.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace Brevant::KV3TestEncoder {

// Per band, per subband.
using SubbandSet = std::vector<std::vector<KV3CoefficientPlane>>;

struct Options {
    std::int32_t layoutVersion = 5;
    std::int32_t layoutKind = 0;
    std::uint64_t rasterBlocks = 1;
    // KV4 signature instead of KV3.
    bool kv4 = false;
    // Last plane coded (31 lossless) and planes stored raw (bit p).
    std::uint32_t lastPlane = 31;
    std::uint32_t rawPlanes = 0;
    std::optional<KV3ImageProperties> properties;
    // Adds a segment for plane 0 of band 0 of the first block with data.
    bool addPlaneZero = false;
};

struct Encoded {
    std::vector<std::uint8_t> file;
    // What getSubbandRow must give for every band and subband.
    SubbandSet expected;
};

// `info` is the header of the (virtual) image; its subband table and
// has-window flag are filled in here. `samples` holds one width x height
// plane per band.
BV_STATUS encode(KV3ImageInfo& info, const std::vector<KV3CoefficientPlane>& samples,
                 const Options& options, Encoded& out);

// A header with a whole-image window for the given layout.
KV3ImageInfo makeInfo(std::uint32_t width, std::uint32_t height, std::uint8_t levels,
                      std::uint16_t blockSize, std::uint16_t bands, BVIDataType type,
                      std::int32_t minimum, std::int32_t maximum);

// One coded plane of one band of a block.
struct BlockSegment {
    std::uint32_t subband = 0;
    std::uint32_t block = 0;
    std::uint16_t band = 0;
    std::uint8_t plane = 0;
    std::vector<std::uint8_t> data;
    bool raw = false;
};

// Block coding of every block (in KV3TestEncoderBlocks.cpp); `coefficients`
// become what a decoder rebuilds.
BV_STATUS codeBlocks(const KV3ImageInfo& info, SubbandSet& coefficients, const Options& options,
                     std::vector<BlockSegment>& segments);
// Plane layout and container (in KV3TestEncoderFile.cpp).
BV_STATUS writeFile(const KV3ImageInfo& info, const std::vector<BlockSegment>& segments,
                    const Options& options, std::vector<std::uint8_t>& file);

} // namespace Brevant::KV3TestEncoder
