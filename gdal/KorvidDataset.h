#pragma once
// GDAL's view of a Korvid file: a read-only dataset over the file's reader
// stage, with one overview dataset per Korvid level below full resolution.

#include "core/ImageStage.h"

#include <gdal_pam.h>
#include <ogr_spatialref.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace Brevant::Gdal {

// Tiles of the block cache; reads of a whole window at full scale skip it.
inline constexpr int kBlockSize = 512;

// The reader stage a dataset and its overviews share. GDAL lets one thread
// at a time use a dataset together with its overviews, so the stage needs
// no lock of its own.
struct KorvidSource {
    BVIReference<BVIImageStage> stage;

    // The last window read band by band, decoded once for all bands: GDAL
    // asks for the same window of each band in turn. Dropped once every
    // band has had its plane.
    struct Window {
        double magnification = 0;
        int x = 0, y = 0, w = 0, h = 0;
        std::vector<unsigned char> planes;
        std::vector<bool> served;
    } window;
};

class KorvidDataset final : public GDALPamDataset {
public:
    KorvidDataset(std::shared_ptr<KorvidSource> source, double magnification, int width,
                  int height);
    ~KorvidDataset() override;

    static int identify(GDALOpenInfo* info);
    static GDALDataset* open(GDALOpenInfo* info);

    CPLErr GetGeoTransform(double* transform) override;
    const OGRSpatialReference* GetSpatialRef() const override;

    // Decodes the window once for all bands; anything else (another scale,
    // another resampling) goes to GDAL, which picks an overview first.
    CPLErr IRasterIO(GDALRWFlag rw, int x, int y, int w, int h, void* data, int bufWidth,
                     int bufHeight, GDALDataType bufType, int bandCount, int* bandMap,
                     GSpacing pixelSpace, GSpacing lineSpace, GSpacing bandSpace,
                     GDALRasterIOExtraArg* extra) override;

    // Decodes the window (pixels at this dataset's scale) of the listed
    // bands (1-based) into `data` with GDAL's strides and type conversion.
    CPLErr readWindow(int x, int y, int w, int h, int bandCount, const int* bandMap,
                      void* data, GDALDataType bufType, GSpacing pixelSpace, GSpacing lineSpace,
                      GSpacing bandSpace);

    // Band `band` of the window from the source's window cache, decoding
    // all bands into it when it holds another window.
    CPLErr readBandThroughWindow(int band, int x, int y, int w, int h, void* data,
                                 GDALDataType bufType, GSpacing pixelSpace, GSpacing lineSpace);

    int getOverviewCount() const { return static_cast<int>(m_overviews.size()); }
    GDALRasterBand* getOverviewBand(int band, int index) const;

private:
    void describe();
    void addOverviews();

    std::shared_ptr<KorvidSource> m_source;
    double m_magnification;
    bool m_hasTransform = false;
    double m_transform[6] = {0, 1, 0, 0, 0, 1};
    OGRSpatialReference m_srs;
    bool m_hasSrs = false;
    std::vector<std::unique_ptr<KorvidDataset>> m_overviews;
};

} // namespace Brevant::Gdal
