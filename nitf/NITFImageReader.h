#pragma once
// Common part of the stages of NITF image segments: size and pixel layout
// from the subheader, background from the file header's colour, no-data
// from the pad pixel, precision, and georeferencing from the corners, a
// world file or the image location.

#include "base/ReferenceCounted.h"
#include "core/GeoImageReader.h"

#include <memory>
#include <string>

namespace Brevant {

class BVIOStreamInf;
class NITFReaderManager;

namespace Nitf {

class ImageSegment;

class ImageReader : public BVIGeoImageReader {
public:
    ~ImageReader() override;

    // Retains the manager; `data` is the image data (after IMDATOFF).
    BV_STATUS initialize(NITFReaderManager& manager, const ImageSegment& segment,
                         std::unique_ptr<BVIOStreamInf> data, bool useWorldFile);
    const char* getSourceName() const override;

protected:
    ImageReader();
    // The reader's own step, after the common set-up.
    virtual BV_STATUS initializeDecoder() = 0;

    const ImageSegment& segment() const { return *m_segment; }
    BVIOStreamInf& dataStream() const { return *m_data; }
    NITFReaderManager& manager() const { return *m_manager; }

private:
    BV_STATUS setupPixels();
    BV_STATUS setupBackground();
    BV_STATUS setupNoData();
    BV_STATUS setupGeoreferencing(bool useWorldFile);
    BV_STATUS moveToImageLocation();
    BV_STATUS writeStandardRecords();

    BVIReference<NITFReaderManager> m_manager;
    const ImageSegment* m_segment = nullptr;
    std::unique_ptr<BVIOStreamInf> m_data;
    std::string m_name;
};

} // namespace Nitf
} // namespace Brevant
