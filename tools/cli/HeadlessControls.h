#pragma once
// The window's controls without a window, for running the serial link in a
// program that has none: plain values in memory. The timers are the
// window's own QtTimer.

#include <string>
#include <string_view>
#include <vector>

#include "protocol/Controls.h"
#include "ui/QtTimer.h"

namespace corvanta::cli {

class MemoryTextBox final : public TextBox {
public:
    std::string Text() const override { return text_; }
    void SetText(std::string_view text) override { text_ = std::string(text); }
    void FocusAndSelectAll() override {}

private:
    std::string text_;
};

// Keeps its items, so the port probe's list can be printed.
class MemoryListBox final : public ListBox {
public:
    std::string Text() const override { return text_; }
    void SetText(std::string_view text) override;
    void FocusAndSelectAll() override {}
    int ListIndex() const override { return index_; }
    bool SetListIndex(int index) override;
    int ListCount() const override { return static_cast<int>(items_.size()); }
    void Clear() override;
    void AddItem(std::string_view text) override { items_.emplace_back(text); }
    void SetEnabled(bool enabled) override { enabled_ = enabled; }
    bool IsEnabled() const override { return enabled_; }

    const std::vector<std::string>& items() const { return items_; }

private:
    std::vector<std::string> items_;
    std::string text_;
    int index_ = -1;
    bool enabled_ = true;
};

class MemoryButton final : public Button {
public:
    std::string Caption() const override { return caption_; }
    void SetCaption(std::string_view caption) override { caption_ = std::string(caption); }
    void SetEnabled(bool enabled) override { enabled_ = enabled; }
    bool IsEnabled() const override { return enabled_; }
    void SetClickHandler(Handler) override {}

private:
    std::string caption_;
    bool enabled_ = true;
};

class MemoryLabel final : public Label {
public:
    std::string Caption() const override { return caption_; }
    void SetCaption(std::string_view caption) override { caption_ = std::string(caption); }

private:
    std::string caption_;
};

// Nobody is there to press OK: the text is kept for the caller to report.
class RecordingMessageBox final : public MessageBox {
public:
    void Show(std::string_view text) override { shown.emplace_back(text); }
    std::vector<std::string> shown;
};

// Every control the link may touch.
struct HeadlessControls {
    HeadlessControls();
    HeadlessControls(const HeadlessControls&) = delete;
    HeadlessControls& operator=(const HeadlessControls&) = delete;

    MemoryButton Command1, Command2, Command3, Command4;
    MemoryListBox Combo1, Combo2, Combo3, Combo4, Combo5, Combo6, Combo7, Combo8;
    MemoryTextBox Text1, Text2, Text3, Text4, Text5, Text6, Text7, Text8, Text9, Text10;
    MemoryLabel Label18;
    QtTimer Timer1;  // 50 ms end of frame
    QtTimer Timer2;  // 200 ms tick
    QtTimer Timer3;  // 5000 ms, unused
    RecordingMessageBox messageBox;

    FormControls controls;
};

}  // namespace corvanta::cli
