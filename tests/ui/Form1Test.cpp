/*
 * Drives a real Form1 window through QTest against a fake serial port and a fake message box, and
 * checks what it shows, accepts and sends. The tables at the top hold the expected layout, list
 * items, tab order and device answer, and many tests loop over them, so a design change is made
 * there once. The fixture loads and shows a fresh window per test. Tests then act through Qt
 * widgets and compare these with the window's own view in controls(), which can differ on which
 * list item is selected. Port tests click Command1, wait on the timers and inspect the frames
 * recorded by the fake port.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QImage>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QRawFont>
#include <QStatusBar>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/Fakes.h"
#include "ui/Fonts.h"
#include "ui/Form1.h"
#include "ui/QtControls.h"

// Readable failure messages.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace corvanta {
namespace {

using testing::Bytes;
using testing::FakeMessageBox;
using testing::FakeSerialPort;
using testing::HexBytes;

// Text stands for a line edit and List for an editable combo box; IsKind holds the mapping to Qt
// classes.
enum class Kind { Label, Text, List, Button };

struct Design {
    const char* name;
    // Chooses the Qt class expected by IsKind, and lets tests leave out kinds that they check in
    // another way.
    Kind kind;
    const char* text;  // caption or default text
    QRect geometry;
    // Pixels rather than points, so the expected size does not depend on the screen's DPI.
    int pixelSize;
    // True for the labels and buttons of the table and false for its texts and lists; the bold
    // caption test picks its controls by this flag.
    bool bold;
    // A label or button is expected to carry its own caption here. A text or list has none, so it
    // takes the caption that describes it: Text2 is "循环值" like Label8, and Text9 is "置位" like the
    // button Command4.
    const char* accessibleName;
    // The state after loading. Label12 and Combo7 are the two hidden ones, yet their kind, place
    // and font are still checked.
    bool visible;
};

// The window as designed: pixels of the client area.
const Design kDesign[] = {
    {"Label18", Kind::Label, "", {24, 32, 497, 33}, 21, true, "", true},
    {"Label1", Kind::Label, "端口号", {24, 88, 81, 33}, 21, true, "端口号", true},
    {"Combo1", Kind::List, "Combo1", {112, 88, 105, 29}, 21, false, "端口号", true},
    {"Label7", Kind::Label, "通讯地址", {264, 88, 129, 33}, 29, true, "通讯地址", true},
    {"Text1", Kind::Text, "1", {416, 88, 113, 37}, 29, false, "通讯地址", true},
    {"Label8", Kind::Label, "循环值", {632, 88, 105, 33}, 29, true, "循环值", true},
    {"Text2", Kind::Text, "4096", {752, 88, 161, 37}, 29, false, "循环值", true},
    {"Command1", Kind::Button, "打开串口", {56, 144, 129, 57}, 24, true, "打开串口", true},
    {"Label2", Kind::Label, "通讯波特率", {232, 144, 161, 33}, 29, true, "通讯波特率", true},
    {"Combo2", Kind::List, "115200", {416, 144, 113, 37}, 29, false, "通讯波特率", true},
    {"Label9", Kind::Label, "往复值", {632, 144, 105, 33}, 29, true, "往复值", true},
    {"Text3", Kind::Text, "4096", {752, 144, 161, 37}, 29, false, "往复值", true},
    {"Label11", Kind::Label, "校验位", {288, 200, 105, 33}, 29, true, "校验位", true},
    {"Combo8", Kind::List, "无校验", {416, 200, 113, 37}, 29, false, "校验位", true},
    {"Label10", Kind::Label, "每圈分辨率", {576, 200, 161, 33}, 29, true, "每圈分辨率", true},
    {"Text4", Kind::Text, "3600", {752, 200, 161, 37}, 29, false, "每圈分辨率", true},
    {"Command2", Kind::Button, "读取参数", {56, 224, 129, 57}, 24, true, "读取参数", true},
    {"Label3", Kind::Label, "通讯协议", {264, 256, 129, 33}, 29, true, "通讯协议", true},
    {"Combo3", Kind::List, "主动", {416, 256, 113, 37}, 29, false, "通讯协议", true},
    {"Label13", Kind::Label, "电流上限", {600, 256, 137, 33}, 29, true, "电流上限", true},
    {"Text5", Kind::Text, "3276", {752, 256, 161, 37}, 29, false, "电流上限", true},
    {"Command3", Kind::Button, "保存配置", {56, 304, 129, 49}, 24, true, "保存配置", true},
    {"Label4", Kind::Label, "计圈模式", {264, 312, 129, 33}, 29, true, "计圈模式", true},
    {"Combo4", Kind::List, "多圈", {416, 312, 113, 37}, 29, false, "计圈模式", true},
    {"Label14", Kind::Label, "电流下限", {600, 312, 129, 33}, 29, true, "电流下限", true},
    {"Text6", Kind::Text, "0", {752, 320, 161, 37}, 29, false, "电流下限", true},
    {"Label5", Kind::Label, "循环模式", {264, 368, 129, 33}, 29, true, "循环模式", true},
    {"Combo5", Kind::List, "往复", {416, 368, 113, 37}, 29, false, "循环模式", true},
    {"Label15", Kind::Label, "上限位置", {600, 368, 121, 33}, 29, true, "上限位置", true},
    {"Text7", Kind::Text, "4096", {752, 368, 161, 37}, 29, false, "上限位置", true},
    {"Label6", Kind::Label, "旋转方向", {264, 424, 129, 33}, 29, true, "旋转方向", true},
    {"Combo6", Kind::List, "顺时针", {416, 424, 113, 37}, 29, false, "旋转方向", true},
    {"Label16", Kind::Label, "下限位置", {600, 424, 121, 33}, 29, true, "下限位置", true},
    {"Text8", Kind::Text, "0", {752, 424, 161, 37}, 29, false, "下限位置", true},
    {"Label17", Kind::Label, "当前位置", {248, 496, 145, 33}, 29, true, "当前位置", true},
    {"Text10", Kind::Text, "0", {416, 496, 289, 37}, 29, false, "当前位置", true},
    {"Command4", Kind::Button, "置位", {248, 560, 129, 41}, 29, true, "置位", true},
    {"Text9", Kind::Text, "0", {416, 560, 289, 33}, 29, false, "置位", true},
    {"Label12", Kind::Label, "DAC分辨率", {768, 560, 145, 33}, 29, true, "DAC分辨率", false},
    {"Combo7", Kind::List, "12位", {784, 496, 113, 37}, 29, false, "DAC分辨率", false},
};

// Order matters, because the window works with item positions: in Combo2 "9600" is 1 and "115200"
// is 5, and that position is what a save sends. Combo1 is left out, since its items come from the
// ports found.
const std::vector<std::pair<const char*, QStringList>> kListItems = {
    {"Combo2", {"4800", "9600", "19200", "38400", "57600", "115200"}},
    {"Combo8", {"无校验", "ODD", "EVEN"}},
    {"Combo3", {"主动", "被动", "MODBUS"}},
    {"Combo4", {"单圈", "多圈"}},
    {"Combo5", {"往复", "循环"}},
    {"Combo6", {"顺时针", "逆时针"}},
    {"Combo7", {"12位", "16位"}},
};

// Focus order starting at the port list. It differs from the order of the design table, and the
// hidden Combo7 has no place in it.
const QStringList kTabChain = {
    "Combo1", "Command1", "Combo2", "Text1", "Text2", "Combo3", "Combo4",
    "Combo5", "Combo6", "Text3", "Text4", "Text5", "Text6", "Text7",
    "Text8", "Text9", "Command2", "Command3", "Text10", "Command4", "Combo8",
};

// The 47-byte configuration answer whose fields are the window's defaults,
// with 100000 as the preset value.
const Bytes kConfigAnswer = HexBytes(
    "00 03 2A 00 01 00 05 00 00 00 00 00 01 00 00 00 00 0E 10 00 00 0C CC 00 00 00 00 10 00"
    " 00 00 10 00 00 00 10 00 00 00 00 00 00 01 86 A0 A6 21");

// Tries each widget class in turn, as they share no virtual text getter. For a list this is the
// text in its edit box, which need not be one of its items. The fallback is a visible marker, so a
// wrong widget shows up in a failed comparison.
QString TextOf(const QWidget* widget)
{
    if (auto* label = qobject_cast<const QLabel*>(widget)) {
        return label->text();
    }
    if (auto* edit = qobject_cast<const QLineEdit*>(widget)) {
        return edit->text();
    }
    if (auto* combo = qobject_cast<const QComboBox*>(widget)) {
        return combo->currentText();
    }
    if (auto* button = qobject_cast<const QPushButton*>(widget)) {
        return button->text();
    }
    return "(no text)";
}

// The casts also accept subclasses, so the window may use its own widget derived from the Qt
// class.
bool IsKind(const QWidget* widget, Kind kind)
{
    switch (kind) {
    case Kind::Label:
        return qobject_cast<const QLabel*>(widget) != nullptr;
    case Kind::Text:
        return qobject_cast<const QLineEdit*>(widget) != nullptr;
    case Kind::List:
        return qobject_cast<const QComboBox*>(widget) != nullptr;
    case Kind::Button:
        return qobject_cast<const QPushButton*>(widget) != nullptr;
    }
    // Reached only by a value outside the enum, as each enumerator returns above.
    return false;
}

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before the window loads, because loading fills the port list from it: 3 and 12
        // become "COM3" and "COM12".
        port.existing = {3, 12};
        form = std::make_unique<Form1>(port, port.Mapper(), &messageBox);
        // Loading comes before showing, so tests start from the state the operator first sees.
        // WindowBeforeLoad covers the state without this call.
        form->Load();
        form->show();
        // A failed assertion here keeps the test body from running on a window that never
        // appeared.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }

    template <class W = QWidget>
    W* Find(const QString& name) const
    {
        // Looks at direct children only, so widgets that Qt nests inside a control, such as a
        // list's line edit, cannot match. Gives null when the name or the class W does not fit.
        return form->findChild<W*>(name, Qt::FindDirectChildrenOnly);
    }

    // Needed before any check of the focus: QApplication::focusWidget() is about the active
    // window, and a shown window need not be active yet. A failed assertion leaves this helper but
    // not the calling test.
    void Activate()
    {
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }

    // The window's control that holds the focus (a list's line edit counts as the list).
    QString FocusedControl() const
    {
        // Climbs from the focused widget until it meets a direct child of the window. With the
        // focus in the line edit of Combo2, for example, the next step up gives "Combo2".
        for (QWidget* w = QApplication::focusWidget(); w != nullptr; w = w->parentWidget()) {
            if (w->parentWidget() == form.get()) {
                return w->objectName();
            }
        }
        return "(none)";
    }

    // The fake device answers the configuration read a moment later, as a line would.
    void AnswerConfigReads()
    {
        // Install this before opening the port, or the first read finds no answer. Other frames,
        // such as the position reads, are left unanswered.
        port.onWrite = [this](const Bytes& frame) {
            if (frame == HexBytes("00 03 00 00 00 15 85 D4")) {
                // Delivering from a timer lets the window's write return first, so the answer does
                // not arrive in the middle of the call that sent the request.
                QTimer::singleShot(1, [this] { port.Deliver(kConfigAnswer); });
            }
        };
    }

    // The fakes are declared before the window because members are destroyed in reverse order: the
    // window goes first, while the port and message box it was given still exist.
    FakeSerialPort port;
    FakeMessageBox messageBox;
    std::unique_ptr<Form1> form;
};

TEST_F(WindowTest, EveryControlHasItsDesignKindPlaceSizeAndFont)
{
    EXPECT_EQ(form->windowTitle(), "Corvanta");
    EXPECT_EQ(form->size(), QSize(977, 623));
    // Equal limits mean the window cannot be resized, which the fixed pixel positions below depend
    // on.
    EXPECT_EQ(form->minimumSize(), form->maximumSize());
    const QStringList standIns = SongFaceStandIns();
    ASSERT_FALSE(standIns.isEmpty()) << "no face covering Simplified Chinese is installed";

    for (const Design& d : kDesign) {
        SCOPED_TRACE(d.name);
        const QWidget* w = Find(d.name);
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(IsKind(w, d.kind));
        EXPECT_EQ(w->geometry(), d.geometry);
        EXPECT_EQ(w->isVisible(), d.visible);
        const QFont font = w->font();
        EXPECT_EQ(font.family(), "宋体");
        EXPECT_EQ(font.pixelSize(), d.pixelSize);
        EXPECT_EQ(font.weight(), d.bold ? QFont::Bold : QFont::Normal);
        EXPECT_FALSE(font.italic());
        EXPECT_FALSE(font.underline());
        EXPECT_FALSE(font.strikeOut());
        const QFontInfo used(font);
        EXPECT_EQ(used.family(), standIns.front());
        EXPECT_EQ(used.pixelSize(), d.pixelSize);
        EXPECT_EQ(used.bold(), d.bold);
    }
}

TEST_F(WindowTest, EveryTextHasItsGlyphsInTheFaceUsed)
{
    for (const Design& d : kDesign) {
        SCOPED_TRACE(d.name);
        const QWidget* w = Find(d.name);
        ASSERT_NE(w, nullptr);
        QStringList texts = {QString::fromUtf8(d.text)};
        if (auto* combo = qobject_cast<const QComboBox*>(w)) {
            // Lists are checked for each item as well as the default text, since an item not yet
            // chosen can hold characters that the first view lacks.
            for (int i = 0; i < combo->count(); ++i) {
                texts << combo->itemText(i);
            }
        }
        // A raw font is one single face. Painting a label would hide a missing glyph, because Qt
        // then borrows it from another face.
        const QRawFont raw = QRawFont::fromFont(w->font());
        ASSERT_TRUE(raw.isValid());
        for (const QString& text : texts) {
            // Whole code points are needed here: in UTF-16 a character outside the basic plane
            // would be split into two halves that no face supports.
            for (const char32_t c : text.toUcs4()) {
                EXPECT_TRUE(raw.supportsCharacter(c)) << text.toStdString();
            }
        }
    }
}

// Room for text inside a control: QLineEdit keeps 2 px either side of its text.
int TextRoom(const QWidget* w)
{
    if (auto* combo = qobject_cast<const QComboBox*>(w)) {
        // The line edit's width already leaves out the drop-down arrow, so no more than the text
        // margins, 2 px on each side, come off.
        return combo->lineEdit()->width() - 4;
    }
    if (auto* edit = qobject_cast<const QLineEdit*>(w)) {
        // The frame comes from the style in use, on both sides. With a frame of 2 px, an edit 113
        // px wide leaves 113 - 4 - 4 = 105 px for its text.
        return edit->width() - 2 * edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, edit) - 4;
    }
    if (qobject_cast<const QPushButton*>(w) != nullptr) {
        return w->width() - 2 * w->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, w);
    }
    return w->width();
}

TEST_F(WindowTest, EveryTextOfTheFirstViewFitsItsBox)
{
    for (const Design& d : kDesign) {
        const QWidget* w = Find(d.name);
        // The geometry of a hidden control is never seen, so its text need not fit.
        if (!w->isVisible()) {
            continue;
        }
        SCOPED_TRACE(d.name);
        // Taken from the widget and not from the table, so Combo1 is measured with the port name
        // it shows after loading.
        const QString text = TextOf(w);
        const QFontMetrics metrics(w->font());
        EXPECT_LE(metrics.horizontalAdvance(text), TextRoom(w)) << text.toStdString();
        // The tight rectangle covers the ink alone. The font's line height adds space above and
        // below, and would fail boxes in which the characters do fit.
        EXPECT_LE(metrics.tightBoundingRect(text).height(), w->height()) << text.toStdString();
    }
}

TEST_F(WindowTest, EveryListItemFitsItsEditBox)
{
    for (const Design& d : kDesign) {
        auto* combo = qobject_cast<QComboBox*>(Find(d.name));
        if (combo == nullptr || !combo->isVisible()) {
            continue;
        }
        // The edit box is where a chosen item is displayed, so its font is the one to measure
        // with.
        const QFontMetrics metrics(combo->lineEdit()->font());
        for (int i = 0; i < combo->count(); ++i) {
            EXPECT_LE(metrics.horizontalAdvance(combo->itemText(i)), TextRoom(combo))
                << d.name << " " << combo->itemText(i).toStdString();
        }
    }
}

// A control drawn at a device pixel ratio, in darkness per pixel (255 is
// black). An image with a ratio is painted as a screen at that scale factor
// (QT_SCALE_FACTOR) is.
QImage Darkness(QWidget* widget, qreal ratio)
{
    // The size is in device pixels and rounded: an 81 x 33 label at 1.25 gives 101.25 x 41.25, so
    // an image of 101 x 41. The ratio set next makes the widget paint in its logical size on it.
    QImage image((QSizeF(widget->size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    // White turns into zero once inverted, so a pixel that the widget leaves unpainted adds no
    // darkness.
    image.fill(Qt::white);
    widget->render(&image);
    // One byte per pixel from here on, which is how InkOfCaption reads the scan lines.
    image = image.convertToFormat(QImage::Format_Grayscale8);
    image.invertPixels();
    return image;
}

void SetCaption(QWidget* widget, const QString& caption)
{
    // Widgets other than labels and buttons are left as they are, so pass only those two kinds.
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        label->setText(caption);
    } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
        button->setText(caption);
    }
}

// The ink of a control's caption alone: the control drawn with its caption
// less the control drawn without it, so a button's frame does not count. In
// summed darkness (steadier than a count of dark pixels at the glyphs'
// smoothed edges) and its centre, in the control's logical pixels.
struct CaptionInk {
    // Summed over device pixels, so it grows with the ratio. Compare amounts taken at the same
    // ratio, or their quotients.
    double amount = 0;
    QPointF centroid;
};

CaptionInk InkOfCaption(QWidget* widget, qreal ratio)
{
    const QImage drawn = Darkness(widget, ratio);
    const QString caption = TextOf(widget);
    // The caption is taken off for the second picture and put back straight after, so the widget
    // leaves this function as it came. Both pictures must use the same ratio to match pixel by
    // pixel.
    SetCaption(widget, QString());
    const QImage bare = Darkness(widget, ratio);
    SetCaption(widget, caption);

    CaptionInk ink;
    double sumX = 0;
    double sumY = 0;
    for (int y = 0; y < drawn.height(); ++y) {
        // Rows are fetched one at a time because QImage may pad each row to a 4-byte boundary.
        const uchar* with = drawn.constScanLine(y);
        const uchar* without = bare.constScanLine(y);
        for (int x = 0; x < drawn.width(); ++x) {
            // A pixel that is lighter with the caption counts as zero, so it cannot cancel ink
            // found elsewhere.
            const int d = std::max(0, with[x] - without[x]);
            ink.amount += d;
            // Half a pixel is added to measure from the pixel's centre. Ink in column 99 alone, at
            // a ratio of 2, lies at 99.5 / 2 = 49.75 logical pixels.
            sumX += d * (x + 0.5);
            sumY += d * (y + 0.5);
        }
    }
    // An empty caption leaves no ink; the centre then stays at (0, 0) instead of being divided by
    // zero.
    if (ink.amount > 0) {
        ink.centroid = QPointF(sumX, sumY) / ink.amount / ratio;
    }
    return ink;
}

// The caption's ink in its bold font and in the same font at regular weight.
std::pair<CaptionInk, CaptionInk> BoldAndRegular(QWidget* widget, qreal ratio)
{
    const QFont bold = widget->font();
    QFont regular = bold;
    regular.setWeight(QFont::Normal);
    // The regular weight is measured first and the old font put back before the bold is measured,
    // so the widget ends with the font it had. The pair is returned the other way round, bold
    // first.
    widget->setFont(regular);
    const CaptionInk regularInk = InkOfCaption(widget, ratio);
    widget->setFont(bold);
    return {InkOfCaption(widget, ratio), regularInk};
}

bool FaceHasABold(const QFont& font)
{
    // Asks about the face found on this machine, as the family requested may not be installed. Any
    // style at bold weight or heavier counts, and a family with no styles listed gives false.
    const QString family = QFontInfo(font).family();
    const QStringList styles = QFontDatabase::styles(family);
    return std::any_of(styles.begin(), styles.end(),
                       [&](const QString& style) { return QFontDatabase::weight(family, style) >= QFont::Bold; });
}

// Qt thickens a face without a bold of its own by a stroke worked out before
// the scale: unhelped, the added weight falls as 1 / factor (half at 2). The
// window's help must put the caption where Qt would have.
TEST_F(WindowTest, BoldCaptionsAreAsBoldAtEveryScaleFactor)
{
    // Label18 is empty after loading and would have no ink to compare, so it gets a caption for
    // this test.
    form->controls().Label18.SetCaption("配置参数读取成功");
    // Disabled captions are light; enabled ones show the weight best.
    for (const char* button : {"Command2", "Command3", "Command4"}) {
        Find(button)->setEnabled(true);
    }
    for (const Design& d : kDesign) {
        if (!d.bold || !d.visible) {
            continue;
        }
        SCOPED_TRACE(d.name);
        QWidget* w = Find(d.name);
        // The case this is for: with a bold of its own, Qt scales it well.
        ASSERT_FALSE(FaceHasABold(w->font())) << QFontInfo(w->font()).family().toStdString() << " has a bold";
        const auto [bold, regular] = BoldAndRegular(w, 1);
        ASSERT_GT(regular.amount, 0);
        // The share of ink that bold adds. With 1300 bold and 1000 regular this is 0.3, and each
        // scale must then reach at least 0.27; a stroke that lost half its effect at a ratio of 2
        // would give 0.15 and fail.
        const double unscaled = bold.amount / regular.amount - 1;
        // Makes sure there is a thickening to compare with. If bold added nothing at a ratio of 1,
        // the checks on the scaled captions would pass without showing anything.
        EXPECT_GT(unscaled, 0.1);
        for (const qreal ratio : {1.25, 1.5, 2.0, 2.5}) {
            SCOPED_TRACE(ratio);
            const auto [scaledBold, scaledRegular] = BoldAndRegular(w, ratio);
            ASSERT_GT(scaledRegular.amount, 0);
            EXPECT_GE(scaledBold.amount / scaledRegular.amount - 1, 0.9 * unscaled);
            // Thickening moves the ink's centre a little; the regular caption
            // at the same scale is the reference, and Qt's own bold unscaled
            // says by how much it moves.
            const QPointF moved = (scaledBold.centroid - scaledRegular.centroid) - (bold.centroid - regular.centroid);
            EXPECT_LE(std::abs(moved.x()), 1.0) << "caption moved across by " << moved.x() << " px";
            EXPECT_LE(std::abs(moved.y()), 1.0) << "caption moved down by " << moved.y() << " px";
        }
    }
}

TEST_F(WindowTest, FirstViewShowsTheDefaultsAndTheFirstPortFound)
{
    EXPECT_EQ(Find<QLabel>("Label18")->text(), "");
    auto* combo1 = Find<QComboBox>("Combo1");
    ASSERT_EQ(combo1->count(), 2);
    EXPECT_EQ(combo1->itemText(0), "COM3");
    EXPECT_EQ(combo1->itemText(1), "COM12");
    EXPECT_EQ(combo1->currentText(), "COM3");
    // The port list is the exception: its first item counts as selected, while the lists below
    // show a default text with the index at -1.
    EXPECT_EQ(form->controls().Combo1.ListIndex(), 0);
    EXPECT_TRUE(combo1->isEnabled());

    for (const Design& d : kDesign) {
        // Labels and buttons are left to other checks, and Combo1 no longer shows its design text
        // once the ports are loaded.
        if (d.kind == Kind::Label || d.kind == Kind::Button || std::string(d.name) == "Combo1") {
            continue;
        }
        SCOPED_TRACE(d.name);
        const QWidget* w = Find(d.name);
        EXPECT_EQ(TextOf(w), QString::fromUtf8(d.text));
        EXPECT_TRUE(w->isEnabled());
        if (auto* edit = qobject_cast<const QLineEdit*>(w)) {
            EXPECT_FALSE(edit->isReadOnly());
        }
    }
    for (const char* list : {"Combo2", "Combo3", "Combo4", "Combo5", "Combo6", "Combo7", "Combo8"}) {
        SCOPED_TRACE(list);
        auto* combo = Find<QComboBox>(list);
        EXPECT_TRUE(combo->isEditable());
        // The default text shows, but no item counts as selected.
        EXPECT_EQ(combo->currentIndex(), -1);
    }
    const FormControls& c = form->controls();
    // The same question put to the window's own list objects. They keep their own idea of the
    // selection, so agreement with Qt here is not a given.
    for (const ListBox* list : {&c.Combo2, &c.Combo3, &c.Combo4, &c.Combo5, &c.Combo6, &c.Combo7, &c.Combo8}) {
        EXPECT_EQ(list->ListIndex(), -1);
    }

    EXPECT_EQ(Find<QPushButton>("Command1")->text(), "打开串口");
    EXPECT_TRUE(Find("Command1")->isEnabled());
    for (const char* button : {"Command2", "Command3", "Command4"}) {
        EXPECT_FALSE(Find(button)->isEnabled()) << button;
    }
    EXPECT_FALSE(Find("Label12")->isVisible());
    EXPECT_FALSE(Find("Combo7")->isVisible());
    EXPECT_TRUE(form->findChildren<QMenuBar*>().isEmpty());
    EXPECT_TRUE(form->findChildren<QToolBar*>().isEmpty());
    EXPECT_TRUE(form->findChildren<QStatusBar*>().isEmpty());
    // Loading may look for ports but must not send a byte or show a message.
    EXPECT_TRUE(port.written.empty());
    EXPECT_TRUE(messageBox.shown.empty());
}

TEST_F(WindowTest, ListsHoldTheirItemsInOrder)
{
    for (const auto& [name, items] : kListItems) {
        SCOPED_TRACE(name);
        auto* combo = Find<QComboBox>(name);
        ASSERT_NE(combo, nullptr);
        QStringList actual;
        for (int i = 0; i < combo->count(); ++i) {
            actual << combo->itemText(i);
        }
        EXPECT_EQ(actual, items);
    }
}

TEST_F(WindowTest, EveryControlIsNamedForAssistiveTechnology)
{
    for (const Design& d : kDesign) {
        SCOPED_TRACE(d.name);
        EXPECT_EQ(Find(d.name)->accessibleName(), QString::fromUtf8(d.accessibleName));
    }
}

TEST(WindowBeforeLoad, ShowsTheDesignValues)
{
    // Built without the fixture, because the fixture calls Load. This is the window after
    // construction alone: the port list still has its design text and no items, and the three
    // buttons are not yet disabled.
    FakeSerialPort port;
    port.existing = {3};
    FakeMessageBox box;
    Form1 form(port, port.Mapper(), &box);
    auto* combo1 = form.findChild<QComboBox*>("Combo1");
    EXPECT_EQ(combo1->currentText(), "Combo1");
    EXPECT_EQ(combo1->count(), 0);
    for (const char* button : {"Command2", "Command3", "Command4"}) {
        EXPECT_TRUE(form.findChild<QPushButton*>(button)->isEnabled()) << button;
    }
    // Constructing the window must not touch a port, even though one exists.
    EXPECT_TRUE(port.opened.empty());
}

TEST_F(WindowTest, TimersAreRepeatingPreciseAndStopped)
{
    const struct {
        Timer& timer;
        int intervalMs;
    } timers[] = {{form->controls().Timer1, 50}, {form->controls().Timer2, 200}, {form->controls().Timer3, 5000}};
    for (const auto& [timer, intervalMs] : timers) {
        SCOPED_TRACE(intervalMs);
        // The controls expose an abstract timer. The cast reaches the Qt timer behind it, where
        // the interval and precision can be read.
        const auto* qt = dynamic_cast<const QtTimer*>(&timer);
        ASSERT_NE(qt, nullptr);
        EXPECT_EQ(qt->timer().interval(), intervalMs);
        EXPECT_EQ(qt->timer().timerType(), Qt::PreciseTimer);
        EXPECT_FALSE(qt->timer().isSingleShot());
        EXPECT_FALSE(timer.IsRunning());
    }
}

TEST_F(WindowTest, OpensWithTheFocusOnThePortList)
{
    Activate();
    EXPECT_EQ(FocusedControl(), "Combo1");
}

TEST_F(WindowTest, TabFromTheDirectionListSkipsTheHiddenListToTheReciprocationValue)
{
    Activate();
    // Starts next to the gap: Combo7 is hidden, so Qt passes over it when moving the focus.
    Find("Combo6")->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(FocusedControl(), "Combo6");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(FocusedControl(), "Text3");
}

TEST_F(WindowTest, TabVisitsTheControlsInTheirOrderAndComesBack)
{
    // Disabled buttons take no focus; with the port loaded all three are enabled.
    for (const char* button : {"Command2", "Command3", "Command4"}) {
        Find(button)->setEnabled(true);
    }
    Activate();
    Find("Combo1")->setFocus(Qt::TabFocusReason);
    QStringList visited = {FocusedControl()};
    // One Tab for each of the 21 controls gives 22 names with the starting one, and the last must
    // be Combo1 again.
    for (int i = 0; i < kTabChain.size(); ++i) {
        // The focused widget is looked up anew for each key, as the previous Tab has moved it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << FocusedControl();
    }
    EXPECT_EQ(visited, kTabChain + QStringList{"Combo1"});
    for (const Design& d : kDesign) {
        if (d.kind == Kind::Label) {
            EXPECT_EQ(Find(d.name)->focusPolicy(), Qt::NoFocus) << d.name;
        }
    }
}

TEST_F(WindowTest, TypedTextIsKeptAndSelectsNoItemEvenOverASelectedOne)
{
    ListBox& list = form->controls().Combo2;
    auto* combo = Find<QComboBox>("Combo2");
    // Position 1, "9600", is really selected first, so the test shows that typing takes the
    // selection away.
    ASSERT_TRUE(list.SetListIndex(1));
    ASSERT_EQ(combo->currentIndex(), 1);

    Activate();
    combo->setFocus(Qt::OtherFocusReason);
    combo->lineEdit()->selectAll();
    QTest::keyClicks(combo, "12345");
    EXPECT_EQ(list.Text(), "12345");
    EXPECT_EQ(list.ListIndex(), -1);
    // Qt still names the item typed over; the window does not count it.
    EXPECT_EQ(combo->currentIndex(), 1);

    // Return and the loss of focus are the moments when an editable combo box may match its text
    // to an item or insert it. Neither may change the text, the selection or the count.
    QTest::keyClick(combo, Qt::Key_Return);
    combo->clearFocus();
    EXPECT_EQ(list.Text(), "12345");
    EXPECT_EQ(list.ListIndex(), -1);
    EXPECT_EQ(list.ListCount(), 6);
}

// Types as the keyboard does, one character per key press, Chinese included.
void Type(QWidget* widget, const QString& text)
{
    for (const QChar c : text) {
        // The character travels in the event's text, as Qt has no key code for a Chinese one. Each
        // QChar is sent by itself, so text outside the basic plane would arrive in halves.
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

TEST_F(WindowTest, TypingNeitherAddsNorCompletesNorSelectsAnItem)
{
    const struct {
        const char* list;
        QString typed;
        Qt::Key ending;  // Enter, or Tab to leave the list
    } cases[] = {
        {"Combo3", "MOD", Qt::Key_Return},     // an inline completion would make it "MODBUS"
        {"Combo3", "被", Qt::Key_Return},      // ... and this "被动"
        {"Combo2", "115201", Qt::Key_Return},  // another insert policy would add it
        {"Combo2", "9600", Qt::Key_Return},    // an item's text typed is still typed, not picked
        {"Combo2", "9600", Qt::Key_Tab},
        {"Combo8", "ODD", Qt::Key_Tab},
    };
    Activate();
    const FormControls& c = form->controls();
    const std::map<std::string, ListBox*> lists = {{"Combo2", &c.Combo2}, {"Combo3", &c.Combo3}, {"Combo8", &c.Combo8}};
    // The cases share one window, so each begins with what the last one left; selecting all the
    // text makes the typing replace it.
    for (const auto& [name, typed, ending] : cases) {
        SCOPED_TRACE(typed.toStdString());
        auto* combo = Find<QComboBox>(name);
        ListBox& list = *lists.at(name);
        const int count = combo->count();
        combo->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(FocusedControl(), name);
        combo->lineEdit()->selectAll();
        Type(combo, typed);
        EXPECT_EQ(QString::fromStdString(list.Text()), typed);
        QTest::keyClick(QApplication::focusWidget(), ending);
        // Checked again after the ending key, since that is when a completion or a match with an
        // item would replace the typed text.
        EXPECT_EQ(QString::fromStdString(list.Text()), typed);
        EXPECT_EQ(combo->count(), count);
        EXPECT_EQ(list.ListIndex(), -1);
    }
    EXPECT_EQ(Find<QComboBox>("Combo3")->completer(), nullptr);
}

// Picks an item as the operator does: the drop-down, then a click on the item.
void PickWithTheMouse(QComboBox* combo, int row)
{
    combo->showPopup();
    QAbstractItemView* view = combo->view();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view->window()));
    const QModelIndex item = view->model()->index(row, 0);
    // Nothing scrolls to the item, so the row must lie in the part of the drop-down on show. A
    // failed wait above returns from this helper only.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(item).center());
}

TEST_F(WindowTest, PickingAnItemSelectsIt)
{
    ListBox& list = form->controls().Combo4;
    auto* combo = Find<QComboBox>("Combo4");
    Activate();
    // Item 0 is not the default text "多圈", so the text has to change for this to pass.
    PickWithTheMouse(combo, 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return list.ListIndex() == 0; }, 2000));
    EXPECT_EQ(list.Text(), "单圈");
}

QAccessibleInterface* AccessibleOf(QObject* object)
{
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(object);
    // A fatal assertion cannot be used in a function that returns a value, so the failure is
    // recorded and the pointer is returned as it is.
    EXPECT_NE(accessible, nullptr);
    return accessible;
}

// Every way but choosing an item that puts "9600" into a list showing "115200",
// then the item chosen afterwards: "9600", or "115200", which Qt still names
// as its current item.
const struct TextSource {
    const char* name;
    std::function<void(QComboBox*)> put;
    // A position in Combo2: 1 is the item whose text was just entered, 5 the one that was selected
    // before. With 5, Qt sees no change of its current index, yet the window must still take the
    // click as a choice.
    int chosen;
} kTextSources[] = {
    {"keys",
     [](QComboBox* combo) {
         combo->lineEdit()->selectAll();
         QTest::keyClicks(combo->lineEdit(), "9600");
     }, 1},
    {"paste",
     [](QComboBox* combo) {
         QGuiApplication::clipboard()->setText("9600");
         combo->lineEdit()->selectAll();
         QTest::keySequence(combo->lineEdit(), QKeySequence::Paste);
     }, 5},
    {"input method commit",
     [](QComboBox* combo) {
         combo->lineEdit()->selectAll();
         // Sends an unfinished composition first and then the commit, as an input method does. The
         // commit must replace both the composition and the old text.
         QInputMethodEvent preedit("96", {});
         QApplication::sendEvent(combo->lineEdit(), &preedit);
         QInputMethodEvent commit;
         commit.setCommitString("9600");
         QApplication::sendEvent(combo->lineEdit(), &commit);
     }, 1},
    {"drop",
     [](QComboBox* combo) {
         combo->lineEdit()->selectAll();
         QMimeData data;
         data.setText("9600");
         // A drop reaches only the widget that accepted the drag's entry.
         QDragEnterEvent enter(QPoint(2, 2), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
         QApplication::sendEvent(combo->lineEdit(), &enter);
         ASSERT_TRUE(enter.isAccepted());
         QDropEvent drop(QPointF(2, 2), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
         QApplication::sendEvent(combo->lineEdit(), &drop);
     }, 5},
    {"accessible editable text",
     [](QComboBox* combo) {
         QAccessibleEditableTextInterface* text = AccessibleOf(combo->lineEdit())->editableTextInterface();
         ASSERT_NE(text, nullptr);
         text->replaceText(0, static_cast<int>(combo->currentText().size()), "9600");
     }, 1},
    {"accessible value of the edit",
     [](QComboBox* combo) { AccessibleOf(combo->lineEdit())->setText(QAccessible::Value, "9600"); }, 5},
    {"accessible edit reached through the list",
     [](QComboBox* combo) {
         QAccessibleInterface* list = AccessibleOf(combo);
         QAccessibleInterface* edit = nullptr;
         // The edit is found by its object, so the test does not depend on where the style or Qt
         // puts it among the list's children.
         for (int i = 0; i < list->childCount(); ++i) {
             if (list->child(i)->object() == combo->lineEdit()) {
                 edit = list->child(i);
             }
         }
         ASSERT_NE(edit, nullptr);
         edit->setText(QAccessible::Value, "9600");
     }, 1},
};

bool AnyWrite(const std::vector<Bytes>& frames, std::size_t from)
{
    for (std::size_t i = from; i < frames.size(); ++i) {
        // Byte 1 is the function code of a Modbus frame, and 0x10 writes several registers. Frames
        // before "from" are ignored, so a test can ask about what was sent after a certain moment.
        if (frames[i].size() > 1 && frames[i][1] == 0x10) {
            return true;
        }
    }
    return false;
}

TEST_F(WindowTest, TextNotChosenFromTheListSelectsNoItemWhereverItComesFrom)
{
    AnswerConfigReads();
    QTest::mouseClick(Find<QPushButton>("Command1"), Qt::LeftButton);
    // Command3 is enabled once the configuration answer has been taken in, so this waits for the
    // end of loading.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Find("Command3")->isEnabled(); }, 3000));
    Activate();
    ListBox& list = form->controls().Combo2;
    auto* combo = Find<QComboBox>("Combo2");
    auto* status = Find<QLabel>("Label18");
    auto* save = Find<QPushButton>("Command3");

    for (const TextSource& source : kTextSources) {
        SCOPED_TRACE(source.name);
        // Puts the list back to "115200" as a true selection before each source, whatever the
        // previous round chose.
        ASSERT_TRUE(list.SetListIndex(5));
        combo->setFocus(Qt::OtherFocusReason);
        source.put(combo);
        // Contained rather than equal, because dropped text is inserted where it lands and may
        // stand beside the old text.
        EXPECT_TRUE(QString::fromStdString(list.Text()).contains("9600")) << list.Text();
        // The heart of the test: even when the text equals an item's, it was not chosen, so there
        // is no position to save.
        EXPECT_EQ(list.ListIndex(), -1);

        // The save names the field and sends nothing: two more ticks go by
        // with only the position read.
        const std::size_t sent = port.written.size();
        QTest::mouseClick(save, Qt::LeftButton);
        EXPECT_EQ(status->text(), "请选择通讯波特率");
        // A save goes out on a later tick and not in the click itself, so looking at once would
        // prove nothing. Two further frames give a wrongly accepted save time to appear.
        ASSERT_TRUE(QTest::qWaitFor([&] { return port.written.size() >= sent + 2; }, 2000));
        EXPECT_FALSE(AnyWrite(port.written, sent));

        // Choosing an item afterwards selects it, and the save writes it.
        PickWithTheMouse(combo, source.chosen);
        ASSERT_TRUE(QTest::qWaitFor([&] { return list.ListIndex() == source.chosen; }, 2000));
        EXPECT_EQ(list.Text(), combo->itemText(source.chosen).toStdString());
        const std::size_t before = port.written.size();
        QTest::mouseClick(save, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return AnyWrite(port.written, before); }, 2000));
        // A reference into the recorded frames, valid only until another is added. No events are
        // processed between here and the checks below.
        const Bytes& frame = port.written.back();
        ASSERT_EQ(frame.size(), 47u);
        // Register 1, the baud rate, holds the position chosen.
        EXPECT_EQ(frame[9], 0x00);
        // Seven bytes come before the register values and each register takes two, so register 1
        // starts at 7 + 2 = 9. Choosing "115200" gives 00 05 there.
        EXPECT_EQ(frame[10], source.chosen);
    }
}

// At its design width, where only a face with wide Latin letters overflows
// it, and narrowed below its widest item, where every face does.
TEST_F(WindowTest, DropDownShowsItsWidestItemWhole)
{
    for (const auto& [name, items] : kListItems) {
        SCOPED_TRACE(name);
        auto* combo = Find<QComboBox>(name);
        QAbstractItemView* view = combo->view();
        if (!combo->isVisible()) {
            continue;  // the hidden list never drops down
        }
        const int widest = view->sizeHintForColumn(0);
        // Both widths are worked out before the first resize, so the first round uses the design
        // width. Half the widest item is too narrow for any face.
        for (const int width : {combo->width(), widest / 2}) {
            SCOPED_TRACE(width);
            combo->resize(width, combo->height());
            combo->showPopup();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(view->window()));
            // The popup has to grow past the list's own width, or the end of the longest item
            // would be cut off.
            EXPECT_GE(view->viewport()->width(), widest);
            combo->hidePopup();
        }
    }
}

TEST_F(WindowTest, SettingAnIndexOutsideTheListFailsAndChangesNothing)
{
    ListBox& list = form->controls().Combo5;
    ASSERT_TRUE(list.SetListIndex(1));
    // The list has two items, so 2 is the first position past the end. -2 is just below -1, which
    // is valid and clears the selection.
    for (const int index : {99, 2, -2}) {
        SCOPED_TRACE(index);
        EXPECT_FALSE(list.SetListIndex(index));
        EXPECT_EQ(list.ListIndex(), 1);
        EXPECT_EQ(list.Text(), "循环");
    }
    EXPECT_TRUE(list.SetListIndex(-1));
    EXPECT_EQ(list.ListIndex(), -1);
    EXPECT_TRUE(list.SetListIndex(0));
    EXPECT_EQ(list.Text(), "往复");
}

TEST_F(WindowTest, ClosingAndReopeningFollowTheState)
{
    AnswerConfigReads();
    auto* command1 = Find<QPushButton>("Command1");
    auto* combo1 = Find<QComboBox>("Combo1");
    // A value unlike the one in the device's answer, so that 100000 below can only have come from
    // loading.
    form->controls().Text9.SetText("7");

    // Ports opened before the click are not counted; the click must add exactly one.
    const std::size_t probed = port.opened.size();
    QTest::mouseClick(command1, Qt::LeftButton);
    ASSERT_EQ(port.opened.size(), probed + 1);
    EXPECT_EQ(port.opened.back(), 3);
    EXPECT_EQ(port.settings, LineSettings{});
    EXPECT_EQ(command1->text(), "关闭串口");
    // The button's name for assistive technology has to follow its caption, or a screen reader
    // would still offer to open the port.
    EXPECT_EQ(command1->accessibleName(), "关闭串口");
    EXPECT_FALSE(combo1->isEnabled());
    EXPECT_EQ(Find<QLabel>("Label18")->text(), "正在加载配置参数");
    for (const char* button : {"Command2", "Command3", "Command4"}) {
        EXPECT_FALSE(Find(button)->isEnabled()) << button;
    }

    // One tick sends the read, and 50 ms after the answer the loading ends.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Find("Command2")->isEnabled(); }, 3000));
    EXPECT_EQ(Find<QLabel>("Label18")->text(), "配置参数读取成功");
    EXPECT_EQ(Find<QLineEdit>("Text9")->text(), "100000");
    // The list showed "115200" before loading too, but with no item selected. The answer turns
    // that text into a real selection, which a save needs.
    EXPECT_EQ(form->controls().Combo2.ListIndex(), 5);
    EXPECT_TRUE(Find("Command3")->isEnabled());
    EXPECT_TRUE(Find("Command4")->isEnabled());
    // The 5000 ms timer must not be left running after a successful load.
    EXPECT_FALSE(form->controls().Timer3.IsRunning());

    QTest::mouseClick(command1, Qt::LeftButton);
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(command1->text(), "打开串口");
    EXPECT_TRUE(combo1->isEnabled());
    EXPECT_EQ(Find<QLabel>("Label18")->text(), "串口关闭");
    for (const char* button : {"Command2", "Command3", "Command4"}) {
        EXPECT_FALSE(Find(button)->isEnabled()) << button;
    }
    // With the 200 ms timer stopped, no further frames are sent to a closed port.
    EXPECT_FALSE(form->controls().Timer2.IsRunning());
    EXPECT_TRUE(messageBox.shown.empty());
}

TEST_F(WindowTest, ClosingTheWindowWhileOpenEndsTheProgramWithoutAWordOrAByte)
{
    // The fake port gives no answers in this test, so the window is closed with its configuration
    // read still open.
    QTest::mouseClick(Find<QPushButton>("Command1"), Qt::LeftButton);
    ASSERT_TRUE(port.IsOpen());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !port.written.empty(); }, 2000));

    std::size_t sent = 0;
    // Runs once the event loop below has started. Closing the window before exec() would leave no
    // loop for it to end.
    QTimer::singleShot(0, [&] {
        // Counted right before closing, so that frames sent while the loop was running are not
        // taken for late ones.
        sent = port.written.size();
        form->close();
    });
    // Ends the loop should the window's closing not end it.
    QTimer guard;
    guard.setSingleShot(true);
    // The exit code 1 turns a program that would hang into a failed comparison below.
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    guard.start(3000);
    // Blocks until the closing of the last window quits the application, which gives 0. The
    // variables captured by reference above stay alive meanwhile.
    EXPECT_EQ(QApplication::exec(), 0);
    guard.stop();

    EXPECT_FALSE(form->isVisible());
    // Longer than two ticks: nothing more goes out.
    QTest::qWait(450);
    EXPECT_EQ(port.written.size(), sent);
    EXPECT_TRUE(messageBox.shown.empty());
}

}  // namespace
}  // namespace corvanta
