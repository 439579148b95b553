// The whole tool on fake controls, a fake port and virtual time, driven by an
// arbitrary stream of received bytes, silences and operator actions. After
// every event the tool's invariants are checked; a violation aborts.
//
// Input format. Byte 0 picks the state to start from (value % 6), reached
// through the tool's own events: 0 closed, 1 opened and loading, 2 loaded and
// polling, 3 to 5 loaded and then Command2, Command3 or Command4 clicked.
// Then events, each an opcode byte (value % 8) and its operands, until the
// input ends (an operand cut short by the end is taken as far as it goes):
//   0 bytes  n, n bytes      the bytes arrive in one notification
//   1 frame  n, n bytes      the same, followed by their correct CRC
//   2 pause  lo, hi          (lo + 256 hi) % 301 ms of virtual time pass
//   3 click  k               Command1 + k % 4 is clicked
//   4 type   f, n, n bytes   field f % 18 (Text1..Text10, Combo1..Combo8)
//                            gets the typed text
//   5 pick   l, i            the operator picks item i % count of
//                            Combo1 + l % 8
//   6 ok                     the innermost message box is acknowledged
//   7 port   b               bit 0: the adapter is pulled out; bit 1: closing
//                            the port fails from now on (toggles); bit 2:
//                            writes fail, unannounced, until the next opening
// While a message box is open the window takes no clicks, typing or picks
// (they are consumed and ignored); bytes, pauses and the port still go on, as
// in the toolkit's modal loop.
//
// Built with CORVANTA_FUZZ_REPLAY, main() runs the files and directories
// given on the command line instead. With CORVANTA_FUZZ_TRACE set in the
// environment, every event is printed with the state it left, to read a
// crashing input.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ui/EncoderTool.h"
#include "tests/support/Fakes.h"
#include "tests/support/VirtualClock.h"

#ifdef CORVANTA_FUZZ_REPLAY
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#endif

namespace corvanta {
namespace {

using testing::Bytes;
using testing::FakeForm;
using testing::FakeSerialPort;
using testing::VirtualClock;

constexpr std::int64_t kFrameGapMs = 50;
constexpr std::int64_t kLongestPauseMs = 300;
// A box opened inside a box inside a box is acknowledged at once; deeper
// nesting only burns the input.
constexpr int kDeepestBox = 3;

constexpr std::string_view kOpenCaption = "打开串口";
constexpr std::string_view kCloseCaption = "关闭串口";
constexpr std::string_view kPortError = "串口错误";
constexpr std::string_view kLoadFailed = "配置参数加载失败，请检查设备后重试";

// Every status text the tool has; the codec adds the names of rejected fields.
constexpr std::array<std::string_view, 9> kStatusTexts{
    "", "正在加载配置参数", "串口关闭", "读取参数中", "保存配置中", "置位中",
    "配置参数读取成功", "保存配置参数成功", "数据超范围溢出",
};

const Bytes kReadPosition{0x00, 0x03, 0x00, 0x15, 0x00, 0x02, 0xD4, 0x1E};
const Bytes kReadConfig{0x00, 0x03, 0x00, 0x00, 0x00, 0x15, 0x85, 0xD4};
const Bytes kWriteConfigHeader{0x00, 0x10, 0x00, 0x00, 0x00, 0x13, 0x26};
const Bytes kPresetHeader{0x00, 0x10, 0x00, 0x13, 0x00, 0x02, 0x04};
constexpr std::size_t kWriteConfigLength = 47;
constexpr std::size_t kPresetLength = 13;

// The configuration answer of the device's defaults (preset value 100000).
const Bytes kConfigAnswer{
    0x00, 0x03, 0x2A, 0x00, 0x01, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
    0x00, 0x0E, 0x10, 0x00, 0x00, 0x0C, 0xCC, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x10,
    0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x86, 0xA0, 0xA6, 0x21,
};

// The operand bytes of the fuzz input, read front to back; past the end every
// read gives nothing.
class Input {
public:
    explicit Input(std::span<const std::uint8_t> data) : data_(data) {}

    bool Empty() const { return data_.empty(); }
    std::uint8_t Byte()
    {
        if (data_.empty()) {
            return 0;
        }
        const std::uint8_t b = data_.front();
        data_ = data_.subspan(1);
        return b;
    }
    std::span<const std::uint8_t> Take(std::size_t n)
    {
        const std::span<const std::uint8_t> out = data_.first(std::min(n, data_.size()));
        data_ = data_.subspan(out.size());
        return out;
    }

private:
    std::span<const std::uint8_t> data_;
};

// Canonical decimal, as the tool writes a decoded value: no sign, no leading zeros.
std::optional<std::uint64_t> PlainDecimal(std::string_view text)
{
    if (text.empty() || text.size() > 10 || (text.size() > 1 && text[0] == '0')) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

bool EndsWith(std::string_view text, std::string_view tail)
{
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

struct NumberField {
    TextBox& box;
    std::uint64_t max;
    std::string_view name;
};

class Harness {
public:
    explicit Harness(std::span<const std::uint8_t> data)
        : input_(data), trace_(std::getenv("CORVANTA_FUZZ_TRACE") != nullptr)
    {
        // COM1 and COM2 are listed; COM3 cannot be selected and COM4 is held
        // by another program.
        port_.existing = {1, 2, 4};
        port_.refused = {3};
        port_.held = {4};
        port_.onWrite = [this](const Bytes& frame) { CheckWrittenFrame(frame); };
        form_.messageBox.whileOpen = [this] { WhileBoxOpen(); };
        tool_ = std::make_unique<EncoderTool>(port_, form_.controls, port_.Mapper());
        tool_->Load();
        for (const NumberField& field : numberFields_) {
            shadow_.push_back(field.box.Text());
            typed_.push_back(false);
        }
        Check("after load");
    }

    void Run()
    {
        ReachStartState(input_.Byte() % 6);
        while (!input_.Empty()) {
            Step(/*boxDepth=*/0);
        }
    }

private:
    ExchangeState State() { return tool_->exchange().state(); }
    std::int16_t ReceiveCount() { return tool_->link().ReceiveCount(); }

    // The message is static so that a passing check costs nothing; the
    // context is printed only on a violation.
    void Require(bool holds, const char* what)
    {
        if (holds) {
            return;
        }
        std::fprintf(stderr, "invariant violated: %s\n", what);
        std::fprintf(stderr, "  after %s at %lld ms: state %d, ReceiveCount %d, status \"%s\"\n", event_,
                     static_cast<long long>(clock_.now()), static_cast<int>(State()), ReceiveCount(),
                     form_.Label18.Caption().c_str());
        for (const NumberField& field : numberFields_) {
            std::fprintf(stderr, "  %s \"%s\"\n", std::string(field.name).c_str(), field.box.Text().c_str());
        }
        if (!port_.written.empty()) {
            std::fprintf(stderr, "  last frame written: %s\n", testing::ToHex(port_.written.back()).c_str());
        }
        std::abort();
    }

    void ReachStartState(int state)
    {
        if (state >= 1) {
            form_.Command1.Click();
            Check("start: opening");
        }
        if (state >= 2) {
            Deliver(kConfigAnswer);
            Pause(kFrameGapMs);
            Require(State() == ExchangeState::StatePolling, "start: the configuration answer ends the loading");
        }
        if (state >= 3) {
            testing::FakeButton* const buttons[] = {&form_.Command2, &form_.Command3, &form_.Command4};
            buttons[state - 3]->Click();
            Require(static_cast<int>(State()) == state, "start: the click records its request");
            Check("start: request");
        }
    }

    // One event; returns false for the acknowledgement of a box.
    bool Step(int boxDepth)
    {
        const bool modal = boxDepth > 0;
        const int op = input_.Byte() % 8;
        const char* what = "";
        switch (op) {
        case 0: {
            const auto bytes = input_.Take(input_.Byte());
            Deliver(Bytes(bytes.begin(), bytes.end()));
            what = "bytes";
            break;
        }
        case 1: {
            const auto payload = input_.Take(input_.Byte());
            Bytes frame(payload.begin(), payload.end());
            frame.resize(frame.size() + 2);
            AppendCrc(frame);
            Deliver(frame);
            what = "frame";
            break;
        }
        case 2: {
            const int lo = input_.Byte();
            const int hi = input_.Byte();
            Pause((lo + 256 * hi) % (kLongestPauseMs + 1));
            what = "pause";
            break;
        }
        case 3: {
            const int k = input_.Byte() % 4;
            if (!modal) {
                testing::FakeButton* const buttons[] = {&form_.Command1, &form_.Command2, &form_.Command3,
                                                        &form_.Command4};
                buttons[k]->Click();
            }
            what = "click";
            break;
        }
        case 4: {
            const int field = input_.Byte() % 18;
            const auto text = input_.Take(input_.Byte());
            if (!modal) {
                Type(field, std::string(text.begin(), text.end()));
            }
            what = "type";
            break;
        }
        case 5: {
            testing::FakeListBox& list = *lists_[input_.Byte() % lists_.size()];
            const int item = input_.Byte();
            if (!modal && list.ListCount() > 0) {
                list.SetListIndex(item % list.ListCount());
            }
            what = "pick";
            break;
        }
        case 6:
            if (modal) {
                Check("box acknowledged");
                return false;
            }
            what = "ok without a box";
            break;
        case 7: {
            const int b = input_.Byte();
            if ((b & 2) != 0) {
                port_.failClose = !port_.failClose;
            }
            if ((b & 4) != 0) {
                port_.failWrite = true;
            }
            if ((b & 1) != 0) {
                port_.Break();
            }
            what = "port";
            break;
        }
        }
        Check(what);
        return true;
    }

    // The box stays open until an "ok" event or the end of the input.
    void WhileBoxOpen()
    {
        const std::string& text = form_.messageBox.shown.back();
        Require(text == kPortError || text == kLoadFailed, "message box with an unknown text");
        const int depth = form_.messageBox.openBoxes;
        if (depth > kDeepestBox) {
            return;
        }
        while (!input_.Empty() && Step(depth)) {
        }
    }

    void Deliver(const Bytes& bytes)
    {
        // A closed port hears nothing.
        if (!port_.IsOpen()) {
            return;
        }
        port_.Deliver(bytes);
        lastDeliveryMs_ = clock_.now();
        delivered_ = true;
    }

    void Pause(std::int64_t ms) { clock_.Advance(ms); }

    void Type(int field, const std::string& text)
    {
        if (field < static_cast<int>(numberFields_.size())) {
            numberFields_[static_cast<std::size_t>(field)].box.SetText(text);
            // What the operator typed may be anything; only the tool's own writes are checked.
            typed_[static_cast<std::size_t>(field)] = true;
            shadow_[static_cast<std::size_t>(field)] = text;
        } else {
            lists_[static_cast<std::size_t>(field) - numberFields_.size()]->SetText(text);
        }
    }

    void CheckWrittenFrame(const Bytes& frame)
    {
        Require(State() != ExchangeState::StateClosed, "a frame written while closed");
        if (frame == kReadPosition || frame == kReadConfig) {
            return;
        }
        const bool config = frame.size() == kWriteConfigLength &&
                            std::equal(kWriteConfigHeader.begin(), kWriteConfigHeader.end(), frame.begin());
        const bool preset =
            frame.size() == kPresetLength && std::equal(kPresetHeader.begin(), kPresetHeader.end(), frame.begin());
        Require(config || preset, "written frame is none of the four requests");
        Require(IsFrameAccepted(frame, static_cast<std::int16_t>(frame.size())),
                "written frame with a wrong CRC");
        if (preset) {
            Require(frame[7] < 0x80, "preset value beyond 2147483647");
            return;
        }
        // Registers 1 to 6 are list positions, register 8 is always 0, and
        // the 32-bit values at 11, 13, 15 and 17 have their top bit clear.
        constexpr std::array<std::pair<int, int>, 7> kListEntries{
            {{1, 6}, {2, 3}, {3, 3}, {4, 2}, {5, 2}, {6, 2}, {8, 1}}};
        for (const auto& [reg, entries] : kListEntries) {
            const std::size_t at = 7 + 2 * static_cast<std::size_t>(reg);
            Require(frame[at] == 0 && frame[at + 1] < entries,
                    "written configuration with a list register out of its list");
        }
        for (int reg : {11, 13, 15, 17}) {
            Require(frame[7 + 2 * static_cast<std::size_t>(reg)] < 0x80,
                    "written configuration with a 32-bit value beyond 2147483647");
        }
    }

    void Check(const char* after)
    {
        event_ = after;
        if (trace_) {
            std::fprintf(stderr, "%6lld ms %-16s state %d count %2d boxes %zu status \"%s\" Text10 %s\n",
                         static_cast<long long>(clock_.now()), after, static_cast<int>(State()),
                         ReceiveCount(), form_.messageBox.shown.size(), form_.Label18.Caption().c_str(),
                         form_.Text10.Text().c_str());
        }
        Require(ReceiveCount() >= 0 && ReceiveCount() <= kReceiveBufferSize, "ReceiveCount out of 0..81");
        const auto state = static_cast<std::uint8_t>(State());
        Require(state <= 5, "ExchangeState out of 0..5");
        const bool open = State() != ExchangeState::StateClosed;
        const bool actions = state >= 2;
        Require(form_.Command2.IsEnabled() == actions && form_.Command3.IsEnabled() == actions &&
                    form_.Command4.IsEnabled() == actions,
                "Command2-4 enabled other than in states 2..5");
        Require(form_.Command1.IsEnabled(), "Command1 disabled");
        Require(form_.Combo1.IsEnabled() == !open, "Combo1 enabled while open or disabled while closed");
        Require(form_.Command1.Caption() == (open ? kCloseCaption : kOpenCaption), "Command1 caption");
        Require(form_.Timer2.IsRunning() == open, "Timer2 running other than while open");
        Require(!form_.Timer3.IsRunning() || State() == ExchangeState::StateLoading,
                "Timer3 running outside loading");
        // A frame ends at the first 50 ms of silence.
        if (delivered_ && clock_.now() - lastDeliveryMs_ >= kFrameGapMs) {
            Require(ReceiveCount() == 0 && !form_.Timer1.IsRunning(), "bytes still collected after 50 ms");
        }

        for (std::size_t i = 0; i < numberFields_.size(); ++i) {
            const NumberField& field = numberFields_[i];
            const std::string text = field.box.Text();
            if (text != shadow_[i]) {
                typed_[i] = false;  // written by the tool
                shadow_[i] = text;
            }
            if (!typed_[i]) {
                const std::optional<std::uint64_t> value = PlainDecimal(text);
                Require(value.has_value() && *value <= field.max,
                        "a number field written by the tool holds a value out of its range");
            }
        }
        for (const testing::FakeListBox* list : lists_) {
            const int index = list->ListIndex();
            Require(index >= -1 && index < list->ListCount(), "list index out of -1..count-1");
            if (index >= 0) {
                Require(list->Text() == list->items()[static_cast<std::size_t>(index)],
                        "list text is not its item");
            }
        }

        const std::string status = form_.Label18.Caption();
        const bool known = std::find(kStatusTexts.begin(), kStatusTexts.end(), status) != kStatusTexts.end() ||
                           EndsWith(status, "数值无效") || status.rfind("请选择", 0) == 0;
        Require(known, "unknown status text");
    }

    Input input_;
    const bool trace_;
    const char* event_ = "load";
    VirtualClock clock_;
    FakeForm form_{clock_};
    FakeSerialPort port_;
    std::unique_ptr<EncoderTool> tool_;

    const std::array<NumberField, 10> numberFields_{{
        {form_.Text1, 65535, "Text1"},
        {form_.Text2, 2147483647, "Text2"},
        {form_.Text3, 2147483647, "Text3"},
        {form_.Text4, 65535, "Text4"},
        {form_.Text5, 65535, "Text5"},
        {form_.Text6, 65535, "Text6"},
        {form_.Text7, 2147483647, "Text7"},
        {form_.Text8, 2147483647, "Text8"},
        {form_.Text9, 2147483647, "Text9"},
        {form_.Text10, 2147483647, "Text10"},
    }};
    const std::array<testing::FakeListBox*, 8> lists_{&form_.Combo1, &form_.Combo2, &form_.Combo3, &form_.Combo4,
                                         &form_.Combo5, &form_.Combo6, &form_.Combo7, &form_.Combo8};
    std::vector<std::string> shadow_;
    std::vector<bool> typed_;
    std::int64_t lastDeliveryMs_ = 0;
    bool delivered_ = false;
};

}  // namespace
}  // namespace corvanta

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    corvanta::Harness harness(std::span<const std::uint8_t>(data, size));
    harness.Run();
    return 0;
}

#ifdef CORVANTA_FUZZ_REPLAY
// Runs every file given, and every file in every directory given; fails when
// there was nothing to run, so an emptied corpus cannot pass unnoticed.
int main(int argc, char** argv)
{
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    for (int i = 1; i < argc; ++i) {
        const fs::path arg(argv[i]);
        if (fs::is_directory(arg)) {
            for (const fs::directory_entry& entry : fs::directory_iterator(arg)) {
                if (entry.is_regular_file()) {
                    files.push_back(entry.path());
                }
            }
        } else {
            files.push_back(arg);
        }
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            std::cerr << "cannot read " << file << '\n';
            return 1;
        }
        const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    std::cout << "replayed " << files.size() << " inputs\n";
    return files.empty() ? 1 : 0;
}
#endif
