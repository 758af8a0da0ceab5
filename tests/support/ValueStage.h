/*
 * Supplies a reader whose pixels come from a vector of doubles that the test fills, rather than
 * from a file. The constructor fixes the size and pixel type. set, setBand and setRange fill in
 * values and the dynamic range before any read. When the base reader decodes, it calls
 * decodeStripInto for each strip, and that method converts each stored double to the buffer's
 * sample type and copies its bytes into place.
 */
#pragma once
// A test reader whose pixel values the test sets one by one, band by band.

#include "core/ImageReader.h"
#include "core/Scene.h"
#include "core/SceneBuffer.h"
#include "base/StatusCodes.h"

#include <cstring>
#include <vector>

namespace Brevant::StageTest {

// A reader that delivers values the test puts in, band by band.
class ValueStage final : public BVIImageReader {
public:
    ValueStage(std::uint32_t width, std::uint32_t height, BVIColorSpace cs, std::uint16_t bands,
               BVIDataType type)
        : m_width(width), m_height(height), m_bands(bands),
          m_values(static_cast<std::size_t>(width) * height * bands, 0.0)
    {
        setDimensions(width, height);
        setPixelProps(BVIPixel(cs, bands, type));
    }

    void set(std::uint16_t band, std::uint32_t col, std::uint32_t row, double v)
    {
        // Values are stored band-planar: band, then row, then column. In a 4 x 3 image, band 1,
        // row 2, column 3 sits at (1*3+2)*4+3 = 23. Nothing checks that band, column or row is in
        // range.
        m_values[(static_cast<std::size_t>(band) * m_height + row) * m_width + col] = v;
    }
    // Fills band `band` row-major with `values`.
    void setBand(std::uint16_t band, const std::vector<double>& values)
    {
        // Index i maps to column i % width and row i / width, so with width 4 the value at i = 5
        // lands at column 1, row 1; a vector longer than one band spills into the next band's
        // plane.
        for (std::size_t i = 0; i < values.size(); ++i)
            set(band, static_cast<std::uint32_t>(i % m_width),
                static_cast<std::uint32_t>(i / m_width), values[i]);
    }
    void setRange(const std::vector<double>& mins, const std::vector<double>& maxs)
    {
        // mins and maxs need at least one entry per band. Both pixels start as copies of the
        // current pixel properties, so each sample keeps its type and only its value is set.
        BVIPixel lo = getPixelProps();
        BVIPixel hi = getPixelProps();
        for (std::uint16_t b = 0; b < m_bands; ++b) {
            lo.getSample(b).setValueFromDouble(mins[b]);
            hi.getSample(b).setValueFromDouble(maxs[b]);
        }
        setDynamicRange(lo, hi);
    }
    const char* getSourceName() const override { return "values"; }

protected:
    BV_STATUS beginDecode(const BVIPixel&, const BVIScene&) override { return Status::success; }
    BV_STATUS decodeStripInto(BVISceneBuffer& buf, const BVIScene& strip) override
    {
        const std::int64_t col0 = strip.getUpperLeftCol();
        const std::int64_t row0 = strip.getUpperLeftRow();
        for (std::uint16_t b = 0; b < buf.getNumBands(); ++b) {
            // Buffer band b may be fed from a different source band, so the plane is chosen by
            // getSourceBandIndex and not by b itself.
            const auto source = static_cast<std::uint16_t>(buf.getSourceBandIndex(b));
            BVISample sample = buf.getPixelProps().getSample(b);
            const auto size = static_cast<std::size_t>(sample.getByteSize());
            for (std::uint32_t r = 0; r < buf.getNumRows(); ++r)
                for (std::uint32_t c = 0; c < buf.getNumCols(); ++c) {
                    // The strip's upper-left offsets are added to the buffer's local row and
                    // column, so a strip that starts at row 8 reads source rows 8 and onwards.
                    const std::size_t at =
                        (static_cast<std::size_t>(source) * m_height +
                         static_cast<std::size_t>(row0 + r)) * m_width +
                        static_cast<std::size_t>(col0 + c);
                    // setValueFromDouble converts the double to the buffer's sample type, and
                    // memcpy then copies exactly getByteSize bytes of that value into the sample's
                    // address.
                    sample.setValueFromDouble(m_values[at]);
                    std::memcpy(buf.getSampleAddress(c, r, b), sample.getValueBytes(), size);
                }
        }
        return Status::success;
    }
    BV_STATUS endDecode() override { return Status::success; }

private:
    std::uint32_t m_width;
    std::uint32_t m_height;
    std::uint16_t m_bands;
    std::vector<double> m_values;
};

} // namespace Brevant::StageTest
