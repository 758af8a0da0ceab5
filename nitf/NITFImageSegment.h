#pragma once
// An image segment: its subheader fields, the pixel layout they describe,
// its georeferencing corners and its block table. Kinds this reader cannot
// decode keep a deferred status: the file opens, only this image's stage
// cannot be made.

#include "core/CornerGeoref.h"
#include "core/Pixel.h"
#include "nitf/NITFBlockTable.h"
#include "nitf/NITFSegment.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Brevant::Nitf {

enum class Compression { none, bilevel, jpeg, vectorQuantization, losslessJpeg, downsampledJpeg, jpeg2000 };
enum class InterleaveMode { block = 1, pixel = 2, row = 3, sequential = 4 };

class ImageSegment final : public Segment {
public:
    ImageSegment(const NITFReaderManager* m, std::uint32_t n, const SegmentPlace& p, int v)
        : Segment(m, "IM", n, p, v)
    {
    }

    // 0, or why this image has no stage (with its detail text in
    // deferredDetail()).
    BV_STATUS deferredStatus() const { return m_deferred; }
    const std::string& deferredDetail() const { return m_deferredDetail; }

    std::uint32_t rows() const { return m_rows; }
    std::uint32_t cols() const { return m_cols; }
    std::uint32_t bands() const { return m_bands; }
    std::uint32_t bitsPerPixel() const { return m_nbpp; }
    std::uint32_t precision() const { return m_abpp; }
    std::uint32_t blocksPerRow() const { return m_nbpr; }
    std::uint32_t blocksPerColumn() const { return m_nbpc; }
    std::uint32_t blockWidth() const { return m_nppbh; }
    std::uint32_t blockHeight() const { return m_nppbv; }
    std::uint32_t locationRow() const { return m_ilocRow; }
    std::uint32_t locationColumn() const { return m_ilocCol; }
    const std::string& compressionCode() const { return m_ic; }
    Compression compression() const { return m_compression; }
    bool isMasked() const { return m_masked; }
    InterleaveMode mode() const { return m_mode; }
    const BVIPixel& pixel() const { return m_pixel; }
    // ' ' when the image has no corner coordinates.
    char coordinateKind() const { return m_icords; }
    const BVICorners& corners() const { return m_corners; }
    int zone() const { return m_zone; }
    const BlockTable& blockTable() const { return m_blocks; }
    // A band shown through a palette ("LU") that brings no table of its own.
    bool hasPaletteBandWithoutTable() const { return m_paletteWithoutTable; }
    // Entries of the block table: NBPR x NBPC, times NBANDS for IMODE S.
    std::uint64_t blockEntries() const;
    // Bytes of one uncompressed block (one band's for IMODE S).
    std::uint64_t blockBytes() const;

protected:
    BV_STATUS parseSubheader(FieldReader& reader) override;
    // The post-parse step: kind, pixel layout and block tables.
    BV_STATUS readData(BVIOStreamInf& stream) override;
    BV_STATUS publishOwnMetadata(MetadataWriter& writer) const override;
    bool hasUserArea() const override { return true; }
    bool hasExtendedArea() const override { return true; }

private:
    BV_STATUS parseIdentity(FieldReader& reader);
    BV_STATUS parseGeolocation(FieldReader& reader);
    BV_STATUS parseCompression(FieldReader& reader);
    BV_STATUS parseBands(FieldReader& reader);
    BV_STATUS parseBlocking(FieldReader& reader);
    BV_STATUS checkBlocking(FieldReader& reader);
    void defer(BV_STATUS status, const std::string& detail);
    bool decideMode();
    bool decideCompression();
    bool decidePixel();
    BV_STATUS buildBlockTable(BVIOStreamInf& stream);

    std::string m_iid1, m_idatim, m_tgtid, m_iid2, m_isorce, m_pvtype, m_irep, m_icat;
    std::string m_pjust, m_igeolo, m_ic, m_imode, m_imag;
    std::vector<std::string> m_comments;
    std::vector<std::string> m_bandRepresentations;
    std::uint32_t m_rows = 0, m_cols = 0, m_abpp = 0, m_bands = 0;
    std::uint32_t m_nbpr = 0, m_nbpc = 0, m_nppbh = 0, m_nppbv = 0, m_nbpp = 0;
    std::uint32_t m_ilocRow = 0, m_ilocCol = 0;
    bool m_hasLuts = false;
    bool m_paletteWithoutTable = false;
    char m_icords = ' ';
    BVICorners m_corners{};
    int m_zone = 0;

    BV_STATUS m_deferred = 0;
    std::string m_deferredDetail;
    Compression m_compression = Compression::none;
    bool m_masked = false;
    InterleaveMode m_mode = InterleaveMode::block;
    BVIPixel m_pixel;
    BlockTable m_blocks;
};

} // namespace Brevant::Nitf
