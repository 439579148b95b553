// listen on a multi-drop line of pseudo-terminals: the simulated unit on
// one drop, another master (corvanta-cli itself) on the next, the listener
// on the third. Every frame seen, paired and decoded by name, and not one
// byte from the listener.

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <string>
#include <vector>

#include "protocol/Frame.h"
#include "tests/cli/CliProcess.h"
#include "tests/support/Pty.h"
#include "tests/support/PtyBus.h"
#include "tools/encoder-sim/SimulatedLine.h"

namespace corvanta {
namespace {

using testing::Finish;
using testing::Start;
using testing::WaitFor;

// Drop numbers on the bus, used both for the path a program opens and for the count of bytes
// written there. They have to stay below the 3 that bus is built with.
constexpr std::size_t kUnit = 0;
constexpr std::size_t kMaster = 1;
constexpr std::size_t kListener = 2;

// Each test gets a fresh bus, unit and listener, so the byte counts and collected output start
// from nothing. SetUp puts the unit on its drop; the tests then start the listener, run masters to
// their end one at a time, and compare what the listener printed with what the bus counted per
// drop.
class Listen : public ::testing::Test {
protected:
    void SetUp() override
    {
        unit.SetSpeed(0);
        unit.OpenDevice(bus.path(kUnit));
        unit.Start();
    }

    // Started, and listening once this returns.
    void StartListener(QStringList arguments)
    {
        // The subcommand and port come first and the test's own options follow.
        Start(listener, QStringList{"listen", "--port", QString::fromStdString(bus.path(kListener))} + arguments);
        // A frame sent before the listener has its port open would be missed and upset the counts,
        // so this waits for its notice on standard error. What was read while waiting is kept in
        // err for StopListener. A failed assertion leaves this helper and marks the test failed;
        // the caller's next line still runs.
        ASSERT_TRUE(WaitFor(listener, QProcess::StandardError, err, "nothing is sent")) << err;
    }
    // Waits until the listener has printed text.
    void AwaitOutput(const std::string& text)
    {
        // What is read here collects in out, since Finish later returns just the rest.
        ASSERT_TRUE(WaitFor(listener, QProcess::StandardOutput, out, text)) << out;
    }
    // SIGINT lets the listener end in its own way, with its summary and exit code. The pieces read
    // earlier go in front, so the result holds the whole output of the run.
    testing::Result StopListener()
    {
        ::kill(static_cast<pid_t>(listener.processId()), SIGINT);
        testing::Result result = Finish(listener);
        result.out = out + result.out;
        result.err = err + result.err;
        return result;
    }
    // Runs the master until it exits, so on return its whole exchange is over. The port and a
    // timeout go before the subcommand; a test that gives its own timeout adds a second one after
    // it.
    testing::Result MasterResult(const QStringList& arguments)
    {
        QProcess master;
        Start(master, QStringList{"--port", QString::fromStdString(bus.path(kMaster)), "--timeout", "300"} + arguments);
        return Finish(master);
    }
    int Master(const QStringList& arguments) { return MasterResult(arguments).code; }

    // Declared first and so destroyed last: the listener, which QProcess kills if it still runs,
    // and then the unit are gone before the lines they have open.
    testing::PtyBus bus{3};
    sim::SimulatedLine unit;
    QProcess listener;
    std::string out;
    std::string err;
};

// One object for each line. A line that is not JSON fails the test and still adds an empty object,
// so the positions keep matching the lines.
std::vector<QJsonObject> JsonLines(const std::string& text)
{
    std::vector<QJsonObject> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        // Without a last line feed end is npos, and substr then stops at the end of the text.
        const std::string line = text.substr(at, end - at);
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << line;
        lines.push_back(document.object());
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// Bytes are printed as two digits with a space between, so n bytes take 3n - 1 characters: "FF FF
// FF" has 8, and (8 + 1) / 3 is 3. An absent field gives 0.
std::size_t HexLength(const QJsonObject& frame)
{
    return static_cast<std::size_t>((frame["hex"].toString().size() + 1) / 3);
}

TEST_F(Listen, SeesAnotherMastersReadAndSavePairedAndDecodedAndNeverWrites)
{
    StartListener({"--json"});
    ASSERT_EQ(Master({"read"}), 0);
    ASSERT_EQ(Master({"save", "cycle_value=8192"}), 0);
    // The save's write of 19 registers must be printed before the noise goes out, or the two could
    // mix on the line.
    AwaitOutput("\"count\":19");
    // Noise and a broken frame between frames, each after a silence.
    bus.Inject({0xFF, 0xFF, 0xFF});
    // Seen on its own before the next bytes are injected, so the noise and the broken frame stay
    // apart.
    AwaitOutput("FF FF FF");
    // A read of 21 (0x15) registers from 0 whose last CRC byte is D5; the good one ends in 85 D4,
    // as the capture test below shows.
    bus.Inject({0x00, 0x03, 0x00, 0x00, 0x00, 0x15, 0x85, 0xD5});
    AwaitOutput("CRC failed");
    // No unit at address 9: a request without an answer.
    ASSERT_EQ(Master({"read", "--address", "9", "--timeout", "100"}), 4);
    // The unanswered request has to be printed before the listener is stopped, or it could be
    // missing from the counts.
    AwaitOutput("\"address\":9");
    const testing::Result result = StopListener();
    ASSERT_EQ(result.code, 0) << result.err;

    const std::vector<QJsonObject> frames = JsonLines(result.out);
    std::size_t fromMaster = 0;
    std::size_t fromUnit = 0;
    int requests = 0;
    int answers = 0;
    bool sawConfig = false;
    bool sawWrite = false;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const QJsonObject& frame = frames[i];
        // Noise and the broken frame were injected and belong to neither the master nor the unit,
        // so they stay out of the sums compared with the bus.
        if (!frame["crc_ok"].toBool()) {
            continue;
        }
        const bool request = frame["direction"] == "request";
        (request ? fromMaster : fromUnit) += HexLength(frame);
        (request ? requests : answers) += 1;
        if (!request) {
            // Each answer follows its request, with the request's block.
            ASSERT_GT(i, 0u);
            EXPECT_EQ(frames[i - 1]["direction"], "request");
            // An answer to function 3 carries no start register, so the listener can know it only
            // from the request before.
            EXPECT_EQ(frame["start"], frames[i - 1]["start"]);
            EXPECT_EQ(frame["count"], frames[i - 1]["count"]);
        }
        const QJsonObject values = frame["values"].toObject();
        if (!request && frame["count"] == 21) {
            sawConfig = true;
            EXPECT_EQ(values["baud_rate"].toObject()["item"], "115200");
            EXPECT_EQ(values["baud_rate"].toObject()["code"], 5);
        }
        // The save writes registers 0 to 18 as one block though one value was given. In function
        // 16 the values travel in the request, so they are looked for there.
        if (request && frame["function"] == 16 && frame["count"] == 19) {
            sawWrite = true;
            EXPECT_EQ(values["cycle_value"], 8192);
        }
    }
    // Without these two the checks inside the loop could pass by not running at all.
    EXPECT_TRUE(sawConfig);
    EXPECT_TRUE(sawWrite);
    // Every byte the master and the unit put on the line made a frame, and
    // the listener put none.
    EXPECT_EQ(fromMaster, bus.written(kMaster));
    EXPECT_EQ(fromUnit, bus.written(kUnit));
    EXPECT_EQ(bus.written(kListener), 0u);
    // The one request over is the read to address 9.
    EXPECT_EQ(requests, answers + 1);
    // The frame counts come from the loop above, so the test does not depend on how many exchanges
    // a save takes. The one CRC failure is the broken frame and the 3 loose bytes are the injected
    // FFs.
    EXPECT_NE(result.err.find("frames: " + std::to_string(requests + answers) + ", requests: " +
                              std::to_string(requests) + ", answers: " + std::to_string(answers) +
                              ", requests without an answer: 1, CRC failures: 1, bytes that made no frame: 3"),
              std::string::npos)
        << result.err;
}

TEST_F(Listen, PrintsTextByNameAtTheAddressPickedAndStopsAfterCount)
{
    // If the request to address 7 counted towards the two, the listener would end before the
    // preset's acknowledgement and the last text check would fail.
    StartListener({"--address", "0", "--count", "2"});
    ASSERT_EQ(Master({"read", "--address", "7", "--timeout", "100"}), 4);
    ASSERT_EQ(Master({"preset", "100"}), 0);
    // No signal is sent: the listener has to end by itself after the second frame.
    const testing::Result result = Finish(listener);
    ASSERT_EQ(result.code, 0) << result.err;
    const std::string text = out + result.out;
    // The read to address 7 is left out; the preset's write and its acknowledgement shown.
    EXPECT_EQ(text.find("address 7"), std::string::npos) << text;
    // The preset fills two registers, 19 and 20. Its value is shown with the request, because the
    // acknowledgement repeats just the start and the count.
    EXPECT_NE(text.find("request   address 0  function 16  registers 19-20  CRC ok  preset=100"), std::string::npos)
        << text;
    EXPECT_NE(text.find("answer    address 0  function 16  registers 19-20  CRC ok"), std::string::npos) << text;
    EXPECT_EQ(bus.written(kListener), 0u);
}

TEST_F(Listen, OnATerminalShowsTheCountersOnAStatusLine)
{
    testing::Pty terminal;
    // Has to be set before the start. Standard error then goes to the terminal and not to a pipe,
    // which is why StartListener, which waits on that pipe, is not used here.
    listener.setStandardErrorFile(QString::fromStdString(terminal.path()));
    Start(listener, {"listen", "--port", QString::fromStdString(bus.path(kListener)), "--seconds", "0.5"});
    const testing::Result result = Finish(listener);
    EXPECT_EQ(result.code, 0);
    const std::string summary = "frames: 0, requests: 0, answers: 0, requests without an answer: 0, CRC failures: 0, "
                                "bytes that made no frame: 0";
    // The terminal may still be passing the last bytes on as the program ends.
    std::string shown;
    const QDeadlineTimer deadline(2000);
    // Reads until the summary with its line feed has come or 2 s have passed; in the second case
    // the checks below fail and print what was shown.
    while (shown.find(summary + "\n") == std::string::npos && !deadline.hasExpired()) {
        const testing::Bytes more = terminal.ReadAvailable();
        shown.append(more.begin(), more.end());
        if (more.empty()) {
            QThread::msleep(5);
        }
    }
    // Rewritten in place while it runs, cleared for the summary.
    EXPECT_NE(shown.find("\r" + summary + "\x1b[K"), std::string::npos) << shown;
    // ESC [ K erases from the cursor to the end of the line. The status line is written over the
    // old one and then erases what is left of it; the summary erases first and ends with a line
    // feed.
    EXPECT_NE(shown.find("\r\x1b[K" + summary + "\n"), std::string::npos) << shown;
}

// tshark's fields of each packet of a capture, comma-separated, one line each.
std::string Tshark(const QString& file, const QStringList& fields)
{
    QStringList arguments{"-r", file, "-T", "fields", "-E", "separator=,"};
    for (const QString& field : fields) {
        arguments << "-e" << field;
    }
    QProcess tshark;
    tshark.start("tshark", arguments);
    // Also false when tshark cannot be started, so a machine without it fails here.
    EXPECT_TRUE(tshark.waitForFinished(30000));
    return tshark.readAllStandardOutput().toStdString();
}

// The serial frames are captured as Modbus/TCP packets, hence the mbtcp names. A field that a
// packet lacks is left empty, as the start and count are in a read's answer: ",0,3,,".
const QStringList kModbusFields{"frame.interface_name", "mbtcp.unit_id", "modbus.func_code", "modbus.reference_num",
                                "modbus.word_cnt"};

class Capture : public Listen {
protected:
    // Builds the path and creates nothing, so a name in a missing folder can be asked for too.
    QString File(const char* name) const { return files.filePath(name); }
    QTemporaryDir files;
};

TEST_F(Capture, OfReadAndSaveShowFunctionUnitAndRegistersInTshark)
{
    ASSERT_EQ(Master({"read", "--pcap", File("read.pcapng")}), 0);
    const std::string port = bus.path(kMaster);
    // A read takes two requests, 21 registers from 0 and then 2 from 21, each followed by its
    // answer.
    EXPECT_EQ(Tshark(File("read.pcapng"), kModbusFields),
              port + ",0,3,0,21\n" + port + ",0,3,,\n" + port + ",0,3,21,2\n" + port + ",0,3,,\n");
    ASSERT_EQ(Master({"save", "cycle_value=8192", "--pcap", File("save.pcapng")}), 0);
    const std::string save = Tshark(File("save.pcapng"), kModbusFields);
    // Searched for and not compared whole, as a save may exchange other frames too. The line comes
    // twice because a write's acknowledgement repeats the start and count.
    EXPECT_NE(save.find(port + ",0,16,0,19\n" + port + ",0,16,0,19\n"), std::string::npos) << save;
    // The CRC and whether it was good, with each packet.
    EXPECT_NE(Tshark(File("read.pcapng"), {"frame.comment"}).find("RTU 00 03 00 00 00 15 85 D4; CRC 85 D4 good"),
              std::string::npos);
}

TEST_F(Capture, OfListenHoldsEveryFrameAndAKilledRunReadsUpToItsLastFrame)
{
    StartListener({"--pcap", File("listen.pcapng")});
    ASSERT_EQ(Master({"read"}), 0);
    // SIGKILL cannot be caught, so the file will hold just what was written by now. All four
    // frames must be there once this value is printed.
    AwaitOutput("position=");
    // Killed: nothing is closed the normal way.
    ::kill(static_cast<pid_t>(listener.processId()), SIGKILL);
    listener.waitForFinished(10000);
    const std::string port = bus.path(kListener);
    EXPECT_EQ(Tshark(File("listen.pcapng"), kModbusFields),
              port + ",0,3,0,21\n" + port + ",0,3,,\n" + port + ",0,3,21,2\n" + port + ",0,3,,\n");
    // Each answer paired with its request by the transaction.
    EXPECT_EQ(Tshark(File("listen.pcapng"), {"mbtcp.trans_id"}), "1\n1\n2\n2\n");
}

TEST_F(Capture, ToStandardOutputTakesItAndTheDataGoesToStandardError)
{
    const testing::Result result = MasterResult({"read", "--pcap", "-"});
    ASSERT_EQ(result.code, 0) << result.err;
    ASSERT_GE(result.out.size(), 4u);
    // The block type that opens a pcapng file, so the capture comes before anything else on
    // standard output.
    EXPECT_EQ(result.out.substr(0, 4), std::string("\x0A\x0D\x0D\x0A", 4));
    EXPECT_NE(result.err.find("cycle_value"), std::string::npos) << result.err;
}

TEST_F(Capture, AFileThatCannotBeOpenedIsRefusedBeforeAnythingIsSentAndAFailedWriteIsExit10)
{
    const testing::Result refused = MasterResult({"read", "--pcap", File("no/such/dir.pcapng")});
    EXPECT_EQ(refused.code, 7);
    EXPECT_NE(refused.err.find("the capture " + File("no/such/dir.pcapng").toStdString() + " cannot be opened"),
              std::string::npos)
        << refused.err;
    // Checked before the next run, so the count speaks of the refused one alone.
    EXPECT_EQ(bus.written(kMaster), 0u);
    // This device opens but fails each write for lack of space, which reaches the write error and
    // not the open error.
    const testing::Result full = MasterResult({"read", "--pcap", "/dev/full"});
    EXPECT_EQ(full.code, 10);
    EXPECT_NE(full.err.find("the capture /dev/full could not be written"), std::string::npos) << full.err;
}

TEST_F(Capture, OfARunThatOpensNoPortIsAnEmptyCapture)
{
    ASSERT_EQ(Master({"ports", "--pcap", File("ports.pcapng")}), 0);
    QFile capture(File("ports.pcapng"));
    ASSERT_TRUE(capture.open(QIODevice::ReadOnly));
    // The section header alone.
    EXPECT_EQ(capture.readAll().left(4), QByteArray("\x0A\x0D\x0D\x0A", 4));
    // Run directly and not through Tshark, because here the exit code is the point: an empty
    // capture must still be a valid one.
    QProcess tshark;
    tshark.start("tshark", {"-r", File("ports.pcapng")});
    ASSERT_TRUE(tshark.waitForFinished(30000));
    EXPECT_EQ(tshark.exitCode(), 0) << tshark.readAllStandardError().toStdString();
}

TEST_F(Capture, AnExistingFileIsReplaced)
{
    QFile old(File("old.pcapng"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    // Far longer than a capture of four frames, so old bytes would remain behind it if the file
    // were not cut on opening.
    old.write(QByteArray(100000, 'x'));
    old.close();
    ASSERT_EQ(Master({"read", "--pcap", File("old.pcapng")}), 0);
    EXPECT_EQ(Tshark(File("old.pcapng"), {"modbus.func_code"}), "3\n3\n3\n3\n");
}

}  // namespace
}  // namespace corvanta
