// Files that would lead GDAL to other drivers or to the network. Every case
// is shown twice: GDAL left to itself reaches the local listener (so the file
// really is a trap), the reader does not.

#include "base/StatusCodes.h"
#include "core/SceneBuffer.h"
#include "readers/GDALAccess.h"
#include "readers/GDALFixtures.h"
#include "readers/GDALImageReader.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cpl_conv.h>
#include <cpl_http.h>
#include <cpl_vsi.h>
#include <gdal.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace Brevant;
using namespace Brevant::ReaderTest;

namespace {

using StageTest::TempDir;

struct Releaser {
    void operator()(BVIReferenceCountedObject* object) const { object->release(); }
};

void writeText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string vrtWithSource(const std::string& source, int width, int height)
{
    const std::string size = "rasterXSize=\"" + std::to_string(width) + "\" rasterYSize=\"" +
                             std::to_string(height) + "\"";
    return "<VRTDataset " + size + ">\n"
           "  <VRTRasterBand dataType=\"Byte\" band=\"1\">\n"
           "    <SimpleSource>\n"
           "      <SourceFilename>" + source + "</SourceFilename>\n"
           "      <SourceBand>1</SourceBand>\n"
           "    </SimpleSource>\n"
           "  </VRTRasterBand>\n"
           "</VRTDataset>\n";
}

// Reads the whole of a GDAL dataset at `divisor` times smaller, as a viewer
// zoomed out would; errors are expected and ignored.
void readThroughGdal(const std::string& path, int divisor)
{
    GdalDataset ds = openWithGdal(path);
    if (!ds)
        return;
    const int w = GDALGetRasterXSize(handle(ds));
    const int h = GDALGetRasterYSize(handle(ds));
    std::vector<std::uint8_t> data(static_cast<std::size_t>(w) * h);
    if (GDALRasterIO(GDALGetRasterBand(handle(ds), 1), GF_Read, 0, 0, w, h, data.data(),
                     w / divisor, h / divisor, GDT_Byte, 0, 0) != CE_None)
        return;
}

class GDALReaderSafety : public ::testing::Test {
protected:
    GDALReaderSafety()
    {
        registerAllGdalDrivers();
        limitGdalNetworkWaits();
    }
    TempDir dir;
    LocalListener listener;
};

} // namespace

TEST_F(GDALReaderSafety, VirtualRasterUnderAFrameExtensionIsRefused)
{
    const std::string path = dir.file("00000010.ON1");
    writeText(path, vrtWithSource("/vsicurl/" + listener.url("frame.tif"), 64, 64));

    std::unique_ptr<GDALImageReader, Releaser> reader(new CADRGImageReader());
    EXPECT_EQ(reader->initialize(BVFileSpec(path), true, true), GDALReaderStatus::cannotOpenFile);
    EXPECT_EQ(listener.connections(), 0);

    readThroughGdal(path, 1);
    EXPECT_GT(listener.connections(), 0) << "the file does not lead GDAL to the network";
}

// Companion files GDAL reads beside an image: an overview file that is a
// virtual raster, and a metadata file naming a remote overview.
TEST_F(GDALReaderSafety, CompanionFilesLeadNowhere)
{
    struct Case {
        const char* name;
        const char* companion;
        std::function<std::string(const LocalListener&)> contents;
    };
    const Case cases[] = {
        {"VirtualOverview", ".ovr",
         [](const LocalListener& l) {
             return vrtWithSource("/vsicurl/" + l.url("o.tif"), 32, 16);
         }},
        {"RemoteOverviewFile", ".aux.xml",
         [](const LocalListener& l) {
             return "<PAMDataset><Metadata domain=\"OVERVIEWS\">"
                    "<MDI key=\"OVERVIEW_FILE\">/vsicurl/" +
                    l.url("o.tif") + "</MDI></Metadata></PAMDataset>\n";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LocalListener own;
        const std::string path = dir.file(std::string(c.name) + ".png");
        createCopy("PNG", makeMemDataset(64, 32, 1, GDT_Byte, [](int, int x, int y) {
                       return x + y;
                   }),
                   path);
        writeText(path + c.companion, c.contents(own));
        const int before = own.connections();

        std::unique_ptr<GDALImageReader, Releaser> reader(new PNGImageReader());
        ASSERT_EQ(reader->initialize(BVFileSpec(path), true, true), Status::success);
        std::unique_ptr<BVISceneBuffer> buf;
        ASSERT_EQ(BVISceneBuffer::create(reader->getPixelProps(), 32, 16, buf), Status::success);
        EXPECT_EQ(reader->read(BVIScene(0, 0, 32, 16, 0.5), *buf), Status::success);
        EXPECT_EQ(own.connections(), before);

        readThroughGdal(path, 2);
        EXPECT_GT(own.connections(), before) << "the companion does not lead GDAL to the network";
    }
}

// While a reader calls GDAL, no route of GDAL's to a URL is open.
TEST_F(GDALReaderSafety, NoNetworkInsideGdalCalls)
{
    struct Case {
        const char* name;
        // Fetches the file `name` somewhere on the listener.
        std::function<void(const LocalListener&, const std::string& name)> fetch;
    };
    const Case cases[] = {
        {"vsicurl",
         [](const LocalListener& l, const std::string& name) {
             GdalDataset(GDALOpenEx(("/vsicurl/" + l.url(name + ".tif")).c_str(), GDAL_OF_RASTER,
                                    nullptr, nullptr, nullptr));
         }},
        {"vsicurl_streaming",
         [](const LocalListener& l, const std::string& name) {
             VSILFILE* f = VSIFOpenL(("/vsicurl_streaming/" + l.url(name + ".bin")).c_str(), "rb");
             if (f) {
                 char byte = 0;
                 (void)VSIFReadL(&byte, 1, 1, f);
                 VSIFCloseL(f);
             }
         }},
        {"vsis3",
         [](const LocalListener& l, const std::string& name) {
             const std::string endpoint = l.url("").substr(7, l.url("").size() - 8);
             const std::pair<const char*, const char*> settings[] = {
                 {"AWS_S3_ENDPOINT", endpoint.c_str()}, {"AWS_HTTPS", "NO"},
                 {"AWS_VIRTUAL_HOSTING", "FALSE"},      {"AWS_NO_SIGN_REQUEST", "YES"}};
             for (const auto& [key, value] : settings)
                 CPLSetConfigOption(key, value);
             VSIStatBufL stat;
             if (VSIStatL(("/vsis3/bucket/" + name + ".tif").c_str(), &stat) == 0)
                 ADD_FAILURE() << "the listener serves no files";
             for (const auto& [key, value] : settings)
                 CPLSetConfigOption(key, nullptr);
         }},
        {"http",
         [](const LocalListener& l, const std::string& name) {
             CPLHTTPDestroyResult(CPLHTTPFetch(l.url(name).c_str(), nullptr));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LocalListener own;
        {
            GDALAccess::CallScope scope;
            c.fetch(own, "inside");
        }
        EXPECT_EQ(own.connections(), 0);
        // The settings are the caller's again afterwards.
        EXPECT_EQ(CPLGetThreadLocalConfigOption("GDAL_PAM_ENABLED", nullptr), nullptr);
        // A name of its own: GDAL remembers names it could not open.
        c.fetch(own, "outside");
        EXPECT_GT(own.connections(), 0) << "the fetch does not reach the listener";
    }
}

// Names GDAL reads as its own virtual files or special syntax never reach it,
// even when such a file exists.
TEST_F(GDALReaderSafety, OnlyLocalFilesAreOpened)
{
    GdalDataset png = makeMemDataset(8, 8, 1, GDT_Byte, [](int, int x, int) { return x; });
    createCopy("PNG", png, "/vsimem/korvid-test.png");
    std::unique_ptr<GDALImageReader, Releaser> reader(new PNGImageReader());
    EXPECT_EQ(reader->initialize(BVFileSpec("/vsimem/korvid-test.png"), true, true),
              GDALReaderStatus::cannotOpenFile);
    VSIUnlink("/vsimem/korvid-test.png");
}
