/*
 * Finds and reads world files: it derives the side file's extension from the image's, loads the
 * whole stream as text, parses six numbers and stores them in a geo coordinate. The path overload
 * resolves the file name, reports whether the file exists, opens a read-only file stream and hands
 * it to the stream overload. The stream overload opens and closes the stream itself only when it
 * arrives closed.
 */
#include "core/WorldFile.h"

#include "core/GeoCoord.h"
#include "core/GeoLock.h"
#include "base/StatusCodes.h"
#include "io/FileSpec.h"
#include "io/FileStream.h"
#include "io/StreamInf.h"

#include <cstdio>
#include <new>
#include <span>
#include <stdexcept>
#include <vector>

namespace Brevant {

namespace {

constexpr std::int64_t kMaxWorldFileBytes = std::int64_t(1) << 31;  // 2 GiB

bool isUpper(char c)
{
    return c >= 'A' && c <= 'Z';
}

// The six numbers in file order: xres, yrot, xrot, yres, ulx, uly.
BV_STATUS parseWorldText(const char* text, double (&values)[6])
{
    BVCNumericLocaleScope cLocale;
    const char* p = text;
    // Each sscanf resumes where the last one stopped: %n stores the characters consumed and %lf
    // skips leading whitespace, so numbers may be split by spaces or newlines. A non-numeric token
    // or fewer than six numbers fails, and any text after the sixth is ignored.
    for (double& v : values) {
        int used = 0;
        if (std::sscanf(p, "%lf%n", &v, &used) != 1)
            return Status::fileReadError;
        p += used;
    }
    return Status::success;
}

} // namespace

std::string getWorldFileExtension(const BVFileSpec& image)
{
    const std::string ext = image.getExtension();
    // Only the first and last characters are used: "tif" gives "tfw", "TIF" gives "TFW", and "Tif"
    // gives "Tfw" because both ends must be upper case for 'W'.
    if (ext.size() <= 1)
        return "xxx";
    const char first = ext.front();
    const char last = ext.back();
    std::string result;
    result += first;
    result += last;
    result += (isUpper(first) && isUpper(last)) ? 'W' : 'w';
    return result;
}

BV_STATUS readWorldFile(BVIGeoCoord& geo, BVIOStreamInf& stream)
{
    // openedHere records whether this call opened the stream, so the guard below closes only what
    // it opened and leaves a caller's open stream open on every return path.
    bool openedHere = false;
    if (!stream.isOpen()) {
        const BV_STATUS st = stream.open();
        if (st != Status::success)
            return st;
        openedHere = true;
    }
    struct CloseIfOpened {
        BVIOStreamInf& stream;
        bool active;
        ~CloseIfOpened()
        {
            if (active)
                stream.close();
        }
    } closer{stream, openedHere};

    // Reading always starts at offset 0, whatever position the stream had.
    if (stream.seek(0, BVIOStreamInf::kSeekStart) != Status::success)
        return Status::fileReadError;
    const std::int64_t size = getStreamSize(stream);
    if (size < 0 || size >= kMaxWorldFileBytes)
        return Status::fileReadError;

    std::vector<char> text;
    try {
        // The extra byte stays zero and terminates the text for sscanf.
        text.resize(static_cast<std::size_t>(size) + 1, '\0');
    } catch (const std::bad_alloc&) {
        return Status::outOfMemory;
    } catch (const std::length_error&) {
        return Status::outOfMemory;
    }
    const std::span<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(text.data()),
                                        static_cast<std::size_t>(size));
    if (stream.readInto(bytes) != bytes.size()) {
        // A file that shrank reads short without an error; still a failure.
        const BV_STATUS err = stream.getLastError();
        return err != Status::success ? err : Status::fileReadError;
    }

    double v[6] = {};
    const BV_STATUS st = parseWorldText(text.data(), v);
    if (st != Status::success)
        return st;
    // geo is written only after all six numbers have parsed, so a parse failure leaves it
    // unchanged.
    geo.setXRes(v[0]);
    geo.setYRot(v[1]);
    geo.setXRot(v[2]);
    geo.setYRes(v[3]);
    geo.setULX(v[4]);
    geo.setULY(v[5]);
    return Status::success;
}

BV_STATUS readWorldFile(BVIGeoCoord& geo, const BVFileSpec& path, bool deriveName, bool& found)
{
    found = false;
    BVFileSpec worldPath;
    try {
        worldPath = deriveName ? path.replaceExtension(getWorldFileExtension(path).c_str()) : path;
    } catch (const std::bad_alloc&) {
        return Status::outOfMemory;
    } catch (const std::length_error&) {
        return Status::outOfMemory;
    }
    // A missing file is success with found false. found turns true before opening, so an existing
    // file that cannot be opened or read gives found true together with an error.
    if (!worldPath.exists())
        return Status::success;
    found = true;

    BVIOFileStream stream;
    if (stream.initialize(worldPath, "rb") != Status::success || stream.open() != Status::success)
        return Status::fileReadError;
    const BV_STATUS st = readWorldFile(geo, stream);
    stream.close();
    return st;
}

} // namespace Brevant
