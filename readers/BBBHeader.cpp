#include "readers/BBBHeader.h"

#include "core/Pixel.h"
#include "base/StatusCodes.h"
#include "io/FileSpec.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>

namespace Brevant {

namespace {

// A header is a few hundred bytes; these only stop runaway input.
constexpr std::size_t kMaxLineBytes = 1 << 20;
constexpr std::uint64_t kMaxHeaderBytes = 16u << 20;
constexpr std::size_t kMaxProjectionParameters = 15;

enum class Keyword {
    Cols,
    Rows,
    Bands,
    Bits,
    WordLength,
    DataType,
    ColorSpace,
    Layout,
    ByteOrder,
    SkipBytes,
    IgnoredRowBytes,
    RangeMin,
    RangeMax,
    RangeWindow,
    RangeLevel,
    ULX,
    ULY,
    XDim,
    YDim,
    WKT,
    NoData,
    MapUnits,
    ProjectionName,
    ProjectionZone,
    SpheroidName,
    SemiMajorAxis,
    SemiMinorAxis,
    ESquared,
    Radius,
    ProjectionParameters,
};

struct KeywordName {
    std::string_view name;
    Keyword keyword;
};

constexpr KeywordName kKeywords[] = {
    {"NCOLS", Keyword::Cols},
    {"COLS", Keyword::Cols},
    {"NROWS", Keyword::Rows},
    {"ROWS", Keyword::Rows},
    {"NBANDS", Keyword::Bands},
    {"BANDS", Keyword::Bands},
    {"NBITS", Keyword::Bits},
    {"WORDLENGTH", Keyword::WordLength},
    {"DATATYPE", Keyword::DataType},
    {"COLORSPACE", Keyword::ColorSpace},
    {"LAYOUT", Keyword::Layout},
    {"INTERLEAVING", Keyword::Layout},
    {"BYTE_ORDER", Keyword::ByteOrder},
    {"BYTEORDER", Keyword::ByteOrder},
    {"SKIPBYTES", Keyword::SkipBytes},
    {"BANDGAPBYTES", Keyword::IgnoredRowBytes},
    {"BANDROWBYTES", Keyword::IgnoredRowBytes},
    {"TOTALROWBYTES", Keyword::IgnoredRowBytes},
    {"DYNAMICRANGEMIN", Keyword::RangeMin},
    {"DYNAMICRANGEMAX", Keyword::RangeMax},
    {"DYNAMICRANGEWINDOW", Keyword::RangeWindow},
    {"DYNAMICRANGELEVEL", Keyword::RangeLevel},
    {"ULXMAP", Keyword::ULX},
    {"UL_X_COORDINATE", Keyword::ULX},
    {"ULYMAP", Keyword::ULY},
    {"UL_Y_COORDINATE", Keyword::ULY},
    {"XDIM", Keyword::XDim},
    {"PIXEL_WIDTH", Keyword::XDim},
    {"YDIM", Keyword::YDim},
    {"PIXEL_HEIGHT", Keyword::YDim},
    {"WKT", Keyword::WKT},
    {"NODATA", Keyword::NoData},
    {"MAP_UNITS", Keyword::MapUnits},
    {"PROJECTION_NAME", Keyword::ProjectionName},
    {"PROJECTION_ZONE", Keyword::ProjectionZone},
    {"SPHEROID_NAME", Keyword::SpheroidName},
    {"SEMI_MAJOR_AXIS", Keyword::SemiMajorAxis},
    {"SEMI_MINOR_AXIS", Keyword::SemiMinorAxis},
    {"E_SQUARED", Keyword::ESquared},
    {"RADIUS", Keyword::Radius},
    {"PROJECTION_PARAMETERS", Keyword::ProjectionParameters},
};

struct ColorSpaceName {
    std::string_view name;
    BVIColorSpace colorSpace;
};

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

constexpr DataTypeName kDataTypes[] = {
    {"U8", UINT8},   {"U16", UINT16}, {"U32", UINT32},  {"S8", SINT8},
    {"S16", SINT16}, {"S32", SINT32}, {"F32", FLOAT32}, {"F64", FLOAT64},
};

constexpr std::string_view kBigEndianWords[] = {"MOTOROLA", "M", "BIG", "BIGENDIAN"};
constexpr std::string_view kLittleEndianWords[] = {"INTEL", "I", "LITTLE", "LITTLEENDIAN"};

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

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
    if (token.size() > 1 && token[0] == '+' && token[1] != '-' && token[1] != '+')
        token.remove_prefix(1);
    return token;
}

// The number at the start of the token; what follows it is ignored.
template <typename T>
std::optional<T> parseInteger(std::string_view token)
{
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
    const auto result = std::from_chars(token.data(), token.data() + token.size(), value);
    // Infinities and NaN would poison ranges and coordinates.
    if (result.ec != std::errc() || token.empty() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::string cut(std::string_view text, std::size_t limit)
{
    return std::string(text.substr(0, limit));
}

} // namespace

BVIColorSpace parseBBBColorSpace(std::string_view name)
{
    for (const ColorSpaceName& entry : kColorSpaces)
        if (equalsNoCase(name, entry.name))
            return entry.colorSpace;
    return BVI_COLORSPACE_INVALID;
}

BV_STATUS BVIBBBHeader::parseLine(std::string_view line)
{
    LineCursor cursor(line);
    const std::string_view token = cursor.nextToken();
    if (token.empty() || token.front() == '#')
        return Status::success;
    const std::string_view name = token.substr(0, token.find(':'));
    const auto found = std::find_if(std::begin(kKeywords), std::end(kKeywords),
                                    [&](const KeywordName& k) { return equalsNoCase(name, k.name); });
    if (found == std::end(kKeywords))
        return Status::bbbBadHeader;

    auto readInt = [&](std::optional<std::int32_t>& out) -> BV_STATUS {
        out = parseInteger<std::int32_t>(cursor.nextToken());
        return out ? Status::success : Status::fileReadError;
    };
    auto readReal = [&](std::optional<double>& out) -> BV_STATUS {
        out = parseReal(cursor.nextToken());
        return out ? Status::success : Status::fileReadError;
    };
    auto readRealInto = [&](double& out) -> BV_STATUS {
        const std::optional<double> value = parseReal(cursor.nextToken());
        if (!value)
            return Status::fileReadError;
        out = *value;
        return Status::success;
    };
    auto readWord = [&](std::string_view& out) -> BV_STATUS {
        out = cursor.nextToken();
        return out.empty() ? Status::fileReadError : Status::success;
    };

    std::string_view word;
    switch (found->keyword) {
    case Keyword::Cols: return readInt(numCols);
    case Keyword::Rows: return readInt(numRows);
    case Keyword::Bands: return readInt(numBands);
    case Keyword::Bits: return readInt(numBits);
    case Keyword::WordLength: {
        std::optional<std::int32_t> length;
        if (BV_STATUS st = readInt(length))
            return st;
        if (*length != 1 && *length != 2)
            return Status::bbbBadWordLength;
        dataType = *length == 1 ? UINT8 : UINT16;
        return Status::success;
    }
    case Keyword::DataType: {
        if (BV_STATUS st = readWord(word))
            return st;
        const auto type = std::find_if(std::begin(kDataTypes), std::end(kDataTypes),
                                       [&](const DataTypeName& d) { return equalsNoCase(word, d.name); });
        if (type == std::end(kDataTypes))
            return Status::bbbBadWordLength;
        dataType = type->type;
        hasDataTypeKeyword = true;
        return Status::success;
    }
    case Keyword::ColorSpace: {
        if (BV_STATUS st = readWord(word))
            return st;
        const BVIColorSpace cs = parseBBBColorSpace(word);
        if (cs == BVI_COLORSPACE_INVALID)
            return Status::bbbBadColorSpace;
        colorSpace = cs;
        return Status::success;
    }
    case Keyword::Layout:
        if (BV_STATUS st = readWord(word))
            return st;
        if (equalsNoCase(word, "BIP"))
            layout = 1;
        else if (equalsNoCase(word, "BSQ"))
            layout = 2;
        else if (equalsNoCase(word, "BIL"))
            layout = 3;
        else if (equalsNoCase(word, "NA") && numBands == 1)
            layout = 1;
        else
            return Status::bbbUnknownLayout;
        return Status::success;
    case Keyword::ByteOrder:
        if (BV_STATUS st = readWord(word))
            return st;
        if (isOneOf(word, kBigEndianWords))
            byteOrder = 3;
        else if (isOneOf(word, kLittleEndianWords))
            byteOrder = 2;
        else if (equalsNoCase(word, "NA") && dataType == UINT8)
            byteOrder = 2;
        else
            return Status::bbbBadByteOrder;
        byteOrderWord = cut(word, kMaxTextValue);
        return Status::success;
    case Keyword::SkipBytes: {
        const auto value = parseInteger<std::int64_t>(cursor.nextToken());
        if (!value)
            return Status::fileReadError;
        skipBytes = *value;
        return Status::success;
    }
    case Keyword::IgnoredRowBytes:
        // Row bytes are always computed from the layout.
        return parseInteger<std::int64_t>(cursor.nextToken()) ? Status::success
                                                              : Status::fileReadError;
    case Keyword::RangeMin: return readReal(rangeMin);
    case Keyword::RangeMax: return readReal(rangeMax);
    case Keyword::RangeWindow: return readReal(rangeWindow);
    case Keyword::RangeLevel: return readReal(rangeLevel);
    case Keyword::ULX: return readReal(ulx);
    case Keyword::ULY: return readReal(uly);
    case Keyword::XDim: return readReal(xdim);
    case Keyword::YDim: return readReal(ydim);
    case Keyword::WKT: wkt = cut(cursor.rest(), kMaxWKT); return Status::success;
    case Keyword::NoData: {
        // Without a band count the values cannot be matched to bands.
        if (!numBands || *numBands <= 0)
            return Status::success;
        std::vector<double> values;
        for (std::int32_t i = 0; i < *numBands; ++i) {
            const std::optional<double> value = parseReal(cursor.nextToken());
            if (!value)
                return Status::fileReadError;
            values.push_back(*value);
        }
        noData = std::move(values);
        return Status::success;
    }
    case Keyword::MapUnits:
        if (BV_STATUS st = readWord(word))
            return st;
        mapUnits = cut(word, kMaxTextValue);
        return Status::success;
    case Keyword::ProjectionName:
        projectionName = cut(cursor.rest(), kMaxTextValue);
        return Status::success;
    case Keyword::ProjectionZone: {
        std::optional<std::int32_t> zone;
        if (BV_STATUS st = readInt(zone))
            return st;
        projectionZone = *zone;
        return Status::success;
    }
    case Keyword::SpheroidName:
        spheroidName = cut(cursor.rest(), kMaxTextValue);
        return Status::success;
    case Keyword::SemiMajorAxis: return readRealInto(semiMajorAxis);
    case Keyword::SemiMinorAxis: return readRealInto(semiMinorAxis);
    case Keyword::ESquared: return readRealInto(eccentricitySquared);
    case Keyword::Radius: return readRealInto(radius);
    case Keyword::ProjectionParameters: {
        // Read for their syntax only; nothing uses them.
        std::size_t count = 0;
        while (count < kMaxProjectionParameters && parseReal(cursor.nextToken()))
            ++count;
        return count > 0 ? Status::success : Status::fileReadError;
    }
    }
    return Status::bbbBadHeader;
}

BV_STATUS BVIBBBHeader::parse(std::string_view text)
{
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        if (BV_STATUS st = parseLine(line))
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
        return Status::fileOpenError;
    std::string line;
    try {
        line.reserve(256);
    } catch (const std::bad_alloc&) {
        return Status::outOfMemory;
    }
    std::uint64_t total = 0;
    for (;;) {
        const int c = std::getc(file.get());
        if (c == EOF) {
            if (std::ferror(file.get()))
                return Status::fileReadError;
            return parseLine(line);
        }
        if (++total > kMaxHeaderBytes)
            return Status::bbbBadHeader;
        if (c == '\n') {
            if (BV_STATUS st = parseLine(line))
                return st;
            line.clear();
        } else if (line.size() < kMaxLineBytes) {
            try {
                line.push_back(static_cast<char>(c));
            } catch (const std::bad_alloc&) {
                return Status::outOfMemory;
            }
        }
    }
}

BV_STATUS BVIBBBHeader::complete()
{
    if (!numBands)
        return Status::bbbMissingBands;
    if (!numCols)
        return Status::bbbMissingCols;
    if (!numRows)
        return Status::bbbMissingRows;
    if (*numCols <= 0 || *numRows <= 0 || *numBands <= 0 ||
        *numBands > std::numeric_limits<std::uint16_t>::max())
        return Status::bbbBadDimensions;

    if (!dataType)
        dataType = numBits && *numBits > 8 ? UINT16 : UINT8;
    if (!layout)
        layout = 1;
    if (!colorSpace)
        colorSpace = *numBands == 1 ? GRAYSCALE : *numBands == 3 ? RGB : MULTISPECTRAL;
    // A named colour space must describe exactly the bands there are.
    const auto csBands = static_cast<std::int32_t>(getColorSpaceBandCount(*colorSpace));
    if (getBaseColorSpace(*colorSpace) == MULTISPECTRAL ? *numBands < csBands
                                                        : *numBands != csBands)
        return Status::bbbBadColorSpace;

    const std::int32_t typeBits = 8 * static_cast<std::int32_t>(getDataTypeByteSize(*dataType));
    if (numBits && *numBits > 0 && (*dataType == UINT8 || *dataType == UINT16) && !rangeMin &&
        !rangeMax && !rangeWindow && !rangeLevel) {
        const std::int32_t bits = std::min(*numBits, typeBits);
        rangeMin = 0.0;
        rangeMax = std::ldexp(1.0, bits) - 1.0;
    }
    if (rangeWindow && rangeLevel && !rangeMin && !rangeMax) {
        rangeMin = (2.0 * *rangeLevel - *rangeWindow + 1.0) * 0.5;
        rangeMax = *rangeMin + *rangeWindow - 1.0;
    }
    if (rangeMin && rangeMax && *rangeMin > *rangeMax)
        return Status::bbbBadHeader;
    // Every band needs its no-data value.
    if (noData && noData->size() < static_cast<std::size_t>(*numBands))
        return Status::bbbBadHeader;
    return Status::success;
}

std::uint8_t BVIBBBHeader::getPrecision() const
{
    const BVIDataType type = dataType.value_or(UINT8);
    const std::int32_t typeBits = 8 * static_cast<std::int32_t>(getDataTypeByteSize(type));
    std::int32_t bits = 0;
    if (rangeMin && rangeMax && isIntegerDataType(type)) {
        const double span = std::floor(*rangeMax - *rangeMin);
        if (span >= 9.2e18)
            bits = typeBits;
        else if (span >= 1.0)
            bits = std::bit_width(static_cast<std::uint64_t>(span));
    }
    if (bits == 0)
        bits = numBits && *numBits > 0 ? *numBits : typeBits;
    return static_cast<std::uint8_t>(std::min(bits, typeBits));
}

BVIPixel BVIBBBHeader::makePixelProps() const
{
    BVIPixel pixel(colorSpace.value_or(GRAYSCALE), static_cast<std::uint16_t>(numBands.value_or(1)),
                   dataType.value_or(UINT8));
    const std::uint8_t bits = getPrecision();
    for (std::uint16_t i = 0; i < pixel.getNumSamples(); ++i)
        pixel.getSample(i).setPrecision(bits);
    return pixel;
}

} // namespace Brevant
