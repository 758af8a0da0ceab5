/*
 * Parses the per-image properties record from a byte span into optional fields, and turns a stored
 * pixel record into a BVIPixel. read takes a flags byte and then, in bit order, six doubles for
 * the geo transform, a 32-bit value, and up to two pixel records (no-data, then background).
 * readPixel and takeValues decode each pixel as a 16-bit count, a type code and count samples of
 * that type, widened to 32-bit ints. toPixel later maps the type code back to a sample data type
 * and copies the values into a new pixel.
 */
#include "korvid/container/KV3ImageProperties.h"

#include "base/StatusCodes.h"
#include "korvid/container/KV3ByteCursor.h"

#include <new>

namespace Brevant {

namespace {

// Only the four record type codes map to a data type, and any other code makes toPixel fail.
BVIDataType recordDataType(std::uint8_t sampleType)
{
    switch (sampleType) {
    case KV3PixelRecord::kUInt8: return UINT8;
    case KV3PixelRecord::kSInt8: return SINT8;
    case KV3PixelRecord::kUInt16: return UINT16;
    case KV3PixelRecord::kSInt16: return SINT16;
    default: return BVI_DATATYPE_INVALID;
    }
}

// Read means the pixel was decoded. UnknownType means the code is none of the four, so the sample
// width is unknown. Short means the bytes ran out.
enum class PixelRead { Read, UnknownType, Short };

// Widens count samples of type T into values. Signed types sign-extend, so an int8 byte 0xFF
// becomes -1 while a uint8 0xFF becomes 255. The check divides remaining by the sample size
// instead of multiplying count, so it cannot overflow.
template <typename T>
bool takeValues(KV3ByteCursor& cursor, std::uint16_t count, std::vector<std::int32_t>& values)
{
    // The whole run is checked before anything is allocated.
    if (cursor.remaining() / sizeof(T) < count)
        return false;
    values.resize(count);
    // Each take here succeeds because the check above found count whole samples, so its result is
    // ignored.
    for (std::int32_t& v : values) {
        T t{};
        (void)cursor.take(t);
        v = t;
    }
    return true;
}

// The count comes before the type code. out.sampleType is set even when the type proves unknown,
// but out.values is filled only for a known type.
PixelRead readPixel(KV3ByteCursor& cursor, KV3PixelRecord& out)
{
    std::uint16_t count = 0;
    if (!cursor.take(count) || !cursor.take(out.sampleType))
        return PixelRead::Short;
    switch (out.sampleType) {
    case KV3PixelRecord::kUInt8:
        return takeValues<std::uint8_t>(cursor, count, out.values) ? PixelRead::Read
                                                                   : PixelRead::Short;
    case KV3PixelRecord::kSInt8:
        return takeValues<std::int8_t>(cursor, count, out.values) ? PixelRead::Read
                                                                  : PixelRead::Short;
    case KV3PixelRecord::kUInt16:
        return takeValues<std::uint16_t>(cursor, count, out.values) ? PixelRead::Read
                                                                    : PixelRead::Short;
    case KV3PixelRecord::kSInt16:
        return takeValues<std::int16_t>(cursor, count, out.values) ? PixelRead::Read
                                                                   : PixelRead::Short;
    default: return PixelRead::UnknownType;
    }
}

} // namespace

// Fails with korvidFormatError for an unknown type or for more than 65535 values, since the
// pixel's sample count is 16-bit. out is assigned only after every sample is set, so a failure
// leaves it unchanged.
BV_STATUS KV3PixelRecord::toPixel(BVIColorSpace colorSpace, BVIPixel& out) const
{
    const BVIDataType type = recordDataType(sampleType);
    if (type == BVI_DATATYPE_INVALID || values.size() > 0xFFFF)
        return Status::korvidFormatError;
    try {
        BVIPixel pixel(colorSpace, static_cast<std::uint16_t>(values.size()), type);
        for (std::uint16_t i = 0; i < pixel.getNumSamples(); ++i)
            pixel.getSample(i).setValueFromDouble(values[i]);
        out = std::move(pixel);
    } catch (const std::bad_alloc&) {
        return Status::outOfMemory;
    }
    return Status::success;
}

// Resets every field first so nothing from an earlier read survives, while an early return keeps
// the fields filled before it. An empty span gives korvidCorruptFile. Flags above kMaxFlags give
// korvidFormatError, since only the four low bits are defined.
BV_STATUS KV3ImageProperties::read(std::span<const std::uint8_t> bytes)
{
    *this = KV3ImageProperties();
    KV3ByteCursor cursor(bytes);
    std::uint8_t flags = 0;
    if (!cursor.take(flags))
        return Status::korvidCorruptFile;
    if (flags > kMaxFlags)
        return Status::korvidFormatError;
    try {
        if (flags & kHasGeoTransform) {
            std::array<double, 6> g{};
            for (double& v : g)
                if (!cursor.take(v))
                    return Status::korvidCorruptFile;
            geoTransform = g;
        }
        if (flags & kHasValue) {
            std::uint32_t v = 0;
            if (!cursor.take(v))
                return Status::korvidCorruptFile;
            value = v;
        }
        // The loop reads no-data before background, so the bytes must come in that order.
        for (const auto& [bit, target] :
             {std::pair{kHasNoData, &noData}, std::pair{kHasBackground, &background}}) {
            if (!(flags & bit))
                continue;
            KV3PixelRecord pixel;
            switch (readPixel(cursor, pixel)) {
            // With a no-data pixel of unknown type, background stays absent even when its flag is
            // set, and read still reports success.
            case PixelRead::Read: *target = std::move(pixel); break;
            // The size of an unknown pixel is not known, so nothing after it
            // can be found.
            case PixelRead::UnknownType: return Status::success;
            case PixelRead::Short: return Status::korvidCorruptFile;
            }
        }
    } catch (const std::bad_alloc&) {
        // Covers allocation of the sample vector in takeValues.
        return Status::korvidOutOfMemory;
    }
    return Status::success;
}

} // namespace Brevant
