#pragma once
// The document's logic without a window: opens a file, builds the pipeline
// (reader, multi-resolution filter for single-resolution sources, viewer
// filter, shape overlay or mask when a shape file is set) and keeps its last
// stage. A mosaic AUX list is read first for the type of its first image.

#include "core/ImageStage.h"
#include "core/ImageStageManager.h"
#include "base/ReferenceCounted.h"
#include "io/FileSpec.h"
#include "viewer/ViewerFatal.h"
#include "viewer/ViewerSettings.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace Brevant {
class BVIShapeDB;
}

namespace Brevant::Viewer {

// Update hint sent to the views after a new pipeline was built.
inline constexpr int kHintNewPipeline = 142857;

class KorvidDocCore {
public:
    // Builds the first stage for a file; the default is openImage with no
    // background, no no-data, world files on and mosaic option 1.
    using Opener = std::function<BV_STATUS(BVIImageStage** stage, BVIImageStageManager** manager,
                                           const BVFileSpec& path, std::int32_t type,
                                           std::int32_t typeHint)>;

    struct OpenResult {
        bool ok = false;
        // Set when the failure must end the program.
        std::optional<ViewerFatal> fatal;
    };

    // Initialises the status data; the destructor releases the pipeline and
    // terminates it.
    explicit KorvidDocCore(ViewerSettings settings = {});
    ~KorvidDocCore();
    KorvidDocCore(const KorvidDocCore&) = delete;
    KorvidDocCore& operator=(const KorvidDocCore&) = delete;

    void setOpener(Opener opener);

    // Replaces the pipeline. A failed open keeps no pipeline at all.
    OpenResult openDocument(const std::string& path);

    // The last stage, or null when no file is open. Not retained for the caller.
    BVIImageStage* getPipeline() const;
    bool isSourceCMYK() const;
    const ViewerSettings& getSettings() const;
    // The shape file's database while a pipeline uses it, else null.
    BVIShapeDB* getShapeDB() const;

private:
    void releasePipeline();
    OpenResult addShapeOverlay(BVIReference<BVIImageStage>& stage);

    ViewerSettings m_settings;
    Opener m_opener;
    BVIImageStage* m_pipeline = nullptr;
    bool m_sourceIsCMYK = false;
    BVIReference<BVIShapeDB> m_shapeDB;
};

} // namespace Brevant::Viewer
