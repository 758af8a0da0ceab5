#pragma once
// JPEG files through libjpeg (8-bit samples), and 12-bit JPEG through GDAL's
// JPEG driver (UINT16 samples). Also reads a JPEG stream embedded in another
// file, which NITF image segments use: see initializeEmbedded.

#include "core/GeoImageReader.h"
#include "io/FileSpec.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace Brevant {

class BVIOStreamInf;

class JpegImageReader final : public BVIGeoImageReader {
public:
    JpegImageReader();
    ~JpegImageReader() override;

    // Before initialize: a three-component YCbCr stream whose component
    // identifiers are 0, 1 and 2 passes its samples through as RGB, without
    // colour conversion (how such streams are stored inside NITF files).
    void setEmbeddedMode() { m_embedded = true; }
    bool isEmbeddedMode() const { return m_embedded; }

    // A file of its own; a world file beside it may georeference it.
    BV_STATUS initialize(const BVFileSpec& path, bool useWorldFile);
    // A caller's stream, from its start to its end; with ownsStream the
    // reader deletes it (also when initialisation fails).
    BV_STATUS initialize(BVIOStreamInf* stream, bool ownsStream);
    // The `length` bytes at `offset` of `file`, read through a stream of the
    // reader's own (a duplicate of `file`), so the caller's stream position is
    // never disturbed and the caller need not keep it. Embedded mode is set.
    BV_STATUS initializeEmbedded(BVIOStreamInf& file, std::int64_t offset, std::int64_t length);

    // True when the samples are 8-bit (libjpeg); false for 12-bit streams.
    bool isEightBit() const { return m_eightBit; }

    const char* getSourceName() const override;

protected:
    BV_STATUS beginDecode(const BVIPixel& props, const BVIScene& scene) override;
    BV_STATUS decodeStripInto(BVISceneBuffer& buf, const BVIScene& strip) override;
    BV_STATUS endDecode() override;

private:
    struct Decoder;
    struct TwelveBit;

    BV_STATUS readHeader();
    BV_STATUS readHeaderEightBit();
    BV_STATUS readHeaderTwelveBit();
    BV_STATUS finishHeader(std::uint32_t components, BVIDataType type);
    BV_STATUS decodeEightBit(BVISceneBuffer& buf, std::int64_t r0, std::int64_t c0);
    BV_STATUS decodeTwelveBit(BVISceneBuffer& buf, std::int64_t r0, std::int64_t c0);

    BVIOStreamInf* m_stream = nullptr;
    std::unique_ptr<BVIOStreamInf> m_ownedStream;
    std::optional<BVFileSpec> m_path;
    std::int64_t m_fileSize = 0;
    std::unique_ptr<Decoder> m_decoder;
    std::unique_ptr<TwelveBit> m_twelve;
    bool m_eightBit = true;
    bool m_embedded = false;
};

} // namespace Brevant
