#pragma once
// The "Metadata" dialog: the record names of a metadata database on the
// left, sorted, and the printed lines of the selected record on the right.

#include "viewer/MetadataListCore.h"

#include <QDialog>

#include <memory>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace Brevant::Viewer {

class CMetadataViewer : public QDialog {
    Q_OBJECT

public:
    explicit CMetadataViewer(QWidget* parent = nullptr);
    ~CMetadataViewer() override;

    // Not owned; set before the dialog is shown. Fills the names list.
    void setDatabase(const BVIMetadataDatabase* database);

    QListWidget* keysList() const { return m_keys; }
    QListWidget* valuesList() const { return m_values; }

private:
    void OnSelChangeKeys(int row);
    // Places a control by its dialog-unit rectangle.
    void place(QWidget* widget, int x, int y, int w, int h) const;

    const BVIMetadataDatabase* m_database = nullptr;
    std::unique_ptr<MetadataListCore> m_list;
    QListWidget* m_keys = nullptr;
    QListWidget* m_values = nullptr;
    QLineEdit* m_edit1005 = nullptr;
    QLineEdit* m_edit1004 = nullptr;
    QLineEdit* m_edit1006 = nullptr;
    QLabel* m_static1002 = nullptr;
    QPushButton* m_ok = nullptr;
};

} // namespace Brevant::Viewer
