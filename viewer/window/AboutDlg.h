#pragma once
// The About box of the viewer.

#include <QDialog>

class QLabel;

namespace Brevant::Viewer {

class CAboutDlg : public QDialog {
    Q_OBJECT

public:
    explicit CAboutDlg(QWidget* parent = nullptr);

    // "Korvid Example Viewer\n(Build %d, %s)" filled with the build number and date.
    static QString versionText();

    QLabel* textLabel() const { return m_text; }

private:
    QLabel* m_text = nullptr;
};

} // namespace Brevant::Viewer
