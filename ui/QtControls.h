#pragma once
// The control interfaces on Qt widgets. Each adapter wraps a widget that the
// window owns; the adapter must not outlive it.

#include <QMetaObject>
#include <QObject>

#include <string>
#include <string_view>

#include "ui/Controls.h"
#include "serial/QtTimer.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace corvanta {

class QtTextBox final : public TextBox {
public:
    explicit QtTextBox(QLineEdit& edit);

    std::string Text() const override;
    void SetText(std::string_view text) override;
    void FocusAndSelectAll() override;

private:
    QLineEdit& edit_;
};

// An editable combo box that keeps its own selected position: Qt's
// currentIndex still names the last item after its text has been changed by
// anything but choosing an item, and such text must count as no selection.
class QtListBox final : public ListBox {
public:
    // Makes the combo editable, never inserting typed text and without a
    // completer, so typed text stays exactly as typed.
    explicit QtListBox(QComboBox& combo);
    ~QtListBox() override;
    QtListBox(const QtListBox&) = delete;
    QtListBox& operator=(const QtListBox&) = delete;

    std::string Text() const override;
    // Shows the text with no item selected.
    void SetText(std::string_view text) override;
    void FocusAndSelectAll() override;
    int ListIndex() const override;
    bool SetListIndex(int index) override;
    int ListCount() const override;
    void Clear() override;
    // Leaves the text and the selection as they are.
    void AddItem(std::string_view text) override;
    void SetEnabled(bool enabled) override;
    bool IsEnabled() const override;

private:
    // When editing ends (Enter, or the focus leaving), Qt activates an item
    // whose text equals the typed text. That is still typed text: the
    // selection from before the key or the focus change stands.
    class EditEndGuard : public QObject {
    public:
        explicit EditEndGuard(QtListBox& list) : list_(list) {}
        bool eventFilter(QObject* watched, QEvent* event) override;

    private:
        QtListBox& list_;
    };

    QComboBox& combo_;
    int index_ = -1;
    int indexBeforeEditEnd_ = -1;
    bool editEnding_ = false;
    EditEndGuard editEndGuard_{*this};
    QMetaObject::Connection changed_;
    QMetaObject::Connection activated_;
    QMetaObject::Connection finished_;
};

// The accessible name follows the caption.
class QtButton final : public Button {
public:
    explicit QtButton(QPushButton& button);
    ~QtButton() override;
    QtButton(const QtButton&) = delete;
    QtButton& operator=(const QtButton&) = delete;

    std::string Caption() const override;
    void SetCaption(std::string_view caption) override;
    void SetEnabled(bool enabled) override;
    bool IsEnabled() const override;
    void SetClickHandler(Handler handler) override;

private:
    QPushButton& button_;
    Handler handler_;
    QMetaObject::Connection clicked_;
};

// Plain text; the accessible name follows the caption.
class QtLabel final : public Label {
public:
    explicit QtLabel(QLabel& label);

    std::string Caption() const override;
    void SetCaption(std::string_view caption) override;

private:
    QLabel& label_;
};

inline constexpr char kMessageBoxTitle[] = "Corvanta";

// Application-modal box with one OK button and no icon.
class QtMessageBox final : public MessageBox {
public:
    explicit QtMessageBox(QWidget* parent);

    void Show(std::string_view text) override;

private:
    QWidget* parent_;
};

}  // namespace corvanta
