#pragma once
// Hands out one image stage per entry of a mosaic AUX list: the image's
// reader from the factory, cut by the entry's margins and shifted by its
// offsets. The list is read once, at initialisation.

#include "core/ImageStageManager.h"
#include "core/Pixel.h"
#include "io/FileSpec.h"
#include "nitf/AUXFile.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace Brevant {

class AUXImageStageManager final : public BVIImageStageManager2 {
public:
    AUXImageStageManager() = default;
    ~AUXImageStageManager() override = default;

    // Reads the list. Entries resolve below the list's directory (absolute
    // paths as written). 50802 when the list cannot be read or names no
    // image; a malformed line gives its status.
    BV_STATUS initialize(const BVFileSpec& auxPath, std::int32_t typeHint, const BVIPixel* noData,
                         bool useWorldFile);

    // A new stage for each call. 50809 for an entry that is itself an AUX
    // list, 50808 when the margins leave no pixels; the image's reader's
    // failure otherwise, its detail naming the list and line.
    BV_STATUS createImageStageImpl(std::uint32_t index, BVIImageStage** out) override;

    using BVIImageStageManager2::getImageFileSpec;
    using BVIImageStageManager2::getImageSecondaryFileSpec;
    BV_STATUS getImageFileSpec(std::uint32_t index, BVFileSpec& out) override;
    BV_STATUS getImageSecondaryFileSpec(std::uint32_t index, BVFileSpec& out) override;

    const std::vector<AUXEntry>& getEntries() const { return m_entries; }
    std::int32_t getTypeHint() const { return m_typeHint; }

private:
    BV_STATUS buildStage(std::uint32_t index, BVIImageStage** out) const;

    BVFileSpec m_auxPath;
    std::int32_t m_typeHint = 0;
    std::optional<BVIPixel> m_noData;
    bool m_useWorldFile = true;
    std::vector<AUXEntry> m_entries;
    // Resolved image paths; empty for refused (network) paths.
    std::vector<std::optional<BVFileSpec>> m_paths;
};

} // namespace Brevant
