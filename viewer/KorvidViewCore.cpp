#include "viewer/KorvidViewCore.h"

#include "core/BoundScene.h"
#include "core/GeoCoord.h"
#include "core/Pixel.h"
#include "core/Scene.h"
#include "core/SceneBuffer.h"
#include "base/StatusCodes.h"

#include <locale.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

namespace Brevant::Viewer {

namespace {

constexpr std::int32_t kGreyBitsPerPixel = 8;
constexpr std::int32_t kColourBitsPerPixel = 24;

// Truncates toward zero; NaN gives 0 and values beyond the range saturate.
std::int32_t toInt32(double v)
{
    if (std::isnan(v))
        return 0;
    constexpr double lo = std::numeric_limits<std::int32_t>::min();
    constexpr double hi = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::clamp(v, lo, hi));
}

// The status text must read the same whatever numeric locale the process
// runs under, so it is always formatted in the C locale.
locale_t cNumericLocale()
{
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

std::string formatStatus(std::int32_t col, std::int32_t row, double x, double y, double mag)
{
    const locale_t cLocale = cNumericLocale();
    const locale_t previous = cLocale ? uselocale(cLocale) : static_cast<locale_t>(nullptr);
    char text[256];
    const int length =
        std::snprintf(text, sizeof text, "  i(%d,%d)   g(%g,%g)   mag=%g", col, row, x, y, mag);
    if (cLocale)
        uselocale(previous);
    if (length < 0)
        return {};
    return std::string(text, std::min(static_cast<std::size_t>(length), sizeof text - 1));
}

BVIScene sceneAround(std::int32_t centerX, std::int32_t centerY, double mag, std::int32_t w,
                     std::int32_t h)
{
    return BVIScene::fromCenter(centerX * mag, centerY * mag, w, h, mag);
}

// Clips to the image. A scene that keeps less than one whole pixel counts as
// empty too: it cannot be read.
bool clipToImage(BVIBoundScene& bound, const BVIScene& requested)
{
    if (bound.set(requested, BVIBoundScene::kSetClipped) != Status::success)
        return false;
    return bound.getScene().getNumCols() > 0 && bound.getScene().getNumRows() > 0;
}

// The background pixel (first byte of each sample, in band order), white for
// a CMYK source, otherwise the black the bitmap starts with.
void fillBackground(ViewerBitmap& bitmap, const BVIImageStage& stage, bool sourceIsCMYK)
{
    const std::int32_t bytesPerPixel = bitmap.getBytesPerPixel();
    std::uint8_t pixel[3] = {};
    if (const BVIPixel* background = stage.getBackgroundPixel()) {
        for (std::int32_t k = 0; k < bytesPerPixel; ++k) {
            const auto sample = static_cast<std::uint16_t>(k);
            if (sample < background->getNumSamples())
                std::memcpy(&pixel[k], background->getSample(sample).getValueBytes(), 1);
        }
    } else if (sourceIsCMYK) {
        std::fill(std::begin(pixel), std::end(pixel), std::uint8_t{255});
    } else {
        return; // black, as allocated
    }

    const std::span<std::uint8_t> bytes = bitmap.getPixels();
    const std::size_t stride = bitmap.getRowStride();
    for (std::int32_t r = 0; r < bitmap.getHeight(); ++r) {
        std::uint8_t* row = bytes.data() + static_cast<std::size_t>(r) * stride;
        for (std::int32_t c = 0; c < bitmap.getWidth(); ++c)
            std::memcpy(row + static_cast<std::size_t>(c) * bytesPerPixel, pixel,
                        static_cast<std::size_t>(bytesPerPixel));
    }
}

} // namespace

KorvidViewCore::KorvidViewCore(const KorvidDocCore& doc) : m_doc(doc) {}

KorvidViewCore::Result KorvidViewCore::onUpdate(int hint, std::int32_t clientWidth,
                                                std::int32_t clientHeight)
{
    if (hint != kHintNewPipeline)
        return {};
    return reset(clientWidth, clientHeight);
}

KorvidViewCore::Result KorvidViewCore::reset(std::int32_t clientWidth, std::int32_t clientHeight)
{
    Result result;
    BVIImageStage* stage = m_doc.getPipeline();
    if (!stage) {
        // After a failed open nothing of the old image may stay on screen.
        m_bitmap = ViewerBitmap();
        m_dragging = false;
        m_centerX = m_centerY = 0;
        m_magnification = 1.0;
        m_lastGoodCenterX = m_lastGoodCenterY = 0;
        m_lastGoodMagnification = 1.0;
        m_requestedX = m_requestedY = 0.0;
        result.rendered = true;
        return result;
    }

    m_centerX = toInt32(static_cast<double>(stage->getWidth() / 2));
    m_centerY = toInt32(static_cast<double>(stage->getHeight() / 2));
    BVIScene fit;
    m_magnification = BVIBoundScene::fitImageInWindow(*stage, clientWidth, clientHeight, fit) ==
                              Status::success
                          ? fit.getMagnification()
                          : 1.0;
    m_lastGoodCenterX = m_centerX;
    m_lastGoodCenterY = m_centerY;
    m_lastGoodMagnification = m_magnification;
    return render(clientWidth, clientHeight);
}

KorvidViewCore::Result KorvidViewCore::render(std::int32_t clientWidth, std::int32_t clientHeight)
{
    Result result;
    m_bitmap = ViewerBitmap();
    BVIImageStage* stage = m_doc.getPipeline();
    if (!stage)
        return result;
    result.rendered = true;

    // A minimised or not yet laid out window shows nothing and reads nothing.
    if (clientWidth <= 0 || clientHeight <= 0)
        return result;

    // The viewer filter delivers 8-bit grey or 8-bit three-band pixels; any
    // other layout would not fit the bitmap, so it is not drawn.
    const BVIPixel& props = stage->getPixelProps();
    const std::uint16_t bands = props.getNumSamples();
    const std::uint32_t bytesPerPixel = props.getBytesPerPixel();
    if ((bands != 1 && bands != 3) || bytesPerPixel != bands)
        return result;

    m_bitmap = ViewerBitmap(clientWidth, clientHeight,
                            bands == 3 ? kColourBitsPerPixel : kGreyBitsPerPixel);
    if (m_bitmap.empty())
        return result;
    fillBackground(m_bitmap, *stage, m_doc.isSourceCMYK());

    BVIBoundScene bound(*stage);
    BVIScene requested =
        sceneAround(m_centerX, m_centerY, m_magnification, clientWidth, clientHeight);
    bool visible = clipToImage(bound, requested);
    if (!visible) {
        m_centerX = m_lastGoodCenterX;
        m_centerY = m_lastGoodCenterY;
        m_magnification = m_lastGoodMagnification;
        requested = sceneAround(m_centerX, m_centerY, m_magnification, clientWidth, clientHeight);
        visible = clipToImage(bound, requested);
    }
    m_requestedX = requested.getX();
    m_requestedY = requested.getY();
    // Even the last good view shows nothing: keep the background.
    if (!visible)
        return result;

    const BVIScene& clipped = bound.getScene();
    const std::int64_t dx = clipped.getUpperLeftCol() - requested.getUpperLeftCol();
    const std::int64_t dy = clipped.getUpperLeftRow() - requested.getUpperLeftRow();
    const std::int64_t cols = clipped.getNumCols();
    const std::int64_t rows = clipped.getNumRows();
    // The clipped scene lies inside the requested one, which has the bitmap's
    // size; checked all the same before anything is written.
    if (dx < 0 || dy < 0 || dx + cols > clientWidth || dy + rows > clientHeight)
        return result;

    std::unique_ptr<BVISceneBuffer> buffer;
    BV_STATUS status = BVISceneBuffer::create(props, static_cast<std::uint32_t>(cols),
                                              static_cast<std::uint32_t>(rows), buffer);
    if (status == Status::success)
        status = stage->read(clipped, *buffer);
    if (status == Status::success) {
        const std::size_t stride = m_bitmap.getRowStride();
        std::uint8_t* at = m_bitmap.getPixels().data() + static_cast<std::size_t>(dy) * stride +
                           static_cast<std::size_t>(dx) * bytesPerPixel;
        status = buffer->exportTo(at, static_cast<std::ptrdiff_t>(bytesPerPixel),
                                  static_cast<std::ptrdiff_t>(stride), 1);
    }
    if (status != Status::success) {
        result.fatal = ViewerFatal{kCaptionReadFailed, status};
        return result;
    }

    m_lastGoodCenterX = m_centerX;
    m_lastGoodCenterY = m_centerY;
    m_lastGoodMagnification = m_magnification;
    return result;
}

KorvidViewCore::Result KorvidViewCore::leftButtonDown(bool shiftOrCtrl, std::int32_t clientWidth,
                                                      std::int32_t clientHeight)
{
    const BVIImageStage* stage = m_doc.getPipeline();
    if (!stage)
        return {};
    double magnification = 0.0;
    if (shiftOrCtrl) {
        magnification = m_magnification * 0.5;
        if (magnification < stage->getMinMagnification())
            return {};
    } else {
        magnification = m_magnification * 2.0;
        if (magnification > stage->getMaxMagnification())
            return {};
    }
    m_magnification = magnification;
    return render(clientWidth, clientHeight);
}

void KorvidViewCore::rightButtonDown(std::int32_t x, std::int32_t y, bool shiftOrCtrl)
{
    if (!m_doc.getPipeline() || shiftOrCtrl)
        return;
    m_dragStartX = x;
    m_dragStartY = y;
    m_dragging = true;
}

KorvidViewCore::Result KorvidViewCore::rightButtonUp(std::int32_t x, std::int32_t y,
                                                     std::int32_t clientWidth,
                                                     std::int32_t clientHeight)
{
    if (!m_dragging)
        return {};
    m_dragging = false;
    if (!m_doc.getPipeline())
        return {};
    const double dx = static_cast<double>(x) - m_dragStartX;
    const double dy = static_cast<double>(y) - m_dragStartY;
    m_centerX = toInt32(m_centerX - std::floor(dx / m_magnification + 0.5));
    m_centerY = toInt32(m_centerY - std::floor(dy / m_magnification + 0.5));
    return render(clientWidth, clientHeight);
}

KorvidViewCore::Result KorvidViewCore::resize(std::int32_t clientWidth, std::int32_t clientHeight)
{
    if (!m_doc.getPipeline())
        return {};
    return render(clientWidth, clientHeight);
}

std::optional<std::string> KorvidViewCore::statusText(std::int32_t x, std::int32_t y) const
{
    const BVIImageStage* stage = m_doc.getPipeline();
    if (!stage)
        return std::nullopt;
    const double col = (x + m_requestedX) / m_magnification;
    const double row = (y + m_requestedY) / m_magnification;
    const BVIGeoCoord& geo = stage->getGeoCoord();
    const double groundX = geo.getULX() + col * geo.getXRes() + row * geo.getXRot();
    const double groundY = geo.getULY() + col * geo.getYRot() + row * geo.getYRes();
    return formatStatus(toInt32(col), toInt32(row), groundX, groundY, m_magnification);
}

} // namespace Brevant::Viewer
