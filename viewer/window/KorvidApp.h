#pragma once
// The application: owns the document and the main window with its view,
// wires the menu commands and opens files. The QApplication must exist.

#include "viewer/ViewerSettings.h"

#include <QString>

#include <memory>

namespace Brevant::Viewer {

class CKorvidDoc;
class CKorvidView;
class CMainFrame;

class CKorvidApp {
public:
    explicit CKorvidApp(ViewerSettings settings = {});
    ~CKorvidApp();
    CKorvidApp(const CKorvidApp&) = delete;
    CKorvidApp& operator=(const CKorvidApp&) = delete;

    // Creates the document, the frame and the view, shows the window and
    // opens the input file when one was named. False when that open failed.
    bool InitInstance();

    // Opens the file into the one document, replacing what it held.
    bool OpenDocumentFile(const QString& path);
    // File, Open: the file-open dialog, then the chosen file.
    void OnFileOpen();
    // Help, About: the modal About box.
    void OnAppAbout();

    CMainFrame* GetMainWnd() const { return m_frame.get(); }
    CKorvidDoc* GetDocument() const { return m_doc.get(); }
    CKorvidView* GetView() const;
    const ViewerSettings& getSettings() const { return m_settings; }

private:
    ViewerSettings m_settings;
    // The document outlives the window, whose view uses it.
    std::unique_ptr<CKorvidDoc> m_doc;
    std::unique_ptr<CMainFrame> m_frame;
};

} // namespace Brevant::Viewer
