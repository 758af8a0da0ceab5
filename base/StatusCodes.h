/*
 * Gives names to the BV_STATUS numbers that code compares against or returns, grouped by the part
 * of the program that raises them. A name only selects a number. The text comes from the message
 * table through getStatusMessage, which appends the number in brackets (3070 reads "... [3070]"),
 * and a number with no table row reads "unknown status". The lookup casts each code to int32 and
 * scans the table row by row, so every value here stays below 2^31. Order and grouping in this
 * file have no effect on which message a code gets.
 */
#pragma once
// Named constants for the status codes the code base raises most often.
// The message table holds the full list; add a name here when code needs one.

#include "base/Status.h"

namespace Brevant::Status {

// Callers test `!= Status::success`, so every other value counts as a failure, including `failure`
// itself.
inline constexpr BV_STATUS success = 0;
// takeArgument returns this when the top entry has no argument left. MessageWriter then drops the
// placeholder, so here it means nothing is left to fill rather than an error to report.
inline constexpr BV_STATUS failure = 1;
inline constexpr BV_STATUS badParameter = 3;
inline constexpr BV_STATUS badContext = 4;
inline constexpr BV_STATUS thirdPartyError = 5;
inline constexpr BV_STATUS unreachable = 6;
inline constexpr BV_STATUS nullPointer = 7;
// guardStatus returns this by default on bad_alloc or length_error, unless a caller passes another
// code in its place. BVStatusData::initialize and topText return it when their allocation fails.
inline constexpr BV_STATUS outOfMemory = 8;
inline constexpr BV_STATUS notImplemented = 9;
// The list is not kept in numeric order; 2 placed after 9 changes nothing because the lookup
// matches by value.
inline constexpr BV_STATUS invalidMode = 2;

inline constexpr BV_STATUS fileNotFound = 3035;
// topCode, topText, takeArgument and pop return this when the detail stack is missing or empty.
// getStatusMessage reads that as "no details" and writes the plain message with its number.
inline constexpr BV_STATUS statusDataError = 3070;

// Core, scenes and raw readers.
inline constexpr BV_STATUS unsupportedDataType = 50001;
inline constexpr BV_STATUS operationNotSupported = 50002;
inline constexpr BV_STATUS invalidArgument = 50003;
inline constexpr BV_STATUS fileOpenError = 50004;
inline constexpr BV_STATUS fileWriteError = 50005;
inline constexpr BV_STATUS fileReadError = 50006;
// guardStatus's default for any exception other than BVUtilException, bad_alloc or length_error.
inline constexpr BV_STATUS internalError = 50007;
inline constexpr BV_STATUS allocationFailed = 50008;
inline constexpr BV_STATUS worldFileNameError = 50010;
inline constexpr BV_STATUS sceneTooLarge = 50012;
inline constexpr BV_STATUS invalidScene = 50013;
inline constexpr BV_STATUS sceneOutOfRange = 50014;
inline constexpr BV_STATUS magnificationOutOfRange = 50015;
inline constexpr BV_STATUS dataTypeMismatch = 50016;
inline constexpr BV_STATUS colorSpaceMismatch = 50017;
inline constexpr BV_STATUS bandCountMismatch = 50018;
inline constexpr BV_STATUS unsupportedColorSpace = 50019;
inline constexpr BV_STATUS unsupportedBandCount = 50020;
inline constexpr BV_STATUS rawSizeMismatch = 50025;
inline constexpr BV_STATUS metadataReadError = 50026;
inline constexpr BV_STATUS bufferSizeMismatch = 50027;
inline constexpr BV_STATUS metadataFormatError = 50028;
inline constexpr BV_STATUS metadataCountError = 50029;
inline constexpr BV_STATUS metadataValueError = 50030;
inline constexpr BV_STATUS svdTooManyIterations = 50114;
inline constexpr BV_STATUS integerOverflow = 50115;
// Listed after 50115 though its value is 50021; only uniqueness of values matters, not their
// position.
inline constexpr BV_STATUS metadataTypeMismatch = 50021;
inline constexpr BV_STATUS bbbBadDimensions = 50100;
inline constexpr BV_STATUS bbbBadWordLength = 50102;
inline constexpr BV_STATUS bbbUnknownLayout = 50104;
inline constexpr BV_STATUS bbbBadByteOrder = 50105;
inline constexpr BV_STATUS bbbMissingBands = 50106;
inline constexpr BV_STATUS bbbMissingCols = 50107;
inline constexpr BV_STATUS bbbMissingRows = 50108;
inline constexpr BV_STATUS bbbBadHeader = 50109;
inline constexpr BV_STATUS bbbBadLayout = 50110;
inline constexpr BV_STATUS bbbBadColorSpace = 50111;

// Image filters.
inline constexpr BV_STATUS filterInvalidArgument = 50203;
inline constexpr BV_STATUS invalidOrEmptyScene = 50232;

// Metadata database.
inline constexpr BV_STATUS metadataInternalError = 50501;
inline constexpr BV_STATUS metadataUnsupportedDataType = 50502;
inline constexpr BV_STATUS tagNotFound = 50503;
inline constexpr BV_STATUS duplicateTag = 50504;
inline constexpr BV_STATUS oldMetadataError = 50505;
inline constexpr BV_STATUS asciiScalarOnly = 50506;
inline constexpr BV_STATUS badTagFormat = 50507;

// Image filters.
inline constexpr BV_STATUS filterUnsupportedDataType = 50201;
inline constexpr BV_STATUS unsupportedDataTypeTransform = 50204;
inline constexpr BV_STATUS invalidDynamicRange = 50217;
inline constexpr BV_STATUS incompatibleXResolutions = 50206;
inline constexpr BV_STATUS incompatibleYResolutions = 50207;

// Applications and the reader factory.
inline constexpr BV_STATUS badImageFormat = 50801;

// NITF.
inline constexpr BV_STATUS nitfUnsupportedDataType = 51201;
inline constexpr BV_STATUS nitfUnsupportedColorSpace = 51202;
inline constexpr BV_STATUS nitfOpenError = 51203;
inline constexpr BV_STATUS nitfReadError = 51204;
inline constexpr BV_STATUS nitfLutsUnsupported = 51205;
inline constexpr BV_STATUS invalidImageSegmentNumber = 51206;
inline constexpr BV_STATUS nitfAllocationFailed = 51207;
inline constexpr BV_STATUS nitfInvalidFile = 51210;
inline constexpr BV_STATUS nitfEncrypted = 51211;
inline constexpr BV_STATUS nitfStreaming = 51212;
inline constexpr BV_STATUS nitfVersion11 = 51213;
inline constexpr BV_STATUS nitfUnsupportedCompression = 51214;
inline constexpr BV_STATUS nitfBilevel = 51215;
inline constexpr BV_STATUS nitfJpegMode = 51216;
inline constexpr BV_STATUS nitfVectorQuantization = 51217;
inline constexpr BV_STATUS nitfLosslessJpeg = 51218;
inline constexpr BV_STATUS nitfDownsampledJpeg = 51219;
inline constexpr BV_STATUS nitfGraphicVersion = 51220;
inline constexpr BV_STATUS nitfJpegParse = 51222;
inline constexpr BV_STATUS nitfLeftJustified = 51225;
inline constexpr BV_STATUS nitfDuplicateStream = 51230;

// Georeferencing.
inline constexpr BV_STATUS invalidSRS = 51304;
inline constexpr BV_STATUS gdalDataNotSet = 51306;
inline constexpr BV_STATUS mgrsConversionError = 51308;
inline constexpr BV_STATUS unsupportedIGEOLO = 51309;
inline constexpr BV_STATUS coordinateReprojectionError = 51311;
inline constexpr BV_STATUS invalidWKT = 51312;

// Byte streams.
inline constexpr BV_STATUS streamNotInitialized = 145003;
// Stream codes run above 145000 yet stay under 2^31, so the int32 cast in the lookup keeps them
// positive.
inline constexpr BV_STATUS streamUnsupported = 145010;
inline constexpr BV_STATUS streamInvalidArguments = 145011;
inline constexpr BV_STATUS streamInvalidState = 145012;
inline constexpr BV_STATUS streamOutOfMemory = 145013;
inline constexpr BV_STATUS streamLockFailed = 145014;
inline constexpr BV_STATUS streamUnlockFailed = 145015;

// Korvid containers and readers.
inline constexpr BV_STATUS korvidReadError = 2001;
// Korvid codes use two ranges, 2001 to 2028 and 50601 to 50617. The group heading does not imply
// one shared range, so check the value before reusing a name.
inline constexpr BV_STATUS korvidWriteError = 2002;
inline constexpr BV_STATUS korvidFormatError = 2005;
inline constexpr BV_STATUS korvidBadVersion = 2006;
inline constexpr BV_STATUS korvidBadArgument = 2009;
inline constexpr BV_STATUS korvidBadContext = 2010;
inline constexpr BV_STATUS korvidOutOfMemory = 2012;
inline constexpr BV_STATUS korvidStatusInvalid = 2015;
inline constexpr BV_STATUS korvidBadNumLevels = 2027;
inline constexpr BV_STATUS korvidCorruptFile = 2028;
inline constexpr BV_STATUS korvidInvalidFileFormat = 50607;
inline constexpr BV_STATUS korvidUnknownTileFormat = 50612;
inline constexpr BV_STATUS korvidUnsupportedVersion = 50614;
inline constexpr BV_STATUS korvidLidarData = 50617;
inline constexpr BV_STATUS korvidIntegerOverflow = 2020;
inline constexpr BV_STATUS korvidBadBandSelection = 2026;
inline constexpr BV_STATUS korvidUnsupportedDataType = 50602;
inline constexpr BV_STATUS korvidUnsupportedColorSpace = 50601;
inline constexpr BV_STATUS korvidInvalidMemoryModel = 50603;
inline constexpr BV_STATUS korvidMetadataReadError = 50605;
inline constexpr BV_STATUS korvidCannotOpenFile = 50613;

} // namespace Brevant::Status
