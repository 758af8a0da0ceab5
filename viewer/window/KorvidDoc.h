#pragma once
// The document: owns the pipeline of the open file (through its core) and
// tells its views when a new one was built.

#include "viewer/KorvidDocCore.h"

#include <QString>

#include <vector>

namespace Brevant::Viewer {

class CKorvidView;

class CKorvidDoc {
public:
    explicit CKorvidDoc(ViewerSettings settings = {});
    ~CKorvidDoc();
    CKorvidDoc(const CKorvidDoc&) = delete;
    CKorvidDoc& operator=(const CKorvidDoc&) = delete;

    // Builds the pipeline for the file and resets the views, also after a
    // failure (then with no pipeline). Failures that end the program go to
    // the fatal handler first.
    bool OnOpenDocument(const QString& path);

    // Sends the hint to every view.
    void UpdateAllViews(int hint);

    void AddView(CKorvidView* view);
    void RemoveView(CKorvidView* view);

    BVIImageStage* getPipeline() const { return m_core.getPipeline(); }
    bool isSourceCMYK() const { return m_core.isSourceCMYK(); }
    // The path of the open file; empty when none is open.
    const QString& GetPathName() const { return m_pathName; }

    KorvidDocCore& core() { return m_core; }
    const KorvidDocCore& core() const { return m_core; }

private:
    KorvidDocCore m_core;
    std::vector<CKorvidView*> m_views;
    QString m_pathName;
};

} // namespace Brevant::Viewer
