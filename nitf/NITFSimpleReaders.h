#pragma once
// Image segments of one block, decoded by an inner reader over the image
// data: uncompressed samples (raw reader), one JPEG stream (JPEG reader in
// embedded mode), or a JPEG 2000 codestream or JP2 file (JPEG 2000 reader).

#include "nitf/NITFImageReader.h"

#include <memory>

namespace Brevant {
class BVIRawImageReader;
class JpegImageReader;
class J2KStageManager;
} // namespace Brevant

namespace Brevant::Nitf {

// Forwards the read protocol to an inner stage.
class ForwardingReader : public ImageReader {
protected:
    BV_STATUS beginDecode(const BVIPixel& props, const BVIScene& scene) override;
    BV_STATUS decodeStripInto(BVISceneBuffer& buf, const BVIScene& strip) override;
    BV_STATUS endDecode() override;
    // The inner stage, once initialised.
    virtual BVIImageStage* inner() const = 0;
};

class RawSimpleReader final : public ForwardingReader {
public:
    RawSimpleReader();
    ~RawSimpleReader() override;

protected:
    BV_STATUS initializeDecoder() override;
    BVIImageStage* inner() const override;

private:
    BVIReference<BVIRawImageReader> m_raw;
};

class JpegSimpleReader final : public ForwardingReader {
public:
    JpegSimpleReader();
    ~JpegSimpleReader() override;

protected:
    BV_STATUS initializeDecoder() override;
    BVIImageStage* inner() const override;

private:
    BVIReference<JpegImageReader> m_jpeg;
};

class Jp2SimpleReader final : public ForwardingReader {
public:
    Jp2SimpleReader();
    ~Jp2SimpleReader() override;

    BV_STATUS getDimensionsAtMagnification(double mag, std::uint32_t& w,
                                           std::uint32_t& h) const override;

protected:
    BV_STATUS initializeDecoder() override;
    BVIImageStage* inner() const override;

private:
    BV_STATUS copyInnerMetadata();

    BVIReference<J2KStageManager> m_files;
    BVIReference<BVIImageStage> m_stage;
};

} // namespace Brevant::Nitf
