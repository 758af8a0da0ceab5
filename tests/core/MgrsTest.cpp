#include "core/Mgrs.h"

#include <gtest/gtest.h>

using namespace Brevant;

namespace {

struct MgrsCase {
    const char* mgrs;
    int zone;
    bool north;
    double easting;
    double northing;
};

} // namespace

// Expected values follow from the grid definition: column letters by zone set
// (A-H, J-R, S-Z), row letters A-V from A (odd sets) or F (even sets), and the
// 2000 km row cycle placed by the latitude band's lowest northing.
TEST(MgrsTest, ConvertsToUtm)
{
    const MgrsCase cases[] = {
        {"4QFJ1234567890", 4, true, 612345, 2367890},
        {"18SUJ2337106519", 18, true, 323371, 4306519},
        {"31UDQ4825111932", 31, true, 448251, 5411932},
        {"33XWG1369680760", 33, true, 513696, 8680760},
        // Southern hemisphere: false northing 10000 km.
        {"56HLH3490052288", 56, false, 334900, 6252288},
        {"21HUB7331770036", 21, false, 373317, 6170036},
        {"37MBU5763457079", 37, false, 257634, 9857079},
        {"19CDM7965674046", 19, false, 479656, 1174046},
        // Precision: 1 m, 10 m, 100 m, 1 km, 10 km, 100 km.
        {"4QFJ1234567890", 4, true, 612345, 2367890},
        {"4QFJ12346789", 4, true, 612340, 2367890},
        {"4QFJ123678", 4, true, 612300, 2367800},
        {"4QFJ1267", 4, true, 612000, 2367000},
        {"4QFJ16", 4, true, 610000, 2360000},
        {"4QFJ", 4, true, 600000, 2300000},
        // Padded zone, blanks and lower case as fixed-width fields carry them.
        {"04QFJ1234567890", 4, true, 612345, 2367890},
        {" 4QFJ1234567890", 4, true, 612345, 2367890},
        {"18S UJ 23371 06519", 18, true, 323371, 4306519},
        {"18suj2337106519", 18, true, 323371, 4306519},
    };
    for (const MgrsCase& c : cases) {
        BVIUtmPosition p;
        ASSERT_EQ(mgrsToUtm(c.mgrs, p), 0u) << c.mgrs;
        EXPECT_EQ(p.zone, c.zone) << c.mgrs;
        EXPECT_EQ(p.north, c.north) << c.mgrs;
        EXPECT_DOUBLE_EQ(p.easting, c.easting) << c.mgrs;
        EXPECT_DOUBLE_EQ(p.northing, c.northing) << c.mgrs;
    }
}

TEST(MgrsTest, RejectsMalformed)
{
    const char* bad[] = {
        "",
        "   ",
        "QFJ1234567890",      // no zone
        "0QFJ1234567890",     // zone 0
        "61QFJ1234567890",    // zone 61
        "4IFJ1234567890",     // I is not a band
        "4AFJ1234567890",     // polar band
        "4QJJ1234567890",     // column J is not in zone 4's set (A-H)
        "18SFJ2337106519",    // column F is not in zone 18's set (S-Z)
        "4QFW1234567890",     // W is not a row letter
        "4QF",                // no row letter
        "4QFJ123",            // odd digit count
        "4QFJ123456789012",   // more than 5 digits each
        "4QFJ12a45b7890",     // not digits
        "4QFJ-234567890",
        "123QFJ1234567890",   // three-digit zone
    };
    for (const char* m : bad) {
        BVIUtmPosition p;
        EXPECT_EQ(mgrsToUtm(m, p), 51308u) << '"' << m << '"';
    }
}
