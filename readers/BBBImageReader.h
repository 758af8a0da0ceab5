#pragma once
// A raw image whose layout comes from a keyword header file beside it (the
// image path with the extension "hdr").

#include "readers/RawImageReader.h"

namespace Brevant {

class BVIBBBHeader;

class BVIBBBImageReader final : public BVIRawImageReader {
public:
    BVIBBBImageReader() = default;
    ~BVIBBBImageReader() override = default;

    BV_STATUS initialize(const BVFileSpec& imagePath, bool useWorldFile);

private:
    BV_STATUS applyHeader(const BVIBBBHeader& header);
    BV_STATUS writeProjectionRecords(const BVIBBBHeader& header);
};

} // namespace Brevant
