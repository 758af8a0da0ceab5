/*
 * Reads a subheader's bytes into memory, either from a range of a stream or from a span the caller
 * passes, and hands them out as fixed-width fields that advance a cursor. Every read goes through
 * take(), which checks how many bytes are left and, when too few remain, records the past-end
 * status given at load time through fail(). fail() keeps only the first failure, so after it every
 * later read returns a blank, empty or zero value without moving the cursor. load() or assign()
 * must come first, since both reset the cursor and the status. Free helpers parse blank-or-digit
 * numbers, read reals through sscanf and test for non-blank text.
 */
#include "nitf/NITFFieldReader.h"

#include "base/CheckedMath.h"
#include "base/StatusCodes.h"
#include "io/StreamInf.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace Brevant::Nitf {

// An all-blank text, the empty one included, gives 0 and success. Otherwise every character must
// be a digit, so "0042" gives 42 while " 42", with its leading blank, fails. Callers keep the
// width at 18 digits or fewer, as number() does, so the value fits in 64 bits.
bool parseDigits(std::string_view text, std::uint64_t& value)
{
    value = 0;
    if (std::all_of(text.begin(), text.end(), [](char c) { return c == ' '; }))
        return true;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
}

double parseReal(std::string_view text)
{
    // sscanf needs a NUL-terminated string and a string_view need not end in one, hence the copy.
    const std::string copy(text);
    double value = 0.0;
    if (std::sscanf(copy.c_str(), "%lf", &value) != 1)
        return 0.0;
    return value;
}

bool hasNonBlank(std::string_view text)
{
    // NUL bytes count as blank here, as do spaces.
    return std::any_of(text.begin(), text.end(), [](char c) { return c != ' ' && c != '\0'; });
}

BV_STATUS FieldReader::load(BVIOStreamInf& stream, std::uint64_t offset, std::uint64_t length,
                            BV_STATUS pastEnd)
{
    m_bytes.clear();
    m_pos = 0;
    m_status = Status::success;
    m_pastEnd = pastEnd;
    // Checked before the stream is touched: the length must fit the buffer cap, and the offset
    // must fit the signed seek argument.
    if (length > kMaxBufferBytes || offset > static_cast<std::uint64_t>(INT64_MAX))
        return fail(Status::nitfReadError, "subheader too long");
    // The stream is left open or closed as it came in. It is opened here only when it was closed,
    // and closed again below on success and on failure alike.
    const bool wasOpen = stream.isOpen();
    if (!wasOpen && stream.open() != Status::success)
        return fail(Status::nitfReadError, "cannot open the stream");
    const std::int64_t size = getStreamSize(stream);
    // A negative size, or a range that rangeInside rejects, skips the read and ends in the failure
    // below.
    bool ok = size >= 0 && rangeInside(offset, length, static_cast<std::uint64_t>(size));
    if (ok) {
        m_bytes.resize(static_cast<std::size_t>(length));
        // A read shorter than the buffer counts as a failure, just as a failed seek does.
        ok = stream.seek(static_cast<std::int64_t>(offset), BVIOStreamInf::kSeekStart) ==
                 Status::success &&
             stream.readInto(m_bytes) == m_bytes.size();
    }
    if (!wasOpen)
        (void)stream.close();
    if (!ok) {
        // Emptied so that no part of a failed load can be handed out as fields.
        m_bytes.clear();
        return fail(Status::nitfReadError,
                    "subheader at " + std::to_string(offset) + " runs past the end of the file");
    }
    return Status::success;
}

void FieldReader::assign(std::span<const std::uint8_t> bytes, BV_STATUS pastEnd)
{
    m_bytes.assign(bytes.begin(), bytes.end());
    m_pos = 0;
    m_status = Status::success;
    m_pastEnd = pastEnd;
}

BV_STATUS FieldReader::fail(BV_STATUS status, const std::string& detail)
{
    // Only the first failure is stored and pushed with its text. Later calls return that first
    // status and drop their own detail.
    if (m_status == Status::success) {
        m_status = status;
        BVStatusData::push(status);
        BVStatusData::setText(status, detail.c_str());
    }
    return m_status;
}

bool FieldReader::take(std::size_t n)
{
    if (m_status != Status::success)
        return false;
    // A shortfall is reported with the status given to load() or assign(), so each caller chooses
    // how a too-short subheader is classed.
    if (n > remaining()) {
        fail(m_pastEnd, "field at byte " + std::to_string(m_pos) + " runs past the " +
                            std::to_string(m_bytes.size()) + "-byte subheader");
        return false;
    }
    return true;
}

std::string FieldReader::text(std::size_t n)
{
    // A failed read still returns n blanks, so callers that index the text keep working. Widths of
    // 256 or more come back empty instead.
    if (!take(n))
        return std::string(n < 256 ? n : 0, ' ');
    std::string out(reinterpret_cast<const char*>(m_bytes.data() + m_pos), n);
    m_pos += n;
    return out;
}

std::span<const std::uint8_t> FieldReader::bytes(std::size_t n)
{
    if (!take(n))
        return {};
    std::span<const std::uint8_t> out(m_bytes.data() + m_pos, n);
    m_pos += n;
    return out;
}

std::uint64_t FieldReader::number(std::size_t n, const char* field)
{
    if (!take(n))
        return 0;
    const std::string_view digits(reinterpret_cast<const char*>(m_bytes.data() + m_pos), n);
    std::uint64_t value = 0;
    // On a bad number the cursor stays where it is. More than 18 digits is refused outright. For n
    // = 3, "0 7" fails and "   " gives 0.
    if (n > 18 || !parseDigits(digits, value)) {
        fail(Status::nitfInvalidFile, std::string(field) + " is not a number: \"" +
                                          std::string(digits) + "\"");
        return 0;
    }
    m_pos += n;
    return value;
}

std::uint32_t FieldReader::integer(std::size_t n, const char* field)
{
    const std::uint64_t value = number(n, field);
    // Values above 32 bits clamp to UINT32_MAX rather than wrap around.
    return value > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(value);
}

bool FieldReader::match(std::string_view literal)
{
    // A literal that does not fit or does not match records no failure; the cursor just stays
    // where it is.
    if (m_status != Status::success || literal.size() > remaining())
        return false;
    if (!std::equal(literal.begin(), literal.end(), m_bytes.begin() + static_cast<std::ptrdiff_t>(m_pos)))
        return false;
    m_pos += literal.size();
    return true;
}

void FieldReader::skip(std::size_t n)
{
    if (take(n))
        m_pos += n;
}

void FieldReader::back(std::size_t n)
{
    // Clamps at 0 instead of wrapping around, and leaves the status as it was.
    m_pos = n > m_pos ? 0 : m_pos - n;
}

} // namespace Brevant::Nitf
