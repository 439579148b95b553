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

#include "device/Parameters.h"
#include "ui/FieldBinding.h"
#include "ui/Layout.h"
#include "ui/BoldTextStyle.h"
#include "ui/Fonts.h"
#include "ui/QtControls.h"

namespace corvanta {

namespace {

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

// A caption of a parameter is the register map's.
QString TextOf(const ControlDesign& design)
{
    if (design.text != nullptr) {
        return QString::fromUtf8(design.text);
    }
    const std::string_view caption = ParameterAt(design.parameter).caption;
    return QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size()));
}

QWidget* Create(const ControlDesign& design, QWidget* form)
{
    const QString text = TextOf(design);
    switch (design.kind) {
    case ControlKind::Label:
        return new QLabel(text, form);
    case ControlKind::Text:
        return new QLineEdit(text, form);
    case ControlKind::List: {
        // Editable from the start, so its line edit follows it in the focus chain.
        auto* combo = new DropDownList(form);
        combo->setEditable(true);
        return combo;  // items and text come through its adapter
    }
    case ControlKind::Button:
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
    QtTimer Timer1{kFrameGap};
    QtTimer Timer2{kTickInterval};
    QtTimer Timer3{kLoadTimeout};
    QtMessageBox qtMessageBox;
    FormControls controls;
};

Form1::Form1(SerialPort& port, PortMapper mapper, MessageBox* messageBox, QWidget* parent)
    : QWidget(parent), port_(port)
{
    InstallSongFace();
    setWindowTitle(QString::fromUtf8(kWindowTitle));
    // The layout is fixed; nothing follows a resize.
    setFixedSize(kClientWidth, kClientHeight);
    BuildControls();

    adapters_ = std::make_unique<Adapters>(*this, messageBox);
    FillLists(adapters_->controls);

    tool_ = std::make_unique<EncoderTool>(port_, adapters_->controls, std::move(mapper));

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
        if (design.kind == ControlKind::List) {
            widget->setStyle(listStyle.get());
        } else if (design.bold) {
            widget->setStyle(captionStyle.get());
        }
        widget->setObjectName(QString::fromUtf8(design.name));
        widget->setGeometry(design.left, design.top, design.width, design.height);
        widget->setFont(SongFont(design.size, design.bold));
        if (design.captionedBy == nullptr) {
            widget->setAccessibleName(TextOf(design));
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
