/*
 * Fixed numeric codes shared by the KV2 reader, decoder and writer. Callers and the code lists in
 * the other KV2 headers compare against these numbers, so changing a value changes what they
 * report.
 */
#pragma once
// Status codes of the KV2 decoder and writer.

#include "base/Status.h"

namespace Brevant::KV2Status {

inline constexpr BV_STATUS regionOutsideSubband = 8008;
inline constexpr BV_STATUS levelBelowDecodeLevel = 8009;
inline constexpr BV_STATUS badSubBlockMarker = 8021;
inline constexpr BV_STATUS decodeError = 8022;
inline constexpr BV_STATUS interrupted = 8040;
inline constexpr BV_STATUS readError = 8101;
inline constexpr BV_STATUS writeError = 8102;
inline constexpr BV_STATUS ioError = 8103;
inline constexpr BV_STATUS notKV2 = 8104;
inline constexpr BV_STATUS unsupportedVersion = 8105;
inline constexpr BV_STATUS badMarker = 8106;
inline constexpr BV_STATUS unknownException = 8114;
inline constexpr BV_STATUS supportLargerThanImage = 8117;
inline constexpr BV_STATUS badColorConversion = 8118;
inline constexpr BV_STATUS blockLargerThanSubband = 8119;
// The one code outside the 8000 range.
inline constexpr BV_STATUS outOfMemory = 9014;

} // namespace Brevant::KV2Status
