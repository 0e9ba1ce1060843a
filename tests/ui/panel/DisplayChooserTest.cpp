// The display chooser dialog on the real window system: what it lists, and each way it ends.
#include "app/ui/shell/QtDisplayChooser.h"
#include "tests/support/QtSession.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <optional>

namespace vantorel {
namespace {

// The flag is kept apart from the index because an empty index is itself an answer: cancelling
// gives called = true with nullopt, while dismissing leaves called false.
struct Answer {
    bool called = false;
    std::optional<std::size_t> index;
};

DisplayChoice twoDisplays() {
    DisplayChoice choice;
    choice.items = {"LEFT — 1280 × 720", "RIGHT — 1920 × 1080"};
    return choice;
}

// Matches the whole label, so a reworded button gives null, which the test asserts on before
// clicking.
QPushButton* button(QDialog& dialog, const char* text) {
    for (QPushButton* b : dialog.findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

TEST(QtDisplayChooserTest, ListsTheDisplaysAndAnswersOnceForEachWayItEnds) {
    QWidget panel;
    panel.resize(200, 100);
    QtDisplayChooser chooser(&panel);
    EXPECT_FALSE(chooser.hasWindow()) << "the panel is not shown yet";
    panel.show();
    ASSERT_TRUE(test::exposed(panel));
    EXPECT_TRUE(chooser.hasWindow());

    struct Case {
        const char* name;
        int row;              // the entry selected before answering
        const char* pressed;  // the button, or nullptr to close the window
        std::optional<std::size_t> expected;
    };
    const Case cases[] = {
        {"choose the second", 1, "Choose", 1},
        {"choose the first", 0, "Choose", 0},
        {"cancel", 1, "Cancel", std::nullopt},
        {"close the window", 0, nullptr, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Answer answer;
        chooser.present(twoDisplays(), [&](std::optional<std::size_t> index) {
            // Checked before the assignment below, which sets the flag: a second call in the same
            // case would find it true and fail.
            EXPECT_FALSE(answer.called) << "answered twice";
            answer = {true, index};
        });
        QDialog* dialog = chooser.dialog();
        ASSERT_TRUE(dialog);
        ASSERT_TRUE(test::exposed(*dialog));
        auto* list = dialog->findChild<QListWidget*>();
        ASSERT_TRUE(list);
        ASSERT_EQ(list->count(), 2);
        EXPECT_EQ(list->item(1)->text().toStdString(), "RIGHT — 1920 × 1080");
        EXPECT_TRUE(dialog->findChild<QLabel*>()->text() == "Choose a display");
        // The row is selected even for the cases that expect no index, so cancelling with row 1
        // selected must still answer nullopt rather than 1.
        list->setCurrentRow(c.row);
        if (c.pressed) {
            QPushButton* b = button(*dialog, c.pressed);
            ASSERT_TRUE(b);
            QTest::mouseClick(b, Qt::LeftButton);
        } else {
            dialog->close();
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return answer.called; }, 5000));
        EXPECT_EQ(answer.index, c.expected);
        // The next case presents again on the same chooser, and the callback refers to this
        // iteration's answer, so the old dialog has to be gone first.
        ASSERT_TRUE(QTest::qWaitFor([&] { return chooser.dialog() == nullptr; }, 5000)) << "the dialog goes";
    }

    // Dismissed by the capture controller: no answer at all.
    Answer dismissed;
    chooser.present(twoDisplays(), [&](std::optional<std::size_t> index) { dismissed = {true, index}; });
    ASSERT_TRUE(chooser.dialog());
    chooser.dismiss();
    // Nothing signals that an answer will not come, so the event loop runs for 200 ms to let a
    // late one show up before the check.
    QTest::qWait(200);
    EXPECT_FALSE(dismissed.called);
    EXPECT_EQ(chooser.dialog(), nullptr);
}

}  // namespace
}  // namespace vantorel
