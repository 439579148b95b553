// The real window on the real Qt port, against an encoder played on the
// master side of a pseudo-terminal.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTest>


#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "protocol/Frame.h"
#include "serial/QtSerialPort.h"
#include "tests/support/Fakes.h"
#include "tests/support/Frames.h"
#include "tests/support/Pty.h"
#include "ui/Form1.h"

namespace corvanta {
namespace {

using testing::Bytes;
using testing::FakeMessageBox;
using testing::HexBytes;
using testing::kConfigAnswer;
using testing::kReadConfig;
using testing::kReadPosition;
using testing::ToHex;


// The encoder: answers each request whole, as soon as it has arrived.
class PtyEncoder {
public:
    // The notifier needs the master descriptor, so pty_ is declared above it and is built first.
    PtyEncoder() : notifier_(std::make_unique<QSocketNotifier>(pty_.master(), QSocketNotifier::Read))
    {
        // OnReadable runs from Qt's event loop, on the test's own thread. The encoder answers
        // while a test sits in qWait or qWaitFor, and requests needs no lock.
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { OnReadable(); });
    }
    // The connection captures this, so the object must stay where it is.
    PtyEncoder(const PtyEncoder&) = delete;
    PtyEncoder& operator=(const PtyEncoder&) = delete;

    PortMapper Mapper() const { return pty_.Mapper(); }

    // Picks out the function 16 requests in order of arrival, which lets a test count saves and
    // presets while position reads keep coming.
    std::vector<Bytes> WritesReceived() const
    {
        std::vector<Bytes> writes;
        for (const Bytes& r : requests) {
            if (r.size() > 1 && r[1] == 0x10) {
                writes.push_back(r);
            }
        }
        return writes;
    }

    // Read afresh for each position answer, so a test can move the encoder between two polls.
    std::uint32_t position = 123456;
    std::vector<Bytes> requests;

private:
    void OnReadable()
    {
        const Bytes more = pty_.ReadAvailable();
        pending_.insert(pending_.end(), more.begin(), more.end());
        // Eight bytes are the length of a whole read and also reach the byte count at index 6 that
        // a write needs.
        while (pending_.size() >= 8) {
            std::size_t length = 1;  // an unknown function: drop a byte and resynchronise
            if (pending_[1] == 0x03) {
                length = 8;
            } else if (pending_[1] == 0x10) {
                // Seven bytes up to and including the byte count, the data, then a 2-byte CRC: a
                // preset with 4 data bytes is 13 long, a save with 38 is 47.
                length = 9 + static_cast<std::size_t>(pending_[6]);
            }
            if (pending_.size() < length) {
                // The partial write stays in pending_ until the next activation brings the rest.
                return;
            }
            const Bytes request(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(length));
            pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(length));
            // A single dropped byte is neither recorded nor answered; the loop then tries again
            // one byte further on.
            if (length > 1) {
                requests.push_back(request);
                Answer(request);
            }
        }
    }

    void Answer(const Bytes& request)
    {
        // Compares whole frames. A read of any other range is recorded in requests but gets no
        // answer.
        if (request == kReadConfig) {
            Send(kConfigAnswer);
        } else if (request == kReadPosition) {
            // High byte first: 123456 is 0x0001E240 and goes out as 00 01 E2 40. The last two
            // zeros hold the place of the CRC.
            Bytes answer = {0x00, 0x03, 0x04, static_cast<std::uint8_t>(position >> 24),
                            static_cast<std::uint8_t>(position >> 16), static_cast<std::uint8_t>(position >> 8),
                            static_cast<std::uint8_t>(position), 0, 0};
            AppendCrc(answer);
            Send(answer);
        } else if (request[1] == 0x10) {
            // Function 16 acknowledges with its address, function, start and count.
            Bytes ack(request.begin(), request.begin() + 6);
            ack.resize(8);
            AppendCrc(ack);
            Send(ack);
        }
    }

    void Send(const Bytes& bytes) { pty_.Send(bytes); }

    testing::Pty pty_;
    Bytes pending_;
    // Declared last, so it is destroyed before pty_ and stops watching the descriptor while that
    // is still open.
    std::unique_ptr<QSocketNotifier> notifier_;
};

TEST(EndToEnd, OpenLoadWatchSavePresetAndClose)
{
    // Declared ahead of the port and the form, so the far end of the line outlives both.
    PtyEncoder encoder;
    QtSerialPort port;
    // The Qt box would wait for a click; a message here is a failure.
    FakeMessageBox messageBox;
    Form1 form(port, encoder.Mapper(), &messageBox);
    form.Load();
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

    auto* combo1 = form.findChild<QComboBox*>("Combo1");
    ASSERT_EQ(combo1->count(), 1);
    EXPECT_EQ(combo1->currentText(), "COM1");
    auto* status = form.findChild<QLabel*>("Label18");
    auto text = [&form](const char* name) { return form.findChild<QLineEdit*>(name)->text().toStdString(); };
    auto click = [&form](const char* name) { QTest::mouseClick(form.findChild<QPushButton*>(name), Qt::LeftButton); };
    // Not the device's values, so the loading shows.
    form.controls().Text1.SetText("7");
    form.controls().Text9.SetText("5");
    form.controls().Combo4.SetText("单");

    click("Command1");
    ASSERT_TRUE(port.IsOpen());
    // Checked before the test waits: the encoder's answer needs the event loop, so the loading
    // text still stands.
    EXPECT_EQ(status->text(), "正在加载配置参数");
    ASSERT_TRUE(QTest::qWaitFor([&] { return status->text() == "配置参数读取成功"; }, 3000))
        << status->text().toStdString();
    ASSERT_FALSE(encoder.requests.empty());
    // The configuration read has to be the first request; position polls may follow it.
    EXPECT_EQ(ToHex(encoder.requests.front()), ToHex(kReadConfig));
    EXPECT_TRUE(form.findChild<QPushButton*>("Command3")->isEnabled());
    const struct {
        const char* name;
        const char* text;
    } loaded[] = {{"Text1", "1"},    {"Text2", "4096"}, {"Text3", "4096"}, {"Text4", "3600"}, {"Text5", "3276"},
                  {"Text6", "0"},    {"Text7", "4096"}, {"Text8", "0"},    {"Text9", "100000"}};
    for (const auto& [name, expected] : loaded) {
        EXPECT_EQ(text(name), expected) << name;
    }
    const FormControls& c = form.controls();
    EXPECT_EQ(c.Combo2.ListIndex(), 5);
    EXPECT_EQ(c.Combo2.Text(), "115200");
    EXPECT_EQ(c.Combo4.ListIndex(), 1);
    EXPECT_EQ(c.Combo4.Text(), "多圈");
    EXPECT_EQ(c.Combo7.Text(), "12位");

    // The position follows the device.
    ASSERT_TRUE(QTest::qWaitFor([&] { return text("Text10") == "123456"; }, 2000)) << text("Text10");
    // A new value rules out that the field merely kept the first reading.
    encoder.position = 654321;
    ASSERT_TRUE(QTest::qWaitFor([&] { return text("Text10") == "654321"; }, 2000)) << text("Text10");

    click("Command3");
    // Waits for the count of writes rather than of requests, since polling adds reads in between.
    // The save is then index 0 and the preset index 1.
    ASSERT_TRUE(QTest::qWaitFor([&] { return encoder.WritesReceived().size() == 1; }, 2000));
    // 0x13 = 19 registers and 0x26 = 38 data bytes. The value of Text9 is not among them; it
    // travels in the preset, which starts at register 0x13.
    EXPECT_EQ(ToHex(encoder.WritesReceived()[0]),
              "00 10 00 00 00 13 26 00 01 00 05 00 00 00 00 00 01 00 00 00 00 0E 10 00 00 0C CC 00 00 00 00 10 00 "
              "00 00 10 00 00 00 10 00 00 00 00 00 97 CB");
    EXPECT_TRUE(QTest::qWaitFor([&] { return status->text() == "保存配置参数成功"; }, 2000))
        << status->text().toStdString();

    click("Command4");
    ASSERT_TRUE(QTest::qWaitFor([&] { return encoder.WritesReceived().size() == 2; }, 2000));
    // 100000 is 0x000186A0, split over two registers with the high word first.
    EXPECT_EQ(ToHex(encoder.WritesReceived()[1]), "00 10 00 13 00 02 04 00 01 86 A0 85 92");
    // "置位中" went up with the preset; the acknowledgement replaces it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return status->text() == "保存配置参数成功"; }, 2000))
        << status->text().toStdString();

    // The same button closes the port that it opened.
    click("Command1");
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(status->text(), "串口关闭");
    EXPECT_EQ(form.findChild<QPushButton*>("Command1")->text(), "打开串口");
    EXPECT_TRUE(combo1->isEnabled());
    // Counted after the close, so requests that arrived earlier do not disturb the comparison.
    const std::size_t heard = encoder.requests.size();
    // Longer than two ticks: a closed port sends nothing.
    QTest::qWait(450);
    EXPECT_EQ(encoder.requests.size(), heard);
    EXPECT_TRUE(messageBox.shown.empty());
}

}  // namespace
}  // namespace corvanta
