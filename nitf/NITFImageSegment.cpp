/*
 * Parses an image subheader in a fixed chain (identity, geolocation, compression, bands,
 * blocking), and each step returns on the reader's first failure. readData() then decides the
 * interleave mode, compression and pixel layout, and builds the block table. Problems that leave
 * only this image unreadable go through defer(), which keeps the first status with a message and
 * lets the file still open; readData() then returns success without building blocks. Fatal parse
 * errors go through the reader's fail() instead. Parsed fields and TREs are published as metadata
 * afterwards.
 */
#include "nitf/NITFImageSegment.h"

#include "base/CheckedMath.h"
#include "base/StatusCodes.h"
#include "nitf/NITFFieldReader.h"
#include "nitf/NITFMetadataWriter.h"
#include "nitf/NITFTre.h"

#include <limits>

namespace Brevant::Nitf {

namespace {

// Pairs each accepted IC code with its compression kind. In decideCompression(), codes that start
// with M, and NM, also mark the image as masked.
struct CompressionCode {
    const char* code;
    Compression kind;
};

constexpr CompressionCode kCompressionCodes[] = {
    {"NC", Compression::none},         {"NM", Compression::none},
    {"C1", Compression::bilevel},      {"M1", Compression::bilevel},
    {"C3", Compression::jpeg},         {"M3", Compression::jpeg},
    {"C4", Compression::vectorQuantization}, {"M4", Compression::vectorQuantization},
    {"C5", Compression::losslessJpeg}, {"M5", Compression::losslessJpeg},
    {"I1", Compression::downsampledJpeg},
    {"C8", Compression::jpeg2000},     {"M8", Compression::jpeg2000}};

// Kinds that open the file but have no reader, with their status.
BV_STATUS deferredKindStatus(Compression kind)
{
    // Kinds that get a status here are recognised but deferred. Uncompressed, JPEG and JPEG 2000
    // get success and carry on.
    switch (kind) {
    case Compression::bilevel: return Status::nitfBilevel;
    case Compression::vectorQuantization: return Status::nitfVectorQuantization;
    case Compression::losslessJpeg: return Status::nitfLosslessJpeg;
    case Compression::downsampledJpeg: return Status::nitfDownsampledJpeg;
    default: return Status::success;
    }
}

// Picks the smallest type that holds nbpp bits; for example, INT with NBPP 12 gives UINT16, and SI
// with 33 gives invalid. Reals of up to 32 bits map to FLOAT32. pvtype keeps its field padding,
// which is why "SI " and "R  " carry trailing blanks.
BVIDataType dataTypeOf(const std::string& pvtype, std::uint32_t nbpp)
{
    if (nbpp == 0)
        return BVI_DATATYPE_INVALID;
    if (pvtype == "INT")
        return nbpp <= 8 ? UINT8 : nbpp <= 16 ? UINT16 : nbpp <= 32 ? UINT32 : BVI_DATATYPE_INVALID;
    if (pvtype == "SI ")
        return nbpp <= 8 ? SINT8 : nbpp <= 16 ? SINT16 : nbpp <= 32 ? SINT32 : BVI_DATATYPE_INVALID;
    if (pvtype == "R  ")
        return nbpp <= 32 ? FLOAT32 : BVI_DATATYPE_INVALID;
    return BVI_DATATYPE_INVALID;
}

} // namespace

BV_STATUS ImageSegment::parseSubheader(FieldReader& reader)
{
    if (BV_STATUS st = parseIdentity(reader))
        return st;
    if (BV_STATUS st = parseGeolocation(reader))
        return st;
    if (BV_STATUS st = parseCompression(reader))
        return st;
    if (BV_STATUS st = parseBands(reader))
        return st;
    return parseBlocking(reader);
}

BV_STATUS ImageSegment::parseIdentity(FieldReader& reader)
{
    m_iid1 = reader.text(10);
    m_idatim = reader.text(14);
    m_tgtid = reader.text(17);
    m_iid2 = reader.text(80);
    if (BV_STATUS st = readSecurity(reader))
        return st;
    if (BV_STATUS st = readEncryption(reader))
        return st;
    m_isorce = reader.text(42);
    // NROWS and NCOLS are 8 digits wide and ABPP is 2, so integer()'s 32-bit clamp is never
    // reached here.
    m_rows = reader.integer(8, "NROWS");
    m_cols = reader.integer(8, "NCOLS");
    m_pvtype = reader.text(3);
    m_irep = reader.text(8);
    m_icat = reader.text(8);
    m_abpp = reader.integer(2, "ABPP");
    m_pjust = reader.text(1);
    return reader.status();
}

BV_STATUS ImageSegment::parseGeolocation(FieldReader& reader)
{
    const std::string icords = reader.text(1);
    if (reader.status() != Status::success)
        return reader.status();
    // A failed read has already returned above, so the text here holds exactly one character.
    m_icords = icords[0];
    // In 2.0 files, N means no coordinates, the same as a blank.
    if (version() == kVersion20 && m_icords == 'N')
        m_icords = ' ';
    if (m_icords == ' ')
        return Status::success;
    m_igeolo = reader.text(kCornerFieldLength);
    if (reader.status() != Status::success)
        return reader.status();
    const BV_STATUS st = parseCornerField(m_icords, m_igeolo.c_str(), m_corners, m_zone);
    if (st == Status::unsupportedIGEOLO) {
        // Geolocation this reader cannot use is dropped, not fatal.
        m_icords = ' ';
        m_igeolo.clear();
        return Status::success;
    }
    // Any other corner-parse error is fatal to the whole subheader.
    if (st != Status::success)
        return reader.fail(st, "IGEOLO \"" + m_igeolo + "\"");
    return Status::success;
}

BV_STATUS ImageSegment::parseCompression(FieldReader& reader)
{
    // NICOM is a single digit, so there are at most 9 comments of 80 characters each.
    const std::uint32_t count = reader.integer(1, "NICOM");
    for (std::uint32_t i = 0; i < count; ++i)
        m_comments.push_back(reader.text(80));
    m_ic = reader.text(2);
    // COMRAT follows IC only for compressed codes; NC and NM have none.
    if (m_ic != "NC" && m_ic != "NM")
        reader.skip(4); // COMRAT
    return reader.status();
}

BV_STATUS ImageSegment::parseBands(FieldReader& reader)
{
    m_bands = reader.integer(1, "NBANDS");
    // In 2.1, an NBANDS of 0 means the count sits in the 5-digit XBANDS. In 2.0 it stays 0, and
    // decidePixel() defers on it.
    if (version() == kVersion21 && m_bands == 0)
        m_bands = reader.integer(5, "XBANDS");
    for (std::uint32_t b = 0; b < m_bands && reader.status() == Status::success; ++b) {
        m_bandRepresentations.push_back(reader.text(2));
        reader.skip(6); // ISUBCAT
        const std::string ifc = reader.text(1);
        const std::string imflt = reader.text(3);
        // A band whose IFC is not N, or whose IMFLT is not blank, is fatal.
        if (reader.status() == Status::success && (ifc != "N" || imflt != "   "))
            return reader.fail(Status::nitfInvalidFile,
                               "band " + std::to_string(b + 1) + " IFC/IMFLT \"" + ifc + imflt + "\"");
        const std::uint32_t luts = reader.integer(1, "NLUTS");
        // An LU band with no tables is flagged.
        if (luts == 0 && m_bandRepresentations.back() == "LU")
            m_paletteWithoutTable = true;
        if (luts != 0) {
            m_hasLuts = true;
            const std::uint32_t entries = reader.integer(5, "NELUT");
            // The table bytes are skipped, not kept; for example, 3 tables of 256 entries skip 768
            // bytes. m_hasLuts later defers the whole image.
            reader.skip(static_cast<std::size_t>(luts) * entries);
        }
    }
    return reader.status();
}

BV_STATUS ImageSegment::parseBlocking(FieldReader& reader)
{
    const std::string isync = reader.text(1);
    // Only ISYNC 0 is accepted, plus 4 in 2.0 files.
    if (reader.status() == Status::success && isync != "0" &&
        !(version() == kVersion20 && isync == "4"))
        return reader.fail(Status::nitfInvalidFile, "ISYNC \"" + isync + "\"");
    m_imode = reader.text(1);
    m_nbpr = reader.integer(4, "NBPR");
    m_nbpc = reader.integer(4, "NBPC");
    m_nppbh = reader.integer(4, "NPPBH");
    m_nppbv = reader.integer(4, "NPPBV");
    m_nbpp = reader.integer(2, "NBPP");
    // Read to step over them and to check that they are numbers; the values are not kept.
    reader.integer(3, "IDLVL");
    reader.integer(3, "IALVL");
    m_ilocRow = reader.integer(5, "ILOC row");
    m_ilocCol = reader.integer(5, "ILOC column");
    m_imag = reader.text(4);
    // A zero block size means one block spans the full width or height; for example, NPPBH 0 with
    // 1024 columns gives 1024.
    if (m_nppbh == 0)
        m_nppbh = m_cols;
    if (m_nppbv == 0)
        m_nppbv = m_rows;
    return reader.status();
}

void ImageSegment::defer(BV_STATUS status, const std::string& detail)
{
    // The first deferral wins, as with the reader's fail(); the detail of later ones is dropped.
    if (m_deferred == Status::success) {
        m_deferred = status;
        m_deferredDetail = "image segment " + std::to_string(number()) + ": " + detail;
    }
}

bool ImageSegment::decideMode()
{
    static constexpr std::pair<char, InterleaveMode> kModes[] = {
        {'B', InterleaveMode::block}, {'P', InterleaveMode::pixel},
        {'R', InterleaveMode::row}, {'S', InterleaveMode::sequential}};
    for (const auto& [code, mode] : kModes)
        if (m_imode.size() == 1 && m_imode[0] == code) {
            m_mode = mode;
            return true;
        }
    defer(Status::nitfInvalidFile, "IMODE \"" + m_imode + "\"");
    return false;
}

bool ImageSegment::decideCompression()
{
    for (const CompressionCode& c : kCompressionCodes)
        if (m_ic == c.code) {
            m_compression = c.kind;
            // Masking is set before the deferred-kind check, so a deferred kind still records it.
            m_masked = m_ic[0] == 'M' || m_ic == "NM";
            if (const BV_STATUS st = deferredKindStatus(c.kind)) {
                defer(st, "IC " + m_ic);
                return false;
            }
            // JPEG is accepted only with block or pixel interleave.
            if (c.kind == Compression::jpeg && m_mode != InterleaveMode::block &&
                m_mode != InterleaveMode::pixel) {
                defer(Status::nitfJpegMode, "IC " + m_ic + " with IMODE " + m_imode);
                return false;
            }
            return true;
        }
    defer(Status::nitfInvalidFile, "IC \"" + m_ic + "\"");
    return false;
}

bool ImageSegment::decidePixel()
{
    // The checks run in order, and the first that fails defers and returns, so PJUST L is reported
    // ahead of a bad data type.
    if (m_pjust == "L") {
        defer(Status::nitfLeftJustified, "PJUST L");
        return false;
    }
    if (m_irep == "YCbCr601") {
        defer(Status::nitfUnsupportedColorSpace, "IREP YCbCr601");
        return false;
    }
    const BVIDataType type = dataTypeOf(m_pvtype, m_nbpp);
    if (type == BVI_DATATYPE_INVALID) {
        defer(Status::nitfUnsupportedDataType,
              "PVTYPE \"" + m_pvtype + "\" with NBPP " + std::to_string(m_nbpp));
        return false;
    }
    // The band count must fit the pixel's 16-bit sample count.
    if (m_bands == 0 || m_bands > std::numeric_limits<std::uint16_t>::max()) {
        defer(Status::nitfInvalidFile, std::to_string(m_bands) + " bands");
        return false;
    }
    BVIColorSpace space = MULTISPECTRAL;
    // IREP keeps its 8-character padding. RGB needs exactly 3 bands tagged R, G and B in that
    // order. Any other single band is grayscale, and everything else is multispectral.
    if (m_irep == "MONO    " && m_bands == 1)
        space = GRAYSCALE;
    else if (m_irep == "RGB     " && m_bands == 3 && m_bandRepresentations[0] == "R " &&
             m_bandRepresentations[1] == "G " && m_bandRepresentations[2] == "B ")
        space = RGB;
    else if (m_bands == 1)
        space = GRAYSCALE;
    m_pixel = BVIPixel(space, static_cast<std::uint16_t>(m_bands), type);
    // An ABPP of 0 leaves the type's default precision.
    if (m_abpp > 0)
        for (std::uint16_t i = 0; i < m_pixel.getNumSamples(); ++i)
            m_pixel.getSample(i).setPrecision(static_cast<std::uint8_t>(m_abpp));
    return true;
}

std::uint64_t ImageSegment::blockEntries() const
{
    // Sequential mode stores one block per band, so the entry count is multiplied by the number of
    // bands; for example, 2x3 blocks with 4 bands give 24.
    const std::uint64_t blocks = std::uint64_t{m_nbpr} * m_nbpc;
    return m_mode == InterleaveMode::sequential ? blocks * m_bands : blocks;
}

std::uint64_t ImageSegment::blockBytes() const
{
    // NBPP/8 truncates, but readData() defers uncompressed images whose NBPP is not a multiple of
    // 8 before this is used. For example, 256x256 blocks at 16 bits with 3 bands in pixel mode
    // give 393216 bytes.
    const std::uint64_t band = std::uint64_t{m_nppbh} * m_nppbv * (m_nbpp / 8);
    return m_mode == InterleaveMode::sequential ? band : band * m_bands;
}

BV_STATUS ImageSegment::readData(BVIOStreamInf& stream)
{
    // The post-parse step.
    if (m_rows == 0 || m_cols == 0 || m_nbpr == 0 || m_nbpc == 0 ||
        std::uint64_t{m_nbpr} * m_nppbh < m_cols || std::uint64_t{m_nbpc} * m_nppbv < m_rows)
        defer(Status::nitfInvalidFile, "blocks do not cover the image");
    // Each decide step defers its own reason, and short-circuiting stops at the first one that
    // fails.
    if (!decideMode() || !decideCompression() || !decidePixel())
        return Status::success;
    if (m_hasLuts) {
        defer(Status::nitfLutsUnsupported, "lookup tables");
        return Status::success;
    }
    if (m_compression == Compression::none && m_nbpp % 8 != 0) {
        // Uncompressed samples must be whole bytes; for example, NBPP 12 is deferred.
        defer(51221, "NBPP " + std::to_string(m_nbpp));
        return Status::success;
    }
    // Catches the coverage deferral above, which did not return.
    if (m_deferred != Status::success)
        return Status::success;
    return buildBlockTable(stream);
}

BV_STATUS ImageSegment::buildBlockTable(BVIOStreamInf& stream)
{
    const SegmentPlace& p = place();
    // Masks are read first, with one entry per block entry.
    if (m_masked)
        if (BV_STATUS st = m_blocks.readMasks(stream, p.dataOffset, p.dataLength, blockEntries()))
            return st;
    const bool blocked = std::uint64_t{m_nbpr} * m_nbpc > 1;
    if (m_compression == Compression::none && (blocked || m_masked))
        return m_blocks.computeUncompressed(blockEntries(), blockBytes(), p.dataLength);
    if (m_compression == Compression::jpeg && (blocked || m_masked)) {
        const BV_STATUS st = m_blocks.scanJpeg(stream, p.dataOffset, p.dataLength, blockEntries());
        // A broken JPEG stream only loses this image.
        if (st == Status::nitfJpegParse) {
            // The JPEG error and its text are popped off the status stack and become this image's
            // deferral, so the file as a whole does not fail.
            std::string detail;
            (void)BVStatusData::topText(detail);
            (void)BVStatusData::pop();
            defer(st, detail);
            return Status::success;
        }
        return st;
    }
    // JPEG 2000, and any image that is a single unmasked block, build no table here.
    return Status::success;
}

BV_STATUS ImageSegment::publishOwnMetadata(MetadataWriter& writer) const
{
    if (BV_STATUS st = writer.text("IID1", m_iid1))
        return st;
    if (BV_STATUS st = writer.text("IDATIM", m_idatim))
        return st;
    if (BV_STATUS st = writer.textIfNotBlank("TGTID", m_tgtid))
        return st;
    if (BV_STATUS st = writer.textIfNotBlank("IID2", m_iid2))
        return st;
    if (BV_STATUS st = writer.textIfNotBlank("ISORCE", m_isorce))
        return st;
    // Coordinates are published only when they were kept, so a dropped IGEOLO shows up as neither
    // field.
    if (m_icords != ' ') {
        if (BV_STATUS st = writer.text("ICORDS", std::string(1, m_icords)))
            return st;
        if (BV_STATUS st = writer.text("IGEOLO", m_igeolo))
            return st;
    }
    // Comments are numbered from 1: ICOM1, ICOM2 and so on.
    for (std::size_t i = 0; i < m_comments.size(); ++i)
        if (BV_STATUS st = writer.text("ICOM" + std::to_string(i + 1), m_comments[i]))
            return st;
    if (BV_STATUS st = writer.text("IMAG", m_imag))
        return st;
    // The parsed TREs are published last, after the subheader fields.
    return publishParsedTres(writer);
}

} // namespace Brevant::Nitf
