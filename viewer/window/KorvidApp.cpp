#include "viewer/window/KorvidApp.h"

#include "viewer/window/AboutDlg.h"
#include "viewer/window/KorvidDoc.h"
#include "viewer/window/KorvidView.h"
#include "viewer/window/MainFrame.h"

#include <QAction>
#include <QFile>
#include <QFileDialog>

#include <utility>

namespace Brevant::Viewer {

CKorvidApp::CKorvidApp(ViewerSettings settings) : m_settings(std::move(settings)) {}

CKorvidApp::~CKorvidApp()
{
    // The window and its view go before the document they show.
    m_frame.reset();
    m_doc.reset();
}

CKorvidView* CKorvidApp::GetView() const
{
    return m_frame ? m_frame->GetActiveView() : nullptr;
}

bool CKorvidApp::InitInstance()
{
    m_doc = std::make_unique<CKorvidDoc>(m_settings);
    m_frame = std::make_unique<CMainFrame>(*m_doc);

    CMainFrame* frame = m_frame.get();
    QObject::connect(frame->openAction(), &QAction::triggered, frame, [this] { OnFileOpen(); });
    QObject::connect(frame->aboutAction(), &QAction::triggered, frame, [this] { OnAppAbout(); });
    // Opened after the drop has finished, so the source is not kept waiting.
    QObject::connect(frame, &CMainFrame::fileDropped, frame,
                     [this](const QString& path) { OpenDocumentFile(path); }, Qt::QueuedConnection);

    // Shown first so that the view has its client size when the file opens.
    frame->show();
    frame->activateWindow();

    if (m_settings.inputFile)
        return OpenDocumentFile(QFile::decodeName(QByteArray::fromStdString(*m_settings.inputFile)));
    return true;
}

bool CKorvidApp::OpenDocumentFile(const QString& path)
{
    if (!m_doc || !m_frame)
        return false;
    const bool ok = m_doc->OnOpenDocument(path);
    m_frame->updateCommandUI();
    return ok;
}

void CKorvidApp::OnFileOpen()
{
    const QString path = QFileDialog::getOpenFileName(m_frame.get(), QStringLiteral("Open"), QString(),
                                                      QStringLiteral("All Files (*)"));
    if (!path.isEmpty())
        OpenDocumentFile(path);
}

void CKorvidApp::OnAppAbout()
{
    CAboutDlg about(m_frame.get());
    about.exec();
}

} // namespace Brevant::Viewer
