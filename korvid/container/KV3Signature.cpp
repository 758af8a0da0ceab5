/*
 * Reads the 8-byte signature at the start of a Korvid file and classifies its version bytes.
 * readKorvidSignature checks only the magic; classifyKorvidGeneration sorts the version into KV2,
 * KV3 or KV4; isKV3ContainerVersion is the narrower list the container reader accepts;
 * getKV3ImageTypeForVersion gives the image type a container with these bytes yields.
 */
#include "korvid/container/KV3Signature.h"

#include "base/StatusCodes.h"
#include "io/StreamInf.h"

#include <algorithm>

namespace Brevant {

BV_STATUS readKorvidSignature(BVIOStreamInf& stream, KorvidSignature& out)
{
    // A failed seek returns the stream's own status.
    if (BV_STATUS st = stream.seek(0, BVIOStreamInf::kSeekStart))
        return st;
    std::array<std::uint8_t, kKorvidSignatureSize> bytes{};
    if (stream.readInto(bytes) != bytes.size()) {
        // A stream that reports no error must not turn a short read into success.
        if (stream.isEOF())
            return Status::korvidInvalidFileFormat;
        // A short read with no EOF uses the stream's error when it has one.
        const BV_STATUS error = stream.getLastError();
        return error != Status::success ? error : Status::korvidInvalidFileFormat;
    }
    // The version is copied before the magic test, so out is filled even when the magic is wrong.
    std::copy_n(bytes.begin(), 4, out.magic.begin());
    std::copy_n(bytes.begin() + 4, 4, out.version.begin());
    if (out.magic != kKorvidMagic)
        return Status::korvidInvalidFileFormat;
    return Status::success;
}

BV_STATUS classifyKorvidGeneration(const KorvidVersionBytes& version, KorvidGeneration& out)
{
    switch (version[0]) {
    case 1:
    case 2: out = KorvidGeneration::KV2; return Status::success;
    case 3:
        // Within major 3, the second byte splits the generations: {3, 4, ...} is KV4 and {3, 0,
        // ...} KV3.
        out = version[1] <= 3 ? KorvidGeneration::KV3 : KorvidGeneration::KV4;
        return Status::success;
    case 4: return Status::korvidLidarData;
    default: return Status::korvidUnsupportedVersion;
    }
}

bool isKV3ContainerVersion(const KorvidVersionBytes& version)
{
    // The KV4 write version is accepted as a whole; other bytes must be major 3, second byte 0,
    // third 26 and a listed fourth byte, which the KV3 write version is among.
    if (version == kKV4WriteVersion)
        return true;
    if (version[0] != 3 || version[1] != 0 || version[2] != 26)
        return false;
    switch (version[3]) {
    case 0x6F:
    case 0x71:
    case 0x72:
    case 0x73:
    case 0x74:
    case 0x75: return true;
    default: return false;
    }
}

std::int32_t getKV3ImageTypeForVersion(const KorvidVersionBytes& version)
{
    // Packs the bytes first-to-last into one number, the fourth byte taken as signed; {3, 4, 0,
    // 0x61} gives 0x03040061 and so KV4, {3, 0, 26, 0x75} gives 0x03001A75 and so KV3.
    const std::int64_t value = (std::int64_t{version[0]} << 24) + (std::int64_t{version[1]} << 16) +
                               (std::int64_t{version[2]} << 8) +
                               static_cast<std::int8_t>(version[3]);
    constexpr std::int64_t kKV4Version = 0x03040061;
    if (value < kKV4Version)
        return kKV3ImageTypeKV3;
    if (value == kKV4Version)
        return kKV3ImageTypeKV4;
    return kKV3ImageTypeRefused;
}

} // namespace Brevant
