#pragma once
// A scene tied to one image, so that it can be checked and clipped against
// the image's size at the scene's magnification.

#include "core/Scene.h"
#include "base/Status.h"

namespace Brevant {

class BVIImage;

class BVIBoundScene {
public:
    // Modes of set() and translate().
    static constexpr int kSetUnchanged = 1;
    static constexpr int kSetInside = 2;
    static constexpr int kSetClipped = 3;

    // The whole image at magnification 1. The image is not retained; it must
    // outlive this object.
    explicit BVIBoundScene(const BVIImage& image);

    const BVIScene& getScene() const { return m_scene; }
    const BVIImage& getImage() const { return *m_image; }

    BV_STATUS set(const BVIScene& scene, int mode);
    BV_STATUS translate(double dx, double dy, int mode);

    bool isInsideImage() const;
    // Intersects the scene with the image; false (scene unchanged) when
    // nothing is left or the image size is unknown at that magnification.
    bool clipToImage();

    // The largest magnification, halving from min(max magnification, 256),
    // at which the whole image fits the window.
    static BV_STATUS fitImageInWindow(const BVIImage& image, double windowWidth,
                                      double windowHeight, BVIScene& out);

private:
    BVIScene m_scene;
    const BVIImage* m_image;
};

} // namespace Brevant
