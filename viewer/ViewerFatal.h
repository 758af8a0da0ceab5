#pragma once
// A failure that ends the viewer: the window layer shows a warning box with
// the caption and the status text, then exits with code 1.

#include "base/Status.h"

#include <string>

namespace Brevant::Viewer {

struct ViewerFatal {
    std::string caption;
    BV_STATUS code = 0;

    // getStatusMessage(code), taken when the box is shown.
    std::string message() const;
};

inline constexpr const char* kCaptionFileNotFound = "File not found.";
inline constexpr const char* kCaptionOpenFailed = "Error opening image file";
inline constexpr const char* kCaptionPipelineFailed = "Error creating image pipeline";
inline constexpr const char* kCaptionReadFailed = "Error decompressing image";
inline constexpr const char* kCaptionAuxFailed = "Error opening mosaic AUX file";
inline constexpr const char* kCaptionShapeDatabaseFailed = "Error creating shape database";
inline constexpr const char* kCaptionShapeMaskFailed = "Error creating shape mask filter";
inline constexpr const char* kCaptionShapeDrawFailed = "Error creating shape draw filter";

} // namespace Brevant::Viewer
