#pragma once
// Base of the readers of one image of a Korvid file. A KV3/KV4 image keeps
// its header and properties from initialisation on; its plane source and
// decoder tool are made on the first decode and kept until the reader goes.

#include "core/GeoImageReader.h"
#include "base/ReferenceCounted.h"
#include "korvid/container/KV3ImageInfo.h"
#include "korvid/KorvidImageReaderInterface.h"

#include <cstdint>
#include <memory>

namespace Brevant {

class BVIOStreamInf;
class KorvidImageStageManager;
class KV3FileSimpleContainer;
class KV3FileSimpleDecoderTool;
class KV3FileSimpleImageSource;
class KV3FileSimplePlaneSource;

class KorvidSingleImageReaderBase : public BVIGeoImageReader, public KorvidImageReaderInterface {
public:
    static constexpr std::uint32_t kDefaultStripHeight = 64;

    ~KorvidSingleImageReaderBase() override;

    // Retains the manager; the container (borrowed) must outlive the reader,
    // which the retained manager sees to. The world-file stream, when given,
    // georeferences the image.
    BV_STATUS initialize(KorvidImageStageManager* manager, KV3FileSimpleContainer* container,
                         std::int32_t imageId, BVIOStreamInf* worldFile,
                         KorvidMemoryUsage memoryUsage, KorvidStreamUsage streamUsage);

    const char* getSourceName() const override;
    std::uint8_t getNumLevels() const override;
    // Stored here and in the decoder tool once there is one, whose effective
    // count the getter then answers.
    void setMaxWorkerThreads(std::int32_t n) override;
    std::int32_t getMaxWorkerThreads() const override;
    // The stored image's size at level floor(0.5 - log2(mag)).
    BV_STATUS getDimensionsAtMagnification(double mag, std::uint32_t& w,
                                           std::uint32_t& h) const override;
    void setProgressDelegate(BVIProgressDelegate* delegate) override;
    void setInterruptDelegate(BVIInterruptDelegate* delegate) override;

    std::int32_t getImageId() const { return m_imageId; }
    // The image's header; empty before initialisation.
    const KV3ImageInfo& getImageInfo() const;
    KorvidImageStageManager* getManager() const { return m_manager.get(); }
    // Null before the first decode.
    const KV3FileSimplePlaneSource* getPlaneSource() const { return m_planes.get(); }
    const KV3FileSimpleDecoderTool* getDecoderTool() const { return m_decoder.get(); }

protected:
    explicit KorvidSingleImageReaderBase(bool decodesBandSelection);

    // Retains the manager (readers that open no container).
    void setManager(KorvidImageStageManager* manager);

    BV_STATUS beginDecode(const BVIPixel& props, const BVIScene& scene) override;
    BV_STATUS decodeStripInto(BVISceneBuffer& buf, const BVIScene& strip) override;
    BV_STATUS endDecode() override;

private:
    BV_STATUS loadMetadata();
    BV_STATUS setPixelProperties();
    BV_STATUS setGeoreferencing(BVIOStreamInf* worldFile);
    // Plane source and decoder tool for the first decode;
    // Status::korvidInvalidMemoryModel for a memory usage this reader does
    // not know. Runs under the entry guard of beginRead.
    BV_STATUS createDecoder();

    BVIReference<KorvidImageStageManager> m_manager;
    KV3FileSimpleContainer* m_container = nullptr;
    std::int32_t m_imageId = 0;
    std::int32_t m_threads = -1;
    std::unique_ptr<KV3FileSimpleImageSource> m_source;
    std::unique_ptr<KV3FileSimplePlaneSource> m_planes;
    // Reads through the plane source's store: declared after it, so it goes first.
    BVIReference<KV3FileSimpleDecoderTool> m_decoder;
};

} // namespace Brevant
