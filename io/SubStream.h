#pragma once
// A byte range of another stream, seen as a stream of its own: used for
// images embedded in container files. Positions are relative to the range's
// start; the inner stream's position is the sub-stream's position.

#include "io/StreamInf.h"

#include <memory>
#include <optional>

namespace Brevant {

class BVIOSubStream : public BVIOStreamInf {
public:
    BVIOSubStream() = default;
    ~BVIOSubStream() override;

    // The range is [start, end) of inner. With ownsInner the sub-stream takes
    // the inner stream over, but only when it returns success. 1 when
    // start < 0 or end < start.
    virtual BV_STATUS initialize(BVIOStreamInf* inner, std::int64_t start, std::int64_t end,
                                 bool ownsInner);
    // Takes the inner stream over; it is deleted when the range is refused.
    BV_STATUS initialize(std::unique_ptr<BVIOStreamInf> inner, std::int64_t start,
                         std::int64_t end);

    bool isEOF() override;
    bool isOpen() override;
    BV_STATUS open() override;
    BV_STATUS close() override;
    std::uint32_t read(std::uint8_t* buf, std::uint32_t count) override;
    std::uint32_t write(const std::uint8_t* buf, std::uint32_t count) override;
    BV_STATUS seek(std::int64_t offset, std::uint32_t origin) override;
    std::int64_t tell() override;
    // Works on the same inner stream and range without owning it; an owned
    // inner stream is kept alive as long as any duplicate uses it.
    std::unique_ptr<BVIOStreamInf> duplicate() override;
    BV_STATUS getLastError() override;
    const char* getID() override;

    std::int64_t getStart() const { return m_start; }
    std::int64_t getEnd() const { return m_end; }

private:
    BV_STATUS checkRange(const BVIOStreamInf* inner, std::int64_t start, std::int64_t end) const;
    void releaseInner();
    // Bytes from the inner position to the end of the range, or nothing when
    // the inner position is unknown.
    std::optional<std::int64_t> bytesLeft();

    BVIOStreamInf* m_inner = nullptr;
    // Set when the inner stream is owned, by this stream or the one it duplicates.
    std::shared_ptr<BVIOStreamInf> m_keepAlive;
    bool m_ownsInner = false;
    std::int64_t m_start = 0;
    std::int64_t m_end = 0;
    bool m_eof = false;
};

} // namespace Brevant
