/*
 * Turns standard metadata records into reader properties, and copies properties from another
 * image. Both paths end by deleting the standard records from the reader's own metadata, so those
 * values live only as properties. setPropertiesFromMetadata reads layout, dynamic range,
 * background, no-data, lookup table and, optionally, geo-coordinates in that order. It sets each
 * one as it goes and stops at the first failing setter.
 */
#include "core/ImageReader.h"

#include "base/UtilException.h"
#include "core/StandardMetadata.h"

#include <new>
#include <optional>

namespace Brevant {

BV_STATUS BVIImageReader::setPropertiesFromMetadata(const BVIMetadataDatabase& md,
                                                    const BVIPixel& layout, bool refineLayout,
                                                    bool applyGeoCoord)
{
    return guardStatus([&]() -> BV_STATUS {
        const BVIStandardMetadata records(&md);

        // `layout` may be our own pixel properties, which change below.
        BVIPixel pixel = layout;
        // The copy is refined from the layout records; a failure here returns before any property
        // has changed.
        if (refineLayout) {
            if (BV_STATUS st = records.readPixelLayout(pixel))
                return st;
        }

        // Both ends start from the widest range for the layout. If the range record is missing or
        // fails, they are reset, since a failed read may have left one end partly filled.
        BVIPixel min = pixel;
        BVIPixel max = pixel;
        min.setAllToMinimum();
        max.setAllToMaximum();
        if (records.readDynamicRange(min, max) != Status::success) {
            min.setAllToMinimum();
            max.setAllToMaximum();
        }

        if (refineLayout) {
            if (BV_STATUS st = setPixelProps(pixel))
                return st;
        }
        if (BV_STATUS st = setDynamicRange(min, max))
            return st;

        BVIPixel background = pixel;
        const bool hasBackground = records.readBackground(background) == Status::success;
        // A missing background record clears the background rather than keeping an earlier one;
        // no-data below works the same way.
        if (BV_STATUS st = setBackgroundPixel(hasBackground ? &background : nullptr))
            return st;

        BVIPixel noData = pixel;
        const bool hasNoData = records.readTransparent(noData) == Status::success;
        if (BV_STATUS st = setNoDataPixel(hasNoData ? &noData : nullptr))
            return st;

        std::unique_ptr<BVIPixelLookupTable> table;
        // Only running out of memory aborts. Any other failure leaves `table` empty, so the
        // reader's lookup table is cleared.
        const BV_STATUS lutStatus = records.readLookupTable(pixel, table);
        if (lutStatus == Status::outOfMemory)
            return lutStatus;
        if (BV_STATUS st = setPixelLookupTable(table.get()))
            return st;

        if (applyGeoCoord) {
            BVIGeoCoord geo;
            bool found = false;
            const BV_STATUS geoStatus = records.readGeoCoord(geo, found);
            if (geoStatus == Status::outOfMemory)
                return geoStatus;
            if (geoStatus == Status::success && found) {
                if (BV_STATUS st = setGeoCoord(geo))
                    return st;
            } else {
                // A missing or unreadable geo record makes the coordinates implicit instead of
                // failing the call.
                makeGeoCoordImplicit();
            }
        }

        // After this `md` may no longer be valid: it can be our own database.
        return BVIStandardMetadata(&getMutableMetadata()).removeStandardRecords();
    });
}

BV_STATUS BVIImageReader::copyPropertiesFrom(const BVIImage* other)
{
    // A null source clears every metadata record but leaves the other properties as they are.
    if (other == nullptr)
        return getMutableMetadata().removeAllRecords();
    // Copying onto ourselves would reset the range before reading it back.
    if (other == this)
        return BVIStandardMetadata(&getMutableMetadata()).removeStandardRecords();

    return guardStatus([&]() -> BV_STATUS {
        // Dimensions go first; setDimensions returns no status to check.
        setDimensions(other->getWidth(), other->getHeight());
        if (BV_STATUS st = setPixelProps(other->getPixelProps()))
            return st;
        if (BV_STATUS st = setBackgroundPixel(other->getBackgroundPixel()))
            return st;
        if (BV_STATUS st = setNoDataPixel(other->getNoDataPixel()))
            return st;
        if (BV_STATUS st = setPixelLookupTable(other->getPixelLookupTable()))
            return st;
        if (BV_STATUS st =
                setDynamicRange(other->getMinDynamicRange(), other->getMaxDynamicRange()))
            return st;
        if (other->isGeoCoordImplicit()) {
            makeGeoCoordImplicit();
        } else if (BV_STATUS st = setGeoCoord(other->getGeoCoord())) {
            return st;
        }
        setMagnificationRange(other->getMinMagnification(), other->getMaxMagnification());
        // The copied metadata still holds the other image's standard records, already applied as
        // properties above, so they are removed again.
        if (BV_STATUS st = setMetadata(&other->getMetadata()))
            return st;
        return BVIStandardMetadata(&getMutableMetadata()).removeStandardRecords();
    });
}

} // namespace Brevant
