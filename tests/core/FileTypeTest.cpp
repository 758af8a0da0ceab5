/*
 * Checks how a path or a bare extension maps to an integer file type, and how each type code gets
 * its display name. The tables below are walked case by case. Every listed extension is tried in
 * three letter cases, alone and after a path. Every CADRG series code is joined to suffixes of
 * different lengths. Paths go through getFileType on a BVFileSpec, while getFileTypeFromExtension
 * and isCadrgSeriesCode take text directly. The last two tests tie the numbers used in the tables
 * to the FileType constants and to the names in NamesOfEveryType.
 */
#include "core/FileType.h"
#include "io/FileSpec.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

using namespace Brevant;

namespace {

// One row of the extension table: a lower-case extension and the code the lookup must return.
// Codes 6 and 17 appear in no row; 17 is reached only through the CADRG codes below.
struct ExtensionCase {
    const char* extension;
    std::int32_t type;
};

// Every extension with its type, written in lower case.
const ExtensionCase kExtensions[] = {
    {"tif", 1},  {"tiff", 1}, {"tifw", 1}, {"tifg", 1}, {"jpg", 2},  {"jpeg", 2}, {"ras", 3}, {"sun", 3},
    {"ntf", 4},  {"nitf", 4}, {"nsf", 4},  {"doq", 5},  {"nes", 5},  {"ses", 5},  {"sws", 5},  {"nws", 5},
    {"bbb", 7},  {"bil", 7},  {"bip", 7},  {"bsq", 7},  {"raw", 7},  {"lan", 8}, {"gis", 8}, {"bmp", 9},
    {"img", 10}, {"jp2", 11}, {"jpc", 11}, {"jpx", 11}, {"jpf", 11}, {"j2k", 11}, {"j2c", 11}, {"krv", 12},
    {"kv4", 12}, {"kv3", 12}, {"kv2", 12}, {"aux", 13}, {"txt", 13}, {"dt0", 14}, {"dt1", 14},
    {"dt2", 14}, {"ecw", 15}, {"png", 16}, {"shp", 18}, {"gml", 19}, {"null", 20},
};

// Two-letter series codes in upper case. An extension counts as CADRG when its first two letters
// match one of these in any case and it has more than two characters, as EveryCadrgSeriesCode
// checks.
const char* const kCadrgCodes[] = {
    "GN", "JN", "OH", "ON", "OW", "TP", "LF", "L1", "L2", "L3", "L4", "L5", "LN", "JG",
    "JA", "JR", "JO", "VT", "F1", "F2", "F3", "F4", "F5", "AT", "VH", "TN", "TR", "TC",
    "RV", "TL", "UL", "TT", "TQ", "HA", "CO", "OA", "CG", "C1", "C2", "C3", "C4", "C5",
    "C6", "C7", "C8", "C9", "CA", "CB", "CC", "CD", "CE", "CF", "CH", "CJ", "CK", "CL",
    "CN", "CP", "CQ", "CR", "CS", "CT", "CM", "A1", "A2", "A3", "A4", "MI", "M1", "M2",
    "VN", "MM", "I1", "I2", "I3", "I4", "I5", "IV", "D1", "D2",
};

// Returns an upper-case copy. Each char is cast to unsigned char first, so bytes above 127 never
// reach std::toupper as negative values, which it does not accept.
std::string upper(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Lower-case counterpart of upper, with the same unsigned char cast before std::tolower.
std::string lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// First letter upper, the rest as given.
std::string capitalized(std::string s)
{
    // An empty string has no first letter, so it is returned as is.
    if (!s.empty())
        s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
    return s;
}

// Wraps the whole path in a BVFileSpec, so these tests go through the same name parsing as any
// caller of getFileType.
std::int32_t typeOf(const std::string& path)
{
    return getFileType(BVFileSpec(path));
}

} // namespace

TEST(FileTypeTest, EveryExtensionInAnyCase)
{
    // For "tif" this runs "tif", "TIF" and "Tif" through a bare name, an absolute path and the
    // extension-only lookup, and each of the nine calls must give 1.
    for (const ExtensionCase& c : kExtensions) {
        for (const std::string& ext :
             {lower(c.extension), upper(c.extension), capitalized(c.extension)}) {
            SCOPED_TRACE(ext);
            EXPECT_EQ(typeOf("image." + ext), c.type);
            EXPECT_EQ(typeOf("/data/maps/image." + ext), c.type);
            EXPECT_EQ(getFileTypeFromExtension(ext), c.type);
        }
    }
}

TEST(FileTypeTest, EveryCadrgSeriesCode)
{
    for (const char* code : kCadrgCodes) {
        const std::string upperCode = code;
        const std::string lowerCode = lower(code);
        // Lower first letter and upper second, e.g. "oN" for "ON", so the match is checked per
        // letter and not only for whole-word case.
        const std::string mixed = {lowerCode[0], upperCode[1]};
        struct Case {
            std::string extension;
            std::int32_t type;
        };
        // Any suffix after the two letters keeps the type, whether a digit, letters or several
        // characters: "ON1", "on0a" and "ONABC" all give 17, while "ON", "on" and "O" give 0.
        const Case cases[] = {
            {upperCode + "1", 17},  {lowerCode + "1", 17}, {mixed + "9", 17},
            {upperCode + "ABC", 17}, {lowerCode + "0a", 17},
            // Two characters are a bare code, not a CADRG extension.
            {upperCode, 0},          {lowerCode, 0},        {upperCode.substr(0, 1), 0},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.extension);
            EXPECT_EQ(typeOf("frame." + c.extension), c.type);
        }
        // Both the bare upper-case code and the lower-case code with one extra character are
        // accepted, so a trailing character does not stop the match.
        EXPECT_TRUE(isCadrgSeriesCode(upperCode));
        EXPECT_TRUE(isCadrgSeriesCode(lowerCode + "x"));
    }
}

TEST(FileTypeTest, NotCadrgSeriesCodes)
{
    // Each has three characters but fails on its first two: an unlisted pair such as "XX", "OX" or
    // "AA", a letter-digit pair such as "O1", "C0" or "M3", or a leading digit or underscore.
    const char* const extensions[] = {"XX1", "ZZ9", "OX1", "O1A", "1ON", "_ON", "AA1", "C01", "M31"};
    for (const char* ext : extensions) {
        SCOPED_TRACE(ext);
        EXPECT_EQ(typeOf(std::string("frame.") + ext), 0);
        EXPECT_FALSE(isCadrgSeriesCode(ext));
    }
    // Text shorter than two characters, including the empty string, is never a series code.
    EXPECT_FALSE(isCadrgSeriesCode(""));
    EXPECT_FALSE(isCadrgSeriesCode("O"));
}

TEST(FileTypeTest, PathsAndOddNames)
{
    struct Case {
        const char* path;
        std::int32_t type;
    };
    // The extension's case does not matter ("TIF", "tiff"). A world-file extension such as "tfw"
    // has no type of its own. Extensions with spaces, extra characters or non-ASCII bytes give 0
    // rather than a near match.
    const Case cases[] = {
        {"image.TIF", 1},
        {"image.tiff", 1},
        {"image.tfw", 0},
        {"map.ON1", 17},
        {"map.on", 0},
        {"a.null", 20},
        // No dot, or nothing after the last one.
        {"", 0},
        {"image", 0},
        {"/data/image", 0},
        {"image.", 0},
        {".", 0},
        {"..", 0},
        {"/data/image.", 0},
        {"C:\\data\\image", 0},
        // Only the file name's dot counts.
        {"maps.tif/image", 0},
        {"maps.v2/image", 0},
        {"C:\\maps.ntf\\image", 0},
        {"/data/maps.v2/image.ntf", 4},
        {"C:\\maps.v2\\image.NSF", 4},
        {"../image.kv3", 12},
        // Trailing separators do not belong to the name.
        {"/data/maps.tif/", 1},
        {"./a.b.c/d.e.f.jp2", 11},
        // The last dot decides.
        {"image.tif.bak", 0},
        {"image.bak.tif", 1},
        {"archive.tar.ecw", 15},
        {".tif", 1},
        {"image..png", 16},
        // Near misses.
        {"image.ti", 0},
        {"image.tiff2", 0},
        {"image.jpg ", 0},
        {"image. jpg", 0},
        {"image.kv5", 0},
        {"image.t\xC3\xAF" "f", 0},
        {"image.\xC3\x89\xC3\x89X", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(typeOf(c.path), c.type);
    }
    // A default-constructed spec has no name and gives 0, like the empty path in the table.
    EXPECT_EQ(getFileType(BVFileSpec()), 0);
    // An empty extension text gives 0 as well.
    EXPECT_EQ(getFileTypeFromExtension(""), 0);
}

TEST(FileTypeTest, NamesOfEveryType)
{
    // Names in code order, starting with code 0 for an unknown type; entry i must equal
    // getFileTypeName(i).
    const std::vector<std::string> names = {
        "unknown", "TIFF", "JPEG", "Sun raster", "NITF", "DOQ", "DOQ, whole image",
        "raw with header", "LAN", "BMP", "IMG", "JPEG 2000", "Korvid", "mosaic AUX",
        "DTED", "ECW", "PNG", "CADRG", "shape", "GML", "null",
    };
    // This uses ASSERT rather than EXPECT. If the list and FileType::count disagree, the test
    // stops before the loop below can index past the end of names.
    ASSERT_EQ(static_cast<std::int32_t>(names.size()), FileType::count);
    for (std::int32_t type = 0; type < FileType::count; ++type)
        EXPECT_EQ(getFileTypeName(type), names[static_cast<std::size_t>(type)]) << type;

    // Codes below 0, at 21 (one past the last name) and at both ends of the int32 range all fall
    // back to "unknown", the name of code 0.
    for (const std::int32_t type : {-1, 21, 1000, INT32_MIN, INT32_MAX})
        EXPECT_STREQ(getFileTypeName(type), "unknown") << type;
}

TEST(FileTypeTest, NamedConstantsMatchCodes)
{
    // Listed in the same order as the names, so codes[i] must equal i for each index below count.
    const std::int32_t codes[] = {
        FileType::unknown, FileType::tiff,     FileType::jpeg,  FileType::sunRaster,
        FileType::nitf,    FileType::doq,      FileType::doqWhole, FileType::rawWithHeader,
        FileType::lan,     FileType::bmp,      FileType::img,   FileType::jpeg2000,
        FileType::korvid,  FileType::mosaicAux, FileType::dted, FileType::ecw,
        FileType::png,     FileType::cadrg,    FileType::shape, FileType::gml,
        FileType::null,
    };
    for (std::int32_t i = 0; i < FileType::count; ++i)
        EXPECT_EQ(codes[i], i);
}
