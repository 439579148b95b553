#include "ui/Form1.h"

#include <QAbstractItemView>
#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleOptionComplex>
#include <QString>

#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "device/ParameterCodec.h"
#include "ui/BoldTextStyle.h"
#include "ui/Fonts.h"
#include "ui/QtControls.h"

namespace corvanta {

namespace {

using namespace std::chrono_literals;

enum class Kind { Label, Text, List, Button };

struct ControlDesign {
    const char* name;
    Kind kind;
    const char* text;  // caption or default text
    int left;
    int top;
    int width;
    int height;
    FontSize size;
    bool bold;
    // The control whose caption names this one to assistive technology; none
    // for captions and buttons, which are named by their own text.
    const char* captionedBy;
    bool visible;
};

constexpr bool B = true;
constexpr bool R = false;
constexpr FontSize L = FontSize::Large;
constexpr FontSize M = FontSize::Medium;
constexpr FontSize S = FontSize::Small;

// In creation order; pixels of the client area.
constexpr ControlDesign kControls[] = {
    {"Label18", Kind::Label, "", 24, 32, 497, 33, S, B, nullptr, true},
    {"Label1", Kind::Label, "端口号", 24, 88, 81, 33, S, B, nullptr, true},
    {"Combo1", Kind::List, "Combo1", 112, 88, 105, 29, S, R, "Label1", true},
    {"Label7", Kind::Label, "通讯地址", 264, 88, 129, 33, L, B, nullptr, true},
    {"Text1", Kind::Text, "1", 416, 88, 113, 37, L, R, "Label7", true},
    {"Label8", Kind::Label, "循环值", 632, 88, 105, 33, L, B, nullptr, true},
    {"Text2", Kind::Text, "4096", 752, 88, 161, 37, L, R, "Label8", true},
    {"Command1", Kind::Button, "打开串口", 56, 144, 129, 57, M, B, nullptr, true},
    {"Label2", Kind::Label, "通讯波特率", 232, 144, 161, 33, L, B, nullptr, true},
    {"Combo2", Kind::List, "115200", 416, 144, 113, 37, L, R, "Label2", true},
    {"Label9", Kind::Label, "往复值", 632, 144, 105, 33, L, B, nullptr, true},
    {"Text3", Kind::Text, "4096", 752, 144, 161, 37, L, R, "Label9", true},
    {"Label11", Kind::Label, "校验位", 288, 200, 105, 33, L, B, nullptr, true},
    {"Combo8", Kind::List, "无校验", 416, 200, 113, 37, L, R, "Label11", true},
    {"Label10", Kind::Label, "每圈分辨率", 576, 200, 161, 33, L, B, nullptr, true},
    {"Text4", Kind::Text, "3600", 752, 200, 161, 37, L, R, "Label10", true},
    {"Command2", Kind::Button, "读取参数", 56, 224, 129, 57, M, B, nullptr, true},
    {"Label3", Kind::Label, "通讯协议", 264, 256, 129, 33, L, B, nullptr, true},
    {"Combo3", Kind::List, "主动", 416, 256, 113, 37, L, R, "Label3", true},
    {"Label13", Kind::Label, "电流上限", 600, 256, 137, 33, L, B, nullptr, true},
    {"Text5", Kind::Text, "3276", 752, 256, 161, 37, L, R, "Label13", true},
    {"Command3", Kind::Button, "保存配置", 56, 304, 129, 49, M, B, nullptr, true},
    {"Label4", Kind::Label, "计圈模式", 264, 312, 129, 33, L, B, nullptr, true},
    {"Combo4", Kind::List, "多圈", 416, 312, 113, 37, L, R, "Label4", true},
    {"Label14", Kind::Label, "电流下限", 600, 312, 129, 33, L, B, nullptr, true},
    {"Text6", Kind::Text, "0", 752, 320, 161, 37, L, R, "Label14", true},
    {"Label5", Kind::Label, "循环模式", 264, 368, 129, 33, L, B, nullptr, true},
    {"Combo5", Kind::List, "往复", 416, 368, 113, 37, L, R, "Label5", true},
    {"Label15", Kind::Label, "上限位置", 600, 368, 121, 33, L, B, nullptr, true},
    {"Text7", Kind::Text, "4096", 752, 368, 161, 37, L, R, "Label15", true},
    {"Label6", Kind::Label, "旋转方向", 264, 424, 129, 33, L, B, nullptr, true},
    {"Combo6", Kind::List, "顺时针", 416, 424, 113, 37, L, R, "Label6", true},
    {"Label16", Kind::Label, "下限位置", 600, 424, 121, 33, L, B, nullptr, true},
    {"Text8", Kind::Text, "0", 752, 424, 161, 37, L, R, "Label16", true},
    {"Label17", Kind::Label, "当前位置", 248, 496, 145, 33, L, B, nullptr, true},
    {"Text10", Kind::Text, "0", 416, 496, 289, 37, L, R, "Label17", true},
    {"Command4", Kind::Button, "置位", 248, 560, 129, 41, L, B, nullptr, true},
    {"Text9", Kind::Text, "0", 416, 560, 289, 33, L, R, "Command4", true},
    // Never shown: the DAC resolution is only read from the device.
    {"Label12", Kind::Label, "DAC分辨率", 768, 560, 145, 33, L, B, nullptr, false},
    {"Combo7", Kind::List, "12位", 784, 496, 113, 37, L, R, "Label12", false},
};

// Keyboard order among the controls that take focus.
constexpr const char* kTabOrder[] = {
    "Combo1", "Command1", "Combo2", "Text1", "Text2", "Combo3", "Combo4",
    "Combo5", "Combo6", "Text3", "Text4", "Text5", "Text6", "Text7",
    "Text8", "Text9", "Command2", "Command3", "Text10", "Command4", "Combo8",
};

// The lists are narrow for their font: the stand-in face's Latin digits are
// wider than SimSun's, and "115200" would not fit beside the desktop style's
// drop-down button. A slimmer button, as on the classic control, leaves room.
class ListStyle : public QProxyStyle {
public:
    static constexpr int kArrowWidth = 13;

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                         const QWidget* widget) const override
    {
        QRect rect = QProxyStyle::subControlRect(control, option, sub, widget);
        if (control != CC_ComboBox || (sub != SC_ComboBoxArrow && sub != SC_ComboBoxEditField)) {
            return rect;
        }
        const int spare = QProxyStyle::subControlRect(control, option, SC_ComboBoxArrow, widget).width() - kArrowWidth;
        if (spare <= 0) {
            return rect;
        }
        const bool leftToRight = option->direction != Qt::RightToLeft;
        if (sub == SC_ComboBoxArrow) {
            return leftToRight ? rect.adjusted(spare, 0, 0, 0) : rect.adjusted(0, 0, -spare, 0);
        }
        return leftToRight ? rect.adjusted(0, 0, spare, 0) : rect.adjusted(-spare, 0, 0, 0);
    }
};

// The stand-in face's Latin letters are wider than SimSun's: "MODBUS" needs
// more than a list's width, and its drop-down would elide it. A list
// widens its drop-down to the widest item when it drops down, not
// before: measuring the items shapes texts that the first frame never shows,
// and the font pages it touches stay resident for the program's whole run.
class DropDownList final : public QComboBox {
public:
    using QComboBox::QComboBox;

    void showPopup() override
    {
        QAbstractItemView* list = view();
        list->setMinimumWidth(list->sizeHintForColumn(0) + 2 * list->frameWidth());
        // Applied now rather than by a posted layout request, so the
        // drop-down opens at its final width.
        if (QLayout* layout = list->parentWidget()->layout()) {
            layout->activate();
        }
        QComboBox::showPopup();
    }
};

template <class W>
W& Child(QWidget& form, const char* name)
{
    W* widget = form.findChild<W*>(QString::fromUtf8(name), Qt::FindDirectChildrenOnly);
    if (widget == nullptr) {
        throw std::logic_error(std::string("no control ") + name);
    }
    return *widget;
}

QWidget* Create(const ControlDesign& design, QWidget* form)
{
    const QString text = QString::fromUtf8(design.text);
    switch (design.kind) {
    case Kind::Label:
        return new QLabel(text, form);
    case Kind::Text:
        return new QLineEdit(text, form);
    case Kind::List: {
        // Editable from the start, so its line edit follows it in the focus chain.
        auto* combo = new DropDownList(form);
        combo->setEditable(true);
        return combo;  // items and text come through its adapter
    }
    case Kind::Button:
        return new QPushButton(text, form);
    }
    return nullptr;
}

}  // namespace

struct Form1::Adapters {
    Adapters(Form1& form, MessageBox* injected)
        : Command1(Child<QPushButton>(form, "Command1")),
          Command2(Child<QPushButton>(form, "Command2")),
          Command3(Child<QPushButton>(form, "Command3")),
          Command4(Child<QPushButton>(form, "Command4")),
          Combo1(Child<QComboBox>(form, "Combo1")),
          Combo2(Child<QComboBox>(form, "Combo2")),
          Combo3(Child<QComboBox>(form, "Combo3")),
          Combo4(Child<QComboBox>(form, "Combo4")),
          Combo5(Child<QComboBox>(form, "Combo5")),
          Combo6(Child<QComboBox>(form, "Combo6")),
          Combo7(Child<QComboBox>(form, "Combo7")),
          Combo8(Child<QComboBox>(form, "Combo8")),
          Text1(Child<QLineEdit>(form, "Text1")),
          Text2(Child<QLineEdit>(form, "Text2")),
          Text3(Child<QLineEdit>(form, "Text3")),
          Text4(Child<QLineEdit>(form, "Text4")),
          Text5(Child<QLineEdit>(form, "Text5")),
          Text6(Child<QLineEdit>(form, "Text6")),
          Text7(Child<QLineEdit>(form, "Text7")),
          Text8(Child<QLineEdit>(form, "Text8")),
          Text9(Child<QLineEdit>(form, "Text9")),
          Text10(Child<QLineEdit>(form, "Text10")),
          Label18(Child<QLabel>(form, "Label18")),
          qtMessageBox(&form),
          controls{Command1, Command2, Command3, Command4, Combo1, Combo2, Combo3, Combo4,
                   Combo5, Combo6, Combo7, Combo8, Text1, Text2, Text3, Text4,
                   Text5, Text6, Text7, Text8, Text9, Text10, Label18, Timer1,
                   Timer2, Timer3, injected != nullptr ? *injected : qtMessageBox}
    {
    }

    ListBox& List(std::string_view name)
    {
        const std::pair<std::string_view, ListBox*> lists[] = {
            {"Combo1", &Combo1}, {"Combo2", &Combo2}, {"Combo3", &Combo3}, {"Combo4", &Combo4},
            {"Combo5", &Combo5}, {"Combo6", &Combo6}, {"Combo7", &Combo7}, {"Combo8", &Combo8},
        };
        for (const auto& [listName, list] : lists) {
            if (listName == name) {
                return *list;
            }
        }
        throw std::logic_error("no list " + std::string(name));
    }

    QtButton Command1;
    QtButton Command2;
    QtButton Command3;
    QtButton Command4;
    QtListBox Combo1;
    QtListBox Combo2;
    QtListBox Combo3;
    QtListBox Combo4;
    QtListBox Combo5;
    QtListBox Combo6;
    QtListBox Combo7;
    QtListBox Combo8;
    QtTextBox Text1;
    QtTextBox Text2;
    QtTextBox Text3;
    QtTextBox Text4;
    QtTextBox Text5;
    QtTextBox Text6;
    QtTextBox Text7;
    QtTextBox Text8;
    QtTextBox Text9;
    QtTextBox Text10;
    QtLabel Label18;
    QtTimer Timer1{50ms};
    QtTimer Timer2{200ms};
    QtTimer Timer3{5000ms};
    QtMessageBox qtMessageBox;
    FormControls controls;
};

Form1::Form1(SerialPort& port, MessageBox* messageBox, QWidget* parent) : QWidget(parent), port_(port)
{
    InstallSongFace();
    setWindowTitle(QString::fromUtf8(kWindowTitle));
    // The layout is fixed; nothing follows a resize.
    setFixedSize(kClientWidth, kClientHeight);
    BuildControls();

    adapters_ = std::make_unique<Adapters>(*this, messageBox);
    AddParameterItems(adapters_->controls);
    // The default text shows, but no item counts as selected.
    for (const ControlDesign& design : kControls) {
        if (design.kind == Kind::List) {
            adapters_->List(design.name).SetText(design.text);
        }
    }

    tool_ = std::make_unique<EncoderTool>(port_, adapters_->controls);

    for (std::size_t i = 1; i < std::size(kTabOrder); ++i) {
        setTabOrder(&Child<QWidget>(*this, kTabOrder[i - 1]), &Child<QWidget>(*this, kTabOrder[i]));
    }
    Child<QWidget>(*this, kTabOrder[0]).setFocus(Qt::OtherFocusReason);
}

// Out of line: Adapters is complete only here. The tool detaches itself from the port.
Form1::~Form1() = default;

void Form1::BuildControls()
{
    auto listStyle = std::make_unique<ListStyle>();
    auto captionStyle = std::make_unique<BoldTextStyle>();
    for (const ControlDesign& design : kControls) {
        QWidget* widget = Create(design, this);
        if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
            edit->setCursorPosition(0);
        }
        if (design.kind == Kind::List) {
            widget->setStyle(listStyle.get());
        } else if (design.bold) {
            widget->setStyle(captionStyle.get());
        }
        widget->setObjectName(QString::fromUtf8(design.name));
        widget->setGeometry(design.left, design.top, design.width, design.height);
        widget->setFont(SongFont(design.size, design.bold));
        if (design.captionedBy == nullptr) {
            widget->setAccessibleName(QString::fromUtf8(design.text));
        }
        widget->setVisible(design.visible);
    }
    for (const ControlDesign& design : kControls) {
        if (design.captionedBy == nullptr) {
            continue;
        }
        QWidget& field = Child<QWidget>(*this, design.name);
        QWidget& caption = Child<QWidget>(*this, design.captionedBy);
        field.setAccessibleName(caption.accessibleName());
        if (auto* label = qobject_cast<QLabel*>(&caption)) {
            label->setBuddy(&field);
        }
    }
    // The last children, so the controls that use them are deleted before them.
    listStyle.release()->setParent(this);
    captionStyle.release()->setParent(this);
}

void Form1::Load()
{
    tool_->Load();
}

FormControls& Form1::controls()
{
    return adapters_->controls;
}

EncoderTool& Form1::tool()
{
    return *tool_;
}

void Form1::closeEvent(QCloseEvent* event)
{
    // The program ends with the window: no question, and no tick may send
    // anything while the event loop winds down.
    adapters_->Timer1.Stop();
    adapters_->Timer2.Stop();
    adapters_->Timer3.Stop();
    event->accept();
    QWidget::closeEvent(event);
}

}  // namespace corvanta
