#pragma once
// The window's controls as the window's binding to the logic sees them: only
// the operations it uses. No toolkit here; the Qt window and the test fakes
// implement these.

#include <string>
#include <string_view>

#include "serial/Timer.h"

namespace corvanta {

// Text box or the edit part of a list; texts are UTF-8.
class EditControl {
public:
    virtual ~EditControl() = default;
    virtual std::string Text() const = 0;
    virtual void SetText(std::string_view text) = 0;
    // Where a rejected value sends the operator.
    virtual void FocusAndSelectAll() = 0;
};

class TextBox : public EditControl {};

// Editable drop-down list. ListIndex is -1 while no item is selected, which
// includes after the operator has typed into the edit part.
class ListBox : public EditControl {
public:
    virtual int ListIndex() const = 0;
    // Selects item index and shows its text; -1 deselects; anything else outside the list fails.
    virtual bool SetListIndex(int index) = 0;
    virtual int ListCount() const = 0;
    // Removes every item and empties the text.
    virtual void Clear() = 0;
    virtual void AddItem(std::string_view text) = 0;
    virtual void SetEnabled(bool enabled) = 0;
    virtual bool IsEnabled() const = 0;
};

class Button {
public:
    virtual ~Button() = default;
    virtual std::string Caption() const = 0;
    virtual void SetCaption(std::string_view caption) = 0;
    virtual void SetEnabled(bool enabled) = 0;
    virtual bool IsEnabled() const = 0;
    virtual void SetClickHandler(Handler handler) = 0;
};

class Label {
public:
    virtual ~Label() = default;
    virtual std::string Caption() const = 0;
    virtual void SetCaption(std::string_view caption) = 0;
};

// Modal box with one OK button and no icon; returns once acknowledged.
class MessageBox {
public:
    virtual ~MessageBox() = default;
    virtual void Show(std::string_view text) = 0;
};

// The named controls of the one window.
struct FormControls {
    Button& Command1;
    Button& Command2;
    Button& Command3;
    Button& Command4;
    ListBox& Combo1;
    ListBox& Combo2;
    ListBox& Combo3;
    ListBox& Combo4;
    ListBox& Combo5;
    ListBox& Combo6;
    ListBox& Combo7;
    ListBox& Combo8;
    TextBox& Text1;
    TextBox& Text2;
    TextBox& Text3;
    TextBox& Text4;
    TextBox& Text5;
    TextBox& Text6;
    TextBox& Text7;
    TextBox& Text8;
    TextBox& Text9;
    TextBox& Text10;
    Label& Label18;
    Timer& Timer1;  // 50 ms end of frame
    Timer& Timer2;  // 200 ms tick
    Timer& Timer3;  // 5000 ms load timeout
    MessageBox& messageBox;

    // The text box or list of that name; nullptr for any other name.
    EditControl* Field(std::string_view name) const;
};

}  // namespace corvanta
