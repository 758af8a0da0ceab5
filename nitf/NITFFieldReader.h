#pragma once
// One subheader held in memory, handed out field by field. NITF fields are
// fixed-width text; numeric ones hold decimal digits only (all blanks read as
// 0). The first failure sticks: later reads give empty values and the caller
// checks status() once after a run of fields.

#include "base/Status.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Brevant {
class BVIOStreamInf;
}

namespace Brevant::Nitf {

class FieldReader {
public:
    FieldReader() = default;

    // Reads `length` bytes at `offset` of the stream (opened for the read
    // when it was closed, and closed again). A short read gives 51204.
    // Fields read past the loaded bytes fail with `pastEnd`.
    BV_STATUS load(BVIOStreamInf& stream, std::uint64_t offset, std::uint64_t length,
                   BV_STATUS pastEnd);
    // Takes bytes already in memory (tests, TRE data).
    void assign(std::span<const std::uint8_t> bytes, BV_STATUS pastEnd);

    // The next n characters as text.
    std::string text(std::size_t n);
    // The next n raw bytes; empty past the end.
    std::span<const std::uint8_t> bytes(std::size_t n);
    // The next n characters as a decimal number: digits only, or all blanks
    // for 0; anything else fails with 51210 naming the field. n <= 18.
    std::uint64_t number(std::size_t n, const char* field);
    // Like number(), narrowed for fields of at most 9 digits.
    std::uint32_t integer(std::size_t n, const char* field);
    // Steps over `literal` when the next characters equal it.
    bool match(std::string_view literal);
    void skip(std::size_t n);
    void back(std::size_t n);

    std::size_t position() const { return m_pos; }
    std::size_t size() const { return m_bytes.size(); }
    std::size_t remaining() const { return m_pos < m_bytes.size() ? m_bytes.size() - m_pos : 0; }
    BV_STATUS status() const { return m_status; }
    // Records a failure (the first one wins) with a detail text.
    BV_STATUS fail(BV_STATUS status, const std::string& detail);

private:
    // True when n more bytes are there; otherwise records the past-end failure.
    bool take(std::size_t n);

    std::vector<std::uint8_t> m_bytes;
    std::size_t m_pos = 0;
    BV_STATUS m_status = 0;
    BV_STATUS m_pastEnd = 0;
};

// A fixed-width numeric field: digits only, or all blanks (0). Empty text is 0.
bool parseDigits(std::string_view text, std::uint64_t& value);
// A real from fixed-width text, as sscanf("%lf") would; 0 when it does not scan.
double parseReal(std::string_view text);
// True when the text has a character other than a blank.
bool hasNonBlank(std::string_view text);

} // namespace Brevant::Nitf
