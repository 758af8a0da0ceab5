/*
 * Lets image readers take their georeferencing from a world file. initialize stores the world-file
 * switch and resets the properties. Both pickUpWorldFile overloads read into a copy of the current
 * geo coordinates and install that copy only after the read succeeds.
 */
#include "core/GeoImageReader.h"

#include "base/UtilException.h"
#include "core/WorldFile.h"

#include <new>

namespace Brevant {

BV_STATUS BVIGeoImageReader::initialize(bool useWorldFile)
{
    m_useWorldFile = useWorldFile;
    // Copying from a null source is what resets the inherited properties here.
    return copyPropertiesFrom(nullptr);
}

BV_STATUS BVIGeoImageReader::pickUpWorldFile(const BVFileSpec& imagePath, bool& found,
                                             bool onlyIfEnabled)
{
    found = false;
    if (onlyIfEnabled && !m_useWorldFile)
        return Status::success;
    return guardStatus([&]() -> BV_STATUS {
        // The world file is read into a copy, so a failed read never alters the reader's
        // coordinates.
        BVIGeoCoord geo = getGeoCoord();
        bool exists = false;
        if (BV_STATUS st = readWorldFile(geo, imagePath, true, exists))
            return st;
        // A missing world file is not an error; found stays false.
        if (!exists)
            return Status::success;
        if (BV_STATUS st = setGeoCoord(geo))
            return st;
        found = true;
        return Status::success;
    });
}

BV_STATUS BVIGeoImageReader::pickUpWorldFile(BVIOStreamInf& stream, bool& found,
                                             bool onlyIfEnabled)
{
    found = false;
    if (onlyIfEnabled && !m_useWorldFile)
        return Status::success;
    return guardStatus([&]() -> BV_STATUS {
        BVIGeoCoord geo = getGeoCoord();
        // This overload has no existence flag, so any successful read counts as found.
        if (BV_STATUS st = readWorldFile(geo, stream))
            return st;
        if (BV_STATUS st = setGeoCoord(geo))
            return st;
        found = true;
        return Status::success;
    });
}

} // namespace Brevant
