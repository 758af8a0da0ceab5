/*
 * Prints one record as indented text: a tag line, a type line with each dimension in brackets, a
 * Data header, then one line per element giving its multi-dimensional index and value. Every write
 * is checked, and the first one that puts out nothing ends the dump with the stream's error.
 * printValue picks the element's C type from the record's data type and reads the element out of
 * the flat value buffer.
 */
#include "metadata/MetadataDump.h"

#include "base/StatusCodes.h"
#include "io/StreamInf.h"
#include "metadata/MetadataRecord.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace Brevant {

namespace {

// Elements written before the ellipsis when abbreviating.
constexpr std::uint64_t kAbbreviatedElements = 11;

// Copies the element out with memcpy so that the buffer need not be aligned for T; index counts
// elements and is scaled by sizeof(T).
template <typename T>
T valueAt(const void* values, std::uint64_t index)
{
    T v;
    std::memcpy(&v, static_cast<const std::uint8_t*>(values) + index * sizeof(T), sizeof(T));
    return v;
}

int printValue(BVIOStreamInf& stream, BVIMetadataDataType type, const void* values,
               std::uint64_t index)
{
    switch (type) {
    case BVI_METADATA_UINT8:
        return printToStream(stream, "%d", int{valueAt<std::uint8_t>(values, index)});
    case BVI_METADATA_SINT8:
        return printToStream(stream, "%d", int{valueAt<std::int8_t>(values, index)});
    case BVI_METADATA_UINT16:
        return printToStream(stream, "%d", int{valueAt<std::uint16_t>(values, index)});
    case BVI_METADATA_SINT16:
        return printToStream(stream, "%d", int{valueAt<std::int16_t>(values, index)});
    case BVI_METADATA_UINT32:
        // Unsigned, so that values from 2^31 up do not print as negative.
        return printToStream(stream, "%u", unsigned{valueAt<std::uint32_t>(values, index)});
    case BVI_METADATA_SINT32:
        return printToStream(stream, "%d", int{valueAt<std::int32_t>(values, index)});
    case BVI_METADATA_FLOAT32:
        // The float is widened to double, the type that %f reads.
        return printToStream(stream, "%f", double{valueAt<float>(values, index)});
    case BVI_METADATA_FLOAT64:
        return printToStream(stream, "%f", valueAt<double>(values, index));
    case BVI_METADATA_ASCII:
        // ASCII values are an array of string pointers, so the index picks a pointer, not a byte
        // offset.
        return printToStream(stream, "%s", static_cast<const char* const*>(values)[index]);
    default:
        return 1; // nothing to print, and not a failure
    }
}

} // namespace

BV_STATUS dumpRecord(const BVIMetadataRecord& record, BVIOStreamInf& stream, bool abbreviate)
{
    // A write that puts nothing out fails the dump with the stream's error;
    // a stream that reports none must still not pass for a success.
    const auto failed = [&stream]() {
        const BV_STATUS error = stream.getLastError();
        return error != Status::success ? error : Status::failure;
    };

    if (printToStream(stream, "  Tag: %s\n", record.getTagName()) <= 0)
        return failed();

    const BVIMetadataDataType type = record.getDataType();
    const char* typeName = getMetadataDataTypeName(type);
    if (typeName == nullptr)
        return Status::metadataUnsupportedDataType;

    std::uint32_t numDims = 0;
    const std::uint32_t* dims = nullptr;
    const void* values = record.getArrayData(numDims, dims);

    if (printToStream(stream, "  Type: %s", typeName) <= 0)
        return failed();
    for (std::uint32_t d = 0; d < numDims; ++d) {
        if (printToStream(stream, "[%u]", dims[d]) <= 0)
            return failed();
    }
    if (printToStream(stream, "\n") <= 0 || printToStream(stream, "  Data: \n") <= 0)
        return failed();

    const std::uint64_t count = record.getElementCount();
    // An empty record ends after the Data header, with no element lines.
    if (count == 0)
        return Status::success;

    std::vector<std::uint32_t> index;
    try {
        // One counter per dimension, all starting at zero, builds the index printed before each
        // value.
        index.assign(numDims, 0);
    } catch (const std::bad_alloc&) {
        return Status::outOfMemory;
    }

    for (std::uint64_t e = 0; e < count; ++e) {
        // With 20 elements, lines for elements 0 to 10 are written and the ellipsis stands for 11
        // to 19; with exactly 11 elements the loop ends first and no ellipsis is printed.
        if (abbreviate && e == kAbbreviatedElements) {
            if (printToStream(stream, "    ") <= 0 || printToStream(stream, "...\n") <= 0)
                return failed();
            return Status::success;
        }
        if (printToStream(stream, "    ") <= 0)
            return failed();
        for (std::uint32_t d = 0; d < numDims; ++d) {
            if (printToStream(stream, "[%u]", index[d]) <= 0)
                return failed();
        }
        if (printToStream(stream, ": ") <= 0)
            return failed();
        // An empty text writes nothing and is not a failure.
        const int printed = printValue(stream, type, values, e);
        if (printed < 0 || (printed == 0 && type != BVI_METADATA_ASCII))
            return failed();
        if (printToStream(stream, "\n") <= 0)
            return failed();

        // Next index, last dimension fastest.
        for (std::uint32_t d = numDims; d-- > 0;) {
            // This is an odometer step: for dims [2][3] the indexes run [0][0], [0][1], [0][2],
            // [1][0], each paired with flat element e.
            if (++index[d] < dims[d])
                break;
            index[d] = 0;
        }
    }
    return Status::success;
}

} // namespace Brevant
