#pragma once
// Overflow-checked integer arithmetic. Every size, count or offset that comes
// from a file or a caller goes through these before it sizes a buffer or
// addresses memory.

#include <cstdint>
#include <limits>
#include <optional>
#include <type_traits>

namespace Brevant {

template <typename T>
[[nodiscard]] constexpr std::optional<T> checkedAdd(T a, T b)
{
    static_assert(std::is_integral_v<T>);
    T r{};
    if (__builtin_add_overflow(a, b, &r))
        return std::nullopt;
    return r;
}

template <typename T>
[[nodiscard]] constexpr std::optional<T> checkedMul(T a, T b)
{
    static_assert(std::is_integral_v<T>);
    T r{};
    if (__builtin_mul_overflow(a, b, &r))
        return std::nullopt;
    return r;
}

// a * b * c in 64 bits, or nothing on overflow.
[[nodiscard]] constexpr std::optional<std::uint64_t> checkedMul3(std::uint64_t a, std::uint64_t b,
                                                                 std::uint64_t c)
{
    auto ab = checkedMul(a, b);
    if (!ab)
        return std::nullopt;
    return checkedMul(*ab, c);
}

// True when [offset, offset + length) lies inside [0, total).
[[nodiscard]] constexpr bool rangeInside(std::uint64_t offset, std::uint64_t length,
                                         std::uint64_t total)
{
    return offset <= total && length <= total - offset;
}

// Largest buffer, in bytes, that one allocation may have; larger requests fail
// with "scene larger than 2GB" instead of being attempted.
inline constexpr std::uint64_t kMaxBufferBytes = 0x7fffffffULL;

} // namespace Brevant
