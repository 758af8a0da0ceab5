// The mosaic: extent, resolution and magnification rules, pixel-exact seams
// at any strip height, lazy opening and releasing of images, the overview,
// merged metadata, added alpha and the refusals of incompatible images.

#include "core/GeoCoord.h"
#include "core/SceneBuffer.h"
#include "base/StatusCodes.h"
#include "filters/EmbeddedImageFilter.h"
#include "filters/MosaicFilter.h"
#include "metadata/MetadataDatabase.h"
#include "core/StandardMetadata.h"
#include "support/PassThroughFilter.h"
#include "support/SyntheticStage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace Brevant;
using namespace Brevant::StageTest;

namespace {

// Id for the overview stage. It lies outside the image indices, so its entries in Counts stay
// separate, and its tileValue values start at 91000000.
constexpr std::uint32_t kOverviewId = 90;

// What the test stages did, shared with the manager that made them.
struct Counts {
    // Counts, per id, how many stages were constructed.
    std::map<std::uint32_t, int> created;
    // Decode begins and ends, counted per id.
    std::map<std::uint32_t, int> begins;
    std::map<std::uint32_t, int> ends;
    // Strips decoded, counted per id.
    std::map<std::uint32_t, int> strips;
    // Stages alive right now; 0 means every stage was destroyed.
    int live = 0;
    // Highest live count seen. Tests reset it so that stages opened during initialization are not
    // counted.
    int peakLive = 0;
    // Counts strips whose buffer size differed from the strip scene.
    int windowMismatches = 0;
};

// By default a spec is a 20 x 10 one-band grey UINT32 image, north-up with 1 x 1 ground pixels and
// magnification range [1, 1]. Unset optionals mean no background or no-data pixel. failBegin is
// what every beginDecode returns.
struct ImageSpec {
    std::uint32_t width = 20;
    std::uint32_t height = 10;
    double ulx = 0.0;
    double uly = 0.0;
    double xres = 1.0;
    double yres = -1.0;
    BVIColorSpace colorSpace = GRAYSCALE;
    std::uint16_t bands = 1;
    BVIDataType type = UINT32;
    double minMag = 1.0;
    double maxMag = 1.0;
    std::string name;
    double fileSize = 0.0;
    std::uint32_t modifications = 0;
    bool selective = true;
    std::optional<double> background;
    std::optional<double> noData;
    BV_STATUS failBegin = Status::success;
};

// Value of sample (c, r) of band b of image `id` at magnification 1; unique
// for images up to 300 pixels on a side.
double tileValue(std::uint32_t id, std::uint16_t band, std::int64_t c, std::int64_t r)
{
    // For example, image 0, band 0, column 5, row 2 gives 1000000 + 632 + 5 = 1000637. The row
    // stride 316 exceeds any column below 300, and the band step 100000 exceeds 299 x 316 + 299 =
    // 94783, so no two samples collide. The +1 keeps image 0's values far from the background 0
    // and the sentinel 7.
    return static_cast<double>((id + 1) * 1000000 + band * 100000 + r * 316 + c);
}

// A georeferenced reader with known values that reports what it is asked.
class TileStage final : public BVIImageReader {
public:
    // Sets the stage up from the spec and registers it in the shared counts; the destructor undoes
    // the live count.
    TileStage(std::uint32_t id, const ImageSpec& spec, std::shared_ptr<Counts> counts)
        : m_id(id), m_spec(spec), m_counts(std::move(counts))
    {
        setDimensions(spec.width, spec.height);
        setPixelProps(BVIPixel(spec.colorSpace, spec.bands, spec.type));
        setMagnificationRange(spec.minMag, spec.maxMag);
        // Only image 0 carries coordinate-system text, so the mosaic's expected WKT can only have
        // come from image 0.
        setGeoCoord(BVIGeoCoord(spec.ulx, spec.uly, spec.xres, spec.yres, 0.0, 0.0,
                                id == 0 ? "LOCAL_CS[\"test\"]" : nullptr));
        setSelective(spec.selective);
        BVIMetadataDatabase md;
        BVIStandardMetadata standard(&md);
        // Name and size records are written only when given, so a test can see merging skip images
        // that lack them.
        if (!spec.name.empty())
            standard.writeInputName(spec.name.c_str());
        if (spec.fileSize != 0.0)
            standard.writeInputFileSize(spec.fileSize);
        setMetadata(&md);
        // The background and no-data pixels copy the stage's pixel layout and set every sample to
        // the one value.
        if (spec.background) {
            BVIPixel p = getPixelProps();
            p.setAllFromDouble(*spec.background);
            setBackgroundPixel(&p);
        }
        if (spec.noData) {
            BVIPixel p = getPixelProps();
            p.setAllFromDouble(*spec.noData);
            setNoDataPixel(&p);
        }
        ++m_counts->created[id];
        // live is raised before peakLive is updated, so peakLive includes this stage.
        m_counts->peakLive = std::max(m_counts->peakLive, ++m_counts->live);
    }
    ~TileStage() override { --m_counts->live; }

    const char* getSourceName() const override { return "tile"; }
    // Adds the spec's flags to whatever the base class reports for the scene.
    std::uint32_t getModifications(const BVIScene& scene) const override
    {
        return m_spec.modifications | BVIImageReader::getModifications(scene);
    }

protected:
    BV_STATUS beginDecode(const BVIPixel&, const BVIScene&) override
    {
        ++m_counts->begins[m_id];
        return m_spec.failBegin;
    }
    // Writes each sample from tileValue at the source position floor((strip origin + offset) /
    // magnification). At 0.5, the strip's column 3 reads source column 6. Band b takes its value
    // from the buffer's source band index, converted to the band's type before its bytes are
    // copied in.
    BV_STATUS decodeStripInto(BVISceneBuffer& buf, const BVIScene& strip) override
    {
        ++m_counts->strips[m_id];
        // A size mismatch is only counted; the strip is still filled and the call succeeds.
        if (static_cast<std::int64_t>(buf.getNumCols()) != strip.getNumCols() ||
            static_cast<std::int64_t>(buf.getNumRows()) != strip.getNumRows())
            ++m_counts->windowMismatches;
        const double m = strip.getMagnification();
        const std::int64_t col0 = strip.getUpperLeftCol();
        const std::int64_t row0 = strip.getUpperLeftRow();
        for (std::uint16_t b = 0; b < buf.getNumBands(); ++b) {
            const auto source = static_cast<std::uint16_t>(buf.getSourceBandIndex(b));
            BVISample sample = buf.getPixelProps().getSample(b);
            const auto size = static_cast<std::size_t>(sample.getByteSize());
            for (std::uint32_t r = 0; r < buf.getNumRows(); ++r)
                for (std::uint32_t c = 0; c < buf.getNumCols(); ++c) {
                    const auto sc = static_cast<std::int64_t>(std::floor((col0 + c) / m));
                    const auto sr = static_cast<std::int64_t>(std::floor((row0 + r) / m));
                    sample.setValueFromDouble(tileValue(m_id, source, sc, sr));
                    std::memcpy(buf.getSampleAddress(c, r, b), sample.getValueBytes(), size);
                }
        }
        return Status::success;
    }
    BV_STATUS endDecode() override
    {
        ++m_counts->ends[m_id];
        return Status::success;
    }

private:
    // Id passed to tileValue and used as the key into Counts.
    std::uint32_t m_id;
    // The spec's modification flags and failBegin are read from this copy later.
    ImageSpec m_spec;
    // Shared with the manager and the test, so the counts outlive every stage.
    std::shared_ptr<Counts> m_counts;
};

class TileManager final : public BVIImageStageManager {
public:
    TileManager(std::vector<ImageSpec> specs, std::shared_ptr<Counts> counts)
        : m_specs(std::move(specs)), m_counts(std::move(counts))
    {
        setNumImages(static_cast<std::uint32_t>(m_specs.size()));
    }

    // failIndex returns failStatus with no stage. nullIndex returns success while leaving *out
    // untouched. An index past the specs gives badParameter.
    BV_STATUS createImageStageImpl(std::uint32_t index, BVIImageStage** out) override
    {
        if (failIndex && *failIndex == index)
            return failStatus;
        if (nullIndex && *nullIndex == index)
            return Status::success;
        if (index >= m_specs.size())
            return Status::badParameter;
        *out = new TileStage(index, m_specs[index], m_counts);
        return Status::success;
    }
    // With no overview spec, this reports success and gives a null stage.
    BV_STATUS createOverviewImageStage(BVIImageStage** out) override
    {
        *out = overview ? new TileStage(kOverviewId, *overview, m_counts) : nullptr;
        return Status::success;
    }

    // When set, each overview request builds a new TileStage with kOverviewId.
    std::optional<ImageSpec> overview;
    // Index whose creation fails with failStatus.
    std::optional<std::uint32_t> failIndex;
    BV_STATUS failStatus = Status::success;
    // Index whose creation succeeds without producing a stage.
    std::optional<std::uint32_t> nullIndex;

private:
    std::vector<ImageSpec> m_specs;
    std::shared_ptr<Counts> m_counts;
};

// Gives every image stage it makes a dynamic range of its own.
class RangeManager final : public BVIImageStageManager {
public:
    RangeManager(std::shared_ptr<Counts> counts, std::vector<ImageSpec> specs,
                 std::vector<std::pair<double, double>> ranges)
        : m_counts(std::move(counts)), m_specs(std::move(specs)), m_ranges(std::move(ranges))
    {
        setNumImages(static_cast<std::uint32_t>(m_specs.size()));
    }
    // Each created stage gets the dynamic range from lo to hi of its entry in ranges, with every
    // sample set to the same value. The index is not range-checked.
    BV_STATUS createImageStageImpl(std::uint32_t index, BVIImageStage** out) override
    {
        auto* stage = new TileStage(index, m_specs[index], m_counts);
        BVIPixel lo = stage->getPixelProps();
        BVIPixel hi = stage->getPixelProps();
        lo.setAllFromDouble(m_ranges[index].first);
        hi.setAllFromDouble(m_ranges[index].second);
        stage->setDynamicRange(lo, hi);
        *out = stage;
        return Status::success;
    }

private:
    std::shared_ptr<Counts> m_counts;
    std::vector<ImageSpec> m_specs;
    std::vector<std::pair<double, double>> m_ranges;
};

// Places a spec with its upper-left corner at ground (ulx, uly) and a size of w x h; all other
// fields keep their defaults.
ImageSpec at(double ulx, double uly, std::uint32_t w, std::uint32_t h)
{
    ImageSpec s;
    s.ulx = ulx;
    s.uly = uly;
    s.width = w;
    s.height = h;
    return s;
}

// These are the defaults makeMosaic passes to initialize: no background, one resolution, merged
// metadata, no alpha, images released after use and no overview.
struct Options {
    const BVIPixel* background = nullptr;
    bool multiResolution = false;
    bool mergeMetadata = true;
    std::int32_t alphaMode = 0;
    bool releaseAfterUse = true;
    std::optional<ImageSpec> overview;
};

// status starts as failure, so a fixture reports success only if initialize returned it.
struct Fixture {
    std::shared_ptr<Counts> counts = std::make_shared<Counts>();
    StageHandle<BVIMosaicFilter> mosaic{new BVIMosaicFilter()};
    BV_STATUS status = Status::failure;
};

// Release-after-use is set before initialize, which opens each image while gathering. The fixture
// drops its reference to the manager once initialize returns, so later reads go through the mosaic
// alone.
Fixture makeMosaic(const std::vector<ImageSpec>& specs, const Options& options = {})
{
    Fixture f;
    auto* manager = new TileManager(specs, f.counts);
    manager->overview = options.overview;
    f.mosaic->setReleaseImagesAfterUse(options.releaseAfterUse);
    f.status = f.mosaic->initialize(manager, options.background, options.multiResolution,
                                    options.mergeMetadata, options.alphaMode);
    manager->release();
    return f;
}

// Reads band b (band 0 by default) of pixel (c, r) as a double.
double sampleAt(const BVISceneBuffer& buf, std::uint32_t c, std::uint32_t r, std::uint16_t b = 0)
{
    return sampleAsDouble(buf, c, r, b);
}

// Reads `scene` in strips of `stripHeight` rows into a buffer first filled
// with a sentinel, so that unwritten pixels show.
std::unique_ptr<BVISceneBuffer> readScene(BVIMosaicFilter& mosaic, const BVIScene& scene,
                                          std::uint32_t stripHeight, BV_STATUS& status)
{
    // The buffer is sized to the scene's pixel count and uses the mosaic's pixel layout.
    auto buf = std::make_unique<BVISceneBuffer>(mosaic.getPixelProps(),
                                                static_cast<std::uint32_t>(scene.getNumCols()),
                                                static_cast<std::uint32_t>(scene.getNumRows()));
    // The value 7 lies below every tileValue (each is at least 1000000) and differs from the
    // default background 0. A 7 in the result therefore means that neither an image nor the
    // background wrote that pixel.
    BVIPixel sentinel = mosaic.getPixelProps();
    sentinel.setAllFromDouble(7.0);
    buf->fill(sentinel);
    // A failed setStripHeight skips the read and returns its status; the buffer is returned either
    // way.
    status = mosaic.setStripHeight(stripHeight);
    if (status == Status::success)
        status = mosaic.read(scene, *buf);
    return buf;
}

// The expected mosaic sample at canvas (x, y), magnification 1, for images
// of one resolution: the last image covering it, else the background 0.
double expectedAt(const std::vector<ImageSpec>& specs, const BVIGeoCoord& geo, std::int64_t x,
                  std::int64_t y)
{
    // Scans from the last spec back, so the later image wins where images overlap.
    for (std::size_t k = specs.size(); k-- > 0;) {
        const ImageSpec& s = specs[k];
        // Pixel offsets assume 1 x 1 ground pixels and are rounded to the nearest pixel. An image
        // at ulx 20.5 on a mosaic starting at 0 lands at floor(21.0) = 21.
        const auto ox = static_cast<std::int64_t>(std::floor((s.ulx - geo.getULX()) + 0.5));
        const auto oy = static_cast<std::int64_t>(std::floor((geo.getULY() - s.uly) + 0.5));
        if (x >= ox && x < ox + s.width && y >= oy && y < oy + s.height)
            return tileValue(static_cast<std::uint32_t>(k), 0, x - ox, y - oy);
    }
    return 0.0;
}

// Returns an empty string when every pixel matches. Otherwise it returns a message for the first
// mismatch in row-major order, given in mosaic coordinates.
std::string firstMismatch(const BVISceneBuffer& buf, const BVIScene& scene,
                          const std::vector<ImageSpec>& specs, const BVIGeoCoord& geo)
{
    // The scene's integer corner; scenes with a fractional corner are compared from here.
    const std::int64_t x0 = scene.getUpperLeftCol();
    const std::int64_t y0 = scene.getUpperLeftRow();
    for (std::uint32_t r = 0; r < buf.getNumRows(); ++r)
        for (std::uint32_t c = 0; c < buf.getNumCols(); ++c) {
            const double want = expectedAt(specs, geo, x0 + c, y0 + r);
            const double got = sampleAt(buf, c, r);
            if (got != want)
                return "col " + std::to_string(x0 + c) + " row " + std::to_string(y0 + r) +
                       ": got " + std::to_string(got) + ", want " + std::to_string(want);
        }
    return {};
}

} // namespace

TEST(MosaicFilter, TwoImagesSideBySideMakeOneWideImage)
{
    // The images cover ground 100 to 120 and 120 to 140 on the same rows, which gives a 40 x 10
    // mosaic with its corner at (100, 200).
    const std::vector<ImageSpec> specs = {at(100, 200, 20, 10), at(120, 200, 20, 10)};
    Fixture f = makeMosaic(specs);
    ASSERT_EQ(f.status, Status::success);
    BVIMosaicFilter& m = *f.mosaic;
    EXPECT_EQ(m.getWidth(), 40u);
    EXPECT_EQ(m.getHeight(), 10u);
    EXPECT_EQ(m.getNumImages(), 2u);
    const BVIGeoCoord& geo = m.getGeoCoord();
    EXPECT_EQ(geo.getULX(), 100.0);
    EXPECT_EQ(geo.getULY(), 200.0);
    EXPECT_EQ(geo.getXRes(), 1.0);
    EXPECT_EQ(geo.getYRes(), -1.0);
    ASSERT_NE(geo.getWKT(), nullptr);
    EXPECT_STREQ(geo.getWKT(), "LOCAL_CS[\"test\"]");
    // Both images have the range [1, 1], and this small mosaic keeps it.
    EXPECT_EQ(m.getMinMagnification(), 1.0);
    EXPECT_EQ(m.getMaxMagnification(), 1.0);
    EXPECT_TRUE(m.supportsCapability(kCapabilityAnyMagnification));
    // Capability 2 is one the mosaic does not claim.
    EXPECT_FALSE(m.supportsCapability(2));
    BVIScene clipped;
    // A scene covering the whole extent yields no clipped scene.
    EXPECT_FALSE(m.getClippedScene(BVIScene(0, 0, 40, 10, 1), clipped));
    // Gathering opened each image once and let it go again.
    EXPECT_EQ(f.counts->created[0], 1);
    EXPECT_EQ(f.counts->created[1], 1);
    // live is 0 because gathering destroyed both stages.
    EXPECT_EQ(f.counts->live, 0);

    // One strip across the seam reads from both images.
    const BVIScene seam(15, 2, 10, 4, 1.0);
    // Columns 15 to 24 cross the boundary at 20.
    BV_STATUS st = Status::failure;
    auto buf = readScene(m, seam, 16, st);
    ASSERT_EQ(st, Status::success);
    EXPECT_EQ(firstMismatch(*buf, seam, specs, geo), "");
    // The four rows fit one 16-row strip, so each image decodes exactly one strip.
    EXPECT_EQ(f.counts->strips[0], 1);
    EXPECT_EQ(f.counts->strips[1], 1);
    EXPECT_EQ(f.counts->windowMismatches, 0);
    EXPECT_EQ(f.counts->live, 0);
}

TEST(MosaicFilter, SeamsArePixelExactAtAnyStripHeight)
{
    struct Case {
        const char* name;
        std::vector<ImageSpec> specs;
    };
    // In "stacked", image 1's top at 41 is 9 below 50, directly under image 0's 9 rows. In "grid
    // with gaps", columns 10 to 12 lie between images 0 and 1 and must stay at the background
    // value 0. In "overlap", image 1 at (11, 45) covers part of image 0.
    const Case cases[] = {
        {"side by side", {at(0, 50, 20, 10), at(20, 50, 20, 10)}},
        {"stacked", {at(0, 50, 17, 9), at(0, 41, 17, 12)}},
        {"grid with gaps", {at(0, 50, 10, 7), at(13, 50, 9, 7), at(0, 40, 10, 5), at(15, 38, 7, 9)}},
        {"overlap: the later image wins", {at(0, 50, 20, 12), at(11, 45, 14, 12)}},
        {"different heights", {at(0, 50, 8, 20), at(8, 50, 8, 6), at(16, 47, 5, 3)}},
    };
    // Strip heights run from 1 to more than the height of any mosaic here.
    const std::uint32_t stripHeights[] = {1, 3, 4, 7, 16, 64};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f = makeMosaic(c.specs);
        ASSERT_EQ(f.status, Status::success);
        BVIMosaicFilter& m = *f.mosaic;
        const BVIGeoCoord geo = m.getGeoCoord();
        // The last scene starts at the fractional corner (9.6, 4.4); firstMismatch compares from
        // its integer upper-left.
        const BVIScene scenes[] = {
            BVIScene(0, 0, m.getWidth(), m.getHeight(), 1.0),
            BVIScene(3, 2, m.getWidth() - 5.0, m.getHeight() - 3.0, 1.0),
            BVIScene(9.6, 4.4, 5, 6, 1.0),
        };
        for (const BVIScene& scene : scenes)
            for (std::uint32_t h : stripHeights) {
                SCOPED_TRACE("strip height " + std::to_string(h) + " scene x " +
                             std::to_string(scene.getX()));
                BV_STATUS st = Status::failure;
                auto buf = readScene(m, scene, h, st);
                ASSERT_EQ(st, Status::success);
                EXPECT_EQ(firstMismatch(*buf, scene, c.specs, geo), "");
                // Every image is closed again after the read.
                EXPECT_EQ(f.counts->live, 0);
                // The mosaic's own open-image count also drops to 0.
                EXPECT_EQ(m.getNumOpenImages(), 0u);
            }
        EXPECT_EQ(f.counts->windowMismatches, 0);
    }
}

TEST(MosaicFilter, ReducedReadsGiveTheSamePixelsAtAnyStripHeight)
{
    // Images 84 and 76 wide sit above a 160 x 36 image, so together they tile 160 x 88 with no
    // gaps.
    const std::vector<ImageSpec> specs = {at(0, 88, 84, 52), at(84, 88, 76, 52),
                                          at(0, 36, 160, 36)};
    Fixture f = makeMosaic(specs);
    ASSERT_EQ(f.status, Status::success);
    BVIMosaicFilter& m = *f.mosaic;
    // The mosaic reaches down to 1/4 even though each image's range is [1, 1].
    ASSERT_EQ(m.getMinMagnification(), 0.25);
    // 0.375 is not a power of two.
    for (double mag : {0.5, 0.375, 0.25}) {
        SCOPED_TRACE(mag);
        std::uint32_t w = 0, h = 0;
        ASSERT_EQ(m.getDimensionsAtMagnification(mag, w, h), Status::success);
        const BVIScene scene(0, 0, w, h, mag);
        BV_STATUS st = Status::failure;
        // The read with one row per strip is the reference every other strip height must match.
        auto reference = readScene(m, scene, 1, st);
        ASSERT_EQ(st, Status::success);
        for (std::uint32_t stripHeight : {2u, 5u, 16u, 100u}) {
            auto buf = readScene(m, scene, stripHeight, st);
            ASSERT_EQ(st, Status::success);
            // Each strip height must give a buffer identical sample for sample.
            EXPECT_TRUE(sameSamples(*reference, *buf)) << "strip height " << stripHeight;
        }
        // No pixel of the mosaic's extent is left as background: the images tile it.
        for (std::uint32_t r = 0; r < h; ++r)
            for (std::uint32_t c = 0; c < w; ++c)
                ASSERT_NE(sampleAt(*reference, c, r), 0.0) << c << " " << r;
    }
    // Every stage is destroyed after the reads.
    EXPECT_EQ(f.counts->live, 0);
}

TEST(MosaicFilter, FractionalPlacementsGiveTheSamePixelsAtAnyStripHeight)
{
    // Offsets of half and third pixels: at reduced magnifications an image's
    // last row can lie beyond its ground box, and must still be drawn.
    // At 1/4, image 1 starts half a row down and has 5.25 rows: its sixth
    // row lies past its ground box, over image 0's background.
    const std::vector<ImageSpec> specs = {at(0, 60, 20, 40), at(20, 58, 20, 21),
                                          at(20.5, 30, 19, 9), at(40, 60, 80, 40)};
    Fixture f = makeMosaic(specs);
    ASSERT_EQ(f.status, Status::success);
    BVIMosaicFilter& m = *f.mosaic;
    // The images' ranges are all [1, 1], yet the mosaic reaches 1/4.
    ASSERT_EQ(m.getMinMagnification(), 0.25);
    // Powers of two: the resampler's positions are exact there.
    for (double mag : {1.0, 0.5, 0.25}) {
        SCOPED_TRACE(mag);
        std::uint32_t w = 0, h = 0;
        ASSERT_EQ(m.getDimensionsAtMagnification(mag, w, h), Status::success);
        const BVIScene scene(0, 0, w, h, mag);
        BV_STATUS st = Status::failure;
        // One strip: every image is found for it.
        auto reference = readScene(m, scene, h, st);
        ASSERT_EQ(st, Status::success);
        // Tries every strip height shorter than the scene.
        for (std::uint32_t stripHeight = 1; stripHeight < h; ++stripHeight) {
            auto buf = readScene(m, scene, stripHeight, st);
            ASSERT_EQ(st, Status::success);
            EXPECT_TRUE(sameSamples(*reference, *buf)) << "strip height " << stripHeight;
            // After each read, every stage is gone again.
            EXPECT_EQ(f.counts->live, 0);
        }
    }
    EXPECT_EQ(f.counts->windowMismatches, 0);
}

TEST(MosaicFilter, AnImageReadEndsWhenTheStripsPassItsLastRow)
{
    // Image 1 has six rows: with strips of 4 its read ends after the second strip.
    const std::vector<ImageSpec> specs = {at(0, 20, 10, 16), at(10, 20, 10, 6)};
    // Both release settings must give the same pixels and counters; they differ only in whether
    // image 1 stays open.
    for (bool release : {true, false}) {
        SCOPED_TRACE(release ? "release after use" : "keep open");
        Options options;
        options.releaseAfterUse = release;
        Fixture f = makeMosaic(specs, options);
        ASSERT_EQ(f.status, Status::success);
        BVIMosaicFilter& m = *f.mosaic;
        ASSERT_EQ(m.setStripHeight(4), Status::success);
        const BVIScene scene(0, 0, 20, 16, 1.0);
        BVISceneBuffer buf(m.getPixelProps(), 20, 16);
        // beginRead, readStripInto and endRead are driven by hand so that the state between strips
        // can be checked.
        ASSERT_EQ(m.beginRead(m.getPixelProps(), scene), Status::success);
        struct Step {
            std::int32_t remaining0;
            std::int32_t remaining1;
            bool open1;
            int ends1;
        };
        // Image 0 has 16 rows, so its four strips leave 3, 2, 1 and 0 remaining. Image 1's six
        // rows fall in strips 0 and 1 (rows 0 to 3, then rows 4 and 5), so 1 and then 0 remain.
        // Its read ends after strip 1, and its stage stays open only when images are not released
        // after use.
        const Step steps[] = {
            {3, 1, true, 0},
            {2, 0, !release, 1},
            {1, 0, !release, 1},
            {0, 0, !release, 1},
        };
        for (std::uint32_t i = 0; i < 4; ++i) {
            SCOPED_TRACE("strip " + std::to_string(i));
            const BVIScene strip(0, 4.0 * i, 20, 4, 1.0);
            // A 20 x 4 window into buf, starting at row 4i.
            BVISceneBuffer window(buf, 0, 4 * i, 20, 4);
            ASSERT_EQ(m.readStripInto(window, strip), Status::success);
            EXPECT_EQ(m.getRemainingStrips(0), steps[i].remaining0);
            EXPECT_EQ(m.getRemainingStrips(1), steps[i].remaining1);
            EXPECT_EQ(m.getImageStage(1) != nullptr, steps[i].open1);
            // ends[1] counts image 1's decode ends after each strip.
            EXPECT_EQ(f.counts->ends[1], steps[i].ends1);
        }
        // Image 0 was ended by its last strip, before endRead.
        EXPECT_EQ(f.counts->ends[0], 1);
        ASSERT_EQ(m.endRead(), Status::success);
        EXPECT_EQ(firstMismatch(buf, scene, specs, m.getGeoCoord()), "");
        // Neither counter sinks below 0 once begun.
        EXPECT_EQ(m.getRemainingStrips(0), 0);
        EXPECT_EQ(m.getRemainingStrips(1), 0);
        // Image 1 was begun and ended once; endRead did not end it again.
        EXPECT_EQ(f.counts->begins[1], 1);
        EXPECT_EQ(f.counts->ends[1], 1);
    }
}

TEST(MosaicFilter, ImagesAreReleasedAfterUseUnlessKeptOpen)
{
    // Four images stacked; strips of 4 rows meet at most two at a time.
    std::vector<ImageSpec> specs;
    // Image i has its top at 40 - 8i, so the four 8-row images stack down rows 0 to 31.
    for (int i = 0; i < 4; ++i)
        specs.push_back(at(0, 40 - 8.0 * i, 10, 8));
    const BVIScene scene(0, 0, 10, 32, 1.0);
    struct Case {
        const char* name;
        bool release;
        int liveAfterRead;
        int createdAfterTwoReads; // per image, gathering included
    };
    // When released after use, every read opens each image anew, so gathering plus two reads make
    // 3 creations per image. When kept open, the second read reuses the stages made by the first,
    // which gives 2, and all 4 stay alive after a read.
    const Case cases[] = {
        {"released after use", true, 0, 3},
        {"kept open", false, 4, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Options options;
        options.releaseAfterUse = c.release;
        Fixture f = makeMosaic(specs, options);
        ASSERT_EQ(f.status, Status::success);
        EXPECT_EQ(f.mosaic->getReleaseImagesAfterUse(), c.release);
        // Reset so that the stages opened during gathering do not count.
        f.counts->peakLive = 0;
        for (int pass = 0; pass < 2; ++pass) {
            BV_STATUS st = Status::failure;
            auto buf = readScene(*f.mosaic, scene, 4, st);
            ASSERT_EQ(st, Status::success);
            EXPECT_EQ(firstMismatch(*buf, scene, specs, f.mosaic->getGeoCoord()), "");
            // After a read, no stage is alive when images are released, and all 4 are alive when
            // they are kept.
            EXPECT_EQ(f.counts->live, c.liveAfterRead);
            for (std::uint32_t i = 0; i < 4; ++i) {
                EXPECT_EQ(f.counts->begins[i], pass + 1) << i;
                EXPECT_EQ(f.counts->ends[i], pass + 1) << i;
                // Once the read has passed each image, its remaining strip count ends at 0 or -1.
                EXPECT_LE(f.mosaic->getRemainingStrips(i), 0);
                EXPECT_GE(f.mosaic->getRemainingStrips(i), -1);
            }
        }
        for (std::uint32_t i = 0; i < 4; ++i)
            EXPECT_EQ(f.counts->created[i], c.createdAfterTwoReads) << i;
        if (c.release) {
            // When images are released after use, no more than two stages exist at once.
            EXPECT_LE(f.counts->peakLive, 2);
        }
        // The mosaic lets go of everything when it goes.
        const std::shared_ptr<Counts> counts = f.counts;
        // Destroying the mosaic brings live back to 0, even when images were kept open.
        f.mosaic.reset();
        EXPECT_EQ(counts->live, 0);
    }
}

TEST(MosaicFilter, ImagesOnlyTouchingTheSceneAreNotOpened)
{
    // The left image covers columns 0 to 19 and the right image columns 20 to 39, both over rows 0
    // to 9. The third image spans all 40 columns over rows 10 to 19.
    const std::vector<ImageSpec> specs = {at(0, 10, 20, 10), at(20, 10, 20, 10),
                                          at(0, 0, 40, 10)};
    struct Case {
        const char* name;
        BVIScene scene;
        std::vector<int> openedForRead; // per image: times opened by the read
        std::uint32_t mosaicked;
    };
    // A scene whose edge only meets a neighbour, such as columns 0 to 19 against the right image
    // starting at 20, does not open that neighbour. Columns 19 and 20 cross the seam, so that
    // scene opens both images and is flagged kModMosaicked.
    const Case cases[] = {
        {"left image only", BVIScene(0, 0, 20, 10, 1.0), {1, 0, 0}, 0},
        {"right image only", BVIScene(20, 0, 20, 10, 1.0), {0, 1, 0}, 0},
        {"bottom row only", BVIScene(0, 10, 40, 10, 1.0), {0, 0, 1}, 0},
        {"single pixel at a corner", BVIScene(19, 9, 1, 1, 1.0), {1, 0, 0}, 0},
        {"across the seam", BVIScene(19, 0, 2, 10, 1.0), {1, 1, 0}, kModMosaicked},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f = makeMosaic(specs);
        ASSERT_EQ(f.status, Status::success);
        BV_STATUS st = Status::failure;
        auto buf = readScene(*f.mosaic, c.scene, 4, st);
        ASSERT_EQ(st, Status::success);
        EXPECT_EQ(firstMismatch(*buf, c.scene, specs, f.mosaic->getGeoCoord()), "");
        for (std::uint32_t i = 0; i < 3; ++i)
            EXPECT_EQ(f.counts->created[i], 1 + c.openedForRead[i]) << i;
        // Only the scene crossing a seam is flagged as mosaicked.
        EXPECT_EQ(f.mosaic->getModifications(c.scene) & kModMosaicked, c.mosaicked);
        EXPECT_EQ(f.counts->live, 0);
    }
}

TEST(MosaicFilter, ResolutionsMustAgreeUnlessMultiResolution)
{
    struct Case {
        const char* name;
        double xres0;
        double yres0;
        double xres1;
        double yres1;
        bool multiResolution;
        BV_STATUS want;
    };
    // A resolution of 1.001 against 1 is accepted, while a factor of 2 needs multiResolution. A
    // positive y resolution, a negative x resolution, zero or NaN is refused even with
    // multiResolution, and image 0 is checked like the others.
    const Case cases[] = {
        {"equal", 1, -1, 1, -1, false, Status::success},
        {"close enough", 1, -1, 1.001, -1, false, Status::success},
        {"coarser x", 1, -1, 2, -1, false, Status::incompatibleXResolutions},
        {"coarser y", 1, -1, 1, -2, false, Status::incompatibleYResolutions},
        {"coarser, multi-resolution", 1, -1, 2, -2, true, Status::success},
        {"y sign", 1, -1, 1, 1, false, Status::incompatibleYResolutions},
        {"y sign, multi-resolution", 1, -1, 1, 1, true, Status::incompatibleYResolutions},
        {"x sign", 1, -1, -1, -1, true, Status::incompatibleXResolutions},
        {"zero x", 1, -1, 0, -1, true, Status::incompatibleXResolutions},
        {"zero y", 1, -1, 1, 0, true, Status::incompatibleYResolutions},
        {"zero x in image 0", 0, -1, 1, -1, false, Status::incompatibleXResolutions},
        {"zero y in image 0", 1, 0, 1, -1, false, Status::incompatibleYResolutions},
        {"NaN x", 1, -1, std::numeric_limits<double>::quiet_NaN(), -1, true,
         Status::incompatibleXResolutions},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageSpec a = at(0, 10, 20, 10);
        a.xres = c.xres0;
        a.yres = c.yres0;
        ImageSpec b = at(20, 10, 20, 10);
        b.xres = c.xres1;
        b.yres = c.yres1;
        Options options;
        options.multiResolution = c.multiResolution;
        Fixture f = makeMosaic({a, b}, options);
        EXPECT_EQ(f.status, c.want);
        // live is 0 whether initialize succeeds or fails.
        EXPECT_EQ(f.counts->live, 0);
    }
}

TEST(MosaicFilter, FinestResolutionWinsAndCoarserImagesAreEnlarged)
{
    // Image 1 has pixels twice as large as image 0's.
    ImageSpec fine = at(100, 200, 20, 10);
    // The coarse image has 2 x 2 ground pixels, so its 10 x 5 pixels cover ground 120 to 140 over
    // 10 rows, the same area as 20 x 10 fine pixels.
    ImageSpec coarse = at(120, 200, 10, 5);
    coarse.xres = 2.0;
    coarse.yres = -2.0;
    for (bool coarseFirst : {false, true}) {
        SCOPED_TRACE(coarseFirst ? "coarse image first" : "fine image first");
        // Both orders are tried: the finest resolution wins wherever it stands in the list.
        const std::vector<ImageSpec> specs =
            coarseFirst ? std::vector<ImageSpec>{coarse, fine} : std::vector<ImageSpec>{fine, coarse};
        const std::uint32_t fineId = coarseFirst ? 1 : 0;
        const std::uint32_t coarseId = coarseFirst ? 0 : 1;
        Options options;
        options.multiResolution = true;
        Fixture f = makeMosaic(specs, options);
        ASSERT_EQ(f.status, Status::success);
        BVIMosaicFilter& m = *f.mosaic;
        // The mosaic takes the fine grid: 1 x 1 ground pixels and 40 x 10 in all.
        EXPECT_EQ(m.getWidth(), 40u);
        EXPECT_EQ(m.getHeight(), 10u);
        EXPECT_EQ(m.getGeoCoord().getXRes(), 1.0);
        EXPECT_EQ(m.getGeoCoord().getYRes(), -1.0);

        const BVIScene scene(0, 0, 40, 10, 1.0);
        for (std::uint32_t stripHeight : {3u, 16u}) {
            BV_STATUS st = Status::failure;
            auto buf = readScene(m, scene, stripHeight, st);
            ASSERT_EQ(st, Status::success);
            for (std::uint32_t r = 0; r < 10; ++r)
                for (std::uint32_t c = 0; c < 40; ++c) {
                    // Each coarse pixel is doubled in both directions, so mosaic pixel (25, 3)
                    // reads coarse pixel (2, 1).
                    const double want = c < 20 ? tileValue(fineId, 0, c, r)
                                               : tileValue(coarseId, 0, (c - 20) / 2, r / 2);
                    ASSERT_EQ(sampleAt(*buf, c, r), want) << c << " " << r;
                }
        }
        // Enlarging is a modification of the coarse image's part.
        EXPECT_NE(m.getModifications(BVIScene(25, 0, 10, 10, 1.0)) & kModScaled, 0u);
        // Columns 0 to 9 lie in the fine image and carry no scaled flag.
        EXPECT_EQ(m.getModifications(BVIScene(0, 0, 10, 10, 1.0)) & kModScaled, 0u);
    }
}

TEST(MosaicFilter, OneImageMakesAMosaicOfItself)
{
    // A fractional corner is kept exactly.
    ImageSpec only = at(-30.5, 12.25, 23, 17);
    only.name = "only.kv3";
    Fixture f = makeMosaic({only});
    ASSERT_EQ(f.status, Status::success);
    BVIMosaicFilter& m = *f.mosaic;
    EXPECT_EQ(m.getWidth(), 23u);
    EXPECT_EQ(m.getHeight(), 17u);
    EXPECT_EQ(m.getGeoCoord().getULX(), -30.5);
    EXPECT_EQ(m.getGeoCoord().getULY(), 12.25);
    // A single image gives no modification flags over its whole extent.
    EXPECT_EQ(m.getModifications(BVIScene(0, 0, 23, 17, 1.0)), 0u);
    const BVIScene scene(0, 0, 23, 17, 1.0);
    BV_STATUS st = Status::failure;
    auto buf = readScene(m, scene, 5, st);
    ASSERT_EQ(st, Status::success);
    EXPECT_EQ(firstMismatch(*buf, scene, {only}, m.getGeoCoord()), "");
}

TEST(MosaicFilter, MagnificationRangeShowsTheWholeMosaicInAboutAThousandPixels)
{
    struct Case {
        const char* name;
        std::uint32_t side;  // of each image
        std::uint32_t across; // images per row and column
        double minMag;        // image range
        double maxMag;
        double wantMin;
        double wantMax;
    };
    // A range of 0.3 to 1.5 widens to the powers of two 0.25 and 2. An image range that already
    // reaches 1/64 is kept, and a 32-pixel image keeps a minimum of 1.
    const Case cases[] = {
        {"10000 x 10000 of [1, 1]", 10000, 1, 1, 1, 1.0 / 512, 1},
        {"2 x 2 images of 5000", 5000, 2, 1, 1, 1.0 / 512, 1},
        // 60000^2 does not fit 32 bits: computed in double it still halves right.
        {"60000 x 60000", 30000, 2, 1, 1, 1.0 / 2048, 1},
        {"small enough for 1", 32, 1, 1, 1, 1, 1},
        {"own range kept", 16, 1, 1.0 / 64, 8, 1.0 / 64, 8},
        {"range rounded to levels", 16, 1, 0.3, 1.5, 0.25, 2},
        {"tiny lower limit", 4096, 1, 1e-300, 1, std::exp2(-996.0), 1},
        // Halving a zero minimum would never end.
        {"no lower limit", 4096, 1, 0, 1, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ImageSpec> specs;
        for (std::uint32_t j = 0; j < c.across; ++j)
            for (std::uint32_t i = 0; i < c.across; ++i) {
                // Image (i, j) sits i sides to the right and j sides down; y decreases downward.
                ImageSpec s = at(double(i) * c.side, -double(j) * c.side, c.side, c.side);
                s.minMag = c.minMag;
                s.maxMag = c.maxMag;
                specs.push_back(s);
            }
        Fixture f = makeMosaic(specs);
        ASSERT_EQ(f.status, Status::success);
        // For 30000 x 2, the width of 60000 still fits an unsigned 32-bit value.
        EXPECT_EQ(f.mosaic->getWidth(), c.side * c.across);
        EXPECT_EQ(f.mosaic->getMinMagnification(), c.wantMin);
        EXPECT_EQ(f.mosaic->getMaxMagnification(), c.wantMax);
        // A magnification of 0 has no size, whatever the range says.
        std::uint32_t w = 0, h = 0;
        // Magnifications of 0 and NaN are refused, even where the range's minimum is 0.
        EXPECT_EQ(f.mosaic->getDimensionsAtMagnification(0.0, w, h),
                  Status::magnificationOutOfRange);
        EXPECT_EQ(f.mosaic->getDimensionsAtMagnification(
                      std::numeric_limits<double>::quiet_NaN(), w, h),
                  Status::magnificationOutOfRange);
    }
}

TEST(MosaicFilter, ExtentsBeyondThirtyTwoBitsAreRefused)
{
    struct Case {
        const char* name;
        double secondUlx;
        double secondUly;
    };
    // A second image 3e9 away in x or in y makes an extent past the largest int32.
    const Case cases[] = {
        {"too wide", 3.0e9, 10},
        {"too high", 0, -3.0e9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f = makeMosaic({at(0, 10, 10, 10), at(c.secondUlx, c.secondUly, 10, 10)});
        // Both directions overflow.
        EXPECT_EQ(f.status, Status::integerOverflow);
    }
    // The largest addressable mosaic is fine.
    Fixture f = makeMosaic({at(0, 10, 10, 10), at(2147483647.0 - 10.0, 10, 10, 10)});
    // The second image ends at 2147483637 + 10 = 2147483647 columns, exactly the int32 maximum.
    EXPECT_EQ(f.status, Status::success);
    EXPECT_EQ(f.mosaic->getWidth(), 2147483647u);
    std::uint32_t w = 0, h = 0;
    EXPECT_EQ(f.mosaic->getDimensionsAtMagnification(1.0, w, h), Status::success);
    // Doubling that width at magnification 2 is refused.
    EXPECT_EQ(f.mosaic->getDimensionsAtMagnification(2.0, w, h),
              Status::magnificationOutOfRange);
}

TEST(MosaicFilter, OverviewServesReadsAtOrBelowItsLimit)
{
    // 128 x 32 of two images; the overview has pixels four times as large.
    const std::vector<ImageSpec> specs = {at(0, 32, 64, 32), at(64, 32, 64, 32)};
    // The overview's 32 x 8 pixels of 4 x 4 ground cover the mosaic's 128 x 32.
    ImageSpec overview = at(0, 32, 32, 8);
    overview.xres = 4.0;
    overview.yres = -4.0;
    Options options;
    options.overview = overview;
    Fixture f = makeMosaic(specs, options);
    ASSERT_EQ(f.status, Status::success);
    BVIMosaicFilter& m = *f.mosaic;
    ASSERT_TRUE(m.hasOverview());
    // The limit is 1/4, the ratio of the image pixel size to the overview's, and the mosaic's
    // minimum magnification matches it.
    EXPECT_EQ(m.getOverviewLimit(), 0.25);
    EXPECT_EQ(m.getMinMagnification(), 0.25);
    EXPECT_EQ(m.getMaxMagnification(), 1.0);
    // Images created so far; a read served by the overview must not add to this.
    const int createdBefore = f.counts->created[0] + f.counts->created[1];

    struct Case {
        double mag;
        bool fromOverview;
    };
    // Only 1/4 is at or below the limit; 1/2 and 1 read the images.
    const Case cases[] = {{0.25, true}, {0.5, false}, {1.0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mag);
        const int overviewStrips = f.counts->strips[kOverviewId];
        const int imageStrips = f.counts->strips[0] + f.counts->strips[1];
        std::uint32_t w = 0, h = 0;
        ASSERT_EQ(m.getDimensionsAtMagnification(c.mag, w, h), Status::success);
        const BVIScene scene(0, 0, w, h, c.mag);
        BV_STATUS st = Status::failure;
        auto buf = readScene(m, scene, 3, st);
        ASSERT_EQ(st, Status::success);
        if (c.fromOverview) {
            // The strips come from the overview, none from the images, and no image stage is made.
            EXPECT_GT(f.counts->strips[kOverviewId], overviewStrips);
            EXPECT_EQ(f.counts->strips[0] + f.counts->strips[1], imageStrips);
            EXPECT_EQ(f.counts->created[0] + f.counts->created[1], createdBefore);
            // At 1/4 one mosaic pixel is one overview pixel.
            for (std::uint32_t r = 0; r < h; ++r)
                for (std::uint32_t col = 0; col < w; ++col)
                    ASSERT_EQ(sampleAt(*buf, col, r), tileValue(kOverviewId, 0, col, r));
        } else {
            EXPECT_EQ(f.counts->strips[kOverviewId], overviewStrips);
            EXPECT_GT(f.counts->strips[0] + f.counts->strips[1], imageStrips);
            // At 1/2, mosaic pixel (0, 0) is image 0's pixel (0, 0).
            EXPECT_EQ(sampleAt(*buf, 0, 0), tileValue(0, 0, 0, 0));
        }
    }
    // Every overview read that was begun was ended.
    EXPECT_EQ(f.counts->ends[kOverviewId], f.counts->begins[kOverviewId]);
}

TEST(MosaicFilter, OverviewMustMatchTheMosaic)
{
    struct Case {
        const char* name;
        BVIDataType type;
        double yres;
        BV_STATUS want;
    };
    // The overview must match the images' data type and have a negative, non-zero y resolution.
    const Case cases[] = {
        {"matching", UINT32, -4, Status::success},
        {"data type", UINT16, -4, Status::dataTypeMismatch},
        {"y sign", UINT32, 4, Status::incompatibleYResolutions},
        {"zero y", UINT32, 0, Status::incompatibleYResolutions},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageSpec overview = at(0, 32, 32, 8);
        overview.xres = 4.0;
        overview.yres = c.yres;
        overview.type = c.type;
        Options options;
        options.overview = overview;
        Fixture f = makeMosaic({at(0, 32, 64, 32), at(64, 32, 64, 32)}, options);
        // Band count and colour space are not varied here.
        EXPECT_EQ(f.status, c.want);
    }
}

TEST(MosaicFilter, MetadataIsMerged)
{
    // Four side-by-side images with differing metadata: only images 0 and 2 have names, only
    // images 0 and 1 have sizes, and image 3 is not selective.
    std::vector<ImageSpec> specs = {at(0, 10, 10, 10), at(10, 10, 10, 10), at(20, 10, 10, 10),
                                    at(30, 10, 10, 10)};
    specs[0].name = "a.kv3";
    specs[0].fileSize = 100;
    specs[0].modifications = kModCompressed;
    specs[1].fileSize = 25;
    specs[2].name = "c.kv3";
    specs[2].modifications = kModQuantized;
    specs[3].selective = false;

    struct Case {
        const char* name;
        bool merge;
        const char* wantName;
        double wantSize;
        std::uint32_t wantModifications;
    };
    // When merged, the names are joined with ", ", skipping images 1 and 3, the sizes are summed
    // to 100 + 25 = 125, and the flags are combined. When not merged, the mosaic has image 0's
    // name and size, and its modifications are reported as unknown.
    const Case cases[] = {
        {"merged", true, "a.kv3, c.kv3", 125, kModCompressed | kModQuantized},
        // Image 0's records as they are, nothing merged.
        {"image 0's", false, "a.kv3", 100, kModUnknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Options options;
        options.mergeMetadata = c.merge;
        Fixture f = makeMosaic(specs, options);
        ASSERT_EQ(f.status, Status::success);
        // The mosaic is not selective in either case; image 3 is the only image that is not
        // selective.
        EXPECT_FALSE(f.mosaic->isSelective());
        const BVIStandardMetadata md(&f.mosaic->getMetadata());
        const char* name = nullptr;
        ASSERT_EQ(md.getScalarPointer(StandardTag::inputName, name), Status::success);
        EXPECT_STREQ(name, c.wantName);
        const double* size = nullptr;
        ASSERT_EQ(md.getScalarPointer(StandardTag::inputFileSize, size), Status::success);
        // size holds the merged size or image 0's, depending on the case.
        EXPECT_EQ(*size, c.wantSize);
        EXPECT_EQ(md.readModifications(), c.wantModifications);
    }

    // Nothing to merge: no name or size record is written.
    Fixture f = makeMosaic({at(0, 10, 10, 10), at(10, 10, 10, 10)});
    // Images without names, sizes or flags give no records and no modifications.
    ASSERT_EQ(f.status, Status::success);
    const BVIStandardMetadata md(&f.mosaic->getMetadata());
    EXPECT_FALSE(f.mosaic->getMetadata().hasTag(StandardTag::inputName));
    EXPECT_FALSE(f.mosaic->getMetadata().hasTag(StandardTag::inputFileSize));
    EXPECT_EQ(md.readModifications(), 0u);
}

TEST(MosaicFilter, AlphaIsAddedWhenWanted)
{
    struct Case {
        const char* name;
        std::int32_t alphaMode;
        BVIColorSpace space1; // of image 1; image 0 is grey
        std::uint16_t bands1;
        BVIColorSpace wantSpace;
        std::uint16_t wantBands;
    };
    // An image with its own alpha band makes the mosaic GRAYALPHA even with mode 0, and the grey
    // image is accepted beside it.
    const Case cases[] = {
        {"none", 0, GRAYSCALE, 1, GRAYSCALE, 1},
        {"added", 1, GRAYSCALE, 1, GRAYALPHA, 2},
        {"covered", 2, GRAYSCALE, 1, GRAYALPHA, 2},
        {"an image with alpha", 0, GRAYALPHA, 2, GRAYALPHA, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Image 0 is UINT8 with background 9. Image 1 starts at x 14, leaving columns 10 to 13
        // empty.
        ImageSpec a = at(0, 10, 10, 10);
        a.type = UINT8;
        a.background = 9;
        ImageSpec b = at(14, 10, 10, 10);
        b.type = UINT8;
        b.colorSpace = c.space1;
        b.bands = c.bands1;
        Options options;
        options.alphaMode = c.alphaMode;
        Fixture f = makeMosaic({a, b}, options);
        ASSERT_EQ(f.status, Status::success);
        BVIMosaicFilter& m = *f.mosaic;
        const BVIPixel& props = m.getPixelProps();
        EXPECT_EQ(props.getColorSpace(), c.wantSpace);
        ASSERT_EQ(props.getNumSamples(), c.wantBands);
        ASSERT_NE(m.getBackgroundPixel(), nullptr);
        // The colour band's background comes from image 0's value 9.
        EXPECT_EQ(m.getBackgroundPixel()->getSample(0).getValueAsDouble(), 9.0);
        if (c.wantBands == 1)
            continue;
        // The added band is marked ALPHA.
        EXPECT_EQ(props.getSample(1).getColor(), ALPHA);
        // Transparent background; the alpha range is the type's.
        EXPECT_EQ(m.getBackgroundPixel()->getSample(1).getValueAsDouble(), 0.0);
        // Its range is the UINT8 type's full 0 to 255.
        EXPECT_EQ(m.getMinDynamicRange().getSample(1).getValueAsDouble(), 0.0);
        EXPECT_EQ(m.getMaxDynamicRange().getSample(1).getValueAsDouble(), 255.0);

        if (c.alphaMode == 2) {
            // Covered pixels opaque, the gap between the images transparent.
            const BVIScene scene(0, 0, 24, 10, 1.0);
            BV_STATUS st = Status::failure;
            auto buf = readScene(m, scene, 4, st);
            ASSERT_EQ(st, Status::success);
            for (std::uint32_t col : {0u, 9u, 14u, 23u})
                EXPECT_EQ(sampleAt(*buf, col, 5, 1), 255.0) << col;
            for (std::uint32_t col : {10u, 13u}) {
                EXPECT_EQ(sampleAt(*buf, col, 5, 1), 0.0) << col;
                EXPECT_EQ(sampleAt(*buf, col, 5, 0), 9.0) << col;
            }
            // Image values clamp to the 8-bit maximum.
            EXPECT_EQ(sampleAt(*buf, 3, 2, 0), 255.0);
        }
    }
}

TEST(MosaicFilter, BackgroundAndNoDataFollowTheLayout)
{
    ImageSpec a = at(0, 10, 10, 10);
    a.type = UINT8;
    a.noData = 3;
    a.background = 4;
    ImageSpec b = at(10, 10, 10, 10);
    b.type = UINT8;
    BVIPixel given(RGB, 3, UINT8); // any layout: copied by position
    given.setAllFromDouble(200);
    struct Case {
        const char* name;
        const BVIPixel* background;
        std::int32_t alphaMode;
        double wantBackground;
    };
    // Image 0's background 4 is used unless one is given. In each case the no-data value comes
    // from image 0's 3.
    const Case cases[] = {
        {"image 0's", nullptr, 0, 4},
        {"given", &given, 0, 200},
        {"given, with alpha", &given, 1, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Options options;
        options.background = c.background;
        options.alphaMode = c.alphaMode;
        Fixture f = makeMosaic({a, b}, options);
        ASSERT_EQ(f.status, Status::success);
        const BVIPixel* bg = f.mosaic->getBackgroundPixel();
        const BVIPixel* nd = f.mosaic->getNoDataPixel();
        ASSERT_NE(bg, nullptr);
        ASSERT_NE(nd, nullptr);
        // n is 2 with the alpha band and 1 without; both pixels follow that layout.
        const std::uint16_t n = f.mosaic->getPixelProps().getNumSamples();
        ASSERT_EQ(bg->getNumSamples(), n);
        ASSERT_EQ(nd->getNumSamples(), n);
        EXPECT_EQ(bg->getSample(0).getValueAsDouble(), c.wantBackground);
        EXPECT_EQ(nd->getSample(0).getValueAsDouble(), 3.0);
        // With the added alpha band, both pixels hold 0 in it.
        if (n == 2) {
            EXPECT_EQ(bg->getSample(1).getValueAsDouble(), 0.0);
            EXPECT_EQ(nd->getSample(1).getValueAsDouble(), 0.0);
        }
    }

    // Without any background the default fill pixel is used.
    ImageSpec plain = at(0, 10, 10, 10);
    plain.type = UINT8;
    Fixture f = makeMosaic({plain});
    ASSERT_EQ(f.status, Status::success);
    ASSERT_NE(f.mosaic->getBackgroundPixel(), nullptr);
    // The default fill is 0, and there is no no-data pixel because the image has none.
    EXPECT_EQ(f.mosaic->getBackgroundPixel()->getSample(0).getValueAsDouble(), 0.0);
    EXPECT_EQ(f.mosaic->getNoDataPixel(), nullptr);
}

TEST(MosaicFilter, DynamicRangeSpansAllImages)
{
    ImageSpec a = at(0, 10, 10, 10);
    a.type = UINT8;
    ImageSpec b = at(10, 10, 10, 10);
    b.type = UINT8;
    // Image 0 spans 10 to 100 and image 1 spans 5 to 90. The mosaic takes the lowest minimum, 5,
    // and the highest maximum, 100.
    auto* manager = new RangeManager(std::make_shared<Counts>(), {a, b},
                                     {{10, 100}, {5, 90}});
    StageHandle<BVIMosaicFilter> mosaic(new BVIMosaicFilter());
    // Alpha mode 1 adds band 1, and metadata is not merged.
    ASSERT_EQ(mosaic->initialize(manager, nullptr, false, false, 1), Status::success);
    manager->release();
    EXPECT_EQ(mosaic->getMinDynamicRange().getSample(0).getValueAsDouble(), 5.0);
    EXPECT_EQ(mosaic->getMaxDynamicRange().getSample(0).getValueAsDouble(), 100.0);
    // No image has alpha: the added band spans its type.
    EXPECT_EQ(mosaic->getMinDynamicRange().getSample(1).getValueAsDouble(), 0.0);
    EXPECT_EQ(mosaic->getMaxDynamicRange().getSample(1).getValueAsDouble(), 255.0);
}

TEST(MosaicFilter, IncompatiblePixelsAreRefused)
{
    struct Case {
        const char* name;
        BVIColorSpace space;
        std::uint16_t bands;
        BVIDataType type;
        BV_STATUS want;
    };
    // Image 0 is RGB with three UINT8 bands. RGBA adds only an alpha band and is accepted, while a
    // different band count, colour space or data type is refused.
    const Case cases[] = {
        {"same", RGB, 3, UINT8, Status::success},
        {"with alpha", RGBA, 4, UINT8, Status::success},
        {"band count", GRAYSCALE, 1, UINT8, Status::bandCountMismatch},
        {"colour space", CMY, 3, UINT8, Status::colorSpaceMismatch},
        {"data type", RGB, 3, UINT16, Status::dataTypeMismatch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageSpec a = at(0, 10, 10, 10);
        a.colorSpace = RGB;
        a.bands = 3;
        a.type = UINT8;
        ImageSpec b = at(10, 10, 10, 10);
        b.colorSpace = c.space;
        b.bands = c.bands;
        b.type = c.type;
        Fixture f = makeMosaic({a, b});
        EXPECT_EQ(f.status, c.want);
        // live is 0 after a refusal too.
        EXPECT_EQ(f.counts->live, 0);
    }
}

TEST(MosaicFilter, ManagerFailuresAreReported)
{
    struct Case {
        const char* name;
        std::size_t numImages;
        std::optional<std::uint32_t> failIndex;
        std::optional<std::uint32_t> nullIndex;
        BV_STATUS want;
    };
    // A manager with no images, or one that returns no stage, gives filterInvalidArgument. A
    // failing creation passes its own status 51206 through.
    const Case cases[] = {
        {"no images", 0, std::nullopt, std::nullopt, Status::filterInvalidArgument},
        {"failing image", 3, 1u, std::nullopt, 51206},
        {"no stage", 3, std::nullopt, 2u, Status::filterInvalidArgument},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto counts = std::make_shared<Counts>();
        std::vector<ImageSpec> specs;
        for (std::size_t i = 0; i < c.numImages; ++i)
            specs.push_back(at(10.0 * i, 10, 10, 10));
        auto* manager = new TileManager(specs, counts);
        manager->failIndex = c.failIndex;
        manager->failStatus = 51206;
        manager->nullIndex = c.nullIndex;
        StageHandle<BVIMosaicFilter> mosaic(new BVIMosaicFilter());
        EXPECT_EQ(mosaic->initialize(manager, nullptr, false, true, 0), c.want);
        manager->release();
        // Any stages made before the failure were destroyed.
        EXPECT_EQ(counts->live, 0);
    }

    StageHandle<BVIMosaicFilter> mosaic(new BVIMosaicFilter());
    // A null manager is refused with nullPointer.
    EXPECT_EQ(mosaic->initialize(nullptr, nullptr, false, true, 0), Status::nullPointer);
    auto* manager = new TileManager({at(0, 10, 10, 10)}, std::make_shared<Counts>());
    // Alpha mode 3 is refused. The same manager then initializes the mosaic, and a second
    // initialize on an initialized mosaic gives badContext.
    EXPECT_EQ(mosaic->initialize(manager, nullptr, false, true, 3),
              Status::filterInvalidArgument);
    ASSERT_EQ(mosaic->initialize(manager, nullptr, false, true, 0), Status::success);
    EXPECT_EQ(mosaic->initialize(manager, nullptr, false, true, 0), Status::badContext);
    manager->release();
}

TEST(MosaicFilter, ReadFailuresEndEveryBegunImage)
{
    std::vector<ImageSpec> specs = {at(0, 10, 10, 10), at(10, 10, 10, 10), at(0, 0, 20, 10)};
    // Image 1's beginDecode fails with 51206.
    specs[1].failBegin = 51206;
    Fixture f = makeMosaic(specs);
    ASSERT_EQ(f.status, Status::success);
    BV_STATUS st = Status::success;
    readScene(*f.mosaic, BVIScene(0, 0, 20, 20, 1.0), 4, st);
    EXPECT_EQ(st, 51206u);
    // After the failure, every stage is destroyed, none stays open, and image 0's begin was
    // matched by an end.
    EXPECT_EQ(f.counts->live, 0);
    EXPECT_EQ(f.mosaic->getNumOpenImages(), 0u);
    EXPECT_EQ(f.counts->begins[0], f.counts->ends[0]);
    // The mosaic reads again once the image behaves.
    readScene(*f.mosaic, BVIScene(0, 10, 20, 10, 1.0), 4, st);
    // This scene, rows 10 to 19, lies over the bottom image alone, so image 1 is not begun.
    EXPECT_EQ(st, Status::success);
}

TEST(MosaicFilter, ReadCostCountsOnlyTheImagesUnderTheScene)
{
    // Two 100 x 100 one-byte images with a 100-column gap between them.
    ImageSpec a = at(0, 10, 100, 100);
    a.type = UINT8;
    ImageSpec b = at(200, 10, 100, 100);
    b.type = UINT8;
    Fixture f = makeMosaic({a, b});
    ASSERT_EQ(f.status, Status::success);
    // The images are at columns 0 to 99 and 200 to 299. The whole extent costs 2 x (10000 / 1024)
    // = 18 rather than 30000 / 1024 = 29. A scene inside image 0 costs 2500 / 1024 = 2, and one
    // over the gap costs 0.
    EXPECT_EQ(f.mosaic->getWidth(), 300u);
    // The whole extent: 30000 bytes, but the images hold only 2 x 10000.
    EXPECT_EQ(f.mosaic->getReadCost(BVIScene(0, 0, 300, 100, 1.0)), 2 * (10000 / 1024));
    // Inside one image: the scene's own size is the smaller.
    EXPECT_EQ(f.mosaic->getReadCost(BVIScene(10, 10, 50, 50, 1.0)), 2500 / 1024);
    // Over the gap alone: nothing to read.
    EXPECT_EQ(f.mosaic->getReadCost(BVIScene(120, 0, 50, 50, 1.0)), 0);
    // Cost estimates leave no stage alive.
    EXPECT_EQ(f.counts->live, 0);
}

TEST(MosaicFilter, MergeParametersReachEveryImage)
{
    Options options;
    // Images stay open after a read, so merge parameters can be seen on a live stage.
    options.releaseAfterUse = false;
    Fixture f = makeMosaic({at(0, 10, 10, 10), at(10, 10, 10, 10)}, options);
    ASSERT_EQ(f.status, Status::success);
    BVIMosaicFilter& m = *f.mosaic;
    BV_STATUS st = Status::failure;
    readScene(m, BVIScene(0, 0, 10, 10, 1.0), 4, st);
    ASSERT_EQ(st, Status::success);
    // Scene columns 0 to 9 open only image 0.
    ASSERT_NE(m.getImageStage(0), nullptr);
    // Image 1 was not opened by a scene lying over image 0 alone.
    EXPECT_EQ(m.getImageStage(1), nullptr);
    // The parameters are applied at once to the open image 0 and carried to image 1 when the next
    // read opens it.
    ASSERT_EQ(m.setMergeParameters(1, 8.0), Status::success);
    EXPECT_EQ(m.getImageStage(0)->getMergeMode(), 1);
    EXPECT_EQ(m.getImageStage(0)->getMergeTolerance(), 8.0);
    readScene(m, BVIScene(10, 0, 10, 10, 1.0), 4, st);
    ASSERT_EQ(st, Status::success);
    ASSERT_NE(m.getImageStage(1), nullptr);
    EXPECT_EQ(m.getImageStage(1)->getMergeMode(), 1);
    // Image 1 is opened with filling off.
    EXPECT_FALSE(m.getImageStage(1)->getFillBackground());
}
