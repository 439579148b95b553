// The real window and port against the simulated encoder on a pseudo-terminal:
// the tool's whole road, checked on the device's side.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <cstdint>
#include <string>

#include "serial/QtSerialPort.h"
#include "tests/support/Fakes.h"
#include "tools/encoder-sim/SimulatedLine.h"
#include "ui/Form1.h"

namespace corvanta {
namespace {

using testing::FakeMessageBox;

// false: a line that carries only the answer; true: an RS-485 adapter that
// hands back every request before its answer.
class SimulatorEndToEnd : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        // Not the window's defaults, so the load shows in every kind of field.
        line.WithSimulator([](sim::EncoderSimulator& s) {
            s.SetRegister(1, 3);      // 38400
            s.SetRegister(6, 1);      // counter-clockwise
            s.SetRegister(7, 1024);   // per turn
            s.SetRegister(8, 1);      // 16-bit DAC
            s.SetRegister(16, 5000);  // upper limit position, low word
        });
        line.SetSpeed(2000);
        path = line.OpenPty();
        line.Start();
        port = std::make_unique<QtSerialPort>();
        form = std::make_unique<Form1>(*port, [this](std::int16_t n) { return n == 1 ? path : std::string{}; },
                                       &messageBox);
        form->Load();
        form->show();
    }

    std::string Text(const char* name) const { return form->findChild<QLineEdit*>(name)->text().toStdString(); }
    std::string Status() const { return form->findChild<QLabel*>("Label18")->text().toStdString(); }
    void Click(const char* name) { QTest::mouseClick(form->findChild<QPushButton*>(name), Qt::LeftButton); }
    std::uint16_t Register(int index)
    {
        return line.WithSimulator([index](sim::EncoderSimulator& s) { return s.Register(index); });
    }
    std::int64_t DevicePosition()
    {
        return line.WithSimulator([this](sim::EncoderSimulator& s) { return s.Position(line.NowMs()); });
    }

    sim::SimulatedLine line{sim::EncoderSimulator{}, sim::LineOptions{.echo = GetParam()}};
    std::string path;
    FakeMessageBox messageBox;
    std::unique_ptr<QtSerialPort> port;
    std::unique_ptr<Form1> form;
};

TEST_P(SimulatorEndToEnd, LoadPollSavePresetClose)
{
    FormControls& c = form->controls();
    Click("Command1");
    ASSERT_TRUE(QTest::qWaitFor([&] { return Status() == "配置参数读取成功"; }, 3000)) << Status();
    EXPECT_EQ(c.Combo2.Text(), "38400");
    EXPECT_EQ(c.Combo6.Text(), "逆时针");
    EXPECT_EQ(c.Combo7.Text(), "16位");
    EXPECT_EQ(Text("Text4"), "1024");
    EXPECT_EQ(Text("Text7"), "5000");

    // The position follows the turning encoder.
    const auto shown = [&] { return std::stoll(Text("Text10")); };
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown() > 0; }, 2000));
    const std::int64_t first = shown();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown() > first; }, 2000));
    EXPECT_NEAR(static_cast<double>(shown()), static_cast<double>(DevicePosition()), 2000.0 * 0.5);

    // Save: the device's registers become the fields; register 8 goes out as 0.
    c.Text1.SetText("9");
    c.Text2.SetText("70000");
    c.Text5.SetText("65535");
    ASSERT_TRUE(c.Combo8.SetListIndex(2));
    Click("Command3");
    ASSERT_TRUE(QTest::qWaitFor([&] { return Status() == "保存配置参数成功"; }, 2000)) << Status();
    EXPECT_EQ(Register(0), 9);
    EXPECT_EQ(Register(1), 3);
    EXPECT_EQ(Register(2), 2);
    EXPECT_EQ(Register(6), 1);
    EXPECT_EQ(Register(7), 1024);
    EXPECT_EQ(Register(8), 0);
    EXPECT_EQ(Register(9), 65535);
    EXPECT_EQ(Register(11), 1);  // 70000 = 0x00011170
    EXPECT_EQ(Register(12), 0x1170);
    EXPECT_EQ(Register(16), 5000);

    // Preset: the position jumps to the value and turns on from there.
    c.Text9.SetText("100000");
    Click("Command4");
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown() >= 100000 && shown() < 102000; }, 2000)) << Text("Text10");
    EXPECT_EQ(Register(19), 1);
    EXPECT_EQ(Register(20), 0x86A0);

    Click("Command1");
    EXPECT_EQ(Status(), "串口关闭");
    EXPECT_FALSE(port->IsOpen());
    const std::uint64_t seen = line.counters().requestsSeen;
    QTest::qWait(450);  // two ticks' worth: nothing more goes out
    EXPECT_EQ(line.counters().requestsSeen, seen);
    EXPECT_TRUE(messageBox.shown.empty());
}

INSTANTIATE_TEST_SUITE_P(Lines, SimulatorEndToEnd, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Echoing" : "Plain"; });

}  // namespace
}  // namespace corvanta
