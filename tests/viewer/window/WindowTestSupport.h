#pragma once
// Shared pieces of the window tests: raw image fixtures with keyword
// headers, a fatal-failure catcher and status-text helpers. The program's one
// QApplication comes from a test environment (offscreen unless the platform
// is chosen).

#include "support/TempDir.h"
#include "viewer/ViewerBitmap.h"
#include "viewer/ViewerFatal.h"
#include "viewer/window/FatalErrorHandler.h"

#include <QImage>
#include <QRgb>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Brevant::Viewer::WindowTest {

// A BIP file of 8-bit samples and its header in dir; returns the image path.
// value(band, x, y) gives each sample.
std::string writeRawImage(const StageTest::TempDir& dir, const std::string& name, std::uint32_t width,
                          std::uint32_t height, std::uint16_t bands,
                          const std::function<std::uint8_t(std::uint16_t, std::uint32_t, std::uint32_t)>& value);

// Collects fatal failures instead of showing a box, while it lives.
class FatalCatcher {
public:
    FatalCatcher();
    ~FatalCatcher();
    FatalCatcher(const FatalCatcher&) = delete;
    FatalCatcher& operator=(const FatalCatcher&) = delete;

    const std::vector<ViewerFatal>& fatals() const { return m_fatals; }

private:
    std::vector<ViewerFatal> m_fatals;
    FatalHandler m_previous;
};

// The value after "mag=" in a status text; empty when there is none.
std::optional<double> magnificationIn(const QString& statusText);

// Colour a bitmap pixel stands for: 24-bit pixels hold blue, green, red;
// 8-bit ones a grey level.
QRgb bitmapPixel(const ViewerBitmap& bitmap, int x, int y);

// Pixels of the image that differ from the colour.
std::int64_t countOtherThan(const QImage& image, QRgb colour);

} // namespace Brevant::Viewer::WindowTest
