#pragma once
// Description and value of one band of a pixel.

#include "core/DataType.h"

#include <cstdint>

namespace Brevant {

class BVISample {
public:
    BVISample() = default;
    BVISample(std::int32_t index, BVISampleColor color, BVIDataType dataType,
              const void* value = nullptr);
    BVISample(const BVISample&) = default;
    BVISample& operator=(const BVISample&) = default;
    virtual ~BVISample() = default;

    // Copies every field of `other`.
    virtual void assign(const BVISample& other);

    std::int32_t getIndex() const { return m_index; }
    BVIDataType getDataType() const { return m_dataType; }
    BVISampleColor getColor() const { return m_color; }
    std::int32_t getByteSize() const { return m_byteSize; }
    std::int32_t getPrecision() const { return m_precision; }

    void setIndex(std::int32_t index) { m_index = index; }
    void setColor(BVISampleColor color) { m_color = color; }
    void setPrecision(std::uint8_t bits);

    void setValueBytes(const void* value);
    const void* getValueBytes() const { return m_value; }

    double getValueAsDouble() const;
    // Stores `v` in the sample's type. Integer types clamp in double first and
    // truncate toward zero; NaN stores the type minimum. FLOAT32 rounds to
    // single precision, finite values beyond its range saturating at
    // +-FLT_MAX; floating types keep NaN and infinities.
    void setValueFromDouble(double v);

    void setToMaximum();
    void setToMinimum();
    bool isMaximum() const;
    bool isMinimum() const;
    void setToMaxOf(const BVISample& other);
    void setToMinOf(const BVISample& other);

private:
    std::int32_t m_index = -1;
    BVIDataType m_dataType = BVI_DATATYPE_INVALID;
    BVISampleColor m_color = BVI_COLOR_NONE;
    std::int32_t m_byteSize = 0;
    std::int32_t m_precision = 0;
    alignas(8) unsigned char m_value[8] = {};
};

} // namespace Brevant
