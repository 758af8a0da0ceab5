#pragma once
// Uncompressed samples read straight from a stream: header bytes, rows of
// samples in one of three interleavings, trailer bytes. The caller supplies
// the layout; strips are read by seeking to their rows, never the whole file.

#include "core/GeoImageReader.h"
#include "io/FileSpec.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace Brevant {

class BVIOStreamInf;

class BVIRawImageReader : public BVIGeoImageReader {
public:
    // Values of setLayout.
    static constexpr std::int32_t kLayoutBIP = 1;
    static constexpr std::int32_t kLayoutBSQ = 2;
    static constexpr std::int32_t kLayoutBIL = 3;
    // Values of setByteOrder.
    static constexpr std::int32_t kByteOrderHost = 1;
    static constexpr std::int32_t kByteOrderLittle = 2;
    static constexpr std::int32_t kByteOrderBig = 3;

    BVIRawImageReader();
    ~BVIRawImageReader() override;

    // Setters used before initialisation. Row bytes 0 means "compute".
    void setRowBytes(std::uint32_t rowBytes) { m_rowBytes = rowBytes; }
    void setLayout(std::int32_t layout) { m_layout = layout; }
    void setByteOrder(std::int32_t byteOrder) { m_byteOrder = byteOrder; }
    void setSkipBytes(std::int64_t header, std::int64_t trailer)
    {
        m_headerBytes = header;
        m_trailerBytes = trailer;
    }
    // With true, the stream given to initialize is deleted with the reader.
    void setOwnsStream(bool owns) { m_ownsStream = owns; }

    // Opens the file itself ("rb") and owns the stream.
    BV_STATUS initialize(const BVFileSpec& path, const BVIPixel& props, std::uint32_t width,
                         std::uint32_t height, bool useWorldFile);
    BV_STATUS initialize(BVIOStreamInf* stream, const BVIPixel& props, std::uint32_t width,
                         std::uint32_t height, bool useWorldFile);

    const char* getSourceName() const override;

    std::uint32_t getRowBytes() const { return m_rowBytes; }
    std::int32_t getLayout() const { return m_layout; }
    std::int32_t getByteOrder() const { return m_byteOrder; }
    std::int64_t getStreamLength() const { return m_streamLength; }

protected:
    BV_STATUS beginDecode(const BVIPixel& props, const BVIScene& scene) override;
    BV_STATUS decodeStripInto(BVISceneBuffer& buf, const BVIScene& strip) override;
    BV_STATUS endDecode() override;

private:
    BV_STATUS initializeStream(const BVIPixel& props, std::uint32_t width, std::uint32_t height,
                               bool useWorldFile);
    BV_STATUS measureStream();
    BV_STATUS checkSizes();
    BV_STATUS readStrip(BVISceneBuffer& buf, std::int64_t x0, std::int64_t y0);
    BV_STATUS readBIP(BVISceneBuffer& buf, std::int64_t x0, std::int64_t y0);
    BV_STATUS readPlanar(BVISceneBuffer& buf, std::int64_t x0, std::int64_t y0);
    // Reads exactly count bytes at the data offset; a short read is a failure.
    BV_STATUS readAt(std::int64_t offset, std::uint8_t* dst, std::uint32_t count);
    bool needsSwap() const;

    std::optional<BVFileSpec> m_path;
    BVIOStreamInf* m_stream = nullptr;
    std::unique_ptr<BVIOStreamInf> m_ownedStream;
    bool m_ownsStream = false;
    // Stream position at initialisation; every offset counts from it.
    std::int64_t m_base = 0;
    std::int64_t m_streamLength = 0;
    std::uint32_t m_rowBytes = 0;
    std::int32_t m_layout = kLayoutBIP;
    std::int64_t m_headerBytes = 0;
    std::int64_t m_trailerBytes = 0;
    std::int32_t m_byteOrder = kByteOrderHost;
    // Byte size of every sample (all samples share one type).
    std::uint32_t m_sampleBytes = 0;
};

} // namespace Brevant
