/*
 * Checks the Ui adapters against real Qt widgets. A test usually wraps a widget in its adapter,
 * acts on one side and reads the result on the other, so a value the adapter merely remembered
 * would not pass. The timer and message box tests need a running event loop: the first get it from
 * QTest's waits, the last from the modal box itself.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <functional>

#include "ui/QtControls.h"

namespace corvanta {
namespace {

using namespace std::chrono_literals;

TEST(QtTimerTest, RepeatsUntilStopped)
{
    QtTimer timer(20ms);
    int ticks = 0;
    timer.SetHandler([&] { ++ticks; });
    timer.Start();
    EXPECT_TRUE(timer.IsRunning());
    // The wait runs the event loop, without which no tick would arrive. Three ticks rule out a
    // timer that fires once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticks >= 3; }, 2000));
    timer.Stop();
    EXPECT_FALSE(timer.IsRunning());
}

TEST(QtTimerTest, StartWhileRunningRestartsTheInterval)
{
    QtTimer timer(300ms);
    int ticks = 0;
    timer.SetHandler([&] { ++ticks; });
    timer.Start();
    QTest::qWait(150);
    timer.Start();
    // Without a restart about 150 of the 300 ms would be left here; a fresh interval leaves nearly
    // all of it, so 200 tells the two apart.
    EXPECT_GT(timer.timer().remainingTime(), 200);
    EXPECT_EQ(ticks, 0);
}

TEST(QtListBoxTest, ClearEmptiesItemsAndTextAndAnAddedItemSelectsNothing)
{
    QComboBox combo;
    QtListBox list(combo);
    list.AddItem("COM3");
    list.AddItem("COM12");
    // Selecting an item first gives Clear both a selection and a shown text to remove.
    ASSERT_TRUE(list.SetListIndex(1));

    list.Clear();
    EXPECT_EQ(list.ListCount(), 0);
    EXPECT_EQ(list.Text(), "");
    EXPECT_EQ(list.ListIndex(), -1);

    // Qt would select the first item of an empty list and show it.
    list.AddItem("COM7");
    EXPECT_EQ(list.Text(), "");
    EXPECT_EQ(list.ListIndex(), -1);
    EXPECT_EQ(combo.currentIndex(), -1);
    ASSERT_TRUE(list.SetListIndex(0));
    EXPECT_EQ(list.Text(), "COM7");
}

TEST(QtListBoxTest, SetTextShowsItWithNoItemSelected)
{
    QComboBox combo;
    QtListBox list(combo);
    list.AddItem("单圈");
    list.AddItem("多圈");
    ASSERT_TRUE(list.SetListIndex(1));
    // The text equals item 1, yet the index must become -1: typed text is not matched against the
    // items.
    list.SetText("多圈");
    EXPECT_EQ(list.Text(), "多圈");
    EXPECT_EQ(list.ListIndex(), -1);
    // Back to the item typed over: its text shows again.
    list.SetText("x");
    // Item 1 was also the last one selected, so selecting it again must rewrite the text even if
    // the widget's own index has not moved.
    ASSERT_TRUE(list.SetListIndex(1));
    EXPECT_EQ(list.Text(), "多圈");
}

TEST(QtListBoxTest, TextChangedOnTheWidgetItselfEndsTheSelection)
{
    QComboBox combo;
    QtListBox list(combo);
    list.AddItem("4800");
    list.AddItem("9600");
    // These changes go round the adapter, straight to the combo box or its line edit.
    const struct {
        const char* name;
        std::function<void()> change;
    } changes[] = {
        {"edit text", [&] { combo.setEditText("19200"); }},
        {"line edit", [&] { combo.lineEdit()->setText("19200"); }},
        {"line edit insert", [&] { combo.lineEdit()->insert("0"); }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        // Each round selects again, because the change before it ended the selection.
        ASSERT_TRUE(list.SetListIndex(1));
        change();
        // Not compared with 19200, since the insert case adds a 0 to the text already there.
        EXPECT_NE(list.Text(), "9600");
        EXPECT_EQ(list.ListIndex(), -1);
        // Qt still names the item.
        EXPECT_EQ(combo.currentIndex(), 1);
    }
}

TEST(QtListBoxTest, EnablingReachesTheWidget)
{
    QComboBox combo;
    QtListBox list(combo);
    list.SetEnabled(false);
    EXPECT_FALSE(combo.isEnabled());
    EXPECT_FALSE(list.IsEnabled());
    list.SetEnabled(true);
    EXPECT_TRUE(combo.isEnabled());
}

TEST(QtTextBoxTest, TextsAreUtf8AndShownFromTheirStart)
{
    QLineEdit edit;
    QtTextBox box(edit);
    box.SetText("配置 123456");
    EXPECT_EQ(edit.text(), QString::fromUtf8("配置 123456"));
    // QLineEdit leaves the cursor at the end after setText, which would scroll a long text to its
    // tail.
    EXPECT_EQ(edit.cursorPosition(), 0);
    edit.setText("2147483647");
    EXPECT_EQ(box.Text(), "2147483647");
}

TEST(QtButtonTest, ClickRunsTheHandlerOnlyWhileEnabled)
{
    QPushButton button("打开串口");
    QtButton adapter(button);
    int clicks = 0;
    adapter.SetClickHandler([&] { ++clicks; });
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    adapter.SetEnabled(false);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(adapter.IsEnabled());

    adapter.SetCaption("关闭串口");
    EXPECT_EQ(adapter.Caption(), "关闭串口");
    EXPECT_EQ(button.accessibleName(), QString::fromUtf8("关闭串口"));
}

TEST(QtLabelTest, CaptionIsPlainText)
{
    QLabel label;
    QtLabel adapter(label);
    adapter.SetCaption("<b>数据超范围溢出</b>");
    // QLabel's default format guesses, and would render these tags as bold text instead of showing
    // them.
    EXPECT_EQ(label.textFormat(), Qt::PlainText);
    EXPECT_EQ(adapter.Caption(), "<b>数据超范围溢出</b>");
    EXPECT_EQ(label.accessibleName(), QString::fromUtf8("<b>数据超范围溢出</b>"));
}

TEST(QtMessageBoxTest, ShowsAModalBoxWithOneOkButtonAndNoIcon)
{
    QWidget parent;
    QtMessageBox box(&parent);
    QString title;
    QString text;
    // Starts as something other than the expected NoIcon, so the later check cannot pass on the
    // initial value.
    QMessageBox::Icon icon = QMessageBox::Warning;
    qsizetype buttons = 0;
    bool modal = false;
    bool seen = false;
    // Inspects the box from inside its own event loop, then presses OK.
    QTimer inspector;
    inspector.setInterval(10);
    // Show does not return while the box is open, so the inspection has to come from a timer. It
    // repeats until a message box is the active modal widget.
    QObject::connect(&inspector, &QTimer::timeout, [&] {
        auto* shown = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (shown == nullptr) {
            return;
        }
        seen = true;
        title = shown->windowTitle();
        text = shown->text();
        icon = shown->icon();
        buttons = shown->buttons().size();
        modal = shown->isModal();
        if (QAbstractButton* ok = shown->button(QMessageBox::Ok)) {
            ok->click();
        } else {
            shown->reject();
        }
    });
    inspector.start();
    // A box that is never found still ends: the test fails rather than hangs.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] {
        // Takes any modal widget, including one that is not a QMessageBox and that the inspector
        // therefore passes over.
        if (QWidget* modalWidget = QApplication::activeModalWidget()) {
            modalWidget->close();
        }
    });
    guard.start(5000);
    // Both timers must be running before this call, which blocks until the box is closed.
    box.Show("配置参数加载失败，请检查设备后重试");
    inspector.stop();

    // Stops the test here if no box was found, as the values below would still be the initial
    // ones.
    ASSERT_TRUE(seen);
    EXPECT_EQ(title, "Corvanta");
    EXPECT_EQ(text, QString::fromUtf8("配置参数加载失败，请检查设备后重试"));
    EXPECT_EQ(icon, QMessageBox::NoIcon);
    EXPECT_EQ(buttons, 1);
    EXPECT_TRUE(modal);
}

}  // namespace
}  // namespace corvanta
