#include "core/Mgrs.h"

#include "base/StatusCodes.h"

#include <array>
#include <cctype>
#include <string>

namespace Brevant {

namespace {

constexpr double kSquare = 100000.0;
constexpr double kRowCycle = 2000000.0;

// Latitude bands C..X (I and O skipped), 8 degrees each from 80 S.
constexpr std::string_view kBands = "CDEFGHJKLMNPQRSTUVWX";

// Lowest UTM northing, in 100 km, of any point in each band: taken at the
// band's southern edge, on the central meridian in the north and at the zone
// edge in the south, where that edge reaches furthest toward the pole.
constexpr std::array<int, 20> kBandMinNorthing100k = {
    11, 20, 28, 37, 46, 55, 64, 73, 82, 91,  // C..M (south)
    0,  8,  17, 26, 35, 44, 53, 62, 70, 79,  // N..X (north)
};

// Column letters repeat every three zones; row letters A..V every 2000 km.
constexpr std::array<std::string_view, 3> kColumnSets = {"ABCDEFGH", "JKLMNPQR", "STUVWXYZ"};
constexpr std::string_view kRowLetters = "ABCDEFGHJKLMNPQRSTUV";

int indexOf(std::string_view letters, char c)
{
    const auto pos = letters.find(c);
    return pos == std::string_view::npos ? -1 : static_cast<int>(pos);
}

} // namespace

BV_STATUS mgrsToUtm(std::string_view mgrs, BVIUtmPosition& out)
{
    std::string s;
    s.reserve(mgrs.size() < 32 ? mgrs.size() : 32);
    for (char c : mgrs) {
        if (c == ' ' || c == '\t')
            continue;
        if (s.size() >= 32)
            return Status::mgrsConversionError;
        s.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }

    // Zone: one or two digits.
    std::size_t pos = 0;
    int zone = 0;
    while (pos < s.size() && pos < 2 && std::isdigit(static_cast<unsigned char>(s[pos]))) {
        zone = zone * 10 + (s[pos] - '0');
        ++pos;
    }
    if (pos == 0 || zone < 1 || zone > 60)
        return Status::mgrsConversionError;
    if (s.size() < pos + 3)
        return Status::mgrsConversionError;

    const int band = indexOf(kBands, s[pos]);
    const int setIndex = (zone - 1) % 6;  // 0..5 for sets 1..6
    const int column = indexOf(kColumnSets[setIndex % 3], s[pos + 1]);
    const int rowLetter = indexOf(kRowLetters, s[pos + 2]);
    if (band < 0 || column < 0 || rowLetter < 0)
        return Status::mgrsConversionError;
    pos += 3;

    const std::string_view digits = std::string_view(s).substr(pos);
    if (digits.size() % 2 != 0 || digits.size() > 10)
        return Status::mgrsConversionError;
    for (char c : digits)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return Status::mgrsConversionError;
    const std::size_t precision = digits.size() / 2;
    double unit = kSquare;
    for (std::size_t i = 0; i < precision; ++i)
        unit /= 10.0;
    double eastingInSquare = 0.0;
    double northingInSquare = 0.0;
    for (std::size_t i = 0; i < precision; ++i) {
        eastingInSquare = eastingInSquare * 10.0 + (digits[i] - '0');
        northingInSquare = northingInSquare * 10.0 + (digits[precision + i] - '0');
    }

    // Even-numbered sets start their row letters at F.
    const int rowOffset = (setIndex % 2 == 1) ? 5 : 0;
    const int row = (rowLetter - rowOffset + 20) % 20;

    // The row letter fixes the northing modulo 2000 km; the band's lowest
    // northing picks the cycle.
    const double minNorthing = kBandMinNorthing100k[static_cast<std::size_t>(band)] * kSquare;
    double northing = row * kSquare;
    while (northing < minNorthing)
        northing += kRowCycle;

    out.zone = zone;
    out.north = band >= indexOf(kBands, 'N');
    out.easting = (column + 1) * kSquare + eastingInSquare * unit;
    out.northing = northing + northingInSquare * unit;
    return Status::success;
}

} // namespace Brevant
