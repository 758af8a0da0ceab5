#pragma once
// Status codes of the JPEG 2000 reader (messages in base/StatusMessages.cpp).

#include "base/Status.h"

namespace Brevant::J2KStatus {

inline constexpr BV_STATUS unsupportedColorSpace = 50902;
inline constexpr BV_STATUS unsupportedDataType = 50903;
inline constexpr BV_STATUS internalError = 50904;
inline constexpr BV_STATUS codecError = 50905;
inline constexpr BV_STATUS invalidRegion = 50906;
inline constexpr BV_STATUS metadataReadError = 50910;
inline constexpr BV_STATUS uuidNotFound = 50911;
inline constexpr BV_STATUS badProgressionOrder = 50920;
inline constexpr BV_STATUS invalidBandNumber = 50925;
inline constexpr BV_STATUS irregularBands = 50926;
inline constexpr BV_STATUS fileNotFound = 50950;
inline constexpr BV_STATUS fileReadError = 50951;
inline constexpr BV_STATUS notJpeg2000 = 50952;
inline constexpr BV_STATUS secondDecode = 50953;
inline constexpr BV_STATUS invalidCodestream = 50954;
inline constexpr BV_STATUS geoChunkMalformed = 50983;

// A status with a detail text for its message or the status detail stack.
BV_STATUS withText(BV_STATUS code, const char* text);

} // namespace Brevant::J2KStatus
