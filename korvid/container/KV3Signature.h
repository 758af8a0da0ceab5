#pragma once
// The 8 bytes every Korvid file starts with ("korv" and four version bytes),
// the generation they name, and the stricter version test of KV3/KV4
// containers.

#include "base/Status.h"

#include <array>
#include <cstdint>

namespace Brevant {

class BVIOStreamInf;

using KorvidVersionBytes = std::array<std::uint8_t, 4>;

inline constexpr std::array<std::uint8_t, 4> kKorvidMagic = {'k', 'o', 'r', 'v'};
inline constexpr std::size_t kKorvidSignatureSize = 8;

// Version bytes the writer puts into new files.
inline constexpr KorvidVersionBytes kKV3WriteVersion = {3, 0, 26, 0x75};
inline constexpr KorvidVersionBytes kKV4WriteVersion = {3, 4, 0, 0x61};

enum class KorvidGeneration : std::int32_t { KV2 = 1, KV3 = 2, KV4 = 3 };

// Image types of the container's image list.
inline constexpr std::int32_t kKV3ImageTypeRefused = 0;
inline constexpr std::int32_t kKV3ImageTypeKV3 = 2;
inline constexpr std::int32_t kKV3ImageTypeKV2 = 3;
inline constexpr std::int32_t kKV3ImageTypeKV4 = 5;

struct KorvidSignature {
    std::array<std::uint8_t, 4> magic{};
    KorvidVersionBytes version{};
};

// Reads the 8 bytes at offset 0. A short read gives 50607 (also when the
// stream reports no error of its own), unless the stream names a real error.
// A wrong magic gives 50607.
BV_STATUS readKorvidSignature(BVIOStreamInf& stream, KorvidSignature& out);

// Generation from the version bytes: 50617 for major 4, 50614 for major 0
// or above 4.
BV_STATUS classifyKorvidGeneration(const KorvidVersionBytes& version, KorvidGeneration& out);

// The container's own test: only the KV3 and KV4 version bytes it can read.
bool isKV3ContainerVersion(const KorvidVersionBytes& version);

// 2 (KV3), 5 (KV4) or 0 for the images of a container with these bytes.
std::int32_t getKV3ImageTypeForVersion(const KorvidVersionBytes& version);

} // namespace Brevant
