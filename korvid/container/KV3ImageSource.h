#pragma once
// One image of a KV3/KV4 container as its readers see it before decoding:
// the header packet and the image-properties record.

#include "base/Status.h"
#include "korvid/container/KV3ImageInfo.h"
#include "korvid/container/KV3ImageProperties.h"

#include <cstdint>

namespace Brevant {

class KV3FileSimpleContainer;

class KV3FileSimpleImageSource {
public:
    // The container is borrowed and must outlive the source.
    KV3FileSimpleImageSource(KV3FileSimpleContainer& container, std::int32_t imageId);

    // Loads the header (2010 when the image has none) and the properties
    // record, when there is one.
    BV_STATUS open();
    bool isOpen() const { return m_open; }

    std::int32_t getImageId() const { return m_imageId; }
    KV3FileSimpleContainer& getContainer() const { return m_container; }
    const KV3ImageInfo& getImageInfo() const { return m_info; }
    // Null when the file has no record for the image.
    const KV3ImageProperties* getImageProperties() const
    {
        return m_hasProperties ? &m_properties : nullptr;
    }

    // Size of the stored image at level k (0 is full resolution).
    void getDimensionsAtLevel(std::uint32_t level, std::uint32_t& width,
                              std::uint32_t& height) const;

private:
    KV3FileSimpleContainer& m_container;
    std::int32_t m_imageId;
    KV3ImageInfo m_info;
    KV3ImageProperties m_properties;
    bool m_hasProperties = false;
    bool m_open = false;
};

} // namespace Brevant
