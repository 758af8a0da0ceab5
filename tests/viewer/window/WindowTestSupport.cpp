/*
 * Test helpers for the viewer window tests. A global gtest environment creates the program's
 * single QApplication before the first test and destroys it after the last. It also fixes number
 * formatting to the C locale and installs a fatal handler that turns any unexpected fatal into a
 * test failure. FatalCatcher replaces that handler while it lives and puts back whatever it
 * replaced. The other functions write BIP fixtures with a keyword header, read the magnification
 * back from status text, and read pixel colours from viewer bitmaps and grabbed images.
 */
#include "WindowTestSupport.h"

#include <QApplication>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <clocale>
#include <fstream>
#include <memory>

namespace Brevant::Viewer::WindowTest {

namespace {

// One QApplication for the whole program, made before the first test and
// gone after the last.
class ApplicationEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        // Only an unset or empty value is replaced, so a run under a real X server can still pick
        // the xcb platform.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        // QApplication keeps referring to argc and argv for its whole life, so both are members
        // that outlive it.
        m_application = std::make_unique<QApplication>(m_argc, m_argv);
        // As the viewer does: printed numbers keep the '.'.
        std::setlocale(LC_NUMERIC, "C");
        // A failure nobody expected fails the test instead of opening a box.
        setFatalHandler([](const ViewerFatal& fatal) {
            ADD_FAILURE() << "unexpected fatal failure: " << fatal.caption << ": " << fatal.message();
        });
    }
    void TearDown() override
    {
        setFatalHandler({});
        m_application.reset();
    }

private:
    int m_argc = 1;
    // Nineteen bytes hold the eighteen characters plus the terminating NUL, and argv needs
    // writable storage.
    char m_name[19] = "test_viewer_window";
    char* m_argv[2] = {m_name, nullptr};
    std::unique_ptr<QApplication> m_application;
};

// Registered during static initialisation, so gtest owns the environment and calls SetUp before
// any test runs.
[[maybe_unused]] testing::Environment* const kApplication =
    testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

} // namespace

std::string writeRawImage(const StageTest::TempDir& dir, const std::string& name, std::uint32_t width,
                          std::uint32_t height, std::uint16_t bands,
                          const std::function<std::uint8_t(std::uint16_t, std::uint32_t, std::uint32_t)>& value)
{
    // The inner scope closes the sample stream, flushing it, before the header is written.
    const std::string image = dir.file(name + ".bip");
    {
        std::ofstream out(image, std::ios::binary | std::ios::trunc);
        // Bands are innermost, so each pixel's samples sit together; with width 2 and 3 bands,
        // band 1 of pixel (1,0) is byte (0*2+1)*3+1 = 4.
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x)
                for (std::uint16_t b = 0; b < bands; ++b)
                    out.put(static_cast<char>(value(b, x, y)));
    }
    std::ofstream header(dir.file(name + ".hdr"), std::ios::binary | std::ios::trunc);
    header << "NCOLS " << width << "\nNROWS " << height << "\nNBANDS " << bands
           << "\nNBITS 8\nLAYOUT BIP\nULXMAP 1000.5\nULYMAP 2000.5\nXDIM 2\nYDIM 2\n";
    return image;
}

FatalCatcher::FatalCatcher()
{
    // m_previous holds the environment's handler or an enclosing catcher's, so nested catchers
    // restore in reverse order; copying is deleted because the lambda keeps this.
    m_previous = setFatalHandler([this](const ViewerFatal& fatal) { m_fatals.push_back(fatal); });
}

FatalCatcher::~FatalCatcher()
{
    setFatalHandler(std::move(m_previous));
}

std::optional<double> magnificationIn(const QString& statusText)
{
    // Built once and shared by all calls; only the first "mag=" match counts.
    static const QRegularExpression pattern(QStringLiteral("mag=([-+0-9.eE]+)"));
    const QRegularExpressionMatch match = pattern.match(statusText);
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    const double value = match.captured(1).toDouble(&ok);
    return ok ? std::optional<double>(value) : std::nullopt;
}

QRgb bitmapPixel(const ViewerBitmap& bitmap, int x, int y)
{
    // Byte offset is y strides plus x pixels; with stride 12 and 3 bytes per pixel, (2,1) starts
    // at byte 18.
    const std::uint8_t* p = bitmap.getPixels().data() + static_cast<std::size_t>(y) * bitmap.getRowStride() +
                            static_cast<std::size_t>(x) * bitmap.getBytesPerPixel();
    // Any depth other than 24 is read as one grey byte.
    if (bitmap.getBitsPerPixel() == 24)
        return qRgb(p[2], p[1], p[0]);
    return qRgb(p[0], p[0], p[0]);
}

std::int64_t countOtherThan(const QImage& image, QRgb colour)
{
    // Converting gives every input the same 32-bit layout, and the mask compares only red, green
    // and blue, ignoring alpha.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    std::int64_t count = 0;
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width(); ++x)
            count += (rgb.pixel(x, y) & 0xffffff) != (colour & 0xffffff);
    return count;
}

} // namespace Brevant::Viewer::WindowTest
