/*
 * Opens a raster file with GDAL in-process and returns its size, geotransform and every band as
 * doubles. If the file cannot be opened, a test failure is recorded and an empty raster is
 * returned: zero size, no bands.
 */
#pragma once
// A raster file read whole through GDAL in the test's own process, as the
// reference our outputs are compared with.

#include <gdal_priv.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace Brevant::TestSupport {

struct GdalRaster {
    int width = 0;
    int height = 0;
    std::array<double, 6> transform{};
    std::vector<std::vector<double>> bands;
};

inline GdalRaster readGdalRaster(const std::string& file)
{
    GdalRaster out;
    auto* ds = static_cast<GDALDataset*>(GDALOpen(file.c_str(), GA_ReadOnly));
    EXPECT_NE(ds, nullptr) << file;
    if (!ds)
        return out;
    out.width = ds->GetRasterXSize();
    out.height = ds->GetRasterYSize();
    ds->GetGeoTransform(out.transform.data());
    for (int b = 1; b <= ds->GetRasterCount(); ++b) {
        // Each band is read as GDT_Float64 whatever its stored type, row-major with width * height
        // values.
        std::vector<double> values(static_cast<std::size_t>(out.width) * out.height);
        EXPECT_EQ(ds->GetRasterBand(b)->RasterIO(GF_Read, 0, 0, out.width, out.height, values.data(),
                                                 out.width, out.height, GDT_Float64, 0, 0, nullptr),
                  CE_None);
        out.bands.push_back(std::move(values));
    }
    GDALClose(ds);
    return out;
}

} // namespace Brevant::TestSupport
