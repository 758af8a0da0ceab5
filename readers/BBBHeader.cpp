/*
 * Parses BBB-style header text, made of keyword and value lines, into a BVIBBBHeader, and then
 * completes the header by deriving what the lines left out. The first token of each line, up to
 * any colon, selects a reader from a case-insensitive keyword table, and that reader takes its
 * value from the rest of the line. Files are read byte by byte within size limits, and a failing
 * line is reported with its source name, line number and text. complete() must run after all lines
 * are in. It checks the dimensions first and then resolves data type, layout, colour space and
 * dynamic range, in an order where later steps read earlier results.
 */
#include "readers/BBBHeader.h"

#include "core/Pixel.h"
#include "base/StatusCodes.h"
#include "base/UtilException.h"
#include "io/FileSpec.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

namespace Brevant {

namespace {

// A header is a few hundred bytes; these only stop runaway input.
constexpr std::size_t kMaxLineBytes = 1 << 20;
// 16 MiB in total; a longer file fails with bbbBadHeader instead of being read on.
constexpr std::uint64_t kMaxHeaderBytes = 16u << 20;
// PROJECTION_PARAMETERS stops after this many numbers, and later tokens on the line are not read.
constexpr std::size_t kMaxProjectionParameters = 15;
// Longest piece of a failing line quoted in a message.
constexpr std::size_t kMaxQuotedLine = 80;
// 65535, the largest band count that fits the uint16 that makePixelProps casts the count to.
constexpr std::int32_t kMaxBands = std::numeric_limits<std::uint16_t>::max();

struct ColorSpaceName {
    std::string_view name;
    BVIColorSpace colorSpace;
};

// Searched by parseBBBColorSpace without regard to case; several spellings map to the same space.
constexpr ColorSpaceName kColorSpaces[] = {
    {"GREY", GRAYSCALE},
    {"GRAY", GRAYSCALE},
    {"GREYSCALE", GRAYSCALE},
    {"GRAYSCALE", GRAYSCALE},
    {"GRAYALPHA", GRAYALPHA},
    {"GRAYALPHA_PM", GRAYALPHA_PM},
    {"RGB", RGB},
    {"CMY", CMY},
    {"YIQ", YIQ},
    {"RGBA", RGBA},
    {"RGBA_PM", RGBA_PM},
    {"CMYA", CMYA},
    {"CMYA_PM", CMYA_PM},
    {"YIQA", YIQA},
    {"YIQA_PM", YIQA_PM},
    {"RGBK", RGBK},
    {"CMYK", CMYK},
    {"YIQK", YIQK},
    {"RGBKA", RGBKA},
    {"RGBKA_PM", RGBKA_PM},
    {"CMYKA", CMYKA},
    {"CMYKA_PM", CMYKA_PM},
    {"YIQKA", YIQKA},
    {"YIQKA_PM", YIQKA_PM},
    {"MULTISPECTRAL", MULTISPECTRAL},
    {"MULTISPECTRALA", MULTISPECTRALA},
    // Written this way in existing headers.
    {"MULTISPETRALA_PM", MULTISPECTRALA_PM},
};

struct DataTypeName {
    std::string_view name;
    BVIDataType type;
};

// Names accepted by DATATYPE, matched without regard to case.
constexpr DataTypeName kDataTypes[] = {
    {"U8", UINT8},   {"U16", UINT16}, {"U32", UINT32},  {"S8", SINT8},
    {"S16", SINT16}, {"S32", SINT32}, {"F32", FLOAT32}, {"F64", FLOAT64},
};

// Words accepted by BYTE_ORDER and BYTEORDER, compared without regard to case.
constexpr std::string_view kBigEndianWords[] = {"MOTOROLA", "M", "BIG", "BIGENDIAN"};
constexpr std::string_view kLittleEndianWords[] = {"INTEL", "I", "LITTLE", "LITTLEENDIAN"};

// Space, tab, carriage return, newline, vertical tab and form feed, tested directly with no locale
// involved.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// ASCII letters only; every other byte passes through unchanged.
char toUpper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool equalsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (toUpper(a[i]) != toUpper(b[i]))
            return false;
    return true;
}

template <std::size_t N>
bool isOneOf(std::string_view word, const std::string_view (&words)[N])
{
    return std::any_of(std::begin(words), std::end(words),
                       [&](std::string_view w) { return equalsNoCase(word, w); });
}

// Walks the blank-separated tokens of one line.
class LineCursor {
public:
    explicit LineCursor(std::string_view line) : m_line(line) {}

    // Returns an empty view once the line is used up, and the value readers treat that as a
    // missing value.
    std::string_view nextToken()
    {
        skipBlanks();
        const std::size_t start = m_pos;
        while (m_pos < m_line.size() && !isBlank(m_line[m_pos]))
            ++m_pos;
        return m_line.substr(start, m_pos - start);
    }

    // Everything left, without the blanks around it.
    std::string_view rest()
    {
        skipBlanks();
        std::string_view text = m_line.substr(m_pos);
        while (!text.empty() && isBlank(text.back()))
            text.remove_suffix(1);
        m_pos = m_line.size();
        return text;
    }

private:
    void skipBlanks()
    {
        while (m_pos < m_line.size() && isBlank(m_line[m_pos]))
            ++m_pos;
    }

    std::string_view m_line;
    std::size_t m_pos = 0;
};

// A leading '+' is allowed as in C number parsing; from_chars refuses it.
std::string_view withoutPlus(std::string_view token)
{
    // Only a '+' followed by something other than a sign is dropped. For example, "+12" becomes
    // "12", while "+", "++1" and "+-1" keep the '+' and from_chars then rejects them.
    if (token.size() > 1 && token[0] == '+' && token[1] != '-' && token[1] != '+')
        token.remove_prefix(1);
    return token;
}

// The number at the start of the token; what follows it is ignored.
template <typename T>
std::optional<T> parseInteger(std::string_view token)
{
    // Leading digits are enough, so "12abc" gives 12. A value out of range for T sets an error
    // code and gives no value.
    token = withoutPlus(token);
    T value{};
    const auto result = std::from_chars(token.data(), token.data() + token.size(), value);
    if (result.ec != std::errc() || token.empty())
        return std::nullopt;
    return value;
}

std::optional<double> parseReal(std::string_view token)
{
    token = withoutPlus(token);
    double value = 0.0;
    // A value out of double range reports an error and gives no value.
    const auto result = std::from_chars(token.data(), token.data() + token.size(), value);
    // Infinities and NaN would poison ranges and coordinates.
    if (result.ec != std::errc() || token.empty() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::string cut(std::string_view text, std::size_t limit)
{
    // Keeps at most limit characters; anything longer is cut off without an error.
    return std::string(text.substr(0, limit));
}

// ---- Values ----

BV_STATUS readInt(LineCursor& cursor, std::optional<std::int32_t>& out)
{
    // A failed parse resets the optional to empty, so a bad repeat of a keyword also clears an
    // earlier good value.
    out = parseInteger<std::int32_t>(cursor.nextToken());
    return out ? Status::success : Status::fileReadError;
}

BV_STATUS readReal(LineCursor& cursor, std::optional<double>& out)
{
    out = parseReal(cursor.nextToken());
    return out ? Status::success : Status::fileReadError;
}

BV_STATUS readWord(LineCursor& cursor, std::string_view& out)
{
    out = cursor.nextToken();
    // An empty word means the keyword had no value.
    return out.empty() ? Status::fileReadError : Status::success;
}

// ---- Keywords: each reads its value from the rest of the line ----

using KeywordReader = BV_STATUS (*)(BVIBBBHeader& header, LineCursor& cursor);

// One instance exists per header member. Aliases such as NCOLS and COLS share an instance, so
// whichever appears last in the file wins.
template <std::optional<std::int32_t> BVIBBBHeader::*Field>
BV_STATUS integerField(BVIBBBHeader& header, LineCursor& cursor)
{
    return readInt(cursor, header.*Field);
}

template <std::optional<double> BVIBBBHeader::*Field>
BV_STATUS realField(BVIBBBHeader& header, LineCursor& cursor)
{
    return readReal(cursor, header.*Field);
}

// Values that stay zero when absent.
template <double BVIBBBHeader::*Field>
BV_STATUS realValue(BVIBBBHeader& header, LineCursor& cursor)
{
    std::optional<double> value;
    if (BV_STATUS st = readReal(cursor, value))
        return st;
    // Unlike realField, a failed read leaves the previous value in place.
    header.*Field = *value;
    return Status::success;
}

template <std::string BVIBBBHeader::*Field>
BV_STATUS restOfLine(BVIBBBHeader& header, LineCursor& cursor)
{
    // Inner blanks are kept, so a multi-word projection name is stored whole.
    header.*Field = cut(cursor.rest(), BVIBBBHeader::kMaxTextValue);
    return Status::success;
}

BV_STATUS readWordLength(BVIBBBHeader& header, LineCursor& cursor)
{
    std::optional<std::int32_t> length;
    if (BV_STATUS st = readInt(cursor, length))
        return st;
    // WORDLENGTH counts bytes per sample: 1 gives UINT8, 2 gives UINT16, and any other value
    // fails.
    if (*length != 1 && *length != 2)
        return Status::bbbBadWordLength;
    header.dataType = *length == 1 ? UINT8 : UINT16;
    return Status::success;
}

BV_STATUS readDataType(BVIBBBHeader& header, LineCursor& cursor)
{
    std::string_view word;
    if (BV_STATUS st = readWord(cursor, word))
        return st;
    const auto type = std::find_if(std::begin(kDataTypes), std::end(kDataTypes),
                                   [&](const DataTypeName& d) { return equalsNoCase(word, d.name); });
    if (type == std::end(kDataTypes))
        return Status::bbbBadWordLength;
    header.dataType = type->type;
    // Marks that the type came from DATATYPE; WORDLENGTH sets a type without setting this flag.
    header.hasDataTypeKeyword = true;
    return Status::success;
}

BV_STATUS readSampleKind(BVIBBBHeader& header, LineCursor& cursor)
{
    std::string_view word;
    if (BV_STATUS st = readWord(cursor, word))
        return st;
    // Any other word fails with the same status that a bad data type gives.
    if (equalsNoCase(word, "UNSIGNEDINT"))
        header.sampleKind = BBBSampleKind::unsignedInteger;
    else if (equalsNoCase(word, "SIGNEDINT"))
        header.sampleKind = BBBSampleKind::signedInteger;
    else if (equalsNoCase(word, "FLOAT"))
        header.sampleKind = BBBSampleKind::floatingPoint;
    else
        return Status::bbbBadWordLength;
    return Status::success;
}

BV_STATUS readColorSpace(BVIBBBHeader& header, LineCursor& cursor)
{
    std::string_view word;
    if (BV_STATUS st = readWord(cursor, word))
        return st;
    const BVIColorSpace colorSpace = parseBBBColorSpace(word);
    if (colorSpace == BVI_COLORSPACE_INVALID)
        return Status::bbbBadColorSpace;
    header.colorSpace = colorSpace;
    return Status::success;
}

BV_STATUS readLayout(BVIBBBHeader& header, LineCursor& cursor)
{
    std::string_view word;
    if (BV_STATUS st = readWord(cursor, word))
        return st;
    // Stored as 1 for BIP, 2 for BSQ and 3 for BIL. "NA" is accepted only if an NBANDS of 1 was
    // read on an earlier line, so line order matters.
    if (equalsNoCase(word, "BIP"))
        header.layout = 1;
    else if (equalsNoCase(word, "BSQ"))
        header.layout = 2;
    else if (equalsNoCase(word, "BIL"))
        header.layout = 3;
    else if (equalsNoCase(word, "NA") && header.numBands == 1)
        header.layout = 1;
    else
        return Status::bbbUnknownLayout;
    return Status::success;
}

BV_STATUS readByteOrder(BVIBBBHeader& header, LineCursor& cursor)
{
    std::string_view word;
    if (BV_STATUS st = readWord(cursor, word))
        return st;
    // Big-endian words store 3 and little-endian words store 2. "NA" is accepted only if
    // WORDLENGTH or DATATYPE already set UINT8 on an earlier line; NBITS alone sets no type during
    // parsing.
    if (isOneOf(word, kBigEndianWords))
        header.byteOrder = 3;
    else if (isOneOf(word, kLittleEndianWords))
        header.byteOrder = 2;
    else if (equalsNoCase(word, "NA") && header.dataType == UINT8)
        header.byteOrder = 2;
    else
        return Status::bbbBadByteOrder;
    // The word as written is kept alongside the code.
    header.byteOrderWord = cut(word, BVIBBBHeader::kMaxTextValue);
    return Status::success;
}

BV_STATUS readSkipBytes(BVIBBBHeader& header, LineCursor& cursor)
{
    // Read as 64-bit, so skip counts beyond the int32 range fit.
    const auto value = parseInteger<std::int64_t>(cursor.nextToken());
    if (!value)
        return Status::fileReadError;
    header.skipBytes = *value;
    return Status::success;
}

// Row bytes are always computed from the layout; the value only has to be a number.
BV_STATUS checkRowBytes(BVIBBBHeader&, LineCursor& cursor)
{
    // The value is parsed only to check its syntax and is then dropped.
    return parseInteger<std::int64_t>(cursor.nextToken()) ? Status::success
                                                          : Status::fileReadError;
}

BV_STATUS readWkt(BVIBBBHeader& header, LineCursor& cursor)
{
    // WKT uses its own, separate length limit kMaxWKT.
    header.wkt = cut(cursor.rest(), BVIBBBHeader::kMaxWKT);
    return Status::success;
}

// One value per band, or one value for every band as GDAL writes it.
BV_STATUS readNoData(BVIBBBHeader& header, LineCursor& cursor)
{
    // Without a usable band count the values cannot be matched to bands.
    if (!header.numBands || *header.numBands <= 0 || *header.numBands > kMaxBands)
        return Status::success;
    const auto bands = static_cast<std::size_t>(*header.numBands);
    std::vector<double> values;
    // Reads at most one value per band and leaves extra tokens unread. With NBANDS 3, "NODATA 0"
    // becomes {0, 0, 0}, "NODATA 0 1 2" is kept as given, and "NODATA 0 1" fails. NODATA placed
    // before NBANDS is ignored without error.
    while (values.size() < bands) {
        const std::string_view token = cursor.nextToken();
        if (token.empty())
            break;
        const std::optional<double> value = parseReal(token);
        if (!value)
            return Status::fileReadError;
        values.push_back(*value);
    }
    if (values.size() == 1)
        values.resize(bands, values.front());
    if (values.size() != bands)
        return Status::fileReadError;
    header.noData = std::move(values);
    return Status::success;
}

BV_STATUS readMapUnits(BVIBBBHeader& header, LineCursor& cursor)
{
    std::string_view word;
    if (BV_STATUS st = readWord(cursor, word))
        return st;
    // Only the first word is kept; anything after it on the line is not read.
    header.mapUnits = cut(word, BVIBBBHeader::kMaxTextValue);
    return Status::success;
}

BV_STATUS readProjectionZone(BVIBBBHeader& header, LineCursor& cursor)
{
    std::optional<std::int32_t> zone;
    if (BV_STATUS st = readInt(cursor, zone))
        return st;
    header.projectionZone = *zone;
    return Status::success;
}

// Read for their syntax only; nothing uses them.
BV_STATUS checkProjectionParameters(BVIBBBHeader&, LineCursor& cursor)
{
    std::size_t count = 0;
    // Stops at the first token that is not a number. At least one number is required, so an empty
    // value fails.
    while (count < kMaxProjectionParameters && parseReal(cursor.nextToken()))
        ++count;
    return count > 0 ? Status::success : Status::fileReadError;
}

struct Keyword {
    std::string_view name;
    KeywordReader read;
};

// Searched in order by findKeyword. Aliases point at the same reader, and a keyword not listed
// fails its line with bbbBadHeader.
constexpr Keyword kKeywords[] = {
    {"NCOLS", integerField<&BVIBBBHeader::numCols>},
    {"COLS", integerField<&BVIBBBHeader::numCols>},
    {"NROWS", integerField<&BVIBBBHeader::numRows>},
    {"ROWS", integerField<&BVIBBBHeader::numRows>},
    {"NBANDS", integerField<&BVIBBBHeader::numBands>},
    {"BANDS", integerField<&BVIBBBHeader::numBands>},
    {"NBITS", integerField<&BVIBBBHeader::numBits>},
    {"WORDLENGTH", readWordLength},
    {"DATATYPE", readDataType},
    {"PIXELTYPE", readSampleKind},
    {"COLORSPACE", readColorSpace},
    {"LAYOUT", readLayout},
    {"INTERLEAVING", readLayout},
    {"BYTE_ORDER", readByteOrder},
    {"BYTEORDER", readByteOrder},
    {"SKIPBYTES", readSkipBytes},
    {"BANDGAPBYTES", checkRowBytes},
    {"BANDROWBYTES", checkRowBytes},
    {"TOTALROWBYTES", checkRowBytes},
    {"DYNAMICRANGEMIN", realField<&BVIBBBHeader::rangeMin>},
    {"DYNAMICRANGEMAX", realField<&BVIBBBHeader::rangeMax>},
    {"DYNAMICRANGEWINDOW", realField<&BVIBBBHeader::rangeWindow>},
    {"DYNAMICRANGELEVEL", realField<&BVIBBBHeader::rangeLevel>},
    {"ULXMAP", realField<&BVIBBBHeader::ulx>},
    {"UL_X_COORDINATE", realField<&BVIBBBHeader::ulx>},
    {"ULYMAP", realField<&BVIBBBHeader::uly>},
    {"UL_Y_COORDINATE", realField<&BVIBBBHeader::uly>},
    {"XDIM", realField<&BVIBBBHeader::xdim>},
    {"PIXEL_WIDTH", realField<&BVIBBBHeader::xdim>},
    {"YDIM", realField<&BVIBBBHeader::ydim>},
    {"PIXEL_HEIGHT", realField<&BVIBBBHeader::ydim>},
    {"WKT", readWkt},
    {"NODATA", readNoData},
    {"MAP_UNITS", readMapUnits},
    {"PROJECTION_NAME", restOfLine<&BVIBBBHeader::projectionName>},
    {"PROJECTION_ZONE", readProjectionZone},
    {"SPHEROID_NAME", restOfLine<&BVIBBBHeader::spheroidName>},
    {"SEMI_MAJOR_AXIS", realValue<&BVIBBBHeader::semiMajorAxis>},
    {"SEMI_MINOR_AXIS", realValue<&BVIBBBHeader::semiMinorAxis>},
    {"E_SQUARED", realValue<&BVIBBBHeader::eccentricitySquared>},
    {"RADIUS", realValue<&BVIBBBHeader::radius>},
    {"PROJECTION_PARAMETERS", checkProjectionParameters},
};

const Keyword* findKeyword(std::string_view name)
{
    const auto found = std::find_if(std::begin(kKeywords), std::end(kKeywords),
                                    [&](const Keyword& k) { return equalsNoCase(name, k.name); });
    return found == std::end(kKeywords) ? nullptr : found;
}

// ---- Failure details ----

// Records `text` as the detail of `status`; a detail that cannot be built is
// left out, the status still travels.
template <typename MakeText>
BV_STATUS withDetail(BV_STATUS status, MakeText&& makeText)
{
    // The status is pushed before the text is built, and it is returned whatever guardStatus
    // reports.
    BVStatusData::push(status);
    guardStatus([&] {
        const std::string text = makeText();
        BVStatusData::setText(status, text.c_str());
        return Status::success;
    });
    return status;
}

// "y.hdr, line 9: PIXELTYPE COMPLEX", cut to a readable length.
BV_STATUS failedLine(BV_STATUS status, std::string_view source, std::size_t number,
                     std::string_view line)
{
    return withDetail(status, [&] {
        LineCursor cursor(line);
        // rest() trims leading and trailing blanks, including a carriage return left by CRLF line
        // endings, before the line is quoted.
        const std::string_view shown = cursor.rest();
        std::string text(source);
        if (!text.empty())
            text += ", ";
        text += "line " + std::to_string(number) + ": ";
        // At most 80 characters are quoted, with "..." added when more were cut.
        text += shown.substr(0, kMaxQuotedLine);
        if (shown.size() > kMaxQuotedLine)
            text += "...";
        return text;
    });
}

BV_STATUS parseNumberedLine(BVIBBBHeader& header, std::string_view line, std::size_t number,
                            std::string_view source)
{
    const BV_STATUS status = header.parseLine(line);
    // Only failures get the line detail; success passes through unchanged.
    return status == Status::success ? status : failedLine(status, source, number, line);
}

// Hands each line of the file to the header, numbering them for messages.
BV_STATUS readLines(std::FILE* file, BVIBBBHeader& header, std::string_view source)
{
    std::string line;
    line.reserve(256);
    std::size_t number = 0;
    std::uint64_t total = 0;
    for (;;) {
        // Reading one byte at a time lets line length and total size be limited as the bytes
        // arrive.
        const int c = std::getc(file);
        if (c == EOF) {
            if (std::ferror(file))
                return withDetail(Status::fileReadError, [&] { return std::string(source); });
            // The last line is parsed even without a final newline. After a final newline it is
            // empty and parses as blank.
            return parseNumberedLine(header, line, ++number, source);
        }
        // Every byte counts, newlines included, so a file of exactly 16 MiB passes and one more
        // byte fails.
        if (++total > kMaxHeaderBytes)
            return withDetail(Status::bbbBadHeader, [&] {
                return std::string(source) + ": too long for a header";
            });
        if (c == '\n') {
            if (BV_STATUS st = parseNumberedLine(header, line, ++number, source))
                return st;
            line.clear();
        } else if (line.size() < kMaxLineBytes) {
            // Bytes beyond 1 MiB on one line are dropped, and the shortened line is still parsed.
            line.push_back(static_cast<char>(c));
        }
    }
}

BV_STATUS readOpened(std::FILE* file, BVIBBBHeader& header, const BVFileSpec& path)
{
    return guardStatus([&] {
        // sourceName stays set after reading, and fromSource later puts it in front of the details
        // of completion failures.
        header.sourceName = path.getPath();
        return readLines(file, header, header.sourceName);
    });
}

BV_STATUS headerNotOpened(const BVFileSpec& path)
{
    return withDetail(Status::fileOpenError, [&] {
        // exists() separates a file that is there but cannot be read from one that is missing.
        return path.getPath() + (path.exists() ? ": the header file cannot be read"
                                               : ": the header file is missing");
    });
}

BV_STATUS headerNotOpened(const BVFileSpec& path, const BVFileSpec& imagePath)
{
    // Names the image first, because this header was looked for beside that image rather than
    // opened directly.
    return withDetail(Status::fileOpenError, [&] {
        return imagePath.getPath() + ": its header " + path.getPath() +
               (path.exists() ? " cannot be read" : " is missing");
    });
}

// ---- Completing the header ----

// "y.hdr: " before a detail about the whole header, when it came from a file.
std::string fromSource(const BVIBBBHeader& header)
{
    return header.sourceName.empty() ? std::string() : header.sourceName + ": ";
}

BV_STATUS checkDimensions(const BVIBBBHeader& header)
{
    // The checks run in this order, so a missing band count is reported before missing columns,
    // and missing columns before missing rows. Later steps of complete() rely on numBands being
    // set and in range.
    if (!header.numBands)
        return Status::bbbMissingBands;
    if (!header.numCols)
        return Status::bbbMissingCols;
    if (!header.numRows)
        return Status::bbbMissingRows;
    if (*header.numCols <= 0 || *header.numRows <= 0 || *header.numBands <= 0 ||
        *header.numBands > kMaxBands)
        return Status::bbbBadDimensions;
    return Status::success;
}

const char* sampleKindName(BBBSampleKind kind)
{
    switch (kind) {
    case BBBSampleKind::unsignedInteger: return "UNSIGNEDINT";
    case BBBSampleKind::signedInteger: return "SIGNEDINT";
    case BBBSampleKind::floatingPoint: return "FLOAT";
    }
    return "";
}

// Integer samples take the smallest type that holds the bits; floats are
// 32 or 64 bits exactly.
std::optional<BVIDataType> typeOfKind(BBBSampleKind kind, std::int32_t bits)
{
    // For example, SIGNEDINT with 12 bits gives SINT16, UNSIGNEDINT with 24 gives UINT32, and
    // FLOAT with 16 or integers above 32 bits give no type.
    const bool isSigned = kind == BBBSampleKind::signedInteger;
    if (kind == BBBSampleKind::floatingPoint) {
        if (bits == 32)
            return FLOAT32;
        if (bits == 64)
            return FLOAT64;
        return std::nullopt;
    }
    if (bits <= 8)
        return isSigned ? SINT8 : UINT8;
    if (bits <= 16)
        return isSigned ? SINT16 : UINT16;
    if (bits <= 32)
        return isSigned ? SINT32 : UINT32;
    return std::nullopt;
}

// "WORDLENGTH" and "DATATYPE" name the type themselves; otherwise "NBITS"
// decides, with the sample kind when "PIXELTYPE" gave one.
BV_STATUS resolveDataType(BVIBBBHeader& header)
{
    // A type from WORDLENGTH or DATATYPE takes priority over NBITS and PIXELTYPE.
    if (header.dataType)
        return Status::success;
    const bool hasBits = header.numBits && *header.numBits > 0;
    if (!header.sampleKind) {
        // Without PIXELTYPE, any NBITS above 8 gives UINT16 whatever its value, and anything else
        // gives UINT8.
        header.dataType = hasBits && *header.numBits > 8 ? UINT16 : UINT8;
        return Status::success;
    }
    const BBBSampleKind kind = *header.sampleKind;
    // A missing or non-positive NBITS counts as 32 for floats and 8 otherwise.
    const std::int32_t bits = hasBits ? *header.numBits
                                      : kind == BBBSampleKind::floatingPoint ? 32 : 8;
    header.dataType = typeOfKind(kind, bits);
    if (header.dataType)
        return Status::success;
    return withDetail(Status::bbbBadWordLength, [&] {
        return fromSource(header) + "PIXELTYPE " + sampleKindName(kind) + " with NBITS " +
               std::to_string(bits);
    });
}

// A colour space may leave bands over (the display takes its own bands and
// leaves the rest), but it cannot name bands the image lacks.
BV_STATUS resolveColorSpace(BVIBBBHeader& header)
{
    // Dereferenced without a check, because complete() runs checkDimensions first.
    const std::int32_t bands = *header.numBands;
    // The default is grey for 1 band, RGB for 3 bands and multispectral for any other count.
    if (!header.colorSpace)
        header.colorSpace = bands == 1 ? GRAYSCALE : bands == 3 ? RGB : MULTISPECTRAL;
    const auto named = static_cast<std::int32_t>(getColorSpaceBandCount(*header.colorSpace));
    // Equal or more bands than the colour space names pass; for example, a four-band colour space
    // over NBANDS 3 fails.
    if (bands >= named)
        return Status::success;
    return withDetail(Status::bbbBadColorSpace, [&] {
        return fromSource(header) + "COLORSPACE " + getColorSpaceName(*header.colorSpace) +
               " needs " + std::to_string(named) + " bands, NBANDS is " + std::to_string(bands);
    });
}

void deriveDynamicRange(BVIBBBHeader& header)
{
    const std::int32_t typeBits = 8 * static_cast<std::int32_t>(getDataTypeByteSize(*header.dataType));
    const bool fromBits = header.numBits && *header.numBits > 0 &&
                          (*header.dataType == UINT8 || *header.dataType == UINT16);
    // Used only when no range keyword at all was given. For example, NBITS 12 in UINT16 gives 0 to
    // 4095, and NBITS 12 in UINT8 is limited to 8 bits, 0 to 255.
    if (fromBits && !header.rangeMin && !header.rangeMax && !header.rangeWindow &&
        !header.rangeLevel) {
        const std::int32_t bits = std::min(*header.numBits, typeBits);
        header.rangeMin = 0.0;
        header.rangeMax = std::ldexp(1.0, bits) - 1.0;
    }
    // Window and level become a range centred on the level. For example, level 128 and window 256
    // give a minimum of 0.5 and a maximum of 255.5.
    if (header.rangeWindow && header.rangeLevel && !header.rangeMin && !header.rangeMax) {
        header.rangeMin = (2.0 * *header.rangeLevel - *header.rangeWindow + 1.0) * 0.5;
        header.rangeMax = *header.rangeMin + *header.rangeWindow - 1.0;
    }
}

BV_STATUS checkRangeAndNoData(const BVIBBBHeader& header)
{
    // A range given only in part, a minimum without a maximum or the reverse, is not checked.
    if (header.rangeMin && header.rangeMax && *header.rangeMin > *header.rangeMax)
        return Status::bbbBadHeader;
    // Every band needs its no-data value.
    if (header.noData && header.noData->size() < static_cast<std::size_t>(*header.numBands))
        return Status::bbbBadHeader;
    return Status::success;
}

} // namespace

BVIColorSpace parseBBBColorSpace(std::string_view name)
{
    // Returns BVI_COLORSPACE_INVALID for any name not listed, which readColorSpace turns into
    // bbbBadColorSpace.
    for (const ColorSpaceName& entry : kColorSpaces)
        if (equalsNoCase(name, entry.name))
            return entry.colorSpace;
    return BVI_COLORSPACE_INVALID;
}

BV_STATUS BVIBBBHeader::parseLine(std::string_view line)
{
    LineCursor cursor(line);
    const std::string_view token = cursor.nextToken();
    // A comment must begin the first token; a '#' later in the line is read as part of the values.
    if (token.empty() || token.front() == '#')
        return Status::success;
    // A colon directly after the keyword is allowed, as in "NCOLS: 100". Anything joined to the
    // colon is part of that token and is dropped.
    const Keyword* keyword = findKeyword(token.substr(0, token.find(':')));
    if (!keyword)
        return Status::bbbBadHeader;
    // Runs the keyword's reader under guardStatus, with the cursor already past the keyword.
    return guardStatus([&] { return keyword->read(*this, cursor); });
}

BV_STATUS BVIBBBHeader::parse(std::string_view text)
{
    std::size_t number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        // Parses in-memory text with the same line numbering as files but no source name. A
        // trailing newline ends the loop without an extra empty line.
        if (BV_STATUS st = parseNumberedLine(*this, text.substr(0, end), ++number, {}))
            return st;
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return Status::success;
}

BV_STATUS BVIBBBHeader::read(const BVFileSpec& path)
{
    const BVCFile file = path.openCFile("r");
    if (!file)
        return headerNotOpened(path);
    return readOpened(file.get(), *this, path);
}

BV_STATUS BVIBBBHeader::readBeside(const BVFileSpec& imagePath)
{
    // The header sits beside the image with its extension replaced by "hdr", so scene.bil reads
    // scene.hdr.
    const BVFileSpec path = imagePath.replaceExtension("hdr");
    const BVCFile file = path.openCFile("r");
    if (!file)
        return headerNotOpened(path, imagePath);
    return readOpened(file.get(), *this, path);
}

BV_STATUS BVIBBBHeader::complete()
{
    if (BV_STATUS st = checkDimensions(*this))
        return st;
    if (BV_STATUS st = resolveDataType(*this))
        return st;
    // Layout 1, BIP, when no LAYOUT or INTERLEAVING line was given.
    if (!layout)
        layout = 1;
    if (BV_STATUS st = resolveColorSpace(*this))
        return st;
    deriveDynamicRange(*this);
    return checkRangeAndNoData(*this);
}

std::uint8_t BVIBBBHeader::getPrecision() const
{
    const BVIDataType type = dataType.value_or(UINT8);
    const std::int32_t typeBits = 8 * static_cast<std::int32_t>(getDataTypeByteSize(type));
    std::int32_t bits = 0;
    // For an integer type with a full range, the precision is the bit width of the floored span.
    // For example, 0 to 4095 gives 12 bits, and a span below 1 falls through to NBITS or the type
    // width.
    if (rangeMin && rangeMax && isIntegerDataType(type)) {
        const double span = std::floor(*rangeMax - *rangeMin);
        // Spans of 9.2e18 or more take the full type width without the cast.
        if (span >= 9.2e18)
            bits = typeBits;
        else if (span >= 1.0)
            bits = std::bit_width(static_cast<std::uint64_t>(span));
    }
    if (bits == 0)
        bits = numBits && *numBits > 0 ? *numBits : typeBits;
    // The result is always capped at the type width.
    return static_cast<std::uint8_t>(std::min(bits, typeBits));
}

BVIPixel BVIBBBHeader::makePixelProps() const
{
    // Unset fields fall back to grey, one band and UINT8, so this can run before complete(); every
    // sample gets the same precision.
    BVIPixel pixel(colorSpace.value_or(GRAYSCALE), static_cast<std::uint16_t>(numBands.value_or(1)),
                   dataType.value_or(UINT8));
    const std::uint8_t bits = getPrecision();
    for (std::uint16_t i = 0; i < pixel.getNumSamples(); ++i)
        pixel.getSample(i).setPrecision(bits);
    return pixel;
}

} // namespace Brevant
