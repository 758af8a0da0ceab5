#pragma once
// What every Korvid reader offers beside the stage protocol: its level count
// and worker threads, and the parameters it was opened with.

#include "korvid/container/KV3Signature.h"

#include <array>
#include <cstdint>

namespace Brevant {

// Which plane index KV3/KV4 readers build. A value outside these is kept
// and refused when the first decoder is made.
enum class KorvidMemoryUsage : std::int32_t { AUTO = 1, LOW = 2, MEDIUM = 3, HIGH = 4 };

// KEEP_OPEN keeps the file open from open to close; any other value opens
// and closes it around every container operation.
enum class KorvidStreamUsage : std::int32_t { KEEP_OPEN = 2, TRANSIENT = 3 };

class KorvidImageReaderInterface {
public:
    KorvidImageReaderInterface() = default;
    KorvidImageReaderInterface(const KorvidImageReaderInterface&) = delete;
    KorvidImageReaderInterface& operator=(const KorvidImageReaderInterface&) = delete;
    virtual ~KorvidImageReaderInterface() = default;

    // Resolution levels below full resolution.
    virtual std::uint8_t getNumLevels() const = 0;
    virtual void setMaxWorkerThreads(std::int32_t n) = 0;
    virtual std::int32_t getMaxWorkerThreads() const = 0;

    KorvidMemoryUsage getMemoryUsage() const { return m_memoryUsage; }
    KorvidStreamUsage getStreamUsage() const { return m_streamUsage; }
    // "korv" and the four version bytes.
    const std::array<std::uint8_t, kKorvidSignatureSize>& getSignatureBytes() const
    {
        return m_signature;
    }

protected:
    void setOpenParameters(KorvidMemoryUsage memoryUsage, KorvidStreamUsage streamUsage,
                           const KorvidVersionBytes& version)
    {
        m_memoryUsage = memoryUsage;
        m_streamUsage = streamUsage;
        for (std::size_t i = 0; i < kKorvidMagic.size(); ++i)
            m_signature[i] = kKorvidMagic[i];
        for (std::size_t i = 0; i < version.size(); ++i)
            m_signature[kKorvidMagic.size() + i] = version[i];
    }

private:
    KorvidMemoryUsage m_memoryUsage = KorvidMemoryUsage::AUTO;
    KorvidStreamUsage m_streamUsage = KorvidStreamUsage::TRANSIENT;
    std::array<std::uint8_t, kKorvidSignatureSize> m_signature{};
};

} // namespace Brevant
