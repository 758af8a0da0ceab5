#pragma once
// A stream that accepts and discards everything and only counts positions.
// The shared one stands in where a consumer needs a stream but has none.

#include "io/StreamInf.h"

#include <atomic>

namespace Brevant {

class BVIONullStream : public BVIOStreamInf {
public:
    BVIONullStream() = default;

    // The process-wide null stream, made on first use and already open.
    static BVIONullStream& getShared();

    bool isEOF() override;
    bool isOpen() override;
    BV_STATUS open() override;
    BV_STATUS close() override;
    // Fills buf with zeros and counts the bytes as read.
    std::uint32_t read(std::uint8_t* buf, std::uint32_t count) override;
    std::uint32_t write(const std::uint8_t* buf, std::uint32_t count) override;
    BV_STATUS seek(std::int64_t offset, std::uint32_t origin) override;
    std::int64_t tell() override;
    std::unique_ptr<BVIOStreamInf> duplicate() override;
    BV_STATUS getLastError() override;
    const char* getID() override;

private:
    bool advance(std::uint32_t count);

    // Atomic because the shared stream may be handed to several threads.
    std::atomic<std::int64_t> m_position{0};
    std::atomic<bool> m_open{false};
};

} // namespace Brevant
