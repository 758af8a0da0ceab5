#pragma once
// Byte-level rewrites of GDAL-written NITF 2.1 files: the image subheader's
// blocking fields, its interleaving, version 2.0 headers, MGRS corners and
// a user-defined area pointing at an overflow segment.

#include "NITFTestSupport.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Brevant::NITFTest {

// Where the fields after the geolocation of image subheader 1 lie.
struct ImageLayout {
    std::size_t subheader = 0; // offset of "IM"
    std::size_t subheaderLength = 0;
    std::size_t data = 0;
    std::size_t dataLength = 0;
    std::size_t imode = 0;     // offset of IMODE
    std::uint32_t bands = 0, nbpr = 0, nbpc = 0, nppbh = 0, nppbv = 0, nbpp = 0;
};

inline ImageLayout imageLayout(const std::vector<std::uint8_t>& f)
{
    ImageLayout l;
    l.subheader = headerLength(f);
    l.subheaderLength = static_cast<std::size_t>(numberAt(f, FH::LISH1, 6));
    l.dataLength = static_cast<std::size_t>(numberAt(f, FH::LI1, 10));
    l.data = l.subheader + l.subheaderLength;
    std::size_t at = l.subheader + IM::ICORDS;
    at += f[at] == ' ' ? 1 : 61;
    const std::size_t comments = static_cast<std::size_t>(numberAt(f, at, 1));
    at += 1 + 80 * comments;
    const std::string ic = fieldAt(f, at, 2);
    at += ic == "NC" || ic == "NM" ? 2 : 6;
    l.bands = static_cast<std::uint32_t>(numberAt(f, at, 1));
    at += 1 + 13 * l.bands + 1; // bands without LUTs, ISYNC
    l.imode = at;
    l.nbpr = static_cast<std::uint32_t>(numberAt(f, at + 1, 4));
    l.nbpc = static_cast<std::uint32_t>(numberAt(f, at + 5, 4));
    l.nppbh = static_cast<std::uint32_t>(numberAt(f, at + 9, 4));
    l.nppbv = static_cast<std::uint32_t>(numberAt(f, at + 13, 4));
    l.nbpp = static_cast<std::uint32_t>(numberAt(f, at + 17, 2));
    return l;
}

// Rewrites an uncompressed IMODE B image into IMODE P, R or S.
inline void reinterleave(std::vector<std::uint8_t>& f, char mode)
{
    const ImageLayout l = imageLayout(f);
    const std::size_t s = l.nbpp / 8;
    const std::size_t pixels = std::size_t{l.nppbh} * l.nppbv;
    const std::size_t blocks = std::size_t{l.nbpr} * l.nbpc;
    const std::size_t blockBytes = pixels * s * l.bands;
    std::vector<std::uint8_t> out(blocks * blockBytes);
    for (std::size_t k = 0; k < blocks; ++k)
        for (std::size_t b = 0; b < l.bands; ++b)
            for (std::size_t p = 0; p < pixels; ++p) {
                const std::size_t row = p / l.nppbh, col = p % l.nppbh;
                const std::size_t from = l.data + k * blockBytes + (b * pixels + p) * s;
                std::size_t to = 0;
                switch (mode) {
                case 'P': to = k * blockBytes + (p * l.bands + b) * s; break;
                case 'R': to = k * blockBytes + ((row * l.bands + b) * l.nppbh + col) * s; break;
                default: to = (b * blocks + k) * pixels * s + p * s; break; // S
                }
                std::memcpy(out.data() + to, f.data() + from, s);
            }
    std::memcpy(f.data() + l.data, out.data(), out.size());
    f[l.imode] = static_cast<std::uint8_t>(mode);
}

// Makes a 2.1 file a 2.0 one: FVER, and FBKGC + ONAME become the 27
// characters of the 2.0 ONAME. With `longSecurity` the file header's
// security group announces a downgrade event and grows to 207 characters.
inline void makeVersion20(std::vector<std::uint8_t>& f, bool longSecurity)
{
    putField(f, FH::FVER, "02.00");
    putField(f, FH::FBKGC, "ORG");
    if (longSecurity) {
        putField(f, FH::FSEC + 161, "999998");
        insertBytes(f, FH::FSEC + 167, std::string("DOWNGRADE EVENT") + std::string(25, ' '));
    }
}

// The user-defined area of image subheader 1 (which must have no extended
// area items) names data extension segment `des` as its overflow.
inline void pointUserAreaAt(std::vector<std::uint8_t>& f, int des)
{
    const ImageLayout l = imageLayout(f);
    const std::size_t end = l.subheader + l.subheaderLength;
    putField(f, end - 10, "00003");
    insertBytes(f, end - 5, digits(static_cast<std::uint64_t>(des), 3));
    putField(f, FH::LISH1, digits(l.subheaderLength + 3, 6));
}

// The data extension content GDAL's DES option takes for an overflow
// segment holding `items`.
inline std::string overflowDes(const std::string& items)
{
    return "01U" + std::string(166, ' ') + "UDID  001" + "0000" + items;
}

inline std::string tre(const std::string& tag, const std::string& data)
{
    return tag + digits(data.size(), 5) + data;
}

// An MGRS corner text for a position of UTM zone 31 north near 40 to 48
// degrees of latitude (band T), to the metre.
inline std::string mgrsZone31T(double easting, double northing)
{
    static const char* const kColumns = "ABCDEFGH"; // zone 31: first set
    static const char* const kRows = "ABCDEFGHJKLMNPQRSTUV";
    const auto e = static_cast<long>(std::lround(easting));
    const auto n = static_cast<long>(std::lround(northing));
    std::string out = "31T";
    out += kColumns[e / 100000 - 1];
    out += kRows[(n / 100000) % 20];
    out += digits(static_cast<std::uint64_t>(e % 100000), 5);
    out += digits(static_cast<std::uint64_t>(n % 100000), 5);
    return out;
}

} // namespace Brevant::NITFTest
