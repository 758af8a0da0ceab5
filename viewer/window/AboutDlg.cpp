/*
 * Builds the modal About box: a standard information icon beside a label with the version text,
 * above a single OK button that is the default and accepts the dialog. The fixed-size constraint
 * keeps the box at the size its contents need.
 */
#include "viewer/window/AboutDlg.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <array>
#include <cstdio>

namespace Brevant::Viewer {

namespace {

constexpr int kBuildNumber = 4045;
constexpr const char* kBuildDate = "Jun 19 2014";

} // namespace

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("About Korvid Example Viewer"));
    setModal(true);

    auto* icon = new QLabel(this);
    // The icon is drawn at the style's message-box icon size, so it matches the platform's own
    // message boxes.
    const int size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation, nullptr, this).pixmap(size, size));
    m_text = new QLabel(versionText(), this);
    m_text->setObjectName(QStringLiteral("aboutText"));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* row = new QHBoxLayout;
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addWidget(m_text, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

QString CAboutDlg::versionText()
{
    // The buffer starts zeroed and snprintf truncates to its 128 bytes, so the text is always
    // terminated.
    std::array<char, 128> text{};
    std::snprintf(text.data(), text.size(), "Korvid Example Viewer\n(Build %d, %s)", kBuildNumber,
                  kBuildDate);
    return QString::fromLatin1(text.data());
}

} // namespace Brevant::Viewer
