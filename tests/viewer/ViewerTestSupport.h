#pragma once
// A document over a real (placeholder) file whose first stage comes from the
// test instead of the reader factory.

#include "base/StatusCodes.h"
#include "support/SyntheticStage.h"
#include "support/TempDir.h"
#include "viewer/KorvidDocCore.h"

#include <functional>
#include <string>
#include <utility>

namespace Brevant::ViewerTest {

class DocFixture {
public:
    explicit DocFixture(Viewer::ViewerSettings settings = {},
                        const std::string& fileName = "image.kv3")
        : m_file(m_dir.file(fileName, "placeholder")), m_doc(std::move(settings))
    {
        m_doc.setOpener([this](BVIImageStage** stage, BVIImageStageManager** manager,
                               const BVFileSpec& path, std::int32_t type, std::int32_t typeHint) {
            ++opens;
            seenPath = path.getPath();
            seenType = type;
            seenTypeHint = typeHint;
            if (openStatus != Status::success)
                return openStatus;
            *stage = make ? make() : nullptr;
            source = *stage;
            if (manager && makeManager)
                *manager = makeManager();
            return Status::success;
        });
    }

    // Uses a SyntheticStage of this configuration as the first stage.
    void useSynthetic(const StageTest::SyntheticStage::Config& config)
    {
        make = [config] { return new StageTest::SyntheticStage(config); };
    }

    Viewer::KorvidDocCore::OpenResult open() { return m_doc.openDocument(m_file); }

    Viewer::KorvidDocCore& doc() { return m_doc; }
    const std::string& file() const { return m_file; }
    const StageTest::TempDir& dir() const { return m_dir; }

    std::function<BVIImageStage*()> make;
    std::function<BVIImageStageManager*()> makeManager;
    BV_STATUS openStatus = Status::success;
    // The stage last handed out; the pipeline keeps it alive.
    BVIImageStage* source = nullptr;
    int opens = 0;
    std::string seenPath;
    std::int32_t seenType = -1;
    std::int32_t seenTypeHint = -1;

private:
    StageTest::TempDir m_dir;
    std::string m_file;
    Viewer::KorvidDocCore m_doc;
};

} // namespace Brevant::ViewerTest
