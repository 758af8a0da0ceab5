#pragma once
// Coordinate-system text from ERDAS IMAGINE style projection records
// ("IMG::PROJECTION:...", "IMG::SPHEROID:...", "IMG::HORIZONTAL_UNITS"), and
// the unit and State Plane zone tables other readers share.

#include "base/Status.h"

#include <cstdint>
#include <string>

namespace Brevant {

class BVIMetadataDatabase;

// Metres per unit of a units text, compared without regard to case; 1.0 for
// an unknown or absent text.
double getLinearUnitFactor(const char* units);

// The USGS State Plane zone code for a zone number in the ESRI/ERDAS
// numbering; 0 when the table has none.
int getUsgsStatePlaneZone(int storedZone);

// Both the projection name and the units, or every projection and spheroid record.
bool hasImagineProjection(const BVIMetadataDatabase& md);

// 1 when the records give no system or it cannot be written as text; 51306
// without GDAL's data files.
BV_STATUS wktFromImagineMetadata(const BVIMetadataDatabase& md, std::string& wkt);

} // namespace Brevant
