#pragma once
// In-memory controls, message box and serial port for driving the logic.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "serial/PortMapping.h"
#include "serial/SerialPort.h"
#include "tests/support/VirtualClock.h"
#include "ui/Controls.h"

namespace corvanta::testing {

using Bytes = std::vector<std::uint8_t>;

// "00 03 04" -> {0x00, 0x03, 0x04}
Bytes HexBytes(std::string_view hex);
std::string ToHex(std::span<const std::uint8_t> bytes);
// "115200 8N1"
std::string SettingsText(const LineSettings& settings);

class FakeTextBox : public TextBox {
public:
    explicit FakeTextBox(std::string text = {}) : text_(std::move(text)) {}
    std::string Text() const override { return text_; }
    void SetText(std::string_view text) override
    {
        text_ = std::string(text);
        ++writes;
    }
    void FocusAndSelectAll() override { ++focusRequests; }
    int focusRequests = 0;
    int writes = 0;

private:
    std::string text_;
};

class FakeListBox : public ListBox {
public:
    FakeListBox(std::vector<std::string> items = {}, std::string text = {})
        : items_(std::move(items)), text_(std::move(text)) {}

    std::string Text() const override { return text_; }
    // Like the operator typing: the text changes and no item is selected.
    void SetText(std::string_view text) override
    {
        text_ = std::string(text);
        index_ = -1;
    }
    void FocusAndSelectAll() override { ++focusRequests; }
    int ListIndex() const override { return index_; }
    bool SetListIndex(int index) override;
    int ListCount() const override { return static_cast<int>(items_.size()); }
    void Clear() override
    {
        items_.clear();
        text_.clear();
        index_ = -1;
    }
    void AddItem(std::string_view text) override { items_.emplace_back(text); }
    void SetEnabled(bool enabled) override { enabled_ = enabled; }
    bool IsEnabled() const override { return enabled_; }

    const std::vector<std::string>& items() const { return items_; }
    int focusRequests = 0;

private:
    std::vector<std::string> items_;
    std::string text_;
    int index_ = -1;
    bool enabled_ = true;
};

class FakeButton : public Button {
public:
    explicit FakeButton(std::string caption = {}) : caption_(std::move(caption)) {}
    std::string Caption() const override { return caption_; }
    void SetCaption(std::string_view caption) override { caption_ = std::string(caption); }
    void SetEnabled(bool enabled) override { enabled_ = enabled; }
    bool IsEnabled() const override { return enabled_; }
    void SetClickHandler(Handler handler) override { click_ = std::move(handler); }
    // A click reaches the handler only while the button is enabled, as on screen.
    void Click()
    {
        if (enabled_ && click_) {
            click_();
        }
    }

private:
    std::string caption_;
    bool enabled_ = true;
    Handler click_;
};

class FakeLabel : public Label {
public:
    std::string Caption() const override { return caption_; }
    void SetCaption(std::string_view caption) override { caption_ = std::string(caption); }

private:
    std::string caption_;
};

// Records each text; whileOpen runs before the operator presses OK.
class FakeMessageBox : public MessageBox {
public:
    void Show(std::string_view text) override
    {
        shown.emplace_back(text);
        ++openBoxes;
        if (whileOpen) {
            auto during = whileOpen;
            during();
        }
        --openBoxes;
    }
    std::vector<std::string> shown;
    std::function<void()> whileOpen;
    int openBoxes = 0;
};

// Ports are numbers, their devices "COMn"; a test says which exist and which
// another program holds.
class FakeSerialPort : public SerialPort {
public:
    PortError Probe(const std::string& device) override;
    PortError Open(const std::string& device, const LineSettings& settings) override;
    bool Close() override;
    bool IsOpen() const override { return open_; }
    void DiscardInput() override;
    void DiscardOutput() override;
    PortError Write(std::span<const std::uint8_t> bytes) override;
    std::vector<std::uint8_t> ReadAll() override;
    void SetEvents(PortEvents* events) override { events_ = events; }

    // "COMn" for every number but the refused ones.
    PortMapper Mapper();

    // The far side: bytes arrive and the notification runs.
    void Deliver(const Bytes& bytes);
    // Bytes arrive; the notification comes later.
    void Arrive(const Bytes& bytes);
    // The adapter is pulled out: the next write fails and the failure is raised.
    void Break();

    std::set<std::int16_t> existing;  // ports that can be opened
    std::set<std::int16_t> held;      // open in another program
    std::set<std::int16_t> refused;   // numbers that stand for no device
    bool failClose = false;
    bool failWrite = false;

    std::int16_t selected = 0;                 // the last port probed or opened
    std::optional<LineSettings> settings;      // those of the last opening tried
    int probes = 0;
    std::vector<Bytes> written;         // every frame, in order
    std::vector<std::int16_t> opened;   // every successful opening
    std::function<void(const Bytes&)> onWrite;  // a simulated device
    int inputDiscards = 0;
    int outputDiscards = 0;
    // Every operation in order: "probe COM3", "open COM3 115200 8N1", "close",
    // "discard input", "discard output", "write 00 03 ...", "read".
    std::vector<std::string> log;
    // Runs once, right after the next read: bytes arriving while the handler works.
    std::function<void()> afterRead;

private:
    // Why port n cannot be opened now; None when it can.
    PortError Refusal(std::int16_t n) const;

    bool open_ = false;
    std::deque<std::uint8_t> input_;
    PortEvents* events_ = nullptr;
};

// All controls of the window with their design defaults, plus virtual timers.
struct FakeForm {
    explicit FakeForm(VirtualClock& clock);

    FakeButton Command1{"打开串口"};
    FakeButton Command2{"读取参数"};
    FakeButton Command3{"保存配置"};
    FakeButton Command4{"置位"};
    // Items and default texts as the window fills them.
    FakeListBox Combo1;
    FakeListBox Combo2;
    FakeListBox Combo3;
    FakeListBox Combo4;
    FakeListBox Combo5;
    FakeListBox Combo6;
    FakeListBox Combo7;
    FakeListBox Combo8;
    FakeTextBox Text1{"1"};
    FakeTextBox Text2{"4096"};
    FakeTextBox Text3{"4096"};
    FakeTextBox Text4{"3600"};
    FakeTextBox Text5{"3276"};
    FakeTextBox Text6{"0"};
    FakeTextBox Text7{"4096"};
    FakeTextBox Text8{"0"};
    FakeTextBox Text9{"0"};
    FakeTextBox Text10{"0"};
    FakeLabel Label18;
    VirtualTimer Timer1;
    VirtualTimer Timer2;
    VirtualTimer Timer3;
    FakeMessageBox messageBox;

    FormControls controls;
};

}  // namespace corvanta::testing
