/*
 * Holds one band's type, color, index, precision and up to eight value bytes, and reads or writes
 * that value through double: getValueAsDouble widens from the stored type, setValueFromDouble
 * clamps back into it, and the max and min updates convert the other sample into this one's type
 * before comparing in that type.
 */
#include "core/Sample.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

namespace Brevant {

namespace {

// memcpy moves values between the byte buffer and typed variables without relying on alignment or
// type punning.
template <typename T>
T load(const unsigned char* bytes)
{
    T v;
    std::memcpy(&v, bytes, sizeof v);
    return v;
}

template <typename T>
void store(unsigned char* bytes, T v)
{
    std::memcpy(bytes, &v, sizeof v);
}

// Out-of-range or NaN input would make the cast undefined, so clamp first.
template <typename T>
T toInteger(double v)
{
    constexpr T lo = std::numeric_limits<T>::min();
    constexpr T hi = std::numeric_limits<T>::max();
    // Example for uint8_t: 300.7 gives 255, -3 gives 0, 12.9 gives 12 and NaN gives 0; for int8_t,
    // NaN gives -128.
    if (std::isnan(v) || v <= static_cast<double>(lo))
        return lo;
    if (v >= static_cast<double>(hi))
        return hi;
    return static_cast<T>(v);
}

float toFloat32(double v)
{
    // Finite values beyond float range saturate rather than overflow the cast.
    if (v > static_cast<double>(FLT_MAX) && !std::isinf(v))
        return FLT_MAX;
    if (v < -static_cast<double>(FLT_MAX) && !std::isinf(v))
        return -FLT_MAX;
    // Infinities and NaN fail both tests and pass through the cast unchanged.
    return static_cast<float>(v);
}

template <typename T>
bool lessIn(const unsigned char* a, const unsigned char* b)
{
    return load<T>(a) < load<T>(b);
}

bool lessInType(BVIDataType type, const unsigned char* a, const unsigned char* b)
{
    switch (type) {
    case UINT8: return lessIn<std::uint8_t>(a, b);
    case SINT8: return lessIn<std::int8_t>(a, b);
    case UINT16: return lessIn<std::uint16_t>(a, b);
    case SINT16: return lessIn<std::int16_t>(a, b);
    case UINT32: return lessIn<std::uint32_t>(a, b);
    case SINT32: return lessIn<std::int32_t>(a, b);
    case FLOAT32: return lessIn<float>(a, b);
    case FLOAT64: return lessIn<double>(a, b);
    // An unknown type orders nothing, so setToMaxOf and setToMinOf then keep their value.
    default: return false;
    }
}

} // namespace

BVISample::BVISample(std::int32_t index, BVISampleColor color, BVIDataType dataType,
                     const void* value)
    : m_index(index),
      m_dataType(dataType),
      m_color(color),
      m_byteSize(static_cast<std::int32_t>(getDataTypeByteSize(dataType))),
      m_precision(8 * m_byteSize)
{
    // With a null value the bytes keep their zero initial value.
    setValueBytes(value);
}

void BVISample::assign(const BVISample& other)
{
    // A qualified call to the defaulted copy assignment, so every field is copied, the data type
    // and byte size included.
    BVISample::operator=(other);
}

void BVISample::setPrecision(std::uint8_t bits)
{
    const std::int32_t full = 8 * m_byteSize;
    // With a two-byte type full is 16: bits of 0 or 1 give 1, 12 gives 12, and 20 gives 16.
    if (bits < 2)
        m_precision = 1;
    else if (bits >= full)
        m_precision = full;
    else
        m_precision = bits;
}

void BVISample::setValueBytes(const void* value)
{
    // Copies exactly m_byteSize bytes; a null pointer or a sample without a type leaves the value
    // as it is.
    if (value != nullptr && m_byteSize > 0)
        std::memcpy(m_value, value, static_cast<std::size_t>(m_byteSize));
}

double BVISample::getValueAsDouble() const
{
    switch (m_dataType) {
    case UINT8: return load<std::uint8_t>(m_value);
    case SINT8: return load<std::int8_t>(m_value);
    case UINT16: return load<std::uint16_t>(m_value);
    case SINT16: return load<std::int16_t>(m_value);
    case UINT32: return load<std::uint32_t>(m_value);
    case SINT32: return load<std::int32_t>(m_value);
    case FLOAT32: return load<float>(m_value);
    case FLOAT64: return load<double>(m_value);
    // Invalid types read as NaN, which isMaximum and isMinimum never equal.
    default: return std::numeric_limits<double>::quiet_NaN();
    }
}

void BVISample::setValueFromDouble(double v)
{
    switch (m_dataType) {
    case UINT8: store(m_value, toInteger<std::uint8_t>(v)); break;
    case SINT8: store(m_value, toInteger<std::int8_t>(v)); break;
    case UINT16: store(m_value, toInteger<std::uint16_t>(v)); break;
    case SINT16: store(m_value, toInteger<std::int16_t>(v)); break;
    case UINT32: store(m_value, toInteger<std::uint32_t>(v)); break;
    case SINT32: store(m_value, toInteger<std::int32_t>(v)); break;
    case FLOAT32: store(m_value, toFloat32(v)); break;
    case FLOAT64: store(m_value, v); break;
    default: break;
    }
}

void BVISample::setToMaximum()
{
    // Goes through setValueFromDouble, so a limit the type cannot hold is clamped or rounded into
    // it.
    setValueFromDouble(getDataTypeMaximum(m_dataType));
}

void BVISample::setToMinimum()
{
    setValueFromDouble(getDataTypeMinimum(m_dataType));
}

bool BVISample::isMaximum() const
{
    return m_byteSize > 0 && getValueAsDouble() == getDataTypeMaximum(m_dataType);
}

bool BVISample::isMinimum() const
{
    return m_byteSize > 0 && getValueAsDouble() == getDataTypeMinimum(m_dataType);
}

namespace {

// `other`'s value in `own`'s type: its bytes when the types agree, else a
// converted copy.
BVISample valueInTypeOf(const BVISample& own, const BVISample& other)
{
    if (other.getDataType() == own.getDataType())
        return other;
    // The copy keeps own's index, color and precision and takes only other's value, clamped as
    // setValueFromDouble clamps, so SINT16 -5 becomes 0 in a UINT8 sample.
    BVISample converted(own);
    converted.setValueFromDouble(other.getValueAsDouble());
    return converted;
}

} // namespace

// A NaN held here gives way to any number, so a running maximum or minimum
// never sticks on it.
void BVISample::setToMaxOf(const BVISample& other)
{
    if (m_byteSize == 0 || other.getByteSize() == 0)
        return;
    const BVISample theirs = valueInTypeOf(*this, other);
    const auto* bytes = static_cast<const unsigned char*>(theirs.getValueBytes());
    // Example for FLOAT32: a held NaN and another value of 3.0 give 3.0; a held 3.0 and another
    // value of NaN keep 3.0, since every comparison with NaN is false.
    const bool replaceNaN = std::isnan(getValueAsDouble()) && !std::isnan(theirs.getValueAsDouble());
    if (replaceNaN || lessInType(m_dataType, m_value, bytes))
        setValueBytes(bytes);
}

void BVISample::setToMinOf(const BVISample& other)
{
    if (m_byteSize == 0 || other.getByteSize() == 0)
        return;
    const BVISample theirs = valueInTypeOf(*this, other);
    const auto* bytes = static_cast<const unsigned char*>(theirs.getValueBytes());
    const bool replaceNaN = std::isnan(getValueAsDouble()) && !std::isnan(theirs.getValueAsDouble());
    // The same rule, mirrored: the value is replaced when theirs is below it in this sample's
    // type.
    if (replaceNaN || lessInType(m_dataType, bytes, m_value))
        setValueBytes(bytes);
}

} // namespace Brevant
