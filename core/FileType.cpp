/*
 * Maps a file extension to a file-type code by a case-insensitive search of an ordered table, and
 * maps type codes to display names. getFileType takes the extension from a BVFileSpec and runs the
 * same search. Comparison folds only ASCII letters, and strings of different length never match.
 * The CADRG row is tested in table order like the others, but by a two-character series-code
 * prefix rather than by exact extensions, so any row above it wins first.
 */
#include "core/FileType.h"

#include "io/FileSpec.h"

#include <array>
#include <cstddef>

namespace Brevant {

namespace {

// ASCII only, so the answer never depends on the locale.
constexpr char toLowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Length is compared first, so a prefix never matches a longer extension.
constexpr bool equalsIgnoreCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (toLowerAscii(a[i]) != toLowerAscii(b[i]))
            return false;
    }
    return true;
}

// A row holds at most six extensions; the jpeg2000 row uses all six.
struct ExtensionRow {
    std::int32_t type;
    std::array<std::string_view, 6> extensions; // unused slots stay empty
};

// In the order the checks run; the first match wins. The CADRG row has no
// extensions of its own: it stands for the series-code check.
constexpr ExtensionRow kExtensionRows[] = {
    {FileType::tiff, {"tif", "tiff", "tifw", "tifg"}},
    {FileType::sunRaster, {"ras", "sun"}},
    {FileType::jpeg, {"jpg", "jpeg"}},
    {FileType::nitf, {"ntf", "nitf", "nsf"}},
    {FileType::doq, {"doq", "nes", "ses", "sws", "nws"}},
    {FileType::rawWithHeader, {"bbb", "bil", "bip", "bsq", "raw"}},
    {FileType::lan, {"lan", "gis"}},
    {FileType::bmp, {"bmp"}},
    {FileType::img, {"img"}},
    {FileType::jpeg2000, {"jp2", "jpc", "jpx", "jpf", "j2k", "j2c"}},
    {FileType::korvid, {"krv", "kv4", "kv3", "kv2"}},
    {FileType::mosaicAux, {"aux", "txt"}},
    {FileType::dted, {"dt0", "dt1", "dt2"}},
    {FileType::ecw, {"ecw"}},
    {FileType::png, {"png"}},
    {FileType::cadrg, {}},
    {FileType::shape, {"shp"}},
    {FileType::gml, {"gml"}},
    {FileType::null, {"null"}},
};

constexpr std::string_view kCadrgSeriesCodes[] = {
    "GN", "JN", "OH", "ON", "OW", "TP", "LF", "L1", "L2", "L3", "L4", "L5", "LN", "JG",
    "JA", "JR", "JO", "VT", "F1", "F2", "F3", "F4", "F5", "AT", "VH", "TN", "TR", "TC",
    "RV", "TL", "UL", "TT", "TQ", "HA", "CO", "OA", "CG", "C1", "C2", "C3", "C4", "C5",
    "C6", "C7", "C8", "C9", "CA", "CB", "CC", "CD", "CE", "CF", "CH", "CJ", "CK", "CL",
    "CN", "CP", "CQ", "CR", "CS", "CT", "CM", "A1", "A2", "A3", "A4", "MI", "M1", "M2",
    "VN", "MM", "I1", "I2", "I3", "I4", "I5", "IV", "D1", "D2",
};

// CADRG extensions name the series in their first two characters and the
// zone after them, so a bare two-character code is not one.
constexpr std::size_t kMinCadrgExtensionLength = 3;

// Indexed by the FileType code, so its order must follow the FileType constants, and its size is
// FileType::count.
constexpr const char* kTypeNames[FileType::count] = {
    "unknown", "TIFF", "JPEG", "Sun raster", "NITF", "DOQ", "DOQ, whole image",
    "raw with header", "LAN", "BMP", "IMG", "JPEG 2000", "Korvid", "mosaic AUX",
    "DTED", "ECW", "PNG", "CADRG", "shape", "GML", "null",
};

} // namespace

// Only the first two characters are compared, case-insensitively, so "gn5" and "GNX" both match.
// Anything shorter than two characters never matches.
bool isCadrgSeriesCode(std::string_view extension)
{
    if (extension.size() < 2)
        return false;
    const std::string_view series = extension.substr(0, 2);
    for (const std::string_view code : kCadrgSeriesCodes) {
        if (equalsIgnoreCase(series, code))
            return true;
    }
    return false;
}

// Empty input returns unknown before the scan. For example, "NTF" matches the NITF row, and "GN1"
// reaches the CADRG row unmatched, has length 3 and prefix "GN", so it is CADRG. "GN" alone is too
// short and ends as unknown.
std::int32_t getFileTypeFromExtension(std::string_view extension)
{
    if (extension.empty())
        return FileType::unknown;
    for (const ExtensionRow& row : kExtensionRows) {
        if (row.type == FileType::cadrg) {
            if (extension.size() >= kMinCadrgExtensionLength && isCadrgSeriesCode(extension))
                return FileType::cadrg;
            continue;
        }
        // Empty padding slots of the fixed-size array are skipped.
        for (const std::string_view candidate : row.extensions) {
            if (!candidate.empty() && equalsIgnoreCase(extension, candidate))
                return row.type;
        }
    }
    return FileType::unknown;
}

std::int32_t getFileType(const BVFileSpec& path)
{
    return getFileTypeFromExtension(path.getExtension());
}

// Negative or too-large codes get the name at index unknown.
const char* getFileTypeName(std::int32_t type)
{
    if (type < 0 || type >= FileType::count)
        return kTypeNames[FileType::unknown];
    return kTypeNames[type];
}

} // namespace Brevant
