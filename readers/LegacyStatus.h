/*
 * Plain BV_STATUS constants grouped by number range: the 7000s cover the shared decoder framework
 * and each legacy format, and the 50300s cover construction, data type, decode and allocation
 * failures. withText and withInt attach one message argument through BVStatusData and hand back
 * the same code, so a caller can return or throw it in a single expression.
 */
#pragma once
// Status codes of the legacy readers (Sun raster, LAN, BMP, JPEG, DOQ) and of
// their shared decoder framework, with a helper that attaches an argument.

#include "base/Status.h"

#include <cstdint>
#include <string>

namespace Brevant::LegacyStatus {

inline constexpr BV_STATUS internalFloat = 7006;
inline constexpr BV_STATUS internalUInt16 = 7007;
inline constexpr BV_STATUS internalUInt8 = 7008;
inline constexpr BV_STATUS imageIOError = 7011;
inline constexpr BV_STATUS cannotOpenFile = 7012;
inline constexpr BV_STATUS cannotReadFile = 7014;
inline constexpr BV_STATUS metadataError = 7015;
inline constexpr BV_STATUS incorrectLayout = 7110;

inline constexpr BV_STATUS bmpOneBit = 7120;
inline constexpr BV_STATUS bmpLoadError = 7121;
inline constexpr BV_STATUS bmpConvertError = 7122;

inline constexpr BV_STATUS jpegUnknownColorSpace = 7251;
inline constexpr BV_STATUS jpegError = 7252;

inline constexpr BV_STATUS lanDataType = 7270;
inline constexpr BV_STATUS lanTwoBands = 7271;
inline constexpr BV_STATUS lanError = 7272;
inline constexpr BV_STATUS lanBandCount = 7273;

inline constexpr BV_STATUS rasMagic = 7310;
inline constexpr BV_STATUS rasDepth = 7311;
inline constexpr BV_STATUS rasByteEncoding = 7312;
inline constexpr BV_STATUS rasTiff = 7313;
inline constexpr BV_STATUS rasIff = 7314;
inline constexpr BV_STATUS rasExperimental = 7315;
inline constexpr BV_STATUS rasType = 7316;
inline constexpr BV_STATUS rasColorMap = 7317;
inline constexpr BV_STATUS rasRawMap = 7318;
inline constexpr BV_STATUS rasColorDepth = 7319;
inline constexpr BV_STATUS rasMapLength = 7320;
inline constexpr BV_STATUS rasDepth16 = 7321;

// These codes sit outside the 7000 range that the framework and the format-specific codes above
// use.
inline constexpr BV_STATUS constructError = 50301;
inline constexpr BV_STATUS unsupportedDataType = 50302;
inline constexpr BV_STATUS decodeError = 50304;
inline constexpr BV_STATUS allocationFailed = 50307;

// `code` with one text argument for its message.
inline BV_STATUS withText(BV_STATUS code, const std::string& text)
{
    // The push comes first, so the string attaches to this code's entry; the code itself is
    // returned unchanged.
    BVStatusData::push(code);
    BVStatusData::addString(text);
    return code;
}

// Works like withText, with the value written in decimal: withInt(lanBandCount, 5) attaches "5".
inline BV_STATUS withInt(BV_STATUS code, std::int64_t value)
{
    BVStatusData::push(code);
    BVStatusData::addString(std::to_string(value));
    return code;
}

} // namespace Brevant::LegacyStatus
