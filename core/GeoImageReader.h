#pragma once
// Reader base for formats that may be georeferenced by a world file beside
// the image.

#include "core/ImageReader.h"

namespace Brevant {

class BVFileSpec;
class BVIOStreamInf;

class BVIGeoImageReader : public BVIImageReader {
public:
    explicit BVIGeoImageReader(bool decodesBandSelection = false)
        : BVIImageReader(decodesBandSelection)
    {
    }
    ~BVIGeoImageReader() override = default;

    // Stores the world-file switch and empties the metadata; readers call it
    // first in their own initialisation.
    BV_STATUS initialize(bool useWorldFile);

    bool usesWorldFile() const { return m_useWorldFile; }

    // Reads the world file of imagePath (or the stream) over a copy of the
    // current geo coordinates and installs the result when one was found.
    // With onlyIfEnabled and the switch off, does nothing.
    BV_STATUS pickUpWorldFile(const BVFileSpec& imagePath, bool& found, bool onlyIfEnabled);
    BV_STATUS pickUpWorldFile(BVIOStreamInf& stream, bool& found, bool onlyIfEnabled);

private:
    bool m_useWorldFile = true;
};

} // namespace Brevant
