/*
 * Keeps a scene together with the image it belongs to, and checks the scene against that image's
 * size at the scene's own magnification. set() stores a new scene and then, by mode, leaves it as
 * is, tests it with isInsideImage() or narrows it with clipToImage(). translate() moves the
 * current scene and goes through set(). fitImageInWindow() is a separate, static search over
 * magnifications.
 */
#include "core/BoundScene.h"

#include "core/Image.h"
#include "base/StatusCodes.h"

#include <algorithm>

namespace Brevant {

namespace {
// A clipped width or height below this counts as nothing left.
constexpr double kEmptyExtent = 1e-8;
constexpr double kMaxFitMagnification = 256.0;
} // namespace

BVIBoundScene::BVIBoundScene(const BVIImage& image)
    : m_scene(0.0, 0.0, static_cast<double>(image.getWidth()),
              static_cast<double>(image.getHeight()), 1.0),
      m_image(&image)
{
}

// In the inside and clipped modes the scene is stored before the check, so a failing status still
// leaves the new scene in place; only an unknown mode keeps the old one.
BV_STATUS BVIBoundScene::set(const BVIScene& scene, int mode)
{
    switch (mode) {
    case kSetUnchanged:
        m_scene = scene;
        return Status::success;
    case kSetInside:
        m_scene = scene;
        return isInsideImage() ? Status::success : Status::invalidScene;
    case kSetClipped:
        m_scene = scene;
        return clipToImage() ? Status::success : Status::invalidScene;
    default:
        return Status::invalidMode;
    }
}

BV_STATUS BVIBoundScene::translate(double dx, double dy, int mode)
{
    const BVIScene moved(m_scene.getX() + dx, m_scene.getY() + dy, m_scene.getWidth(),
                         m_scene.getHeight(), m_scene.getMagnification());
    return set(moved, mode);
}

bool BVIBoundScene::isInsideImage() const
{
    const double mag = m_scene.getMagnification();
    // Written so that NaN fails every test.
    if (!(m_scene.getX() >= 0.0) || !(m_scene.getY() >= 0.0) || !(mag >= 0.0))
        return false;
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    if (m_image->getDimensionsAtMagnification(mag, w, h) != Status::success)
        return false;
    if (!(m_scene.getLowerRightX() <= static_cast<double>(w)) ||
        !(m_scene.getLowerRightY() <= static_cast<double>(h)))
        return false;
    // This is checked last, so a scene that lies within the reported size still fails if its
    // magnification is outside the image's range.
    return mag >= m_image->getMinMagnification() && mag <= m_image->getMaxMagnification();
}

bool BVIBoundScene::clipToImage()
{
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    if (m_image->getDimensionsAtMagnification(m_scene.getMagnification(), w, h) !=
        Status::success)
        return false;
    // Example: a scene at x -10, y 5, 100 x 50, on an image 80 x 40 at its magnification, gives
    // left 0, top 5, right 80 and bottom 40, so the result is 80 x 35.
    const double left = std::max(m_scene.getX(), 0.0);
    const double top = std::max(m_scene.getY(), 0.0);
    const double right = std::min(m_scene.getLowerRightX(), static_cast<double>(w));
    const double bottom = std::min(m_scene.getLowerRightY(), static_cast<double>(h));
    const double width = right - left;
    const double height = bottom - top;
    if (!(width >= kEmptyExtent) || !(height >= kEmptyExtent))
        return false;
    m_scene = BVIScene(left, top, width, height, m_scene.getMagnification());
    return true;
}

BV_STATUS BVIBoundScene::fitImageInWindow(const BVIImage& image, double windowWidth,
                                          double windowHeight, BVIScene& out)
{
    const double minMag = image.getMinMagnification();
    double mag = std::min(image.getMaxMagnification(), kMaxFitMagnification);
    for (;;) {
        std::uint32_t w = 0;
        std::uint32_t h = 0;
        if (const BV_STATUS st = image.getDimensionsAtMagnification(mag, w, h);
            st != Status::success)
            return st;
        // The height must be strictly below the window's.
        if (static_cast<double>(w) <= windowWidth && static_cast<double>(h) < windowHeight) {
            out = BVIScene(0.0, 0.0, static_cast<double>(w), static_cast<double>(h), mag);
            return Status::success;
        }
        // Each magnification tried is the start value halved zero or more times. For an image
        // whose maximum is 1, with a window too small at 1 and 0.5, the search ends at 0.25 if the
        // image fits there.
        mag *= 0.5;
        // A zero, negative or NaN magnification would never end the halving.
        if (!(mag >= minMag) || !(mag > 0.0))
            return Status::failure;
    }
}

} // namespace Brevant
