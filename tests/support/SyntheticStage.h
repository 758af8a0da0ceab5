#pragma once
// A reader whose pixels are a known function of (band, column, row), so that
// tests of stages and filters can check every delivered sample without files.
// Sample (c, r) of band b at magnification m is value(b, floor(c / m),
// floor(r / m)), the same rule for zooming in and out.

#include "core/ImageReader.h"
#include "core/Scene.h"
#include "core/SceneBuffer.h"
#include "base/StatusCodes.h"
#include "base/UtilException.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace Brevant::StageTest {

class SyntheticStage : public BVIImageReader {
public:
    struct Config {
        std::uint32_t width = 37;
        std::uint32_t height = 35;
        std::uint16_t numBands = 1;
        BVIDataType dataType = UINT8;
        // Invalid means: grey for 1 band, RGB for 3, RGBA for 4, else multispectral.
        BVIColorSpace colorSpace = BVI_COLORSPACE_INVALID;
        double minMag = 1.0;
        double maxMag = 1.0;
        std::uint32_t stripHeight = 16;
        bool decodesBandSelection = false;
        std::string sourceName = "synthetic.kv3";
    };

    // Where a fault is injected.
    enum class Step { None, Begin, Strip, End };
    // How it shows itself: a returned status or a thrown exception.
    enum class Fault { Status, UtilException, BadAlloc, StdException };

    struct Counters {
        int beginDecode = 0;
        int decodeStrip = 0;
        int endDecode = 0;
        // Strip windows whose size differed from the strip's integer size.
        int windowMismatches = 0;
    };

    SyntheticStage() : SyntheticStage(Config()) {}
    explicit SyntheticStage(const Config& config)
        : BVIImageReader(config.decodesBandSelection), m_sourceName(config.sourceName)
    {
        ++instances();
        setDimensions(config.width, config.height);
        setPixelProps(BVIPixel(colorSpaceFor(config), config.numBands, config.dataType));
        setMagnificationRange(config.minMag, config.maxMag);
        setStripHeight(config.stripHeight);
    }

    ~SyntheticStage() override { --instances(); }

    // Live objects of this class, for lifetime checks.
    static std::atomic<int>& instances()
    {
        static std::atomic<int> count{0};
        return count;
    }

    // The known function at magnification 1. Below 101, so it fits every type.
    static double value(std::int64_t band, std::int64_t col, std::int64_t row)
    {
        return static_cast<double>((band * 37 + col * 7 + row * 13) % 101);
    }

    // The sample a correct read delivers at image position (col, row) at mag.
    static double valueAt(std::int64_t band, std::int64_t col, std::int64_t row, double mag)
    {
        return value(band, static_cast<std::int64_t>(std::floor(static_cast<double>(col) / mag)),
                     static_cast<std::int64_t>(std::floor(static_cast<double>(row) / mag)));
    }

    const char* getSourceName() const override
    {
        return m_sourceName.empty() ? nullptr : m_sourceName.c_str();
    }

    // Fails the given step (for Strip: the n-th strip of a read, from 1).
    void injectFault(Step step, BV_STATUS status, Fault how = Fault::Status,
                     int strip = 1)
    {
        m_faultStep = step;
        m_faultStatus = status;
        m_fault = how;
        m_faultStrip = strip;
    }
    // A decoder that knows details pushes them before failing.
    void setFailureDetail(std::optional<std::uint32_t> intArgument)
    {
        m_failureDetail = intArgument;
    }

    const Counters& counters() const { return m_counters; }
    void resetCounters()
    {
        m_counters = Counters();
        m_strips.clear();
    }
    const std::vector<BVIScene>& decodedStrips() const { return m_strips; }
    const std::optional<BVIPixel>& lastBeginProps() const { return m_beginProps; }

protected:
    BV_STATUS beginDecode(const BVIPixel& props,
                                   const BVIScene& scene) override
    {
        (void)scene;
        ++m_counters.beginDecode;
        m_beginProps = props;
        m_stripInRead = 0;
        return maybeFail(Step::Begin);
    }

    BV_STATUS decodeStripInto(BVISceneBuffer& buf,
                                       const BVIScene& strip) override
    {
        ++m_counters.decodeStrip;
        ++m_stripInRead;
        m_strips.push_back(strip);
        if (static_cast<std::int64_t>(buf.getNumCols()) != strip.getNumCols() ||
            static_cast<std::int64_t>(buf.getNumRows()) != strip.getNumRows())
            ++m_counters.windowMismatches;
        if (m_faultStep == Step::Strip && m_stripInRead == m_faultStrip)
            return fail();

        const double mag = strip.getMagnification();
        const std::int64_t col0 = strip.getUpperLeftCol();
        const std::int64_t row0 = strip.getUpperLeftRow();
        for (std::uint16_t b = 0; b < buf.getNumBands(); ++b) {
            // The band asked for; the identity when this reader gets its own layout.
            const std::int32_t source = buf.getPixelProps().getSample(b).getIndex();
            BVISample sample = buf.getPixelProps().getSample(b);
            const auto size = static_cast<std::size_t>(sample.getByteSize());
            for (std::uint32_t r = 0; r < buf.getNumRows(); ++r)
                for (std::uint32_t c = 0; c < buf.getNumCols(); ++c) {
                    sample.setValueFromDouble(valueAt(source, col0 + c, row0 + r, mag));
                    std::memcpy(buf.getSampleAddress(c, r, b), sample.getValueBytes(), size);
                }
        }
        return Status::success;
    }

    BV_STATUS endDecode() override
    {
        ++m_counters.endDecode;
        return maybeFail(Step::End);
    }

private:
    static BVIColorSpace colorSpaceFor(const Config& config)
    {
        if (config.colorSpace != BVI_COLORSPACE_INVALID)
            return config.colorSpace;
        switch (config.numBands) {
        case 1: return GRAYSCALE;
        case 3: return RGB;
        case 4: return RGBA;
        default: return MULTISPECTRAL;
        }
    }

    BV_STATUS maybeFail(Step step)
    {
        return m_faultStep == step ? fail() : Status::success;
    }

    BV_STATUS fail()
    {
        switch (m_fault) {
        case Fault::UtilException: throw BVUtilException(m_faultStatus);
        case Fault::BadAlloc: throw std::bad_alloc();
        case Fault::StdException: throw std::runtime_error("synthetic failure");
        case Fault::Status: break;
        }
        if (m_failureDetail) {
            BVStatusData::push(m_faultStatus);
            BVStatusData::addInt(*m_failureDetail);
        }
        return m_faultStatus;
    }

    std::string m_sourceName;
    Counters m_counters;
    std::vector<BVIScene> m_strips;
    std::optional<BVIPixel> m_beginProps;
    int m_stripInRead = 0;
    Step m_faultStep = Step::None;
    BV_STATUS m_faultStatus = Status::success;
    Fault m_fault = Fault::Status;
    int m_faultStrip = 1;
    std::optional<std::uint32_t> m_failureDetail;
};

// Sample of a buffer as a double, whatever its type.
inline double sampleAsDouble(const BVISceneBuffer& buf, std::uint32_t col, std::uint32_t row,
                             std::uint16_t band)
{
    BVISample sample = buf.getPixelProps().getSample(band);
    sample.setValueBytes(buf.getSampleAddress(col, row, band));
    return sample.getValueAsDouble();
}

// Compares the top-left cols x rows of `buf` with what a SyntheticStage
// delivers for a scene starting at (col0, row0) at mag; band b of the
// buffer holds source band `index of sample b`. Returns a description of the
// first difference, empty when everything matches.
inline std::string firstDifference(const BVISceneBuffer& buf, std::int64_t col0,
                                   std::int64_t row0, std::uint32_t cols, std::uint32_t rows,
                                   double mag)
{
    for (std::uint16_t b = 0; b < buf.getNumBands(); ++b) {
        const std::int32_t source = buf.getPixelProps().getSample(b).getIndex();
        for (std::uint32_t r = 0; r < rows; ++r)
            for (std::uint32_t c = 0; c < cols; ++c) {
                const double want = SyntheticStage::valueAt(source, col0 + c, row0 + r, mag);
                const double got = sampleAsDouble(buf, c, r, b);
                if (got != want)
                    return "band " + std::to_string(b) + " col " + std::to_string(c) + " row " +
                           std::to_string(r) + ": got " + std::to_string(got) + ", want " +
                           std::to_string(want);
            }
    }
    return {};
}

// True when both buffers hold the same bytes in their common window.
inline bool sameSamples(const BVISceneBuffer& a, const BVISceneBuffer& b)
{
    if (a.getNumBands() != b.getNumBands() || a.getNumCols() != b.getNumCols() ||
        a.getNumRows() != b.getNumRows())
        return false;
    for (std::uint16_t band = 0; band < a.getNumBands(); ++band) {
        const auto size = static_cast<std::size_t>(a.getPixelProps().getSample(band).getByteSize());
        for (std::uint32_t r = 0; r < a.getNumRows(); ++r)
            if (a.getNumCols() > 0 && std::memcmp(a.getSampleAddress(0, r, band),
                                                  b.getSampleAddress(0, r, band),
                                                  size * a.getNumCols()) != 0)
                return false;
    }
    return true;
}

} // namespace Brevant::StageTest
