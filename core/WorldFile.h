#pragma once
// World files: six-number side files (A, D, B, E, C, F) that georeference an
// image of another format.

#include "base/Status.h"

#include <string>

namespace Brevant {

class BVFileSpec;
class BVIGeoCoord;
class BVIOStreamInf;

// tif -> tfw, TIF -> TFW, jp2 -> j2w; "xxx" for extensions shorter than two
// characters.
std::string getWorldFileExtension(const BVFileSpec& image);

// Reads the six numbers of the whole stream into geo's numeric fields (the
// WKT stays). 50006 for a stream of 2 GiB or more, a short read or fewer than
// six numbers; geo is untouched on any failure.
BV_STATUS readWorldFile(BVIGeoCoord& geo, BVIOStreamInf& stream);

// Reads the world file at path, or, with deriveName, the one beside the image
// at path. found is false (and 0 returned) when the file does not exist.
BV_STATUS readWorldFile(BVIGeoCoord& geo, const BVFileSpec& path, bool deriveName, bool& found);

} // namespace Brevant
