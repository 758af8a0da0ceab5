/*
 * Wraps one image of a borrowed container. open copies the image's header info and its properties
 * record out of the container, and after that the getters and level sizes read only those copies.
 */
#include "korvid/container/KV3ImageSource.h"

#include "base/StatusCodes.h"
#include "korvid/container/KV3Container.h"
#include "korvid/container/KV3Packet.h"

#include <new>

namespace Brevant {

KV3FileSimpleImageSource::KV3FileSimpleImageSource(KV3FileSimpleContainer& container,
                                                   std::int32_t imageId)
    : m_container(container), m_imageId(imageId)
{
}

BV_STATUS KV3FileSimpleImageSource::open()
{
    // Cleared first so a failed open leaves isOpen false, although m_info may already hold the new
    // header by then.
    m_open = false;
    const KV3HeaderPacket* header = nullptr;
    if (BV_STATUS st = m_container.getImageHeader(m_imageId, header))
        return st;
    // A success status with no header still counts as a failure.
    if (!header)
        return Status::korvidBadContext;
    try {
        m_info = header->getImageInfo();
        bool present = false;
        if (BV_STATUS st = m_container.getImageProperties(m_imageId, m_properties, present))
            return st;
        // m_hasProperties changes only after the properties call succeeds.
        m_hasProperties = present;
    } catch (const std::bad_alloc&) {
        return Status::outOfMemory;
    }
    m_open = true;
    return Status::success;
}

void KV3FileSimpleImageSource::getDimensionsAtLevel(std::uint32_t level, std::uint32_t& width,
                                                    std::uint32_t& height) const
{
    // Before a successful open, m_info is default-constructed, so the sizes come from zeroed
    // fields.
    getKV3LevelDimensions(m_info, level, width, height);
}

} // namespace Brevant
