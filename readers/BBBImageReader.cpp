/*
 * Opens a raw image described by a keyword header beside it. initialize() reads and completes the
 * header, gives its layout, byte order, skip and pixel layout to the raw reader, and then looks
 * for a world file. In between, applyHeader() sets the no-data pixel, the dynamic range and the
 * georeferencing that the header supplies. writeProjectionRecords() stores the projection keywords
 * as metadata only when "DATATYPE" was present.
 */
#include "readers/BBBImageReader.h"

#include "core/GeoCoord.h"
#include "base/StatusCodes.h"
#include "base/UtilException.h"
#include "metadata/MetadataRecord.h"
#include "core/StandardMetadata.h"
#include "readers/BBBHeader.h"

#include <new>

namespace Brevant {

BV_STATUS BVIBBBImageReader::initialize(const BVFileSpec& imagePath, bool useWorldFile)
{
    return guardStatus([&]() -> BV_STATUS {
        BVIBBBHeader header;
        // Reading stops at the first bad line, and complete() checks the whole header, so the
        // dereferences of layout, numCols and numRows below rely on both having succeeded.
        if (BV_STATUS st = header.readBeside(imagePath))
            return st;
        if (BV_STATUS st = header.complete())
            return st;

        setLayout(*header.layout);
        setByteOrder(header.byteOrder);
        setSkipBytes(header.skipBytes, 0);
        setRowBytes(0);
        if (BV_STATUS st =
                BVIRawImageReader::initialize(imagePath, header.makePixelProps(),
                                              static_cast<std::uint32_t>(*header.numCols),
                                              static_cast<std::uint32_t>(*header.numRows),
                                              useWorldFile))
            return st;
        // Runs after the base initialize, so the no-data and range pixels copy the pixel layout
        // that was passed to it.
        if (BV_STATUS st = applyHeader(header))
            return st;

        bool found = false;
        // The lookup for a world file beside the image runs last, and its status is what
        // initialize() returns.
        return pickUpWorldFile(imagePath, found, true);
    });
}

BV_STATUS BVIBBBImageReader::applyHeader(const BVIBBBHeader& header)
{
    const BVIPixel& props = getPixelProps();
    if (header.noData) {
        BVIPixel noData = props;
        // Sample i takes the header's i-th no-data value.
        for (std::uint16_t i = 0; i < noData.getNumSamples(); ++i)
            noData.getSample(i).setValueFromDouble((*header.noData)[i]);
        if (BV_STATUS st = setNoDataPixel(&noData))
            return st;
    }
    if (header.rangeMin && header.rangeMax) {
        BVIPixel min = props;
        BVIPixel max = props;
        // One minimum and one maximum apply to every sample, and only when both are given.
        min.setAllFromDouble(*header.rangeMin);
        max.setAllFromDouble(*header.rangeMax);
        if (BV_STATUS st = setDynamicRange(min, max))
            return st;
    }
    if (header.ulx && header.uly && header.xdim && header.ydim) {
        // The y pixel size is passed negated, so ydim 2 becomes -2. All four values are needed,
        // and the WKT is null when the header had none.
        const BVIGeoCoord geo(*header.ulx, *header.uly, *header.xdim, -*header.ydim, 0.0, 0.0,
                              header.wkt ? header.wkt->c_str() : nullptr);
        if (BV_STATUS st = setGeoCoord(geo))
            return st;
    }
    // Projection records are wanted only when the header had a "DATATYPE" keyword.
    if (header.hasDataTypeKeyword)
        return writeProjectionRecords(header);
    return Status::success;
}

BV_STATUS BVIBBBImageReader::writeProjectionRecords(const BVIBBBHeader& header)
{
    BVIStandardMetadata records(&getMutableMetadata());
    // Empty text and zero reals count as not given and write no record, so a real value of exactly
    // 0.0 is never stored.
    auto text = [&](const char* tag, const std::string& value) -> BV_STATUS {
        return value.empty() ? Status::success : records.writeAsciiScalar(tag, value.c_str());
    };
    auto real = [&](const char* tag, double value) -> BV_STATUS {
        return value == 0.0 ? Status::success : records.writeFloat64Scalar(tag, value);
    };

    if (BV_STATUS st = text("IMG::HORIZONTAL_UNITS", header.mapUnits))
        return st;
    if (BV_STATUS st = text("IMG::PROJECTION:NAME", header.projectionName))
        return st;
    // The zone goes in as a signed 32-bit record, with 0 meaning none.
    if (header.projectionZone != 0) {
        const std::int32_t zone = header.projectionZone;
        if (BV_STATUS st = getMutableMetadata().addRecord(
                BVIMetadataRecord("IMG::PROJECTION:ZONE", BVI_METADATA_SINT32, &zone)))
            return st;
    }
    if (BV_STATUS st = text("IMG::SPHEROID:NAME", header.spheroidName))
        return st;
    if (BV_STATUS st = real("IMG::SPHEROID:SEMI_MAJOR_AXIS", header.semiMajorAxis))
        return st;
    if (BV_STATUS st = real("IMG::SPHEROID:SEMI_MINOR_AXIS", header.semiMinorAxis))
        return st;
    if (BV_STATUS st = real("IMG::SPHEROID:ECCENTRICITY_SQUARED", header.eccentricitySquared))
        return st;
    if (BV_STATUS st = real("IMG::SPHEROID:RADIUS", header.radius))
        return st;
    return text("IMG::BYTE_ORDER", header.byteOrderWord);
}

} // namespace Brevant
