#pragma once
// Output files of kvexport: GeoTIFF keeps the data type, bands and
// georeferencing; PNG and PGM/PPM take 8-bit grey or RGB. Strips are written
// as they arrive, so memory follows the strip, except for PNG, whose driver
// needs the whole image at once. No side files (GDAL's .aux.xml) are written,
// and GDAL's own error lines stay off stderr: a failure is one status.

#include "base/Status.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace Brevant {
class BVIPixel;
class BVISceneBuffer;
}

namespace Brevant::Tools {

// Ground mapping of the exported scene in GDAL's corner-based convention.
struct ExportGeo {
    double transform[6];
    std::string wkt;
};

class ImageWriter {
public:
    virtual ~ImageWriter() = default;
    // Writes `strip` (the strip's integer rows) starting at image row `row`.
    virtual BV_STATUS writeStrip(const BVISceneBuffer& strip, std::uint32_t row) = 0;
    virtual BV_STATUS finish() = 0;
};

enum class OutputFormat { geoTiff, png, pgm, ppm };

// The format of an output named `path`, by its extension; 50813 for one we
// do not write.
BV_STATUS getOutputFormat(const std::string& path, OutputFormat& format);

// A writer of `format` into the file `path` (created or replaced); 50805
// when the layout does not fit the format. The file is complete and closed
// once finish() succeeded or the writer is destroyed.
BV_STATUS createImageWriter(OutputFormat format, const std::string& path, const BVIPixel& layout,
                            std::uint32_t width, std::uint32_t height,
                            const std::optional<ExportGeo>& geo, std::unique_ptr<ImageWriter>& out);

} // namespace Brevant::Tools
