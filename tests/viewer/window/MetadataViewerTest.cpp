/*
 * Tests the metadata dialog on a small database. It checks the fixed controls and texts and that
 * the key list is sorted. Selecting a key must show the same value lines that MetadataListCore
 * builds for that row. Clearing the selection, or giving an empty or null database, must leave
 * both lists empty. OK must accept and hide the dialog.
 */
#include "WindowTestSupport.h"

#include "metadata/MetadataDatabase.h"
#include "viewer/MetadataListCore.h"
#include "viewer/window/MetadataViewer.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace Brevant;
using namespace Brevant::Viewer;

namespace {

// Collects the texts of all rows in order, so a list widget can be compared with a QStringList.
QStringList itemsOf(const QListWidget* list)
{
    QStringList items;
    for (int i = 0; i < list->count(); ++i)
        items.append(list->item(i)->text());
    return items;
}

QStringList toQt(const std::vector<std::string>& lines)
{
    QStringList out;
    for (const std::string& line : lines)
        out.append(QString::fromStdString(line));
    return out;
}

// Records added out of name order; one of 20 values.
BVIMetadataDatabase makeDatabase()
{
    // Records are added in Z, A, M order so the dialog's list shows that it sorts. Each add is
    // expected to return 0.
    BVIMetadataDatabase db;
    std::vector<std::uint16_t> many(20);
    for (std::size_t i = 0; i < many.size(); ++i)
        many[i] = static_cast<std::uint16_t>(i * 3);
    const std::int32_t one = -7;
    const char* text = "hello";
    EXPECT_EQ(db.addRecord(BVIMetadataRecord("ZETA::MANY", BVI_METADATA_UINT16, many.data(),
                                             static_cast<std::uint32_t>(many.size()))),
              0u);
    EXPECT_EQ(db.addRecord(BVIMetadataRecord("ALPHA::ONE", BVI_METADATA_SINT32, &one)), 0u);
    // The ASCII record takes the address of the char pointer, just as the other records take the
    // address of their value.
    EXPECT_EQ(db.addRecord(BVIMetadataRecord("MIDDLE::TEXT", BVI_METADATA_ASCII, &text)), 0u);
    return db;
}

TEST(MetadataViewer, HasTheDialogsControlsAndTexts)
{
    CMetadataViewer dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Metadata"));
    QStringList labels;
    for (const QLabel* label : dialog.findChildren<QLabel*>())
        labels.append(label->text());
    labels.sort();
    // Sorted, the three label texts are the empty one, then the two captions.
    EXPECT_EQ(labels, (QStringList{QString(), QStringLiteral("Metadata Keys:"), QStringLiteral("Value:")}));

    const QList<QLineEdit*> edits = dialog.findChildren<QLineEdit*>();
    EXPECT_EQ(edits.size(), 3);
    for (const QLineEdit* edit : edits) {
        EXPECT_TRUE(edit->isReadOnly());
        EXPECT_TRUE(edit->text().isEmpty());
    }
    const QList<QPushButton*> buttons = dialog.findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons[0]->text(), QStringLiteral("OK"));
    EXPECT_TRUE(buttons[0]->isDefault());
    EXPECT_EQ(dialog.findChildren<QListWidget*>().size(), 2);
}

TEST(MetadataViewer, ListsNamesSortedAndShowsTheSelectedRecordsLines)
{
    const BVIMetadataDatabase db = makeDatabase();
    // Builds the expected value lines from the same database, independently of the dialog.
    const MetadataListCore list(&db);
    CMetadataViewer dialog;
    dialog.setDatabase(&db);
    dialog.show();
    EXPECT_EQ(itemsOf(dialog.keysList()), (QStringList{QStringLiteral("ALPHA::ONE"), QStringLiteral("MIDDLE::TEXT"),
                                                      QStringLiteral("ZETA::MANY")}));
    // Nothing is selected at first, even with the focus on the names.
    dialog.keysList()->setFocus();
    EXPECT_EQ(dialog.valuesList()->count(), 0);

    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        // Setting the current row selects it. The values list must then hold that row's lines in
        // the same order.
        dialog.keysList()->setCurrentRow(row);
        const QStringList shown = itemsOf(dialog.valuesList());
        EXPECT_FALSE(shown.isEmpty());
        EXPECT_EQ(shown, toQt(list.getValueLines(row)));
    }
    // The 20 values are abbreviated to 11 and an ellipsis line.
    dialog.keysList()->setCurrentRow(2);
    EXPECT_LT(dialog.valuesList()->count(), 20);

    dialog.keysList()->clearSelection();
    EXPECT_EQ(dialog.valuesList()->count(), 0);
}

TEST(MetadataViewer, EmptyDatabaseShowsEmptyLists)
{
    const BVIMetadataDatabase db;
    // A null database must behave like an empty one.
    for (const BVIMetadataDatabase* database : {&db, static_cast<const BVIMetadataDatabase*>(nullptr)}) {
        CMetadataViewer dialog;
        dialog.setDatabase(database);
        EXPECT_EQ(dialog.keysList()->count(), 0);
        EXPECT_EQ(dialog.valuesList()->count(), 0);
    }
}

TEST(MetadataViewer, OkClosesTheDialog)
{
    CMetadataViewer dialog;
    dialog.show();
    // OK is the dialog's only push button.
    dialog.findChild<QPushButton*>()->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

} // namespace
