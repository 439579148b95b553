#include "ui/QtControls.h"

#include "ui/Fonts.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QString>

#include <limits>
#include <utility>

namespace corvanta {

namespace {

QString ToQString(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

QtTextBox::QtTextBox(QLineEdit& edit) : edit_(edit)
{
    // Qt's default cuts text at 32767 characters; the fields have no limit.
    edit_.setMaxLength(std::numeric_limits<int>::max());
}

std::string QtTextBox::Text() const
{
    return edit_.text().toStdString();
}

void QtTextBox::SetText(std::string_view text)
{
    edit_.setText(ToQString(text));
    // From the start, as the operator reads it; Qt leaves the caret at the
    // end and scrolls a text that nearly fills the box.
    edit_.setCursorPosition(0);
}

void QtTextBox::FocusAndSelectAll()
{
    edit_.setFocus(Qt::OtherFocusReason);
    edit_.selectAll();
}

QtListBox::QtListBox(QComboBox& combo) : combo_(combo)
{
    combo_.setEditable(true);
    combo_.setInsertPolicy(QComboBox::NoInsert);
    // Inline completion would replace typed text by an item's text.
    combo_.setCompleter(nullptr);
    QLineEdit* edit = combo_.lineEdit();
    edit->setMaxLength(std::numeric_limits<int>::max());
    // Any change of the shown text ends the selection, whatever made it:
    // keys, paste, an input method, a drop, undo or an assistive tool setting
    // the text. Choosing an item also rewrites the text first, and only then
    // does the combo report the activation, which selects the item again.
    changed_ = QObject::connect(edit, &QLineEdit::textChanged, edit, [this] { index_ = -1; });
    activated_ = QObject::connect(&combo_, &QComboBox::activated, &combo_, [this](int index) { index_ = index; });
    // Connected after the combo's own handler, so it runs after Qt's activation.
    finished_ = QObject::connect(edit, &QLineEdit::editingFinished, edit, [this] {
        if (editEnding_) {
            index_ = indexBeforeEditEnd_;
            editEnding_ = false;
        }
    });
    // Keys and focus changes reach the combo or, through it, its line edit.
    combo_.installEventFilter(&editEndGuard_);
    edit->installEventFilter(&editEndGuard_);
}

QtListBox::~QtListBox()
{
    combo_.removeEventFilter(&editEndGuard_);
    if (QLineEdit* edit = combo_.lineEdit()) {
        edit->removeEventFilter(&editEndGuard_);
    }
    QObject::disconnect(changed_);
    QObject::disconnect(activated_);
    QObject::disconnect(finished_);
}

bool QtListBox::EditEndGuard::eventFilter(QObject* watched, QEvent* event)
{
    bool endsEditing = event->type() == QEvent::FocusOut;
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        endsEditing = key == Qt::Key_Return || key == Qt::Key_Enter;
    }
    if (endsEditing) {
        list_.indexBeforeEditEnd_ = list_.index_;
        list_.editEnding_ = true;
    }
    return QObject::eventFilter(watched, event);
}

std::string QtListBox::Text() const
{
    return combo_.currentText().toStdString();
}

void QtListBox::SetText(std::string_view text)
{
    combo_.setEditText(ToQString(text));
    combo_.lineEdit()->setCursorPosition(0);
    index_ = -1;
}

void QtListBox::FocusAndSelectAll()
{
    combo_.setFocus(Qt::OtherFocusReason);
    combo_.lineEdit()->selectAll();
}

int QtListBox::ListIndex() const
{
    return index_;
}

bool QtListBox::SetListIndex(int index)
{
    if (index == -1) {
        index_ = -1;
        return true;
    }
    if (index < 0 || index >= combo_.count()) {
        return false;
    }
    combo_.setCurrentIndex(index);
    // Qt leaves the edit text alone when the index does not change, which
    // happens after the operator has typed over the same item.
    combo_.setEditText(combo_.itemText(index));
    combo_.lineEdit()->setCursorPosition(0);
    index_ = index;
    return true;
}

int QtListBox::ListCount() const
{
    return combo_.count();
}

void QtListBox::Clear()
{
    combo_.clear();
    combo_.clearEditText();
    index_ = -1;
}

void QtListBox::AddItem(std::string_view text)
{
    const QString shown = combo_.currentText();
    const int qtIndex = combo_.currentIndex();
    combo_.addItem(ToQString(text));
    // Qt selects the first item put into an empty list, and shows it.
    if (combo_.currentIndex() != qtIndex) {
        combo_.setCurrentIndex(qtIndex);
        combo_.setEditText(shown);
        combo_.lineEdit()->setCursorPosition(0);
    }
}

void QtListBox::SetEnabled(bool enabled)
{
    combo_.setEnabled(enabled);
}

bool QtListBox::IsEnabled() const
{
    return combo_.isEnabled();
}

QtButton::QtButton(QPushButton& button) : button_(button)
{
    button_.setAccessibleName(button_.text());
    clicked_ = QObject::connect(&button_, &QPushButton::clicked, &button_, [this] {
        if (handler_) {
            handler_();
        }
    });
}

QtButton::~QtButton()
{
    QObject::disconnect(clicked_);
}

std::string QtButton::Caption() const
{
    return button_.text().toStdString();
}

void QtButton::SetCaption(std::string_view caption)
{
    button_.setText(ToQString(caption));
    button_.setAccessibleName(button_.text());
}

void QtButton::SetEnabled(bool enabled)
{
    button_.setEnabled(enabled);
}

bool QtButton::IsEnabled() const
{
    return button_.isEnabled();
}

void QtButton::SetClickHandler(Handler handler)
{
    handler_ = std::move(handler);
}

QtLabel::QtLabel(QLabel& label) : label_(label)
{
    label_.setTextFormat(Qt::PlainText);
    label_.setAccessibleName(label_.text());
}

std::string QtLabel::Caption() const
{
    return label_.text().toStdString();
}

void QtLabel::SetCaption(std::string_view caption)
{
    label_.setText(ToQString(caption));
    label_.setAccessibleName(label_.text());
}

QtMessageBox::QtMessageBox(QWidget* parent) : parent_(parent) {}

void QtMessageBox::Show(std::string_view text)
{
    QMessageBox box(parent_);
    box.setWindowTitle(QString::fromUtf8(kMessageBoxTitle));
    box.setIcon(QMessageBox::NoIcon);
    box.setTextFormat(Qt::PlainText);
    // Read at arm's length in the field, like the window's own texts.
    box.setFont(SongFont(FontSize::Small, false));
    box.setText(ToQString(text));
    box.setStandardButtons(QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

}  // namespace corvanta
