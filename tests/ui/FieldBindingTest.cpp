/*
 * Checks both directions between the form's fields and the protocol frames, using fake controls
 * and no open port. Outgoing tests fill the fields, click save or preset and inspect the frame
 * held by the exchange. Incoming tests hand a frame straight to HandleResponse and compare a
 * snapshot of the fields with the expected one. The fixture shares one form, tool and clock
 * between the two, and its TearDown makes sure that nothing was sent. The parameter tables walk
 * the limits, the error messages and the order in which fields are handled.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ui/EncoderTool.h"
#include "tests/support/Fakes.h"
#include "tests/support/Frames.h"

namespace corvanta {
namespace {

using testing::Bytes;
using testing::FakeForm;
using testing::FakeListBox;
using testing::FakeTextBox;
using testing::HexBytes;
using testing::kConfigAnswer;
using testing::kPositionAnswer;
using testing::kPresetExample;
using testing::kSaveExample;
using testing::WithCrc;
using testing::ToHex;


// The configuration example with some bytes replaced and the CRC fixed up.
Bytes ConfigAnswerWith(const std::map<std::size_t, std::uint8_t>& changes)
{
    // Works on a copy. Keys are byte positions: register r starts at 3 + 2r, so the low byte of
    // register 1 is index 6. A position outside the frame throws from at().
    Bytes frame = kConfigAnswer;
    for (const auto& [index, value] : changes) {
        frame.at(index) = value;
    }
    AppendCrc(frame);
    return frame;
}

// Pointers to members let one loop reach the same field of any FakeForm. Combo7 is listed although
// a save does not read it.
const std::array<std::pair<const char*, FakeListBox FakeForm::*>, 7> kLists{{
    {"Combo2", &FakeForm::Combo2},
    {"Combo3", &FakeForm::Combo3},
    {"Combo4", &FakeForm::Combo4},
    {"Combo5", &FakeForm::Combo5},
    {"Combo6", &FakeForm::Combo6},
    {"Combo7", &FakeForm::Combo7},
    {"Combo8", &FakeForm::Combo8},
}};
// Text10 shows the position received and Text9 holds the preset; the other eight go into a save.
const std::array<std::pair<const char*, FakeTextBox FakeForm::*>, 10> kTexts{{
    {"Text1", &FakeForm::Text1},
    {"Text2", &FakeForm::Text2},
    {"Text3", &FakeForm::Text3},
    {"Text4", &FakeForm::Text4},
    {"Text5", &FakeForm::Text5},
    {"Text6", &FakeForm::Text6},
    {"Text7", &FakeForm::Text7},
    {"Text8", &FakeForm::Text8},
    {"Text9", &FakeForm::Text9},
    {"Text10", &FakeForm::Text10},
}};

// The configuration example's field contents ("text#position" for a list),
// in the order an answer writes them.
const std::vector<std::pair<std::string, std::string>> kExampleInAnswerOrder{
    {"Combo2", "115200#5"}, {"Combo3", "主动#0"}, {"Combo4", "多圈#1"}, {"Combo5", "往复#0"},
    {"Combo6", "顺时针#0"}, {"Combo7", "12位#0"},  {"Combo8", "无校验#0"}, {"Text1", "1"},
    {"Text2", "4096"},      {"Text3", "4096"},     {"Text4", "3600"},      {"Text5", "3276"},
    {"Text6", "0"},         {"Text7", "4096"},     {"Text8", "0"},         {"Text9", "100000"},
};

using Snapshot = std::map<std::string, std::string>;

// Brings up the tool on fakes for the tests below. Clicks build and schedule frames but do not
// send them, so the results are read from the exchange's state and frames.
class CodecTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // With the port closed nothing is sent and no answer arms the load timeout.
        EXPECT_TRUE(port.written.empty());
        EXPECT_EQ(form.Timer3.starts(), 0);
    }

    // The save and preset buttons, as the operator clicks them; true when a
    // frame was built and its send scheduled.
    bool Save()
    {
        // Puts the state back to a pending read. Without it, a failed second save would still show
        // the first one's StateSavePending and pass for a success.
        tool.exchange().RequestRead();
        form.Command3.Click();
        return Scheduled(ExchangeState::StateSavePending);
    }
    bool Preset()
    {
        tool.exchange().RequestRead();
        form.Command4.Click();
        return Scheduled(ExchangeState::StatePresetPending);
    }
    // A read is pending before each click: a click that builds no frame leaves it so.
    bool Scheduled(ExchangeState pending) const { return tool.exchange().state() == pending; }
    // Returns a reference to the live frames; a test that compares before and after has to copy
    // them first.
    const RequestFrames& frames() const { return tool.exchange().frames(); }

    // Fills the eight texts and six lists that a save reads with the contents behind kSaveExample.
    // Combo7 and Text9 are left alone, and calling it again repairs fields that a test has
    // spoiled.
    void SetSaveExample()
    {
        form.Text1.SetText("1");
        form.Text2.SetText("4096");
        form.Text3.SetText("4096");
        form.Text4.SetText("3600");
        form.Text5.SetText("3276");
        form.Text6.SetText("0");
        form.Text7.SetText("4096");
        form.Text8.SetText("0");
        ASSERT_TRUE(form.Combo2.SetListIndex(5));
        ASSERT_TRUE(form.Combo8.SetListIndex(0));
        ASSERT_TRUE(form.Combo3.SetListIndex(0));
        ASSERT_TRUE(form.Combo4.SetListIndex(1));
        ASSERT_TRUE(form.Combo5.SetListIndex(0));
        ASSERT_TRUE(form.Combo6.SetListIndex(0));
    }

    // Every field to a content no answer produces, so each write shows.
    void Scramble()
    {
        // Setting the text of a list also takes away its selection, so an answer has to restore
        // both.
        for (const auto& [name, list] : kLists) {
            (form.*list).SetText("?");
        }
        for (const auto& [name, text] : kTexts) {
            (form.*text).SetText("?");
        }
    }

    Snapshot Fields() const
    {
        Snapshot out;
        // Text and position are joined, so a list with the right text but the wrong entry selected
        // still differs. The status line goes in too, which lets one comparison show that nothing
        // else changed.
        for (const auto& [name, list] : kLists) {
            out[name] = (form.*list).Text() + "#" + std::to_string((form.*list).ListIndex());
        }
        for (const auto& [name, text] : kTexts) {
            out[name] = (form.*text).Text();
        }
        out["Label18"] = form.Label18.Caption();
        return out;
    }

    int FocusRequests() const
    {
        // Sums over all 17 fields. Together with a count of 1 on the expected field, a total of 1
        // shows that no other field was asked for focus.
        int total = 0;
        for (const auto& [name, list] : kLists) {
            total += (form.*list).focusRequests;
        }
        for (const auto& [name, text] : kTexts) {
            total += (form.*text).focusRequests;
        }
        return total;
    }

    // Goes past the port and the receive timing: the frame is taken as already cut.
    ResponseKind Receive(const Bytes& frame) { return tool.exchange().HandleResponse(frame); }

    // The order matters: the form takes the clock, and the tool takes the port and the form's
    // controls. The tool is built last and destroyed first.
    testing::VirtualClock clock;
    FakeForm form{clock};
    testing::FakeSerialPort port;
    EncoderTool tool{port, form.controls, port.Mapper()};
};

// ---- save and preset ----

TEST_F(CodecTest, SaveExampleFillsTheWholeFrame)
{
    SetSaveExample();
    ASSERT_TRUE(Save());
    EXPECT_EQ(ToHex(frames().WriteConfigFrame), kSaveExample);
    EXPECT_EQ(FocusRequests(), 0);
}

TEST_F(CodecTest, PresetExampleFillsTheWholeFrame)
{
    form.Text9.SetText("100000");
    ASSERT_TRUE(Preset());
    EXPECT_EQ(ToHex(frames().PresetFrame), kPresetExample);
}

TEST_F(CodecTest, Register8IsSentAsZeroWhateverTheHiddenListShows)
{
    SetSaveExample();
    // The second entry is selected, yet the frame must equal the example, whose register 8 is
    // zero.
    ASSERT_TRUE(form.Combo7.SetListIndex(1));
    ASSERT_EQ(form.Combo7.Text(), "16位");
    ASSERT_TRUE(Save());
    EXPECT_EQ(ToHex(frames().WriteConfigFrame), kSaveExample);

    // Typed text leaves no selected entry. The other six lists would refuse the save for that.
    form.Combo7.SetText("typed");
    EXPECT_TRUE(Save());
}

// firstByte is where the value begins in the write frame: register r starts at 7 + 2r, so Text4 in
// register 7 is at byte 21. A preset has its value at 7 as well.
struct AcceptedCase {
    const char* name;
    FakeTextBox FakeForm::*field;
    const char* text;
    bool preset;
    std::size_t firstByte;
    const char* bytes;
};

class AcceptedValue : public CodecTest, public ::testing::WithParamInterface<AcceptedCase> {};

TEST_P(AcceptedValue, LandsInItsRegisters)
{
    const AcceptedCase& c = GetParam();
    // The remaining fields must be valid too, or the save would stop at one of them.
    SetSaveExample();
    (form.*c.field).SetText(c.text);
    ASSERT_TRUE(c.preset ? Preset() : Save());
    // The two frames differ in type, so one side is turned into a span explicitly to give the
    // conditional a common type.
    const std::span<const std::uint8_t> frame =
        c.preset ? std::span<const std::uint8_t>(frames().PresetFrame) : frames().WriteConfigFrame;
    const Bytes expected = HexBytes(c.bytes);
    // Looks at the bytes of this field alone; the example tests cover the whole frame.
    EXPECT_EQ(ToHex(frame.subspan(c.firstByte, expected.size())), ToHex(expected));
    EXPECT_TRUE(IsFrameAccepted(frame, static_cast<std::int16_t>(frame.size()))) << "CRC not closed";
    EXPECT_EQ(form.Label18.Caption(), "");
}

// The limits are 65535 for one register and 2147483647 for two. Blanks, a plus sign and full-width
// digits are accepted, and a half rounds to the even neighbour: 2.5 becomes 2. As for byte order,
// 258 is 01 02 and 305419896 is 12 34 56 78.
INSTANTIATE_TEST_SUITE_P(
    Cases, AcceptedValue,
    ::testing::Values(AcceptedCase{"Text1Max", &FakeForm::Text1, "65535", false, 7, "FF FF"},
                      AcceptedCase{"Text1Zero", &FakeForm::Text1, "0", false, 7, "00 00"},
                      AcceptedCase{"Text4FullWidth", &FakeForm::Text4, "１２３", false, 21, "00 7B"},
                      AcceptedCase{"Text5Blanks", &FakeForm::Text5, " 258 ", false, 25, "01 02"},
                      AcceptedCase{"Text6HalfToEven", &FakeForm::Text6, "2.5", false, 27, "00 02"},
                      AcceptedCase{"Text2Max", &FakeForm::Text2, "2147483647", false, 29, "7F FF FF FF"},
                      AcceptedCase{"Text3", &FakeForm::Text3, "65536", false, 33, "00 01 00 00"},
                      AcceptedCase{"Text7", &FakeForm::Text7, "16777216", false, 37, "01 00 00 00"},
                      AcceptedCase{"Text8", &FakeForm::Text8, "305419896", false, 41, "12 34 56 78"},
                      AcceptedCase{"Text9Max", &FakeForm::Text9, "2147483647", true, 7, "7F FF FF FF"},
                      AcceptedCase{"Text9Zero", &FakeForm::Text9, "+0", true, 7, "00 00 00 00"}),
    [](const auto& info) { return std::string(info.param.name); });

// preset selects the button: true clicks preset, false clicks save.
struct RejectedTextCase {
    const char* name;
    FakeTextBox FakeForm::*field;
    const char* text;
    bool preset;
    const char* message;
};

class RejectedText : public CodecTest, public ::testing::WithParamInterface<RejectedTextCase> {};

TEST_P(RejectedText, NamesTheFieldAndSendsTheOperatorThere)
{
    const RejectedTextCase& c = GetParam();
    SetSaveExample();
    // A valid preset value goes in before the bad text, so the cases on Text9 overwrite it and the
    // others keep it.
    form.Text9.SetText("1");
    (form.*c.field).SetText(c.text);
    // Copies, not references: a reference would follow the live frame and compare it with itself.
    const auto saveBefore = frames().WriteConfigFrame;
    const auto presetBefore = frames().PresetFrame;
    EXPECT_FALSE(c.preset ? Preset() : Save());
    EXPECT_EQ(form.Label18.Caption(), c.message);
    EXPECT_EQ((form.*c.field).focusRequests, 1);
    EXPECT_EQ(FocusRequests(), 1);
    EXPECT_EQ(frames().WriteConfigFrame, saveBefore);
    EXPECT_EQ(frames().PresetFrame, presetBefore);
}

// Negative numbers, empty text, letters and exponents are refused, as are values one above the
// limit. -0.6 is refused because it rounds to -1, not to 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, RejectedText,
    ::testing::Values(RejectedTextCase{"Text1Above", &FakeForm::Text1, "65536", false, "通讯地址数值无效"},
                      RejectedTextCase{"Text1Negative", &FakeForm::Text1, "-1", false, "通讯地址数值无效"},
                      RejectedTextCase{"Text2Negative", &FakeForm::Text2, "-1", false, "循环值数值无效"},
                      RejectedTextCase{"Text3Empty", &FakeForm::Text3, "", false, "往复值数值无效"},
                      RejectedTextCase{"Text4Letters", &FakeForm::Text4, "abc", false, "每圈分辨率数值无效"},
                      RejectedTextCase{"Text5Above", &FakeForm::Text5, "70000", false, "电流上限数值无效"},
                      RejectedTextCase{"Text6Exponent", &FakeForm::Text6, "1e3", false, "电流下限数值无效"},
                      RejectedTextCase{"Text7Above", &FakeForm::Text7, "2147483648", false, "上限位置数值无效"},
                      RejectedTextCase{"Text8RoundsNegative", &FakeForm::Text8, "-0.6", false, "下限位置数值无效"},
                      RejectedTextCase{"Text9Negative", &FakeForm::Text9, "-1", true, "置位数值无效"},
                      RejectedTextCase{"Text9Above", &FakeForm::Text9, "2147483648", true, "置位数值无效"}),
    [](const auto& info) { return std::string(info.param.name); });

struct RejectedListCase {
    const char* name;
    FakeListBox FakeForm::*field;
    const char* message;
};

// Covers the six lists that a save needs. Combo7 has no case, since its content does not stop a
// save.
class RejectedList : public CodecTest, public ::testing::WithParamInterface<RejectedListCase> {};

TEST_P(RejectedList, AsksForASelection)
{
    const RejectedListCase& c = GetParam();
    SetSaveExample();
    (form.*c.field).SetText("1");  // typed: a text but no selected entry
    const auto before = frames().WriteConfigFrame;
    EXPECT_FALSE(Save());
    EXPECT_EQ(form.Label18.Caption(), c.message);
    EXPECT_EQ((form.*c.field).focusRequests, 1);
    EXPECT_EQ(FocusRequests(), 1);
    // The text fields pass before the list fails, and even so no part of the frame may have
    // changed.
    EXPECT_EQ(frames().WriteConfigFrame, before);
}

INSTANTIATE_TEST_SUITE_P(Cases, RejectedList,
                         ::testing::Values(RejectedListCase{"Combo2", &FakeForm::Combo2, "请选择通讯波特率"},
                                           RejectedListCase{"Combo8", &FakeForm::Combo8, "请选择校验位"},
                                           RejectedListCase{"Combo3", &FakeForm::Combo3, "请选择通讯协议"},
                                           RejectedListCase{"Combo4", &FakeForm::Combo4, "请选择计圈模式"},
                                           RejectedListCase{"Combo5", &FakeForm::Combo5, "请选择循环模式"},
                                           RejectedListCase{"Combo6", &FakeForm::Combo6, "请选择旋转方向"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CodecTest, SaveStopsAtTheFirstBadFieldInItsOwnOrder)
{
    // Text2 (registers 11, 12) is read before Text4 (register 7).
    SetSaveExample();
    // Both fields are bad, so the message tells which one was read first. It is not the one that
    // comes first in the frame.
    form.Text4.SetText("x");
    form.Text2.SetText("x");
    EXPECT_FALSE(Save());
    EXPECT_EQ(form.Label18.Caption(), "循环值数值无效");
    EXPECT_EQ(form.Text2.focusRequests, 1);
    EXPECT_EQ(form.Text4.focusRequests, 0);

    // Every number field before any list.
    SetSaveExample();
    form.Combo2.SetText("x");
    // Again two bad fields, now a list and the last of the numbers: Text8 must win although
    // Combo2's register 1 comes before its registers 17 and 18.
    form.Text8.SetText("x");
    EXPECT_FALSE(Save());
    EXPECT_EQ(form.Label18.Caption(), "下限位置数值无效");
    EXPECT_EQ(form.Combo2.focusRequests, 0);
}

TEST_F(CodecTest, FailedSaveLeavesThePendingFrameAsBuilt)
{
    SetSaveExample();
    // Puts a known good frame in place for the failed attempt to leave untouched.
    ASSERT_TRUE(Save());
    // The first fields would go through before the bad one.
    form.Text1.SetText("7");
    // Text1 and Text2 are valid and differ from the example. Writing each value into the live
    // frame as it is read would leave 7 and 8 there.
    form.Text2.SetText("8");
    form.Text8.SetText("-1");
    EXPECT_FALSE(Save());
    EXPECT_EQ(ToHex(frames().WriteConfigFrame), kSaveExample);
}

TEST_F(CodecTest, FailedPresetLeavesThePendingFrameAsBuilt)
{
    form.Text9.SetText("100000");
    ASSERT_TRUE(Preset());
    form.Text9.SetText("置位");
    // The state is back at a pending read, but the bytes of the earlier preset must survive.
    EXPECT_FALSE(Preset());
    EXPECT_EQ(ToHex(frames().PresetFrame), kPresetExample);
}

// ---- answers ----

struct PositionCase {
    // One position answer and the text it should put in Text10, or nullptr if the value does not
    // fit.
    const char* name;
    const char* frame;     // without CRC
    const char* position;  // nullptr: out of range
};

class PositionAnswer : public CodecTest, public ::testing::WithParamInterface<PositionCase> {};

TEST_P(PositionAnswer, WritesTheCurrentPosition)
{
    const PositionCase& c = GetParam();
    Scramble();
    form.Label18.SetCaption("before");  // a position leaves the status line alone
    // Starts from the whole form and changes one entry, so a write to any other field also fails
    // the test.
    Snapshot expected = Fields();
    if (c.position != nullptr) {
        EXPECT_EQ(Receive(WithCrc(c.frame)), ResponseKind::Position);
        expected["Text10"] = c.position;
    } else {
        // A value out of range changes the status line and leaves Text10 scrambled.
        EXPECT_EQ(Receive(WithCrc(c.frame)), ResponseKind::Failed);
        expected["Label18"] = "数据超范围溢出";
    }
    EXPECT_EQ(Fields(), expected);
}

// The highest value shown is 7F FF FF FF. With the top bit set, as in 80 00 00 00, the answer
// fails instead of showing a negative number. The address byte makes no difference.
INSTANTIATE_TEST_SUITE_P(Cases, PositionAnswer,
                         ::testing::Values(PositionCase{"Example", "00 03 04 00 01 E2 40", "123456"},
                                           PositionCase{"Zero", "00 03 04 00 00 00 00", "0"},
                                           PositionCase{"Max", "00 03 04 7F FF FF FF", "2147483647"},
                                           PositionCase{"Address5", "05 03 04 00 01 E2 40", "123456"},
                                           PositionCase{"TopBit", "00 03 04 80 00 00 00", nullptr},
                                           PositionCase{"AllOnes", "00 03 04 FF FF FF FF", nullptr}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CodecTest, PositionExampleAsReceived)
{
    // Uses the example with its own CRC bytes, whereas the table cases get theirs from WithCrc.
    EXPECT_EQ(Receive(kPositionAnswer), ResponseKind::Position);
    EXPECT_EQ(form.Text10.Text(), "123456");
}

TEST_F(CodecTest, RepeatedPositionIsNotRewrittenButTypingIsOverwritten)
{
    EXPECT_EQ(Receive(kPositionAnswer), ResponseKind::Position);
    // The fake counts its writes, so an equal count shows that the field was left alone, not
    // rewritten with the same text.
    const int writes = form.Text10.writes;
    EXPECT_EQ(Receive(kPositionAnswer), ResponseKind::Position);
    EXPECT_EQ(form.Text10.writes, writes);

    // The comparison has to be with what the field shows now. Comparing with the last position
    // received would leave 12345 standing.
    form.Text10.SetText("12345");  // the operator types into the field
    EXPECT_EQ(Receive(kPositionAnswer), ResponseKind::Position);
    EXPECT_EQ(form.Text10.Text(), "123456");
}

TEST_F(CodecTest, ConfigurationExampleFillsEveryField)
{
    Scramble();
    Snapshot expected = Fields();
    // Text10 is not in this list, so the snapshot also requires that a configuration leaves the
    // position field as it was.
    for (const auto& [name, content] : kExampleInAnswerOrder) {
        expected[name] = content;
    }
    expected["Label18"] = "配置参数读取成功";
    EXPECT_EQ(Receive(kConfigAnswer), ResponseKind::Configuration);
    EXPECT_EQ(Fields(), expected);
}

TEST_F(CodecTest, ConfigurationDecodesLimitsAndIgnoresListHighBytes)
{
    Scramble();
    // Register 1 becomes FF 05, and the low byte alone selects entry 5. Text1 is read as an
    // unsigned 16-bit number, so FF FF is 65535, not -1.
    const Bytes frame = ConfigAnswerWith({
        {3, 0xFF}, {4, 0xFF},                            // Text1
        {25, 0x7F}, {26, 0xFF}, {27, 0xFF}, {28, 0xFF},  // Text2
        {5, 0xFF},                                       // Combo2's high byte
    });
    EXPECT_EQ(Receive(frame), ResponseKind::Configuration);
    EXPECT_EQ(form.Text1.Text(), "65535");
    EXPECT_EQ(form.Text2.Text(), "2147483647");
    EXPECT_EQ(form.Combo2.ListIndex(), 5);
    EXPECT_EQ(form.Combo2.Text(), "115200");
}

TEST_F(CodecTest, AnswerFromAnotherAddressIsTheSame)
{
    Bytes frame = kConfigAnswer;
    frame[0] = 5;
    // The CRC is renewed after the address changes; otherwise the frame would fail for its
    // checksum.
    AppendCrc(frame);
    EXPECT_EQ(Receive(frame), ResponseKind::Configuration);
    EXPECT_EQ(form.Text9.Text(), "100000");
    EXPECT_EQ(form.Label18.Caption(), "配置参数读取成功");
}

// updated is an index into kExampleInAnswerOrder: the entries before it are expected to be
// written, the rest to stay scrambled.
struct OverflowCase {
    const char* name;
    std::size_t byte;
    std::uint8_t value;
    std::size_t updated;  // fields written, in answer order, before the bad one
};

class ConfigurationOverflow : public CodecTest, public ::testing::WithParamInterface<OverflowCase> {};

// An answer is written field by field and is not undone when a later value fails, unlike a save,
// which leaves the old frame whole.
TEST_P(ConfigurationOverflow, KeepsTheFieldsBeforeTheBadOne)
{
    const OverflowCase& c = GetParam();
    Scramble();
    Snapshot expected = Fields();
    for (std::size_t i = 0; i < c.updated; ++i) {
        expected[kExampleInAnswerOrder[i].first] = kExampleInAnswerOrder[i].second;
    }
    expected["Label18"] = "数据超范围溢出";
    EXPECT_EQ(Receive(ConfigAnswerWith({{c.byte, c.value}})), ResponseKind::Failed);
    EXPECT_EQ(Fields(), expected);
}

// Fields follow the answer order, not the register order. Register 2 belongs to Combo8, so a 3
// there fails after six lists are written. The top bit of Text2 fails after seven lists and Text1,
// which makes 8.
INSTANTIATE_TEST_SUITE_P(Cases, ConfigurationOverflow,
                         ::testing::Values(OverflowCase{"Register1Is6", 6, 6, 0},
                                           OverflowCase{"Register6Is2", 16, 2, 4},
                                           OverflowCase{"Register8Is2", 20, 2, 5},
                                           OverflowCase{"Register2Is3", 8, 3, 6},
                                           OverflowCase{"Text2TopBit", 25, 0x80, 8},
                                           OverflowCase{"Text8TopBit", 37, 0x80, 14},
                                           OverflowCase{"Text9TopBit", 41, 0xFF, 15}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CodecTest, WriteAcknowledgementsReportTheSave)
{
    // A save (start 0, 0x13 registers), a preset (start 0x13, 2 registers) and a save from address
    // 5 all report the same text.
    for (const Bytes& ack : {HexBytes("00 10 00 00 00 13 80 15"), HexBytes("00 10 00 13 00 02 B1 DC"),
                             WithCrc("05 10 00 00 00 13")}) {
        form.Label18.SetCaption("");
        // Scrambled again for each acknowledgement, so a field written by one cannot hide behind
        // the one before.
        Scramble();
        Snapshot expected = Fields();
        expected["Label18"] = "保存配置参数成功";
        EXPECT_EQ(Receive(ack), ResponseKind::Acknowledgement) << ToHex(ack);
        EXPECT_EQ(Fields(), expected) << ToHex(ack);
    }
}

TEST_F(CodecTest, LongerFramesAreReadFromTheStart)
{
    Bytes position = kPositionAnswer;
    // These bytes come after the CRC, so the frame's last two bytes are no longer its checksum;
    // the position must still be read.
    position.insert(position.end(), {0x12, 0x34});
    EXPECT_EQ(Receive(position), ResponseKind::Position);
    EXPECT_EQ(form.Text10.Text(), "123456");

    Bytes config = kConfigAnswer;
    config.insert(config.end(), {0xFF, 0xFF, 0xFF});
    EXPECT_EQ(Receive(config), ResponseKind::Configuration);
    EXPECT_EQ(form.Text9.Text(), "100000");
}

struct IgnoredCase {
    const char* name;
    Bytes frame;
};

class IgnoredFrame : public CodecTest, public ::testing::WithParamInterface<IgnoredCase> {};

// Ignored is weaker than Failed: it leaves even the status line as it was, where an overflow puts
// up a message.
TEST_P(IgnoredFrame, ChangesNothing)
{
    Scramble();
    form.Label18.SetCaption("before");
    const Snapshot before = Fields();
    EXPECT_EQ(Receive(GetParam().frame), ResponseKind::Ignored);
    EXPECT_EQ(Fields(), before);
}

Bytes ConfigAnswerCut(std::size_t length)
{
    // Keeps length - 2 bytes and closes them with a new CRC, while the byte count still promises
    // the full data. length must be at least 2 and no more than two above the example's size.
    Bytes frame(kConfigAnswer.begin(), kConfigAnswer.begin() + static_cast<std::ptrdiff_t>(length - 2));
    frame.resize(length);
    AppendCrc(frame);
    return frame;
}

// The frames are built with a matching CRC, so it is their content that gets them ignored:
// exception answers (function with the top bit set), another function, a byte count other than 4
// or 42, or fewer bytes than the count announces.
INSTANTIATE_TEST_SUITE_P(Cases, IgnoredFrame,
                         ::testing::Values(IgnoredCase{"ReadException", WithCrc("00 83 02")},
                                           IgnoredCase{"WriteException", WithCrc("00 90 02")},
                                           IgnoredCase{"OtherFunction", WithCrc("00 06 00 00 00 01")},
                                           IgnoredCase{"ByteCount2", WithCrc("00 03 02 00 05")},
                                           IgnoredCase{"ByteCount40", ConfigAnswerWith({{2, 40}})},
                                           IgnoredCase{"ShortConfiguration", ConfigAnswerCut(9)},
                                           IgnoredCase{"ConfigurationOneShort", ConfigAnswerCut(46)},
                                           IgnoredCase{"ShortPosition", WithCrc("00 03 04 00 01")},
                                           IgnoredCase{"PositionOneShort", WithCrc("00 03 04 00 01 E2")}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvanta
