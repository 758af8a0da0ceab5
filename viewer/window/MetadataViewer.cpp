/*
 * Builds a fixed-size modal dialog whose controls are placed in dialog units scaled from the font,
 * so the layout follows the font size. setDatabase wraps the database in a MetadataListCore and
 * fills the key list with its names. Selecting a key then asks that same core for the row's value
 * lines. Rows travel as plain indexes, so the key list must keep the order in which getNames
 * returned the names.
 */
#include "viewer/window/MetadataViewer.h"

#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

namespace Brevant::Viewer {

namespace {

// Dialog size in dialog units.
constexpr int kDialogWidth = 378;
constexpr int kDialogHeight = 146;

QLineEdit* makeReadOnlyEdit(QWidget* parent, const char* name)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setReadOnly(true);
    return edit;
}

} // namespace

CMetadataViewer::CMetadataViewer(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Metadata"));
    setModal(true);

    auto* keysLabel = new QLabel(QStringLiteral("Metadata Keys:"), this);
    place(keysLabel, 7, 7, 50, 8);
    m_keys = new QListWidget(this);
    m_keys->setObjectName(QStringLiteral("metadataKeys"));
    m_keys->setSelectionMode(QAbstractItemView::SingleSelection);
    place(m_keys, 7, 16, 150, 123);

    auto* valueLabel = new QLabel(QStringLiteral("Value:"), this);
    place(valueLabel, 167, 7, 92, 8);
    m_values = new QListWidget(this);
    m_values->setObjectName(QStringLiteral("metadataValues"));
    m_values->setSelectionMode(QAbstractItemView::SingleSelection);
    place(m_values, 167, 84, 203, 55);

    m_edit1005 = makeReadOnlyEdit(this, "edit1005");
    place(m_edit1005, 167, 21, 150, 12);
    m_edit1004 = makeReadOnlyEdit(this, "edit1004");
    place(m_edit1004, 167, 39, 152, 12);
    m_edit1006 = makeReadOnlyEdit(this, "edit1006");
    place(m_edit1006, 167, 57, 152, 12);
    m_static1002 = new QLabel(this);
    m_static1002->setObjectName(QStringLiteral("static1002"));
    place(m_static1002, 323, 115, 31, 12);

    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_ok->setObjectName(QStringLiteral("okButton"));
    m_ok->setDefault(true);
    place(m_ok, 321, 7, 50, 14);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);

    const QFontMetrics metrics(font());
    // With an average character width of 7 and a height of 16, the size is 378*7/4 = 661 by
    // 146*16/8 = 292 pixels.
    setFixedSize(kDialogWidth * metrics.averageCharWidth() / 4, kDialogHeight * metrics.height() / 8);

    // Selection, not the current row: focus alone moves the current row.
    connect(m_keys, &QListWidget::itemSelectionChanged, this, [this] {
        const QList<QListWidgetItem*> selected = m_keys->selectedItems();
        // With no selection the row is -1, which leaves the value list empty.
        OnSelChangeKeys(selected.isEmpty() ? -1 : m_keys->row(selected.first()));
    });
}

CMetadataViewer::~CMetadataViewer() = default;

void CMetadataViewer::place(QWidget* widget, int x, int y, int w, int h) const
{
    // A dialog unit is a quarter of the average character width across and
    // an eighth of the character height down.
    const QFontMetrics metrics(font());
    const int cx = metrics.averageCharWidth();
    const int cy = metrics.height();
    // Integer division truncates; with cx 7 and cy 16, the rectangle (7,16,150,123) becomes
    // (12,32,262,246).
    widget->setGeometry(x * cx / 4, y * cy / 8, w * cx / 4, h * cy / 8);
}

void CMetadataViewer::setDatabase(const BVIMetadataDatabase* database)
{
    m_database = database;
    m_values->clear();
    // Clearing moves the current row; the names are refilled below.
    m_keys->blockSignals(true);
    m_keys->clear();
    // The new core replaces and destroys any previous one, so later rows refer only to this
    // database.
    m_list = std::make_unique<MetadataListCore>(database);
    for (const std::string& name : m_list->getNames())
        m_keys->addItem(QString::fromStdString(name));
    // Signals come back only after the refill; nothing is selected then, so the values stay empty
    // until the user picks a key.
    m_keys->blockSignals(false);
}

void CMetadataViewer::OnSelChangeKeys(int row)
{
    m_values->clear();
    // A negative row, or no core because setDatabase has not been called, leaves the value list
    // empty.
    if (row < 0 || !m_list)
        return;
    // Rows map to records through the list core, which sorted them.
    for (const std::string& line : m_list->getValueLines(row))
        m_values->addItem(QString::fromStdString(line));
}

} // namespace Brevant::Viewer
