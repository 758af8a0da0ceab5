#pragma once
// USGS digital orthophoto quadrangles, with keyword ("BEGIN_USGS_DOQ_HEADER")
// or fixed-position headers. In crop mode only the bounding box of the
// quadrangle is shown, pixels outside the quadrangle are 0, and the stage's
// mask marks the quadrangle.

#include "core/Image.h"
#include "readers/LegacyImage.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace Brevant {

class BVIRowRunList;
class BVIScene;

// The quadrangle in the pixel grid of the stage (the box in crop mode).
struct DOQQuadrangle {
    // Real-valued corner positions, counted from the box's upper-left pixel:
    // NE, NW, SE, SW.
    std::array<double, 4> column{};
    std::array<double, 4> row{};
    // Their integer positions in the same frame.
    std::array<std::int32_t, 4> intColumn{};
    std::array<std::int32_t, 4> intRow{};
    std::int32_t boxWidth = 0;
    std::int32_t boxHeight = 0;
    bool crop = false;

    // First and last column of box row `row` inside the quadrangle.
    void rowExtent(std::int32_t row, std::int32_t& first, std::int32_t& last) const;
    BV_STATUS getMaskRuns(const BVIScene& scene, BVIRowRunList& runs) const;
};

class DOQImage final : public LegacyImage {
public:
    enum Corner { NE = 0, NW = 1, SE = 2, SW = 3 };

    explicit DOQImage(bool cropToQuadrangle) : m_crop(cropToQuadrangle) {}
    ~DOQImage() override;

    BV_STATUS initialize(const BVFileSpec& path) override;
    void decodeUInt8(const StripRect& rect, std::uint8_t* planes) override;
    void addFormatMetadata(BVIMetadataDatabase& db) override;

    std::int32_t getEpsgCode() const { return m_epsg; }
    std::int32_t getDatumCode() const { return m_datum; }
    std::int32_t getUnitsCode() const { return m_units; }
    const std::string& getQuadrangleName() const { return m_name; }
    const std::string& getQuadrant() const { return m_quadrant; }
    std::shared_ptr<const DOQQuadrangle> getQuadrangle() const { return m_quad; }

    // EPSG projected system of a state plane zone code (state x 100 + zone)
    // on datum 6267 (NAD27) or 6269 (NAD83); 7150 to 7155 as the table says.
    static BV_STATUS statePlaneEpsg(std::int32_t zoneCode, std::int32_t datum,
                                    std::int32_t& epsg);

private:
    BV_STATUS parseKeywordHeader(std::string_view text);
    BV_STATUS parseFixedHeader(BVIOStreamInf& stream);
    BV_STATUS finish();

    bool m_crop;
    std::unique_ptr<BVIOStreamInf> m_stream;
    double m_originX = 0.0;
    double m_originY = 0.0;
    double m_xRes = 1.0;
    double m_yRes = 1.0;
    std::array<double, 4> m_cornerX{};
    std::array<double, 4> m_cornerY{};
    std::int32_t m_coordSystem = 1;
    std::string m_coordToken = "UTM";
    std::int32_t m_datum = 6269;
    std::int32_t m_epsg = 0;
    std::int32_t m_samples = 100000000;
    std::int32_t m_rows = 0;
    std::int32_t m_zone = 0;
    std::int32_t m_bandCode = -1;
    std::int32_t m_month = 0;
    std::int32_t m_day = 0;
    std::int32_t m_year = 0;
    std::array<std::string, 4> m_states;
    std::array<std::string, 2> m_nations;
    std::string m_name;
    std::string m_quadrant;
    std::int32_t m_units = 9001;
    std::int64_t m_headerBytes = 0;
    std::int64_t m_expectedSize = 0;
    std::int32_t m_xOffset = 0;
    std::int32_t m_yOffset = 0;
    std::shared_ptr<DOQQuadrangle> m_quad;
};

class DOQImageReader final : public OldImageReader {
public:
    DOQImageReader();
    ~DOQImageReader() override;

    BV_STATUS initialize(const BVFileSpec& path, bool cropToQuadrangle, bool useWorldFile);
    BVIMaskSource* getMask() const override;

private:
    BVIReference<BVIMaskSource> m_mask;
};

} // namespace Brevant
