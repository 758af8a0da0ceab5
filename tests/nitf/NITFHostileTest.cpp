// Broken and hostile files: each gives a status, never a crash, a hang or
// an allocation beyond the file's size.

#include "NITFRewrite.h"
#include "NITFTestSupport.h"

#include "nitf/NITFFieldReader.h"
#include "nitf/NITFImageSegment.h"
#include "support/FreshStatusData.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace Brevant {
namespace {

using namespace NITFTest;

// Writes small NITF files through GDAL, then damages copies in memory by cutting, overwriting or
// inserting bytes, writes each copy to the fixture's temporary directory and checks the status of
// opening and, when that succeeds, of reading the whole image. Cases with a single cause for
// failure pin the exact status; truncated, oversized and randomly damaged files need only a status
// other than success, or any status at all. A separate test checks the digit parser used for
// numeric fields. Offsets come from headerLength, imageLayout and the FH and IM field tables.
class NITFHostileTest : public TestSupport::FreshStatusData {
protected:
    StageTest::TempDir dir;

    // Writes a smooth raster of the given size, 100 x 70 by default, with GDAL options; a failed
    // write is an EXPECT failure, so the test goes on with the returned path.
    std::string make(const std::string& name, std::vector<std::string> options, int bands = 1,
                     int w = 100, int h = 70)
    {
        RasterSpec s;
        s.width = w;
        s.height = h;
        s.bands = bands;
        s.smooth = true;
        s.options = std::move(options);
        const std::string path = dir.file(name);
        EXPECT_TRUE(writeNitf(path, s));
        return path;
    }

    // Opens and, when that works, reads the whole image.
    BV_STATUS openAndRead(const std::vector<std::uint8_t>& bytes, const std::string& name)
    {
        const std::string path = dir.file(name);
        writeBytes(path, bytes);
        Opened opened = openImage(path);
        if (opened.status != Status::success)
            return opened.status;
        // The read reports its status through the out parameter; the returned bands are discarded
        // since only the status is compared.
        BV_STATUS status = Status::failure;
        (void)readAll(*opened.stage, status);
        return status;
    }
};

TEST(NITFFieldReaderTest, NumbersAreDigitsOnly)
{
    struct Case {
        const char* text;
        bool ok;
        std::uint64_t value;
    };
    // Only digits or an all-blank field parse, a blank field reading as 0; signs, embedded or
    // trailing blanks, exponents and hex prefixes are refused.
    const Case cases[] = {{"00012", true, 12},  {"     ", true, 0},   {"-0001", false, 0},
                          {"+0001", false, 0},  {"0001 ", false, 0},  {"  1  ", false, 0},
                          {"1e+03", false, 0},  {"0x001", false, 0},  {"99999", true, 99999}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Starts at 7 so a successful parse must overwrite it; the value is checked only when
        // parsing is expected to succeed.
        std::uint64_t value = 7;
        EXPECT_EQ(Nitf::parseDigits(c.text, value), c.ok);
        if (c.ok) {
            EXPECT_EQ(value, c.value);
        }
    }
}

TEST_F(NITFHostileTest, TruncatedFilesGiveAStatus)
{
    for (const char* ic : {"IC=NC", "IC=C3", "IC=M3", "IC=C8"}) {
        SCOPED_TRACE(ic);
        const std::string path = make("t.ntf", {ic, "BLOCKXSIZE=64", "BLOCKYSIZE=64"});
        const std::vector<std::uint8_t> whole = readBytes(path);
        const std::size_t hl = headerLength(whole);
        // Cut points cover an empty file, cuts inside the file header, one byte short of and
        // exactly at the header length, points past the header and one byte short of the whole
        // file.
        for (std::size_t cut : {std::size_t{0}, std::size_t{10}, std::size_t{24}, std::size_t{200},
                                hl - 1, hl, hl + 100, hl + 500, whole.size() / 2, whole.size() - 1}) {
            SCOPED_TRACE(cut);
            std::vector<std::uint8_t> bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
            // FL kept as written: the size check refuses; FL "unknown": the
            // segment walk must refuse.
            EXPECT_NE(openAndRead(bytes, "cut.ntf"), Status::success);
            // FL is twelve digits, so the all-nines value is written only when the cut keeps the
            // whole field.
            if (cut > FH::FL + 12) {
                putField(bytes, FH::FL, "999999999999");
                EXPECT_NE(openAndRead(bytes, "cut2.ntf"), Status::success);
            }
        }
    }
}

TEST_F(NITFHostileTest, BrokenFieldsAreRefused)
{
    const std::string path = make("f.ntf", {"BLOCKXSIZE=64", "BLOCKYSIZE=64"});
    const std::vector<std::uint8_t> whole = readBytes(path);
    // im is the offset of the first image subheader, which starts right after the file header; the
    // subheader kind case overwrites its first two bytes.
    const std::size_t im = headerLength(whole);
    const ImageLayout l = imageLayout(whole);
    struct Case {
        const char* name;
        std::size_t at;
        std::string text;
        BV_STATUS status;
    };
    // The file is 100 x 70 in 64 x 64 blocks, so it needs 2 x 2 blocks; NBPR of 1 or NPPBV of 32
    // cover only 64 columns or rows. IMODE-relative offsets follow the four-byte NBPR, NBPC, NPPBH
    // and NPPBV fields at 1, 5, 9 and 13, and NBPP at 17.
    const Case cases[] = {
        {"negative NROWS", im + IM::NROWS, "-0000070", Status::nitfInvalidFile},
        {"NCOLS with a blank", im + IM::NCOLS, "0000 100", Status::nitfInvalidFile},
        {"NUMI not a number", FH::NUMI, "0x1", Status::nitfInvalidFile},
        {"FVER", FH::FVER, "03.00", Status::nitfInvalidFile},
        {"FVER 1.1", FH::FVER, "01.10", Status::nitfVersion11},
        {"FL", FH::FL, digits(whole.size() + 1, 12), Status::nitfInvalidFile},
        {"ENCRYP", FH::FSEC + 167 + 10, "1", Status::nitfEncrypted},
        {"streaming LI", FH::LI1, "9999999999", Status::nitfStreaming},
        {"LI past the end", FH::LI1, "0999999999", Status::nitfReadError},
        {"LISH past the end", FH::LISH1, "900000", Status::nitfReadError},
        {"HL past the end", FH::HL, "900000", Status::nitfReadError},
        {"subheader kind", im, "XX", Status::nitfInvalidFile},
        {"NBPR too small", l.imode + 1, "0001", Status::nitfInvalidFile},
        {"NPPBV too small", l.imode + 13, "0032", Status::nitfInvalidFile},
        {"NBPC zero", l.imode + 5, "0000", Status::nitfInvalidFile},
        {"IMODE", l.imode, "X", Status::nitfInvalidFile},
        {"ISYNC", l.imode - 1, "4", Status::nitfInvalidFile},
        {"IFC", l.imode - 1 - 5, "Y", Status::nitfInvalidFile},
        {"NBPP 12 uncompressed", l.imode + 17, "12", 51221},
    };
    // LI of all nines gives nitfStreaming while 0999999999, equally past the end, gives
    // nitfReadError, so the two statuses depend on the value and not only on the size.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> bytes = whole;
        putField(bytes, c.at, c.text);
        EXPECT_EQ(openAndRead(bytes, "broken.ntf"), c.status);
    }
    // The message names the field and what it held.
    std::vector<std::uint8_t> bytes = whole;
    // Repeats the negative NROWS case on its own just before the message is read.
    putField(bytes, im + IM::NROWS, "-0000070");
    EXPECT_EQ(openAndRead(bytes, "nrows.ntf"), Status::nitfInvalidFile);
    EXPECT_EQ(std::string(getStatusMessage(Status::nitfInvalidFile)),
              "file is not valid NITF 2.1 (2500C) file [51210] (NROWS is not a number: \"-0000070\")");
}

TEST_F(NITFHostileTest, ExtensionAreaLengthsOfOneOrTwoAreRefused)
{
    const std::string path = make("a.ntf", {});
    const std::vector<std::uint8_t> whole = readBytes(path);
    const std::size_t hl = headerLength(whole);
    // The header ends with UDHDL and XHDL of five digits each.
    for (const char* length : {"00001", "00002"}) {
        // Each length, shorter than the three leading bytes inserted into the areas below, is
        // tried in both fields.
        for (std::size_t at : {hl - 10, hl - 5}) {
            SCOPED_TRACE(std::string(length) + " at " + std::to_string(at));
            std::vector<std::uint8_t> bytes = whole;
            putField(bytes, at, length);
            EXPECT_EQ(openAndRead(bytes, "area.ntf"), Status::nitfInvalidFile);
        }
    }
    // A header past the 40960 bytes it is read from is refused.
    {
        std::vector<std::uint8_t> big = whole;
        // Sets UDHDL to 45000 and inserts exactly 45000 bytes before XHDL, three zero digits then
        // 44997 filler bytes, so the area matches its length field and only the header size is at
        // fault.
        putField(big, hl - 10, "45000");
        insertBytes(big, hl - 5, "000" + std::string(44997, 'x'));
        EXPECT_EQ(openAndRead(big, "bighead.ntf"), Status::nitfInvalidFile);
    }
    // Items whose lengths overrun the area stop there; the file still opens.
    std::vector<std::uint8_t> bytes = whole;
    // An XHDL of 3 with three zero bytes gives an extended area holding just its leading three
    // digits; HL grows by the same 3 bytes.
    putField(bytes, hl - 5, "00003");
    insertBytes(bytes, hl, "000");
    putField(bytes, FH::HL, digits(hl + 3, 6));
    EXPECT_EQ(openAndRead(bytes, "empty.ntf"), Status::success);
}

TEST_F(NITFHostileTest, HugeCountsAndSizesNeverAllocate)
{
    const std::string path = make("h.ntf", {"BLOCKXSIZE=64", "BLOCKYSIZE=64"});
    const std::vector<std::uint8_t> whole = readBytes(path);
    const std::size_t im = headerLength(whole);
    const ImageLayout l = imageLayout(whole);
    // A billion-byte image segment in a small file.
    {
        std::vector<std::uint8_t> bytes = whole;
        putField(bytes, FH::LI1, "1000000000");
        // LI is a ten-digit field here; a billion-byte segment in a file of a few thousand bytes
        // must give nitfReadError.
        EXPECT_EQ(openAndRead(bytes, "li.ntf"), Status::nitfReadError);
    }
    // Huge image dimensions covered by huge blocks: more bytes than the data.
    {
        std::vector<std::uint8_t> bytes = whole;
        putField(bytes, im + IM::NROWS, "99999999");
        putField(bytes, im + IM::NCOLS, "99999999");
        // The four block fields are written as one 16-digit run starting at IMODE + 1.
        putField(bytes, l.imode + 1, "9999" "9999" "9999" "9999");
        EXPECT_EQ(openAndRead(bytes, "dims.ntf"), Status::nitfInvalidFile);
    }
    // 999 image segments announced in a file that holds one.
    {
        std::vector<std::uint8_t> bytes = whole;
        putField(bytes, FH::NUMI, "999");
        // Only success is ruled out, since the 998 further announced segments have no length
        // fields in the file.
        EXPECT_NE(openAndRead(bytes, "numi.ntf"), Status::success);
    }
}

TEST_F(NITFHostileTest, BrokenJpegBlocksGiveAStatus)
{
    const std::string path = make("j.ntf", {"IC=C3", "BLOCKXSIZE=64", "BLOCKYSIZE=64"});
    const std::vector<std::uint8_t> whole = readBytes(path);
    const ImageLayout l = imageLayout(whole);
    struct Case {
        const char* name;
        std::size_t at; // from the image data
        std::string bytes;
    };
    // Offsets count from l.data, the start of the first block's JPEG stream; bytes 0 and 1 are its
    // SOI, so damage at offset 2 hits the first marker after it.
    const Case cases[] = {
        {"no SOI", 0, std::string("\x00\x00", 2)},
        {"marker length 0", 2, std::string("\xFF\xE0\x00\x00", 4)},
        {"marker length 1", 2, std::string("\xFF\xE0\x00\x01", 4)},
        {"marker length past the end", 2, std::string("\xFF\xE0\xFF\xFF", 4)},
        {"not a marker", 2, std::string("\x12\x34", 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> bytes = whole;
        putField(bytes, l.data + c.at, c.bytes);
        EXPECT_EQ(openAndRead(bytes, "jpeg.ntf"), Status::nitfJpegParse);
    }
    // Blocks whose JPEG streams decode to another size than NPPBH x NPPBV
    // (50 x 35 blocks still cover the 100 x 70 image).
    std::vector<std::uint8_t> bytes = whole;
    // NPPBH 50 and NPPBV 35 at IMODE + 9, with NBPR and NBPC still 2, keep the header consistent
    // with 100 x 70, while each 64 x 64 stream disagrees with the block size.
    putField(bytes, l.imode + 9, "0050" "0035");
    EXPECT_EQ(openAndRead(bytes, "size.ntf"), Status::nitfJpegParse);
    // The read's failure names the image segment.
    EXPECT_NE(std::string(getStatusMessage(Status::nitfJpegParse)).find("NITF::IM001::"), std::string::npos)
        << getStatusMessage(Status::nitfJpegParse);
}

TEST_F(NITFHostileTest, BrokenMaskTablesAreRefused)
{
    const std::string path = make("m.ntf", {"IC=M3", "BLOCKXSIZE=64", "BLOCKYSIZE=64"});
    const std::vector<std::uint8_t> whole = readBytes(path);
    const ImageLayout l = imageLayout(whole);
    struct Case {
        const char* name;
        std::size_t at;
        std::string bytes;
        BV_STATUS status;
    };
    // The mask data starts with a four-byte IMDATOFF, two-byte BMRLNTH at 4 and TMRLNTH at 6, and
    // four-byte block offsets from byte 10; with 2 x 2 blocks, byte 18 is the third block's
    // offset.
    const Case cases[] = {
        {"IMDATOFF past LI", 0, std::string("\x7F\xFF\xFF\xFF", 4), Status::nitfInvalidFile},
        {"BMRLNTH 3", 4, std::string("\x00\x03", 2), Status::nitfInvalidFile},
        {"TMRLNTH 2", 6, std::string("\x00\x02", 2), Status::nitfInvalidFile},
        {"IMDATOFF inside the tables", 0, std::string("\x00\x00\x00\x0B", 4), Status::nitfInvalidFile},
        {"offset past the data", 10, std::string("\x7F\x00\x00\x00", 4), Status::nitfInvalidFile},
        {"next offset below its own", 18, std::string("\x00\x00\x00\x01", 4), Status::nitfJpegParse},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> bytes = whole;
        putField(bytes, l.data + c.at, c.bytes);
        // Table errors give nitfInvalidFile, but an offset below an earlier one gives
        // nitfJpegParse.
        EXPECT_EQ(openAndRead(bytes, "mask.ntf"), c.status);
    }
    // Blocks too large for the cache are refused before anything is allocated.
    {
        const std::string rgb = make("m3.ntf", {"IC=M3", "BLOCKXSIZE=64", "BLOCKYSIZE=64"}, 3);
        std::vector<std::uint8_t> bytes = readBytes(rgb);
        const ImageLayout big = imageLayout(bytes);
        // NBPR 1, NBPC 1 and one 9999 x 9999 block over three bands would need 9999 x 9999 x 3 =
        // 299,940,003 bytes for a single block.
        putField(bytes, big.imode + 1, "0001" "0001" "9999" "9999");
        EXPECT_EQ(openAndRead(bytes, "huge.ntf"), Status::nitfAllocationFailed);
    }
    // An unrecorded block reads as zero without being read.
    std::vector<std::uint8_t> bytes = whole;
    // All ones in the first block offset mark that block as unrecorded.
    putField(bytes, l.data + 10, std::string("\xFF\xFF\xFF\xFF", 4));
    EXPECT_EQ(openAndRead(bytes, "hole.ntf"), Status::success);
}

} // namespace
} // namespace Brevant

namespace Brevant {
namespace {

using namespace NITFTest;

// Seeded random byte changes over files of every reader kind: any status is
// fine, a crash or sanitizer report is not.
TEST_F(NITFHostileTest, RandomlyDamagedFilesGiveAStatus)
{
    const char* const kinds[] = {"IC=NC", "IC=C3", "IC=M3", "IC=C8"};
    std::uint32_t seed = 12345;
    // A fixed seed makes every run damage the same bytes; next returns the top 24 bits of the
    // 32-bit state.
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (const char* ic : kinds) {
        SCOPED_TRACE(ic);
        // Three bands of 70 x 50 in 32 x 32 blocks give 3 x 2 blocks per band, so damage can land
        // in several blocks and tables.
        const std::string path = make("r.ntf", {ic, "BLOCKXSIZE=32", "BLOCKYSIZE=32"}, 3, 70, 50);
        const std::vector<std::uint8_t> whole = readBytes(path);
        for (int round = 0; round < 60; ++round) {
            std::vector<std::uint8_t> bytes = whole;
            // Each of the 60 rounds starts from the undamaged file and makes 1 to 4 changes.
            const std::uint32_t changes = 1 + next() % 4;
            for (std::uint32_t k = 0; k < changes; ++k) {
                const std::size_t at = next() % bytes.size();
                // Half the changes write a random byte and half an ASCII digit, so numeric fields
                // often still parse and the damage reaches checks past the first field parse.
                bytes[at] = (next() % 2) ? static_cast<std::uint8_t>(next()) : static_cast<std::uint8_t>('0' + next() % 10);
            }
            (void)openAndRead(bytes, "damaged.ntf");
        }
    }
}

} // namespace
} // namespace Brevant
