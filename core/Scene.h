#pragma once
// The part of an image a caller wants, and the magnification it wants it at.

#include <cstdint>

namespace Brevant {

class BVIScene {
public:
    BVIScene() = default;
    BVIScene(double x, double y, double width, double height, double magnification)
        : m_x(x), m_y(y), m_width(width), m_height(height), m_magnification(magnification)
    {
    }

    // Inclusive integer corners.
    static BVIScene fromIntegerRect(std::int64_t upperLeftCol, std::int64_t upperLeftRow,
                                    std::int64_t lowerRightCol, std::int64_t lowerRightRow,
                                    double magnification);
    static BVIScene fromCenter(double centerX, double centerY, double width, double height,
                               double magnification);

    double getX() const { return m_x; }
    double getY() const { return m_y; }
    double getWidth() const { return m_width; }
    double getHeight() const { return m_height; }
    double getMagnification() const { return m_magnification; }
    double getLowerRightX() const { return m_x + m_width; }
    double getLowerRightY() const { return m_y + m_height; }

    // Integer edges round half up: floor(v + 0.5).
    std::int64_t getUpperLeftCol() const;
    std::int64_t getUpperLeftRow() const;
    std::int64_t getLowerRightCol() const;
    std::int64_t getLowerRightRow() const;
    std::int64_t getNumCols() const;
    std::int64_t getNumRows() const;

    // floor(v + 0.5) as an integer; NaN gives 0 and values beyond +-2^60
    // saturate so that the difference of two edges never overflows.
    static std::int64_t roundEdge(double v);

private:
    double m_x = 0.0;
    double m_y = 0.0;
    double m_width = 0.0;
    double m_height = 0.0;
    double m_magnification = -1.0;
};

} // namespace Brevant
