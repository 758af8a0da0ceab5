#pragma once
// Writes small CADRG map frames for the tests: a NITF 2.0 file with one
// 1536 x 1536 image of 6 x 6 subframes, vector-quantised (4 x 4 kernels,
// 12-bit codes) and coloured through an RGB colour map, with the raster
// product sections (header, location, coverage, compression, colour map,
// image description, mask) where readers look for them. Every pixel's colour
// index is known in advance (expectedIndex), so a decode can be checked
// without a second decoder.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace Brevant::ReaderTest {

struct CadrgFrameOptions {
    // File name written into the headers, e.g. "00000010.ON1".
    std::string frameName = "00000010.ON1";
    // Frame edges in degrees.
    double north = 11.0;
    double south = 10.0;
    double west = 20.0;
    double east = 21.0;
    // Subframes (row-major, 6 x 6) that are left out through the mask table.
    std::vector<int> maskedSubframes;
};

class CadrgFrame {
public:
    static constexpr int kFrameSize = 1536;
    static constexpr int kSubframeSize = 256;
    static constexpr int kSubframesPerSide = kFrameSize / kSubframeSize;
    static constexpr int kColours = 216;

    explicit CadrgFrame(CadrgFrameOptions options);

    // The whole file.
    std::vector<std::uint8_t> bytes() const;
    // Writes the file; false when it cannot be written.
    bool write(const std::string& path) const;

    // Colour index of pixel (col, row); -1 inside a masked subframe.
    int expectedIndex(int col, int row) const;
    // Colour-map entry i as red, green, blue.
    static std::array<std::uint8_t, 3> colour(int index);

    const CadrgFrameOptions& options() const { return m_options; }

private:
    static int kernelValue(int code, int kernelRow, int kernelCol);
    static int code(int subframe, int codeRow, int codeCol);
    bool isMasked(int subframe) const;

    CadrgFrameOptions m_options;
};

} // namespace Brevant::ReaderTest
