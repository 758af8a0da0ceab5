#pragma once
// The main window: menus, one status bar pane the view writes to, and the
// view as the client area. Accepts dropped files.

#include <QMainWindow>

class QAction;
class QLabel;
class QMenu;
class QProgressBar;

namespace Brevant::Viewer {

class CKorvidDoc;
class CKorvidView;

class CMainFrame : public QMainWindow {
    Q_OBJECT

public:
    // Outer window size and position at creation.
    static constexpr int kFrameX = 200;
    static constexpr int kFrameY = 50;
    static constexpr int kFrameWidth = 600;
    static constexpr int kFrameHeight = 615;

    explicit CMainFrame(CKorvidDoc& doc, QWidget* parent = nullptr);
    ~CMainFrame() override;

    CKorvidView* GetActiveView() const { return m_view; }
    QLabel* statusPane() const { return m_statusPane; }
    QProgressBar* progressBar() const { return m_progress; }

    QAction* openAction() const { return m_open; }
    QAction* exitAction() const { return m_exit; }
    QAction* metadataAction() const { return m_metadata; }
    QAction* aboutAction() const { return m_about; }
    QMenu* fileMenu() const { return m_fileMenu; }
    QMenu* optionsMenu() const { return m_optionsMenu; }
    QMenu* helpMenu() const { return m_helpMenu; }

    // Enables the commands that need an open file; the title names the file.
    void updateCommandUI();

signals:
    // A file was dropped on the window.
    void fileDropped(const QString& path);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool event(QEvent* event) override;

private:
    void createMenus();
    // Once the window system reports its frame, sizes the outer window to
    // the creation size.
    void fitFrameOnce();

    CKorvidDoc& m_doc;
    CKorvidView* m_view = nullptr;
    QLabel* m_statusPane = nullptr;
    QProgressBar* m_progress = nullptr;
    QMenu* m_fileMenu = nullptr;
    QMenu* m_optionsMenu = nullptr;
    QMenu* m_helpMenu = nullptr;
    QAction* m_open = nullptr;
    QAction* m_exit = nullptr;
    QAction* m_metadata = nullptr;
    QAction* m_about = nullptr;
    bool m_frameFitted = false;
};

} // namespace Brevant::Viewer
