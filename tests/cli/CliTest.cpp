// corvanta-cli as a user runs it: a child process on the simulated encoder's
// pseudo-terminal, judged by its exit code, its outputs and the device's
// registers afterwards.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "device/Parameters.h"
#include "protocol/Version.h"
#include "serial/PortMapping.h"
#include "serial/QtSerialPort.h"
#include "tests/cli/CliProcess.h"
#include "tests/cli/RequestLog.h"
#include "tests/faults/LineTap.h"
#include "tests/support/Pty.h"
#include "tools/cli/Terminal.h"
#include "tools/encoder-sim/SimulatedLine.h"
#include "ui/Form1.h"

namespace corvanta {
namespace {

using sim::EncoderSimulator;
using sim::FaultMode;

using testing::Finish;
using testing::Result;
using testing::Start;
using testing::WaitFor;

using Registers = std::vector<std::uint16_t>;  // 0 to 20

// Fixture for the command line tests. Each test gets a scratch directory, a simulated encoder on a
// pseudo-terminal and a log of the requests that encoder saw. A test typically puts the device in
// a state through line, runs corvanta-cli with Run, and then judges three things: the result,
// DeviceRegisters() and the counts in log.
class Cli : public ::testing::Test {
protected:
    // The log is attached and the terminal opened before line.Start(), so counting begins with the
    // first request and a test may compare log.Requests() with exact numbers, 0 included. A fatal
    // failure here makes GoogleTest skip the test's body.
    void SetUp() override
    {
        ASSERT_TRUE(files.isValid());
        log.Attach(line);
        // Standing still, so the position is known.
        line.SetSpeed(0);
        path = QString::fromStdString(line.OpenPty());
        line.Start();
    }

    // This line and a short timeout (room for a loaded machine), unless the case gives its own.
    QStringList WithPort(QStringList arguments) const
    {
        // In front, where a "--" in the case cannot reach them.
        if (!arguments.contains("--port")) {
            // contains() compares whole list elements, so a case overrides the port by passing
            // "--port" as an element of its own; the spelling "--port=X" would not be noticed and
            // the fixture's port would be added as well.
            arguments = QStringList{"--port", path} + arguments;
        }
        if (!arguments.contains("--timeout")) {
            arguments = QStringList{"--timeout", "300"} + arguments;
        }
        // Example: {"preset", "--", "-1"} becomes --timeout 300 --port PATH preset -- -1. Had the
        // options been appended, the "--" would have turned them into plain arguments.
        return arguments;
    }

    // Runs corvanta-cli on this line.
    Result Run(const QStringList& arguments)
    {
        // Blocks until the program has ended, 10 s at most once started. A test that must act
        // while the program runs uses Start, WaitFor and Finish itself. The ASSERT inside Start
        // returns from Start alone, so after a failed start Finish still runs and reports a
        // failure too.
        QProcess process;
        Start(process, WithPort(arguments));
        return Finish(process);
    }

    // Writes content to a file of that name in the test's scratch directory and returns its path.
    // The local QFile closes on return, so the bytes are on disk before a child process opens the
    // path. A second call with the same name replaces the content.
    QString File(const char* name, const std::string& content)
    {
        const QString file = files.filePath(name);
        QFile out(file);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(content.data(), static_cast<qint64>(content.size()));
        return file;
    }

    // save --each of current_upper=3000 on this line, until its output holds
    // seen; then Ctrl+C. Everything it printed.
    Result CommissionUntil(const std::string& seen)
    {
        const QString file = File("batch.json", R"({"current_upper": 3000})");
        QProcess process;
        Start(process, WithPort({"save", file, "--each"}));
        std::string out;
        // EXPECT and not ASSERT: an ASSERT returns without a value, which a function returning
        // Result cannot do. Going on also means the process still gets its signal and is collected
        // by Finish when the awaited text did not come.
        EXPECT_TRUE(WaitFor(process, QProcess::StandardOutput, out, seen)) << out;
        ::kill(static_cast<pid_t>(process.processId()), SIGINT);
        // WaitFor has already taken the first part of standard output out of the QProcess, so
        // Finish returns just the rest; the two are joined in the order they were printed.
        Result result = Finish(process);
        result.out = out + result.out;
        return result;
    }

    // A copy of registers 0 to 20, taken in one WithSimulator call. Tests take it before a run,
    // change the entries they expect to change and compare the whole vector, so a write to a
    // register nobody expected shows up as well.
    Registers DeviceRegisters()
    {
        return line.WithSimulator([](EncoderSimulator& s) {
            Registers registers;
            for (int i = 0; i < 21; ++i) {
                registers.push_back(s.Register(i));
            }
            return registers;
        });
    }
    void SetRegister(int index, std::uint16_t value)
    {
        line.WithSimulator([&](EncoderSimulator& s) { s.SetRegister(index, value); });
    }

    QTemporaryDir files;
    sim::SimulatedLine line;
    // Read by WithPort at the time of the call. A test that reopens the line gets a new path and
    // has to store it here, or the next run would go to the old terminal.
    QString path;
    testing::RequestLog log;  // of every request the device saw
};

// Registers that differ from the window's defaults in every kind of field,
// its line settings among them: it answers at kNonDefaultLine.
void NonDefaults(EncoderSimulator& s)
{
    s.SetRegister(0, 7);
    s.SetRegister(1, 3);     // 38400
    s.SetRegister(2, 2);     // EVEN
    s.SetRegister(6, 1);     // counter-clockwise
    s.SetRegister(7, 1024);
    s.SetRegister(8, 1);     // 16-bit DAC
    // 32-bit values take two registers, the high word first: 1 * 65536 + 0x1170 (4464) = 70000.
    // Registers 19 and 20 hold the preset value in the same way, 0 and 500.
    s.SetRegister(11, 1);    // cycle value 70000 = 0x00011170
    s.SetRegister(12, 0x1170);
    s.SetRegister(19, 0);
    s.SetRegister(20, 500);  // preset value
    // The position is a value of its own beside the preset registers: the read tests expect preset
    // 500 and position 123456 from the same unit.
    s.PresetPosition(123456, 0);
}

// Has to agree with registers 1 and 2 in NonDefaults: a run without these options would talk at
// other line settings than the unit's and get no answer.
const QStringList kNonDefaultLine{"--baud", "38400", "--parity", "even"};

// No --address is given although the unit's address is 7: requests then go to address 0, which the
// simulated unit answers whatever its own address is.
TEST_F(Cli, ReadPrintsEveryParameterWithCaptionAndThePosition)
{
    line.WithSimulator(NonDefaults);
    const Result result = Run(QStringList{"read"} + kNonDefaultLine);
    EXPECT_EQ(result.code, 0) << result.err;
    // Compared as a whole, so the alignment counts too. The key column is 21 wide. The caption
    // column is 12 wide with a Chinese character counted as two: 通讯地址 is 8 and gets 4 blanks,
    // DAC分辨率 is 3 + 6 = 9 and gets 3. Values NonDefaults does not set, such as 3276 and 4096, are
    // the ones a new simulator starts with.
    EXPECT_EQ(result.out,
              "address              通讯地址    7\n"
              "baud_rate            通讯波特率  38400 (3)\n"
              "parity               校验位      EVEN (2)\n"
              "protocol             通讯协议    主动 (0)\n"
              "turn_counting        计圈模式    多圈 (1)\n"
              "cycle_mode           循环模式    往复 (0)\n"
              "direction            旋转方向    逆时针 (1)\n"
              "resolution           每圈分辨率  1024\n"
              "dac_resolution       DAC分辨率   16位 (1)\n"
              "current_upper        电流上限    3276\n"
              "current_lower        电流下限    0\n"
              "cycle_value          循环值      70000\n"
              "reciprocation_value  往复值      4096\n"
              "upper_limit          上限位置    4096\n"
              "lower_limit          下限位置    0\n"
              "preset               置位        500\n"
              "position             当前位置    123456\n");
    EXPECT_EQ(result.err, "");
}

TEST_F(Cli, ReadJsonIsOneObjectWithTheSameKeys)
{
    line.WithSimulator(NonDefaults);
    const Result result = Run(QStringList{"read", "--json"} + kNonDefaultLine);
    EXPECT_EQ(result.code, 0) << result.err;
    // Both sides are compared as parsed documents, so the order of the keys and the white space do
    // not matter. List parameters are objects with code and item, the others plain numbers.
    const QJsonDocument expected = QJsonDocument::fromJson(R"({
        "address": 7, "baud_rate": {"code": 3, "item": "38400"}, "parity": {"code": 2, "item": "EVEN"},
        "protocol": {"code": 0, "item": "主动"}, "turn_counting": {"code": 1, "item": "多圈"},
        "cycle_mode": {"code": 0, "item": "往复"}, "direction": {"code": 1, "item": "逆时针"},
        "resolution": 1024, "dac_resolution": {"code": 1, "item": "16位"}, "current_upper": 3276,
        "current_lower": 0, "cycle_value": 70000, "reciprocation_value": 4096, "upper_limit": 4096,
        "lower_limit": 0, "preset": 500, "position": 123456})");
    // A mistake in the literal above would parse to a null document, and output that is no JSON
    // parses to a null document as well; the two would then compare equal.
    ASSERT_TRUE(expected.isObject());
    EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(result.out)), expected) << result.out;
}

TEST_F(Cli, SavingWhatReadJsonPrintedLeavesTheRegistersAsTheyWere)
{
    line.WithSimulator(NonDefaults);
    const Registers before = DeviceRegisters();
    const Result read = Run(QStringList{"read", "--json"} + kNonDefaultLine);
    // Fatal, because the output becomes the file of the save below; going on without it would only
    // report a second failure that hides the first.
    ASSERT_EQ(read.code, 0) << read.err;
    const Result saved = Run(QStringList{"save", File("unit.json", read.out)} + kNonDefaultLine);
    EXPECT_EQ(saved.code, 0) << saved.err;
    // Register 8 is the one change, and the save says so twice: of the file and of the unit.
    EXPECT_EQ(saved.out, "dac_resolution: 16位 (1) -> 12位 (0) (a save always writes 0 to register 8)\n"
                         "saved and verified\n");
    EXPECT_NE(saved.err.find("dac_resolution 16位 (1) is not written"), std::string::npos) << saved.err;
    // The whole save is one write request, not one for each register or changed key.
    EXPECT_EQ(log.Writes(), 1);
    // The file also holds preset 500 and position 123456. Neither is written: registers 19 and 20
    // are part of the comparison and stay as they were.
    Registers expected = before;
    expected[8] = 0;  // always written as 0
    EXPECT_EQ(DeviceRegisters(), expected);
}

TEST_F(Cli, SaveFromKeysWritesOverWhatTheDeviceHolds)
{
    line.WithSimulator(NonDefaults);
    // Taken before the run: registers of keys not named on the command line must keep these
    // values, since a save writes the unit's own values back for them.
    Registers expected = DeviceRegisters();
    // Item text, code, and a whole number with blanks and a full-width digit.
    const Result result = Run(QStringList{"save", "baud_rate=115200", "parity=0", "current_upper=3000",
                                          "upper_limit= +７0000 "} +
                              kNonDefaultLine);
    EXPECT_EQ(result.code, 0) << result.err;
    // One line for each key that changes. The unit's other values are kept without mention, and
    // register 8 comes last with its reason. The notice that the unit will move goes to standard
    // error, the place where it ended up to standard output.
    EXPECT_EQ(result.out,
              "baud_rate: 38400 (3) -> 115200 (5)\n"
              "parity: EVEN (2) -> 无校验 (0)\n"
              "current_upper: 3276 -> 3000\n"
              "upper_limit: 4096 -> 70000\n"
              "dac_resolution: 16位 (1) -> 12位 (0) (a save always writes 0 to register 8)\n"
              "the unit answers at 115200 none, address 0 now\n"
              "saved and verified\n");
    EXPECT_NE(result.err.find("this save moves the unit from 38400 even, address 0 to 115200 none, address 0"),
              std::string::npos)
        << result.err;
    expected[1] = 5;
    expected[2] = 0;
    expected[8] = 0;
    expected[9] = 3000;
    // 70000 again as two registers, high word first: 1 and 0x1170. The baud rate and the parity
    // are stored as their list codes, 5 for 115200 and 0 for 无校验.
    expected[15] = 1;
    expected[16] = 0x1170;
    EXPECT_EQ(DeviceRegisters(), expected);
}

TEST_F(Cli, SaveFromAPartialFile)
{
    // A list value may be given as its item text, as an object with the code alone, or with both.
    // position, preset and dac_resolution are accepted in a file though a save does not write
    // them, so that the output of read --json can be given back; as keys on the command line
    // position and preset are refused.
    const QString file = File("part.json", R"({"direction": "逆时针", "protocol": {"code": 2}, "lower_limit": 2147483647,
                                             "position": 5, "preset": 9, "dac_resolution": {"code": 1, "item": "16位"}})");
    const Result result = Run({"save", file});
    EXPECT_EQ(result.code, 0) << result.err;
    const Registers registers = DeviceRegisters();
    EXPECT_EQ(registers[6], 1);
    EXPECT_EQ(registers[3], 2);
    // 2147483647 is 0x7FFFFFFF, the largest value allowed for the two-register parameters: 0x7FFF
    // in register 17 and 0xFFFF in register 18.
    EXPECT_EQ(registers[17], 0x7FFF);
    EXPECT_EQ(registers[18], 0xFFFF);
    EXPECT_EQ(registers[7], 3600);  // kept as read
    EXPECT_EQ(registers[8], 0);
    EXPECT_EQ(registers[20], 0);    // the preset is not part of a save
}

TEST_F(Cli, AReadBackThatDiffersNamesTheKey)
{
    // The simulator acknowledges the write but leaves register 9, current_upper, as it was. Only
    // the read-back after the save can show that, which is what exit code 8 stands for.
    line.SetFault(FaultMode::IgnoreRegister(9));
    const Result result = Run({"save", "current_upper=3000", "resolution=1000"});
    EXPECT_EQ(result.code, 8) << result.err;
    EXPECT_EQ(result.err, "corvanta-cli: the device acknowledged the save but reads back differently: "
                          "current_upper written 3000, reads 3276\n");
    // A mismatch does not undo the save: the key that the device did take stays written.
    EXPECT_EQ(DeviceRegisters()[7], 1000);
}

TEST_F(Cli, PresetSetsThePositionAndPrintsIt)
{
    const Result result = Run({"preset", "100000"});
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(result.out, "position 100000\n");
    // 100000 is 0x186A0: the high word 1 goes to register 19, the low word 0x86A0 to register 20.
    const Registers registers = DeviceRegisters();
    EXPECT_EQ(registers[19], 1);
    EXPECT_EQ(registers[20], 0x86A0);
}

TEST_F(Cli, WatchPrintsOneLinePerAnswerAndStopsAfterCount)
{
    line.WithSimulator([](EncoderSimulator& s) { s.PresetPosition(42, 0); });
    const Result result = Run({"watch", "--count", "3"});
    EXPECT_EQ(result.code, 0) << result.err;
    // The anchors and the {3} make this cover the whole output: three lines, each with a time down
    // to the millisecond and the position.
    static const QRegularExpression kLine(R"(^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3} 42\n){3}$)");
    EXPECT_TRUE(kLine.match(QString::fromStdString(result.out)).hasMatch()) << result.out;
    // One position read for each line printed and nothing else: a watch does not read the
    // configuration first.
    EXPECT_EQ(log.Requests(), 3);
}

TEST_F(Cli, WatchOnATerminalRewritesOneLine)
{
    line.WithSimulator([](EncoderSimulator& s) { s.PresetPosition(42, 0); });
    testing::Pty terminal;
    QProcess process;
    // The child gets a real terminal as its standard output, which is what makes it rewrite its
    // line. Its output therefore arrives at the other end of the Pty, and result.out stays empty.
    process.setStandardOutputFile(QString::fromStdString(terminal.path()));
    Start(process, WithPort({"watch", "--count", "2"}));
    const Result result = Finish(process);
    EXPECT_EQ(result.code, 0) << result.err;
    // The terminal may still be passing the last bytes on as the program ends.
    testing::Bytes shown;
    const QDeadlineTimer deadline(2000);
    // Stops at the line feed that closes the display, or after 2 s. Without the deadline a missing
    // line feed would hang the test; the pause when nothing has come keeps the loop from spinning.
    while ((shown.empty() || shown.back() != '\n') && !deadline.hasExpired()) {
        const testing::Bytes more = terminal.ReadAvailable();
        shown.insert(shown.end(), more.begin(), more.end());
        if (more.empty()) {
            QThread::msleep(5);
        }
    }
    // Every update starts with a carriage return and ends in blanks, because the return itself
    // erases nothing and a shorter number would leave digits of a longer one behind. The line feed
    // comes once, after the last update.
    static const QRegularExpression kShown(R"(^(\r\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3} 42    ){2}\n$)");
    const QString text = QString::fromLatin1(reinterpret_cast<const char*>(shown.data()), static_cast<qsizetype>(shown.size()));
    EXPECT_TRUE(kShown.match(text).hasMatch()) << text.toStdString();
}

TEST_F(Cli, TraceShowsEveryFrameWithItsTimeAndItsValuesByName)
{
    const Result result = Run({"preset", "0", "--trace"});
    EXPECT_EQ(result.code, 0) << result.err;
    static const QRegularExpression kSent(R"(^ +\d+ ms > 00 10 00 13 00 02 04 00 00 00 00 B6 4A  preset=0$)",
                                          QRegularExpression::MultilineOption);
    static const QRegularExpression kReceived(R"(^ +\d+ ms < 00 10 00 13 00 02 B1 DC$)",
                                              QRegularExpression::MultilineOption);
    const QString err = QString::fromStdString(result.err);
    EXPECT_TRUE(kSent.match(err).hasMatch()) << result.err;
    EXPECT_TRUE(kReceived.match(err).hasMatch()) << result.err;
    // The read-back's answer by the request it answers.
    static const QRegularExpression kReadBack(R"(^ +\d+ ms < 00 03 04 .* position=0$)", QRegularExpression::MultilineOption);
    EXPECT_TRUE(kReadBack.match(err).hasMatch()) << result.err;
}

// One way a command fails: the state of the device, the command, and the exit code and message it
// must end with. The arguments pass through WithPort, so a row names a port or timeout just where
// it matters.
struct FailureCase {
    const char* name;
    FaultMode fault;
    QStringList arguments;
    int code;
    const char* message;  // in standard error
};

// GoogleTest builds a new fixture for each row, so a row starts with a new simulator, terminal and
// request log and no fault is carried over.
class Failures : public Cli, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(Failures, ExitWithTheirCodeAndWriteNothing)
{
    const FailureCase& c = GetParam();
    line.SetFault(c.fault);
    // Taken after the fault is set and before the run. WithSimulator reads the simulator directly,
    // so this works even with a fault that keeps the device from answering on the line.
    const Registers before = DeviceRegisters();
    const Result result = Run(c.arguments);
    EXPECT_EQ(result.code, c.code) << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    // A usage error, code 2, prints two lines; the other failures print one, so that a script can
    // take standard error as the reason.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), c.code == 2 ? 2 : 1) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(log.Writes(), 0);
    EXPECT_EQ(DeviceRegisters(), before);
    // Codes 2 and 7 stand for a wrong command line and wrong input. Both must be found before
    // anything goes out on the line, so the device sees no request at all, not even a read.
    if (c.code == 2 || c.code == 7) {
        EXPECT_EQ(log.Requests(), 0) << "checked before the port is opened";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Failures,
    ::testing::Values(
        FailureCase{"NoSuchPort", FaultMode::None(), {"read", "--port", "/dev/corvanta-no-such-port"}, 3,
                    "cannot open /dev/corvanta-no-such-port: no such device"},
        // Any count of digits may be typed; past 16 bits it names no port.
        FailureCase{"PortNumberPastAnyPort", FaultMode::None(), {"read", "--port", "COM99999999999999999999"}, 3,
                    "no such port COM99999999999999999999"},
        FailureCase{"SilentDevice", FaultMode::Silent(), {"save", "address=9"}, 4,
                    "no answer to the configuration read within 300 ms"},
        FailureCase{"BadCrc", FaultMode::BadCrc(), {"save", "address=9"}, 4, "failed the length or CRC check"},
        FailureCase{"ExceptionAnswer", FaultMode::Exceptions(), {"save", "address=9"}, 5,
                    "the device refused the request: device failure"},
        FailureCase{"OutOfRangeAnswer", FaultMode::OutOfRange(), {"save", "address=9"}, 6, "数据超范围溢出"},
        FailureCase{"OutOfRangeRead", FaultMode::OutOfRange(), {"read"}, 6, "数据超范围溢出"},
        FailureCase{"SilentWatch", FaultMode::Silent(), {"watch", "--count", "1"}, 4, "no answer to the position read"},
        FailureCase{"InvalidValueInKey", FaultMode::None(), {"save", "address=1", "current_upper=65536"}, 7,
                    "invalid value for current_upper: '65536'; it must be a whole number from 0 to 65535"},
        FailureCase{"InvalidListItemInKey", FaultMode::None(), {"save", "parity=NONE"}, 7,
                    "invalid value for parity: 'NONE'; it must be one of 无校验 (0), ODD (1), EVEN (2)"},
        FailureCase{"UnknownKey", FaultMode::None(), {"save", "speed=3"}, 7, "unknown key 'speed'"},
        FailureCase{"ReadOnlyKey", FaultMode::None(), {"save", "position=3"}, 7, "position is read-only"},
        FailureCase{"PresetKey", FaultMode::None(), {"save", "preset=3"}, 7, "use the preset command"},
        FailureCase{"KeyGivenTwice", FaultMode::None(), {"save", "address=3", "address=4"}, 7, "given twice"},
        FailureCase{"PresetTooLarge", FaultMode::None(), {"preset", "2147483648"}, 7,
                    "invalid preset value '2147483648'; it must be a whole number from 0 to 2147483647"},
        FailureCase{"NegativePreset", FaultMode::None(), {"preset", "--", "-1"}, 7, "invalid preset value '-1'"},
        FailureCase{"UnreadableFile", FaultMode::None(), {"save", "/nonexistent/unit.json"}, 7, "cannot read"},
        FailureCase{"UnknownCommand", FaultMode::None(), {"frob"}, 2, "unknown command 'frob'"},
        FailureCase{"UnknownOption", FaultMode::None(), {"read", "--frob"}, 2, "Unknown option 'frob'"},
        FailureCase{"ExtraArgument", FaultMode::None(), {"read", "now"}, 2, "read takes no arguments"},
        FailureCase{"BadTimeout", FaultMode::None(), {"read", "--timeout", "0"}, 2, "--timeout takes milliseconds"},
        FailureCase{"BadPortName", FaultMode::None(), {"read", "--port", "ttyUSB0"}, 2, "--port takes COMn"},
        FailureCase{"EachWithKeys", FaultMode::None(), {"save", "--each", "address=2"}, 2, "--each takes a FILE"},
        // Whole numbers only, and the first bad value is the one the window's save names first.
        FailureCase{"FractionInKey", FaultMode::None(), {"save", "address=1.5"}, 7,
                    "invalid value for address: '1.5'; it must be a whole number from 0 to 65535 (通讯地址数值无效)"},
        FailureCase{"FractionOfAList", FaultMode::None(), {"save", "baud_rate=4.5"}, 7, "(请选择通讯波特率)"},
        FailureCase{"FractionalPreset", FaultMode::None(), {"preset", "2.5"}, 7, "invalid preset value '2.5'"},
        FailureCase{"FirstInTheWindowsOrder", FaultMode::None(), {"save", "parity=3", "upper_limit=-1", "address=x"},
                    7, "invalid value for address: 'x'"},
        FailureCase{"ThenTheNextInTheWindowsOrder", FaultMode::None(), {"save", "parity=3", "upper_limit=-1"}, 7,
                    "invalid value for upper_limit: '-1'; it must be a whole number from 0 to 2147483647 (上限位置数值无效)"},
        FailureCase{"ListsComeLast", FaultMode::None(), {"save", "parity=3", "current_lower=0"}, 7,
                    "invalid value for parity: '3'; it must be one of 无校验 (0), ODD (1), EVEN (2) (请选择校验位)"},
        FailureCase{"FileThatNeverEnds", FaultMode::None(), {"save", "/dev/zero"}, 7,
                    "cannot read /dev/zero: larger than 1024 KiB"},
        FailureCase{"BadBaud", FaultMode::None(), {"read", "--baud", "1200"}, 2,
                    "--baud takes 4800, 9600, 19200, 38400, 57600 or 115200, not '1200'"},
        FailureCase{"BadParity", FaultMode::None(), {"read", "--parity", "mark"}, 2, "--parity takes none, odd or even"},
        FailureCase{"BadAddress", FaultMode::None(), {"read", "--address", "248"}, 2, "--address takes 0 to 247"},
        FailureCase{"TwoPortsForARead", FaultMode::None(), {"read", "--port", "COM1", "--port", "COM2"}, 2,
                    "only scan and save --each take more than one --port"}),
    [](const auto& info) { return std::string(info.param.name); });

// One file that a save must refuse, with a part of the message that says why.
struct FileCase {
    const char* name;
    const char* content;
    const char* message;
};

class BadFiles : public Cli, public ::testing::WithParamInterface<FileCase> {};

TEST_P(BadFiles, AreRefusedBeforeThePortOpens)
{
    const Result result = Run({"save", File("unit.json", GetParam().content)});
    EXPECT_EQ(result.code, 7) << result.err;
    EXPECT_NE(result.err.find(GetParam().message), std::string::npos) << result.err;
    // The device is at its defaults and would have answered; that it saw nothing shows the whole
    // file was checked before the port was used.
    EXPECT_EQ(log.Requests(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadFiles,
    ::testing::Values(
        FileCase{"MalformedJson", "{\"address\": 1,", "is not valid JSON"},
        FileCase{"NotAnObject", "[1, 2]", "must hold one JSON object"},
        FileCase{"UnknownKey", R"({"adress": 1})", "unknown key 'adress'"},
        FileCase{"NumberTooLarge", R"({"cycle_value": 2147483648})",
                 "invalid value for cycle_value: 2147483648; it must be a whole number from 0 to 2147483647"},
        FileCase{"Fraction", R"({"address": 1.5})", "invalid value for address: 1.5"},
        FileCase{"NumberAsText", R"({"address": "1"})", "invalid value for address: \"1\""},
        FileCase{"CodeOutsideTheList", R"({"baud_rate": {"code": 6}})", "invalid value for baud_rate"},
        FileCase{"CodeAndItemDisagree", R"({"baud_rate": {"code": 1, "item": "4800"}})", "invalid value for baud_rate"},
        FileCase{"UnknownItem", R"({"direction": "left"})", "invalid value for direction: \"left\""},
        FileCase{"BadReadOnlyValue", R"({"position": -1})", "invalid value for position"},
        FileCase{"KeyGivenTwice", R"({"address": 1, "direction": 0, "address": 2})", "address is given twice in"},
        FileCase{"KeyGivenTwiceInAnotherSpelling", R"({"address": 1, "addr\u0065ss": 1})", "address is given twice"},
        FileCase{"FirstInTheWindowsOrder", R"({"parity": 9, "address": 1.5})", "invalid value for address: 1.5"},
        // Read from the digits, not rounded to a double first.
        FileCase{"FractionADoubleRoundsAway", R"({"cycle_value": 2147483647.0000001})",
                 "invalid value for cycle_value: 2147483647.0000001; it must be a whole number from 0 to 2147483647"},
        FileCase{"Exponent", R"({"address": 1E2})", "invalid value for address: 1E2"},
        FileCase{"ControlCharacterInAKey", R"({"a\u0000b": 1})", "unknown key 'a\\u0000b' (keys: address, "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Cli, InputThatNeverEndsIsRefusedInBoundedTime)
{
#if !defined(_WIN32)
    const QString fifo = files.filePath("fifo");
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    // A writer that keeps the FIFO open and never writes.
    QProcess writer;
    writer.start("sh", {"-c", "exec 3>\"$0\"; sleep 30", fifo});
    ASSERT_TRUE(writer.waitForStarted(5000));
    QElapsedTimer elapsed;
    elapsed.start();
    const Result result = Run({"save", fifo});
    writer.kill();
    writer.waitForFinished();
    EXPECT_EQ(result.code, 7) << result.err;
    EXPECT_NE(result.err.find("no end within 5 s"), std::string::npos) << result.err;
    EXPECT_LT(elapsed.elapsed(), 9000);
    EXPECT_EQ(log.Requests(), 0);
#endif
}

// Output that does not reach its file or pipe is a failure: a backup that
// was not written must not look taken.
TEST_F(Cli, OutputThatCannotBeWrittenFails)
{
    {
        QProcess process;
        process.setStandardOutputFile("/dev/full");
        Start(process, WithPort({"read", "--json"}));
        const Result full = Finish(process);
        EXPECT_EQ(full.code, 10) << full.err;
        EXPECT_NE(full.err.find("the output could not be written: No space left on device"), std::string::npos)
            << full.err;
    }
    for (const QStringList& arguments : {WithPort({"read"}), QStringList{"--version"}}) {
        QProcess shell;
        shell.start("sh", QStringList{"-c", "exec \"$0\" \"$@\" >&-", CORVANTA_CLI_PATH} + arguments);
        const Result closed = Finish(shell);
        EXPECT_EQ(closed.code, 10) << closed.err;
        EXPECT_EQ(closed.err, "corvanta-cli: the output could not be written: standard output is closed\n");
    }
    {
        // The reader of a watch goes away: the watch ends instead of polling on,
        // and says why (its code on the last line of standard error).
        QProcess shell;
        shell.start("sh", QStringList{"-c", "{ \"$0\" \"$@\"; echo \"exit $?\" >&2; } | head -n 1", CORVANTA_CLI_PATH} +
                              WithPort({"watch"}));
        const Result gone = Finish(shell);
        EXPECT_NE(gone.err.find("Broken pipe\nexit 10\n"), std::string::npos) << gone.err;
    }
}

TEST_F(Cli, APresetTheUnitDidNotTakeIsAMismatch)
{
    // 77 fits in the low word, register 20, which the device ignores here; the high word is 0
    // before and after. The read-back is therefore preset 0, as the message says.
    line.SetFault(FaultMode::IgnoreRegister(20));
    const Result result = Run({"preset", "77"});
    EXPECT_EQ(result.code, 8) << result.err;
    EXPECT_EQ(result.err, "corvanta-cli: the device acknowledged the preset but reads back preset 0, not 77\n");
}

TEST_F(Cli, AnAnswerMayBeginLateInItsTimeoutAndEndAfterIt)
{
    // The answer starts at once and pauses 40 ms inside (less than the 50 ms
    // the start of an answer may pause): begun within the timeout, ended after it.
    line.SetFault(FaultMode::Split(40));
    const Result result = Run({"read", "--timeout", "30"});
    // A timeout that ran to the end of the answer would have cut this one off at 30 ms, 10 ms
    // before its second part.
    EXPECT_EQ(result.code, 0) << result.err;
}

TEST_F(Cli, AFailureAfterTheSaveWentOutSaysItIsNotVerified)
{
    {
        // The line goes on the save request: sent, never acknowledged.
        line.SetFault(FaultMode::DropAfter(1));
        // A save first reads the configuration. That read is the one request still answered, and
        // the save is the second request. Code 3 says the port failed, and the message has to add
        // that the unit may or may not have taken the values.
        const Result result = Run({"save", "address=9"});
        EXPECT_EQ(result.code, 3) << result.err;
        EXPECT_NE(result.err.find("the save was sent but not acknowledged, and is not verified; read the unit again"),
                  std::string::npos)
            << result.err;
    }
    {
        // Acknowledged, then the line goes on the read-back.
        path = QString::fromStdString(line.Reopen());
        // Two answers this time, to the configuration read and to the save, so the line goes on
        // the third request, the read-back. The message must now tell that the save was
        // acknowledged.
        line.SetFault(FaultMode::DropAfter(2));
        const Result result = Run({"save", "address=9"});
        EXPECT_EQ(result.code, 3) << result.err;
        EXPECT_NE(result.err.find("the save was sent and acknowledged, and is not verified"), std::string::npos)
            << result.err;
    }
}

TEST_F(Cli, AUnitLeftUnverifiedInEachCountsAsFailed)
{
    const QString file = File("batch.json", R"({"current_upper": 3000})");
    line.SetFault(FaultMode::DropAfter(1));
    // No Ctrl+C is needed: with its one port gone the command ends by itself. The unit that was
    // under way is counted as failed, and that gives the exit code, 9, rather than the port
    // failure's 3.
    const Result result = Run({"save", file, "--each"});
    EXPECT_EQ(result.code, 9) << result.err;
    EXPECT_NE(result.out.find("unit 1: failed: the save was sent but not acknowledged"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("units done: 0, failed: 1"), std::string::npos) << result.out;
}

TEST_F(Cli, AUnitWhoseConfigurationCannotBeDecodedIsRepairedByAWholeFile)
{
    // A protocol code outside its list: the window would show 数据超范围溢出.
    SetRegister(3, 7);
    const Result read = Run({"read"});
    ASSERT_EQ(read.code, 6) << read.err;
    // The keys not given would have to be written back as read, and register 3 cannot be decoded;
    // the save stops with the same code as the read.
    ASSERT_EQ(Run({"save", "protocol=1"}).code, 6) << "a partial save needs the values it keeps";

    // The protocol is put right just long enough to get a complete file out of read --json, then
    // spoiled again, so that the file is the only source of a valid value.
    line.WithSimulator([](EncoderSimulator& s) { s.SetRegister(3, 0); });
    const Result good = Run({"read", "--json"});
    ASSERT_EQ(good.code, 0) << good.err;
    SetRegister(3, 7);
    const Result saved = Run({"save", File("whole.json", good.out)});
    EXPECT_EQ(saved.code, 0) << saved.err;
    EXPECT_NE(saved.err.find("every key a save writes is given, so it is written without it"), std::string::npos)
        << saved.err;
    EXPECT_EQ(DeviceRegisters()[3], 0);
}

TEST_F(Cli, TheEchoOfARequestIsNotItsAnswer)
{
    // The tap sits between the program and the simulated encoder and, with the echo on, sends the
    // program its own requests back, as a two-wire adapter may do. The runs name the tap's port
    // themselves, so WithPort adds just the timeout.
    testing::LineTap tap;
    const QString echoed = QString::fromStdString(tap.Connect(path.toStdString()));
    tap.SetEcho(true);
    const Result saved = Run({"--port", echoed, "save", "address=9", "--trace"});
    EXPECT_EQ(saved.code, 0) << saved.err;
    EXPECT_EQ(DeviceRegisters()[0], 9);
    // The save request in the trace: from register 0, 0x13 = 19 registers, 0x26 = 38 data bytes,
    // the first value being address 9. It ends with register 18, which is why the preset in
    // registers 19 and 20 is no part of a save.
    EXPECT_NE(saved.err.find("00 10 00 00 00 13 26 00 09"), std::string::npos);
    EXPECT_NE(saved.err.find("(not the answer to the request)"), std::string::npos) << saved.err;
    // The harder case for telling them apart: the echo and the true answer both begin 00 10 00 13
    // 00 02. They differ from the seventh byte on, where the echo goes on with its byte count and
    // data and the answer with its CRC.
    const Result preset = Run({"--port", echoed, "preset", "5"});
    EXPECT_EQ(preset.code, 0) << preset.err;
}

// ---- Units at line settings of their own ----

class UnitElsewhere : public Cli {
protected:
    void SetUp() override
    {
        Cli::SetUp();
        Place({7, 38400, Parity::Odd}, sim::SettingsTakeEffect::AfterAnswer);
    }
    void Place(const sim::UnitSettings& settings, sim::SettingsTakeEffect when)
    {
        line.WithSimulator([&](EncoderSimulator& s) {
            s.SetSettingsTakeEffect(when);
            s.SetUnitSettings(settings);
        });
    }
};

TEST_F(UnitElsewhere, IsReachedAtItsOwnSettingsOnly)
{
    // The defaults of the command line do not match the unit's line settings; to the program that
    // looks like a silent device, code 4. The same code comes below for a wrong address at the
    // right settings, while the right address and none at all both get an answer.
    EXPECT_EQ(Run({"read"}).code, 4);
    const QStringList at{"--baud", "38400", "--parity", "odd"};
    EXPECT_EQ(Run(QStringList{"read"} + at).code, 0);
    EXPECT_EQ(Run(QStringList{"read", "--address", "7"} + at).code, 0);
    EXPECT_EQ(Run(QStringList{"read", "--address", "5"} + at).code, 4);
    EXPECT_EQ(Run(QStringList{"preset", "9", "--address", "7"} + at).code, 0);
}

TEST_F(UnitElsewhere, NotFoundAtTheDefaultsTheReadPointsToScan)
{
    const Result defaults = Run({"read"});
    EXPECT_EQ(defaults.code, 4);
    EXPECT_EQ(defaults.err, "corvanta-cli: no answer to the configuration read within 300 ms; the unit's settings "
                            "may have changed from 115200 none, address 0: scan finds it\n");
    // Settings given are settings meant.
    const Result given = Run({"read", "--baud", "9600"});
    EXPECT_EQ(given.code, 4);
    EXPECT_EQ(given.err, "corvanta-cli: no answer to the configuration read within 300 ms\n");
}

TEST_F(UnitElsewhere, ASaveThatMovesTheUnitFollowsIt)
{
    // Address, baud rate and parity change in one write. The unit answers that write at the old
    // settings, then moves, so the program has to switch its own port before the read-back;
    // without that it could not report the save as verified.
    const Result moved = Run({"save", "baud_rate=9600", "parity=0", "address=12", "--baud", "38400", "--parity", "odd",
                              "--address", "7"});
    EXPECT_EQ(moved.code, 0) << moved.err;
    EXPECT_NE(moved.err.find("this save moves the unit from 38400 odd, address 7 to 9600 none, address 12"),
              std::string::npos)
        << moved.err;
    EXPECT_NE(moved.out.find("the unit answers at 9600 none, address 12 now\nsaved and verified\n"), std::string::npos)
        << moved.out;
    // Shows that the unit has really moved, with a new process. --parity is left out because none,
    // the new parity, is the default.
    EXPECT_EQ(Run({"read", "--baud", "9600", "--address", "12"}).code, 0);
}

TEST_F(UnitElsewhere, AUnitThatTakesNewSettingsAtItsRestartIsFoundAtTheOld)
{
    Place({7, 38400, Parity::Odd}, sim::SettingsTakeEffect::OnRestart);
    const Result saved = Run({"save", "baud_rate=9600", "--baud", "38400", "--parity", "odd"});
    EXPECT_EQ(saved.code, 0) << saved.err;
    EXPECT_NE(saved.out.find("the unit answers at 38400 odd, address 0 still; it takes the new line settings at its "
                             "next restart"),
              std::string::npos)
        << saved.out;
}

TEST_F(UnitElsewhere, ScanFindsItWhateverItsSettings)
{
    QElapsedTimer elapsed;
    elapsed.start();
    const Result found = Run({"--timeout", "100", "scan", "--json"});
    EXPECT_EQ(found.code, 0) << found.err;
    const QJsonArray units = QJsonDocument::fromJson(QByteArray::fromStdString(found.out)).array();
    ASSERT_EQ(units.size(), 1) << found.out;
    const QJsonObject unit = units.at(0).toObject();
    EXPECT_EQ(unit.value("port").toString(), path);
    EXPECT_EQ(unit.value("baud").toInt(), 38400);
    EXPECT_EQ(unit.value("parity").toString(), "odd");
    EXPECT_EQ(unit.value("address").toInt(), 7);
    EXPECT_EQ(unit.value("configuration").toObject().value("resolution").toInt(), 3600);
    EXPECT_LT(elapsed.elapsed(), 6000);

    // The unit just found is reached at its settings on the same port, the
    // line left as the scan's last opening set it.
    const QStringList at{"--baud", "38400", "--parity", "odd", "--address", "7"};
    const Result read = Run(QStringList{"read"} + at);
    EXPECT_EQ(read.code, 0) << read.err;
    const Result saved = Run(QStringList{"save", "cycle_value=8192"} + at);
    EXPECT_EQ(saved.code, 0) << saved.err;
    EXPECT_NE(Run(QStringList{"read", "--json"} + at).out.find("\"cycle_value\": 8192"), std::string::npos);
}

TEST_F(UnitElsewhere, ScanOfAnEmptyPortAndOfTwoAtOnce)
{
    // A terminal with nobody at its other end: it opens like any port, but no request is answered.
    testing::Pty nothing;
    QElapsedTimer elapsed;
    elapsed.start();
    // scan's own wait (the fixture gives every other command a timeout of its own).
    const QStringList scan{"--timeout", "100", "scan"};
    const Result none = Run(QStringList{"--port", QString::fromStdString(nothing.path())} + scan);
    EXPECT_EQ(none.code, 4) << none.err;
    EXPECT_EQ(none.out, "");
    // About 2 s here; bounded loosely for a loaded machine (bench/cli.sh gives the figure).
    EXPECT_LT(elapsed.elapsed(), 6000);

    const Result two = Run(QStringList{"--port", QString::fromStdString(nothing.path()), "--port", path} + scan);
    // One unit found on one of the ports is enough for success; the silent port neither changes
    // the code nor prints a line of its own, as the count below shows.
    EXPECT_EQ(two.code, 0) << two.err;
    // rfind with position 0 tests for a prefix: it gives 0 when the output starts with this text
    // and npos otherwise.
    EXPECT_EQ(two.out.rfind(path.toStdString() + " 38400 odd address 7: protocol=", 0), 0u) << two.out;
    EXPECT_EQ(std::count(two.out.begin(), two.out.end(), '\n'), 1) << two.out;
}

// A line that goes away at the scan's first request holds no unit: its
// failure is said on standard error, the unit on the other port is listed,
// and the scan fails.
TEST_F(UnitElsewhere, ScanOfALineThatGoesAwayIsAPortFailure)
{
    sim::SimulatedLine gone;
    gone.OpenPty();
    gone.Start();
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "json" : "text");
        const QString gonePath = QString::fromStdString(gone.Reopen());
        gone.SetFault(FaultMode::DropAfter(0));
        QStringList scan{"--port", gonePath, "--port", path, "--timeout", "100", "scan"};
        if (json) {
            scan << "--json";
        }
        const Result result = Run(scan);
        EXPECT_EQ(result.code, 3) << result.err;
        EXPECT_EQ(result.err, "corvanta-cli: " + gonePath.toStdString() +
                                  ": the port failed: the line is gone (串口错误)\n");
        if (json) {
            const QJsonArray units = QJsonDocument::fromJson(QByteArray::fromStdString(result.out)).array();
            ASSERT_EQ(units.size(), 1) << result.out;
            EXPECT_EQ(units.at(0).toObject().value("port").toString(), path);
            EXPECT_FALSE(units.at(0).toObject().contains("error")) << result.out;
        } else {
            EXPECT_EQ(result.out.rfind(path.toStdString() + " 38400 odd address 7: protocol=", 0), 0u) << result.out;
            EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1) << result.out;
        }
    }
}

// TIOCEXCL refuses the look of any user but root; a flock beside it is still
// the mark named.
TEST_F(Cli, AUserRefusedByTheExclusiveFlagIsToldOfTheFlockBesideIt)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "runs the command line as another user, which needs root";
    }
    const QByteArray device = path.toLocal8Bit();
    // O_NOCTTY keeps the terminal from becoming this process's controlling terminal. The
    // descriptor has to stay open until the program has finished, since closing it would give up
    // the flock.
    const int held = ::open(device.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    ASSERT_EQ(::ioctl(held, TIOCEXCL), 0);
    // Opens the device file to every user, so that what refuses the program is the exclusive flag
    // and not the file's permissions.
    ASSERT_EQ(::chmod(device.constData(), 0666), 0);

    QProcess process;
    // setpriv replaces itself by the program after it has changed the user, so the exit code is
    // the program's. Root would not do here: TIOCEXCL does not keep root from opening.
    process.start("setpriv", QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", CORVANTA_CLI_PATH} +
                                 WithPort({"read"}));
    ASSERT_TRUE(process.waitForStarted(5000));
    const Result result = Finish(process);
    ::close(held);
    EXPECT_EQ(result.code, 3) << result.err;
    EXPECT_NE(result.err.find("held by another program (flock)"), std::string::npos) << result.err;
}

TEST_F(Cli, APortHeldByAnotherProgramIsRefused)
{
    QProcess holder;
    Start(holder, WithPort({"watch"}));
    std::string seen;
    // The first line of output proves that the holder has the port open; a read started earlier
    // could get the port before it.
    ASSERT_TRUE(WaitFor(holder, QProcess::StandardOutput, seen, "\n")) << "the watch never answered";
    const Result result = Run({"read"});
    EXPECT_EQ(result.code, 3) << result.err;
    EXPECT_NE(result.err.find("held by another program"), std::string::npos) << result.err;
    ::kill(static_cast<pid_t>(holder.processId()), SIGINT);
    const Result watched = Finish(holder);
    EXPECT_EQ(watched.code, 0) << watched.err;
}

TEST_F(Cli, ALineThatGoesAwayEndsTheWatch)
{
    line.SetFault(FaultMode::DropAfter(2));
    const Result result = Run({"watch"});
    EXPECT_EQ(result.code, 3) << result.err;
    EXPECT_EQ(result.err, "corvanta-cli: the port failed: the line is gone (串口错误)\n");
    // Two requests were answered before the line went, and both positions were printed: the
    // failure does not lose output that came before it.
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 2) << result.out;
}

TEST_F(Cli, AnInterruptedExchangeSaysWhatItWaitedFor)
{
    line.SetFault(FaultMode::Silent());
    QProcess process;
    Start(process, WithPort({"read", "--timeout", "10000"}));
    // The signal may go out only once the request has been seen. Sent earlier it could meet a
    // program that is still starting, which would not yet be waiting for an answer.
    ASSERT_TRUE(line.WaitForCounters([](const sim::LineCounters& c) { return c.requestsSeen > 0; },
                                     std::chrono::seconds(5)));
    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    const Result result = Finish(process);
    // 128 plus the signal number, the shell's convention: SIGINT is 2.
    EXPECT_EQ(result.code, 130);
    EXPECT_EQ(result.err, "corvanta-cli: interrupted while waiting for the answer to the configuration read\n");
}

// The marks a holder of the line leaves: the tool's lock file (in the first
// writable of /run/lock and /var/lock, LCK.. and the path below /dev with '/'
// made '_'), and the exclusive flag.
struct MarksLeft {
    bool lockFile = false;
    bool exclusive = false;
};

// Looks for both marks from outside, without the program's help. Stops calls it while the program
// holds the port and again after it has ended.
MarksLeft MarksOn(const QString& device)
{
    MarksLeft left;
    QString name = device;
    // Example: /dev/pts/5 becomes pts_5, and the file looked for is /run/lock/LCK..pts_5.
    name.remove(0, QString("/dev/").size()).replace('/', '_');
    for (const char* directory : {"/run/lock", "/var/lock"}) {
        if (::access(directory, W_OK | X_OK) == 0) {
            left.lockFile = QFile::exists(QString(directory) + "/LCK.." + name);
            // Leaves the loop at the first directory that can be written, whether or not the file
            // is there, because the tool would have put its file in that one. With neither
            // writable, lockFile stays false.
            break;
        }
    }
    // Root opens past the flag; anyone else is refused by it.
    const int fd = ::open(device.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    int exclusive = 0;
    // A refused opening counts as the flag just when the error is EBUSY; another error, such as a
    // path that is gone, does not. With an open descriptor TIOCGEXCL asks the terminal for the
    // flag itself.
    left.exclusive = fd < 0 ? errno == EBUSY : ::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
    if (fd >= 0) {
        ::close(fd);
    }
    return left;
}

// One signal in one of two situations: a watch that has printed at least one line, or a read held
// up by a silent device. code is the exit code expected.
struct StopCase {
    const char* name;
    int signal;
    bool watching;  // else a read waiting for its answer
    int code;
};

class Stops : public Cli, public ::testing::WithParamInterface<StopCase> {};

// The port is closed the normal way on every stop: no lock file or exclusive
// flag is left, and the next opening has the port.
TEST_P(Stops, ReleaseThePortAndEndWithTheirCode)
{
    const StopCase& c = GetParam();
    QProcess process;
    if (c.watching) {
        Start(process, WithPort({"watch"}));
        std::string seen;
        ASSERT_TRUE(WaitFor(process, QProcess::StandardOutput, seen, "\n")) << "the watch never answered";
    } else {
        line.SetFault(FaultMode::Silent());
        Start(process, WithPort({"read", "--timeout", "10000"}));
        // The 10 s timeout is there so that the read is still waiting when the signal comes; the
        // answered request count tells that it has got that far.
        ASSERT_TRUE(line.WaitForCounters([](const sim::LineCounters& l) { return l.requestsSeen > 0; },
                                         std::chrono::seconds(5)));
    }
    // Checked while the program runs: if the lock file were looked for under a wrong name or
    // directory, finding none afterwards would prove nothing.
    ASSERT_TRUE(MarksOn(path).lockFile);
    ::kill(static_cast<pid_t>(process.processId()), c.signal);
    const Result result = Finish(process);
    EXPECT_EQ(result.code, c.code) << result.err;

    const MarksLeft left = MarksOn(path);
    EXPECT_FALSE(left.lockFile);
    EXPECT_FALSE(left.exclusive);
    // The read rows left the device silent; without this the next read would fail for that reason
    // and say nothing about the port.
    line.SetFault(FaultMode::None());
    const Result next = Run({"read"});
    EXPECT_EQ(next.code, 0) << next.err;
}

// Stopping is the normal end of a watch, so its code is 0 for all four signals. A read was cut off
// before its answer and ends with 128 plus the signal: SIGHUP 1 gives 129, SIGINT 2 gives 130,
// SIGQUIT 3 gives 131 and SIGTERM 15 gives 143.
INSTANTIATE_TEST_SUITE_P(Signals, Stops,
                         ::testing::Values(StopCase{"WatchInt", SIGINT, true, 0},
                                           StopCase{"WatchTerm", SIGTERM, true, 0},
                                           StopCase{"WatchHup", SIGHUP, true, 0},
                                           StopCase{"WatchQuit", SIGQUIT, true, 0},
                                           StopCase{"ReadInt", SIGINT, false, 130},
                                           StopCase{"ReadTerm", SIGTERM, false, 143},
                                           StopCase{"ReadHup", SIGHUP, false, 129},
                                           StopCase{"ReadQuit", SIGQUIT, false, 131}),
                         [](const auto& info) { return std::string(info.param.name); });

// The reader of its output goes after one line; the watch's own exit code.
TEST_F(Cli, AWatchIntoHeadReleasesThePort)
{
    QProcess process;
    // bash and not sh, for PIPESTATUS: its first entry is the exit code of the watch, where $?
    // would be that of head.
    process.start("bash", {"-c", "\"$0\" \"$@\" | head -1; exit ${PIPESTATUS[0]}", CORVANTA_CLI_PATH,
                           "--port", path, "watch"});
    ASSERT_TRUE(process.waitForStarted(5000));
    const Result result = Finish(process);
    EXPECT_EQ(result.code, 10);
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1) << result.out;
    EXPECT_EQ(result.err.rfind("corvanta-cli: the output could not be written: ", 0), 0u) << result.err;

    const MarksLeft left = MarksOn(path);
    EXPECT_FALSE(left.lockFile);
    EXPECT_FALSE(left.exclusive);
    EXPECT_EQ(Run({"read"}).code, 0);
}

TEST_F(Cli, EachCommissionsOneUnitAfterAnother)
{
    const QString file = File("batch.json", R"({"baud_rate": "38400", "current_upper": 3000})");
    QProcess process;
    Start(process, WithPort({"save", file, "--each"}));
    std::string out;
    std::string err;
    ASSERT_TRUE(WaitFor(process, QProcess::StandardOutput, out, "unit 1: done\n")) << out;
    // "done" is printed after the read-back, so the registers can be looked at without a further
    // wait.
    EXPECT_EQ(DeviceRegisters()[1], 3);
    EXPECT_EQ(DeviceRegisters()[9], 3000);

    // Unplugged: the line goes silent; then another unit, with registers of its own.
    line.SetFault(FaultMode::Silent());
    // The absence has to be noticed before the next unit answers; otherwise the new simulator
    // would pass for unit 1 still being connected.
    ASSERT_TRUE(WaitFor(process, QProcess::StandardError, err, "waiting for unit 2")) << err;
    // A new simulator is a new unit: its fault mode starts at none, so it answers.
    line.WithSimulator([](EncoderSimulator& s) {
        s = EncoderSimulator();
        // Values that differ from the first unit's, so that the test can tell a value kept from
        // this unit from one carried over: 1024 must stay, and the change of register 9 must be
        // reported as 100 -> 3000.
        s.SetRegister(7, 1024);
        s.SetRegister(9, 100);
    });
    ASSERT_TRUE(WaitFor(process, QProcess::StandardOutput, out, "unit 2: done\n")) << out;
    const Registers second = DeviceRegisters();
    EXPECT_EQ(second[1], 3);
    EXPECT_EQ(second[9], 3000);
    EXPECT_EQ(second[7], 1024);  // its own, kept

    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    const Result result = Finish(process);
    EXPECT_EQ(result.code, 0) << err << result.err;
    // out holds what the waits have read, result.out the rest. The second unit is again found at
    // 115200: after following unit 1 to 38400 the program has to go back to the settings it
    // started with.
    EXPECT_EQ(out + result.out,
              "baud_rate: 115200 (5) -> 38400 (3)\n"
              "current_upper: 3276 -> 3000\n"
              "the unit answers at 38400 none, address 0 now\n"
              "unit 1: done\n"
              "baud_rate: 115200 (5) -> 38400 (3)\n"
              "current_upper: 100 -> 3000\n"
              "the unit answers at 38400 none, address 0 now\n"
              "unit 2: done\n"
              "units done: 2, failed: 0\n");
    EXPECT_EQ(log.Writes(), 2);
}

TEST_F(Cli, EachCountsAFailedUnitAndGoesOn)
{
    line.SetFault(FaultMode::IgnoreRegister(9));
    const Result result = CommissionUntil("unit 1: failed: ");
    // Ctrl+C ends the batch in the normal way, yet the code is 9 and not 0 because a unit failed.
    EXPECT_EQ(result.code, 9) << result.err;
    EXPECT_NE(result.out.find("units done: 0, failed: 1\n"), std::string::npos) << result.out;
}

// ---- A commissioning station ----

TEST_F(Cli, ASlowUnitIsDoneOneRequestAtATime)
{
    // About 250 ms to every answer: polls that did not wait would queue up
    // ahead of the save on the half-duplex line.
    line.SetFault(FaultMode::Slow(250));
    // Waits for "unit 1: " with either outcome, so that a failure ends the wait at once instead of
    // after 10 s; the check below tells which one it was. The 250 ms stay under the 300 ms
    // timeout, so a single request in flight is answered in time.
    const Result result = CommissionUntil("unit 1: ");
    EXPECT_NE(result.out.find("unit 1: done"), std::string::npos) << result.out << result.err;
    EXPECT_EQ(DeviceRegisters()[9], 3000);
}

TEST_F(Cli, AUnitBackAfterADropoutIsNotDoneTwice)
{
    const QString file = File("batch.json", R"({"current_upper": 3000})");
    QProcess process;
    // A silence of 1 s counts as the unit being gone, which keeps the test short.
    Start(process, WithPort({"save", file, "--each", "--gone-after", "1000"}));
    std::string out;
    std::string err;
    ASSERT_TRUE(WaitFor(process, QProcess::StandardOutput, out, "unit 1: done\n")) << out;
    // A loose contact: silent for longer than --gone-after, then the same unit again.
    line.SetFault(FaultMode::Silent());
    ASSERT_TRUE(WaitFor(process, QProcess::StandardError, err, "waiting for unit 2")) << err;
    // The same simulator with its registers still as unit 1 was left, so what comes back already
    // holds every value of the file. It is counted apart from the units done, and no second write
    // goes out.
    line.SetFault(FaultMode::None());
    ASSERT_TRUE(WaitFor(process, QProcess::StandardOutput, out, "unit 2: already configured\n")) << out;
    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    const Result result = Finish(process);
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(log.Writes(), 1);
    EXPECT_NE((out + result.out).find("units done: 1, failed: 0, already configured: 1\n"), std::string::npos)
        << out + result.out;
}

TEST_F(Cli, FourLinesAreCommissionedAtOnce)
{
    // Units come and go on each line at times of their own; one line never gets one.
    std::array<sim::SimulatedLine, 3> more;
    // A flat list of pairs, so the path of line i is at index 2 * i + 1: ports[1] is the fixture's
    // line, ports[3], ports[5] and ports[7] are the three in more.
    QStringList ports{"--port", path};
    for (sim::SimulatedLine& other : more) {
        other.SetSpeed(0);
        ports << "--port" << QString::fromStdString(other.OpenPty());
        // Silent before Start, so none of these lines shows a unit by accident. more[0] is woken
        // before the program starts, more[1] later, and more[2] stays silent to the end.
        other.SetFault(FaultMode::Silent());
        other.Start();
    }
    more[0].SetFault(FaultMode::None());
    const QString file = File("batch.json", R"({"current_upper": 3000})");
    QProcess process;
    // Not through WithPort: the list already names the four ports, and the fixture's timeout is
    // written out here.
    Start(process, QStringList{"--timeout", "300"} + ports + QStringList{"save", file, "--each", "--record",
                                                                        files.filePath("record.csv")});
    std::string out;
    ASSERT_TRUE(WaitFor(process, QProcess::StandardOutput, out, ports[1].toStdString() + ": unit 1: done\n")) << out;
    ASSERT_TRUE(WaitFor(process, QProcess::StandardOutput, out, ports[3].toStdString() + ": unit 1: done\n")) << out;
    // A second unit on the first line, a first one on the third.
    line.SetFault(FaultMode::Silent());
    more[1].SetFault(FaultMode::None());
    ASSERT_TRUE(WaitFor(process, QProcess::StandardOutput, out, ports[1].toStdString() + ": unit 2: waiting\n")) << out;
    // A new simulator in place of the silent one is the second unit on this line; it starts with
    // default registers and without the fault.
    line.WithSimulator([](EncoderSimulator& s) { s = EncoderSimulator(); });
    ASSERT_TRUE(WaitFor(process, QProcess::StandardOutput, out, ports[1].toStdString() + ": unit 2: done\n")) << out;
    ASSERT_TRUE(WaitFor(process, QProcess::StandardOutput, out, ports[5].toStdString() + ": unit 1: done\n")) << out;

    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    const Result result = Finish(process);
    EXPECT_EQ(result.code, 0) << result.err;
    const std::string all = out + result.out;
    const auto summary = [&](int line, int done) {
        return ports[2 * line + 1].toStdString() + ": units done: " + std::to_string(done) + ", failed: 0\n";
    };
    // The summaries come in the order of the --port options, not in the order the units were done,
    // and follow each other without a gap: 2 + 1 + 1 + 0 = 4 units in the last line.
    EXPECT_NE(all.find(summary(0, 2) + summary(1, 1) + summary(2, 1) + summary(3, 0) + "units done: 4, failed: 0\n"),
              std::string::npos)
        << all;
    for (sim::SimulatedLine* unitLine : {&line, &more[0], &more[1]}) {
        EXPECT_EQ(unitLine->WithSimulator([](EncoderSimulator& s) { return s.Register(9); }), 3000);
    }

    // A row per unit, as Python's csv module reads them.
    QProcess python;
    // utf-8-sig removes a byte order mark at the start of the file, which would otherwise become
    // part of the first column's name. The parity printed is not in the batch file: a row records
    // the unit's configuration, not just the keys that were set.
    python.start("python3", {"-c", "import csv, sys\n"
                                   "rows = list(csv.DictReader(open(sys.argv[1], encoding='utf-8-sig')))\n"
                                   "print(len(rows), sorted(r['result'] for r in rows)[0], rows[0]['current_upper'],"
                                   " rows[0]['parity'])",
                             files.filePath("record.csv")});
    ASSERT_TRUE(python.waitForFinished(10000));
    EXPECT_EQ(python.readAllStandardOutput().toStdString(), "4 done 3000 无校验 (0)\n") << python.readAllStandardError().toStdString();
}

// One device under two names in one station: the second line would only
// find it held by the first.
TEST_F(Cli, OneDeviceGivenTwiceInAStationIsRefusedBeforeThePortOpens)
{
    const QString link = files.filePath("usb-Encoder_RS485-if00-port0");
    ASSERT_EQ(::symlink(path.toLocal8Bit().constData(), link.toLocal8Bit().constData()), 0);
    // /dev/pts/7 -> /dev/pts/../pts/7
    const qsizetype slash = path.lastIndexOf('/');
    const QString dotDot = path.left(slash) + "/../pts" + path.mid(slash);
    const QString file = File("batch.json", R"({"current_upper": 3000})");
    for (const QString& again : {path, link, dotDot}) {
        SCOPED_TRACE(again.toStdString());
        const Result result = Run({"--port", path, "--port", again, "save", file, "--each"});
        EXPECT_EQ(result.code, 2) << result.err;
        EXPECT_NE(result.err.find("--port " + again.toStdString() + " is given twice"), std::string::npos)
            << result.err;
        EXPECT_EQ(log.Requests(), 0);
    }
}

TEST_F(Cli, ARecordWithOtherColumnsIsRefusedBeforeThePortOpens)
{
    const QString record = File("record.csv", "when,where\n1,2\n");
    const Result result = Run({"save", File("batch.json", R"({"current_upper": 3000})"), "--each", "--record", record});
    EXPECT_EQ(result.code, 7) << result.err;
    // The record is checked along with the other input: a unit must not be written and then turn
    // out to have no place to be recorded.
    EXPECT_EQ(log.Requests(), 0);
}

// A killed run's torn row is cut, and the station says so before it starts.
TEST_F(Cli, ATornRowInTheRecordIsCutAndSaidSo)
{
    std::string header = "\xEF\xBB\xBFtime,port,unit,result,message";
    for (const Parameter& parameter : Parameters()) {
        header += "," + std::string(parameter.key);
    }
    header += "\r\n";
    const QString record = File("record.csv", header + "2026-12-19T21:10:05.123+08:00,/dev/ttyUSB0,2,do");
    line.SetFault(FaultMode::Silent());
    QProcess process;
    Start(process, WithPort({"save", File("batch.json", R"({"current_upper": 3000})"), "--each", "--record", record}));
    std::string err;
    EXPECT_TRUE(WaitFor(process, QProcess::StandardError, err, "corvanta-cli: the record " + record.toStdString() +
                                                                   " ended in a torn row"))
        << err;
    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    Finish(process);
    QFile file(record);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().toStdString(), header);
}

// ---- A station whose lines, record or output fail ----

class Station : public Cli {
protected:
    // Another line of the station: a unit on it, or silent.
    QString AnotherLine(bool withUnit)
    {
        sim::SimulatedLine& other = others.emplace_back();
        other.SetSpeed(0);
        const QString device = QString::fromStdString(other.OpenPty());
        if (!withUnit) {
            other.SetFault(FaultMode::Silent());
        }
        other.Start();
        return device;
    }

    void StartStation(QProcess& process, const QStringList& ports, const QStringList& more = {})
    {
        QStringList arguments{"--timeout", "300"};
        for (const QString& port : ports) {
            arguments << "--port" << port;
        }
        Start(process, arguments + QStringList{"save", File("batch.json", R"({"current_upper": 3000})"), "--each"} +
                           more);
    }

    // Whether the station's standard output comes to hold text.
    ::testing::AssertionResult Shows(QProcess& process, const std::string& text)
    {
        if (WaitFor(process, QProcess::StandardOutput, out, text)) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "no \"" << text << "\" in:\n" << out;
    }

    // Ends the station with the signal: everything it wrote.
    Result End(QProcess& process, int signal = SIGINT)
    {
        ::kill(static_cast<pid_t>(process.processId()), signal);
        Result result = Finish(process);
        result.out = out + result.out;
        return result;
    }

    std::deque<sim::SimulatedLine> others;
    std::string out;  // what Shows has read so far
};

// Ports that do not open: each line says so at once under its port and
// waits; one that comes goes to work, one that never does is named at the end.
TEST_F(Station, ALineWhosePortDoesNotOpenWaitsForIt)
{
    const std::string late = files.filePath("late").toStdString();
    const std::string never = files.filePath("never").toStdString();
    QElapsedTimer elapsed;
    elapsed.start();
    QProcess process;
    StartStation(process, {path, QString::fromStdString(late), QString::fromStdString(never)});
    for (const std::string& port : {late, never}) {
        ASSERT_TRUE(Shows(process, port + ": waiting for the port: cannot open " + port + ": no such device (串口错误)\n"));
    }
    EXPECT_LT(elapsed.elapsed(), 2000);
    ASSERT_TRUE(Shows(process, path.toStdString() + ": unit 1: done\n"));

    // Its adapter is plugged in.
    ASSERT_TRUE(QFile::link(AnotherLine(true), QString::fromStdString(late)));
    ASSERT_TRUE(Shows(process, late + ": the port is open\n"));
    ASSERT_TRUE(Shows(process, late + ": unit 1: done\n"));

    const Result result = End(process);
    EXPECT_EQ(result.code, 3) << result.err;
    EXPECT_EQ(result.err, "corvanta-cli: " + never + ": cannot open " + never + ": no such device (串口错误)\n");
    EXPECT_NE(result.out.find(late + ": units done: 1, failed: 0; waited for the port 1 time(s)\n" + never +
                              ": units done: 0, failed: 0; waiting for the port: cannot open " + never +
                              ": no such device (串口错误)\nunits done: 2, failed: 0\n"),
              std::string::npos)
        << result.out;
}

// A USB adapter pulled and plugged in again under the same name.
TEST_F(Station, APulledAdapterIsWaitedForUnderItsName)
{
    const QString adapter = files.filePath("adapter");
    const std::string name = adapter.toStdString();
    ASSERT_TRUE(QFile::link(path, adapter));
    QProcess process;
    StartStation(process, {adapter, AnotherLine(false)});
    ASSERT_TRUE(Shows(process, name + ": unit 1: done\n"));

    // Its device goes, and the name with it.
    ASSERT_TRUE(QFile::remove(adapter));
    QElapsedTimer elapsed;
    elapsed.start();
    const QString replugged = QString::fromStdString(line.Reopen());
    ASSERT_TRUE(Shows(process, name + ": waiting for the port: the port failed: the line is gone (串口错误)\n"));
    EXPECT_LT(elapsed.elapsed(), 1000);
    ASSERT_TRUE(Shows(process, name + ": waiting for the port: cannot open " + name + ": no such device (串口错误)\n"));

    // Back without its unit; then the next unit.
    line.SetFault(FaultMode::Silent());
    ASSERT_TRUE(QFile::link(replugged, adapter));
    ASSERT_TRUE(Shows(process, name + ": the port is open\n"));
    ASSERT_TRUE(Shows(process, name + ": unit 2: waiting\n"));
    line.WithSimulator([](EncoderSimulator& s) { s = EncoderSimulator(); });
    ASSERT_TRUE(Shows(process, name + ": unit 2: done\n"));

    const Result result = End(process);
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_NE(result.out.find(name + ": units done: 2, failed: 0; waited for the port 1 time(s)\n"), std::string::npos)
        << result.out;
}

// Another program holds the record's lock for good: every line waits for it
// on its own, gives a unit's row up after 2 s and goes on, and a stop ends the
// run at once, also while a line waits.
TEST_F(Station, ARecordLockedByAnotherProgramHoldsNoLineUp)
{
    const QString recordPath = files.filePath("record.csv");
    line.SetFault(FaultMode::Silent());
    const QString other = AnotherLine(false);
    QProcess process;
    StartStation(process, {path, other}, {"--record", recordPath});
    ASSERT_TRUE(Shows(process, path.toStdString() + ": unit 1: waiting\n"));
    const int holder = ::open(recordPath.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);

    line.SetFault(FaultMode::None());
    others.front().SetFault(FaultMode::None());
    const std::string notRecorded = ": unit 1: failed: done, but its row is not recorded: the record " +
                                    recordPath.toStdString() + " stayed locked by another program for 2 s\n";
    for (const QString& port : {path, other}) {
        ASSERT_TRUE(Shows(process, port.toStdString() + notRecorded));
    }
    // Both lines go on.
    others.front().SetFault(FaultMode::Silent());
    ASSERT_TRUE(Shows(process, other.toStdString() + ": unit 2: waiting\n"));
    line.SetFault(FaultMode::Silent());
    ASSERT_TRUE(Shows(process, path.toStdString() + ": unit 2: waiting\n"));

    // A unit whose row waits for the lock when the stop comes: found, saved
    // and read back, three answers.
    const std::uint64_t answered = line.counters().answersSent;
    line.WithSimulator([](EncoderSimulator& s) { s = EncoderSimulator(); });
    ASSERT_TRUE(line.WaitForCounters([&](const sim::LineCounters& c) { return c.answersSent >= answered + 3; },
                                     std::chrono::seconds(5)));
    QElapsedTimer elapsed;
    elapsed.start();
    const Result result = End(process, SIGTERM);
    EXPECT_LT(elapsed.elapsed(), 1000);
    ::close(holder);
    EXPECT_EQ(result.code, 9) << result.err;
    EXPECT_NE(result.out.find(path.toStdString() + ": unit 2: failed: done, but its row is not recorded: the record " +
                              recordPath.toStdString() + " was locked by another program until the stop\n"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("units done: 0, failed: 3\n"), std::string::npos) << result.out;
}

// A station's board as a terminal draws it: what each up-move said, and the
// text of the lines drawn after it (escape sequences taken out).
struct Frame {
    int up = 0;
    std::vector<std::string> lines;
};

std::vector<Frame> Frames(const std::string& shown)
{
    std::vector<Frame> frames(1);
    std::string text;
    for (std::size_t at = 0; at < shown.size(); ++at) {
        if (shown[at] == '\x1b' && at + 1 < shown.size() && shown[at + 1] == '[') {
            std::size_t end = at + 2;
            while (end < shown.size() && std::isdigit(static_cast<unsigned char>(shown[end]))) {
                ++end;
            }
            if (end < shown.size() && shown[end] == 'A') {
                frames.push_back({std::atoi(shown.c_str() + at + 2), {}});
            }
            at = end;
        } else if (shown[at] == '\n') {
            frames.back().lines.push_back(text);
            text.clear();
        } else if (shown[at] != '\r') {
            text += shown[at];
        }
    }
    return frames;
}

int Widest(const std::vector<std::string>& lines)
{
    int widest = 0;
    for (const std::string& text : lines) {
        widest = std::max(widest, cli::DisplayColumns(text));
    }
    return widest;
}

// The two-line boards a station drew in shown, at 80 columns and after a
// narrowing to 40: each line fits the width it was drawn at, and each
// up-move covers the rows the board before it takes at that width (a
// terminal that rewraps). A board of the test's long lines drawn at 80 has
// one wider than 40.
void ExpectFitted(const std::string& shown)
{
    const std::vector<Frame> frames = Frames(shown);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // The last may be on its way, or hold the summary below the board.
        const std::vector<std::string> board(frames[i].lines.begin(),
                                             frames[i].lines.begin() + std::min<std::ptrdiff_t>(2, frames[i].lines.size()));
        if (board.size() < 2 && i + 1 == frames.size()) {
            break;
        }
        ASSERT_EQ(board.size(), 2u) << "frame " << i << " of:\n" << shown;
        const int width = Widest(board) < 40 ? 40 : 80;
        EXPECT_LT(Widest(board), width) << "frame " << i << " of:\n" << shown;
        if (i > 0) {
            int rows = 0;
            for (std::size_t line = 0; line < 2; ++line) {
                rows += std::max(1, (cli::DisplayColumns(frames[i - 1].lines[line]) + width - 1) / width);
            }
            EXPECT_EQ(frames[i].up, rows) << "frame " << i << " of:\n" << shown;
        }
    }
}

// Status lines wider than the terminal, one port named in Chinese: each is
// cut to the width, also once the terminal narrowed, and the board redrawn
// in place.
TEST_F(Station, TheBoardFitsTheTerminalAndFollowsItsWidth)
{
    testing::Pty terminal;
    const auto setWidth = [&](unsigned short columns) {
        const winsize size{24, columns, 0, 0};
        return ::ioctl(terminal.master(), TIOCSWINSZ, &size) == 0;
    };
    ASSERT_TRUE(setWidth(80));
    QProcess process;
    process.setStandardOutputFile(QString::fromStdString(terminal.path()));
    StartStation(process, {path, files.filePath("二号工位串口")});
    std::string shown;
    const auto showsBoard = [&](const std::function<bool(const std::vector<std::string>&)>& wanted) {
        const QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired()) {
            const testing::Bytes more = terminal.ReadAvailable();
            shown.append(more.begin(), more.end());
            for (const Frame& frame : Frames(shown)) {
                if (frame.lines.size() >= 2 && wanted(frame.lines)) {
                    return true;
                }
            }
            QThread::msleep(5);
        }
        return false;
    };
    ASSERT_TRUE(showsBoard([](const auto& lines) { return lines[0].find("unit 1: done") != std::string::npos; }))
        << shown;
    ExpectFitted(shown);

    ASSERT_TRUE(setWidth(40));
    ::kill(static_cast<pid_t>(process.processId()), SIGWINCH);
    ASSERT_TRUE(showsBoard([](const auto& lines) { return Widest(lines) < 40; })) << shown;
    const Result result = End(process);
    EXPECT_EQ(result.code, 3) << result.err;
    // Drawn once more, with the summary below it.
    ASSERT_TRUE(showsBoard([](const auto& lines) { return lines.back() == "units done: 1, failed: 0"; })) << shown;
    ExpectFitted(shown);
}

struct FullDiskCase {
    const char* name;
    bool silentLine;  // a second line that never gets a unit
    bool record;
};

class FullDisk : public Station, public ::testing::WithParamInterface<FullDiskCase> {};

// Once the output cannot be written no unit is begun, and the run ends with
// the units it had begun recorded, without waiting for the next; the unit
// on the line stays plugged in.
TEST_P(FullDisk, EndsTheStationWithoutWaitingForANextUnit)
{
    QStringList ports{path};
    if (GetParam().silentLine) {
        ports << AnotherLine(false);
    }
    const QString recordPath = files.filePath("record.csv");
    QProcess process;
    process.setStandardOutputFile("/dev/full");
    StartStation(process, ports, GetParam().record ? QStringList{"--record", recordPath} : QStringList{});
    const Result result = Finish(process);
    EXPECT_EQ(result.code, 10) << result.err;
    EXPECT_NE(result.err.find("the output could not be written: No space left on device"), std::string::npos)
        << result.err;
    if (GetParam().record) {
        // A row for every unit saved (the output may have failed before the first).
        QFile record(recordPath);
        ASSERT_TRUE(record.open(QIODevice::ReadOnly));
        EXPECT_EQ(record.readAll().count('\n') - 1, log.Writes());
    } else {
        // The only stdout of a single line is the report of its unit, done.
        EXPECT_EQ(log.Writes(), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FullDisk,
                         ::testing::Values(FullDiskCase{"OneLine", false, false},
                                           FullDiskCase{"TwoLinesRecorded", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Cli, VersionAndHelpOnEveryCommand)
{
    const Result version = Run({"--version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out, std::string("corvanta-cli ") + kVersion + "\n");
    for (const char* command : {"", "ports", "read", "save", "preset", "watch"}) {
        QStringList arguments{"--help"};
        if (*command != '\0') {
            // The command goes before --help; the empty name stands for --help without a command,
            // whose usage line then says "command".
            arguments.prepend(command);
        }
        const Result help = Run(arguments);
        EXPECT_EQ(help.code, 0) << command;
        EXPECT_NE(help.out.find("Exit codes:"), std::string::npos) << command;
        EXPECT_NE(help.out.find("  9    save --each"), std::string::npos) << command;
        EXPECT_NE(help.out.find(std::string("[options] ") + (*command != '\0' ? command : "command")),
                  std::string::npos)
            << help.out;
    }
}

TEST_F(Cli, TheManPageListsEveryKeyAndEveryExitCode)
{
    QFile file(CORVANTA_SOURCE_DIR "/man/corvanta-cli.1");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const std::string page = file.readAll().toStdString();
    for (const Parameter& parameter : Parameters()) {
        const std::string entry = ".BR " + std::string(parameter.key) + " \" (register " +
                                  std::to_string(parameter.firstRegister);
        EXPECT_NE(page.find(entry), std::string::npos) << entry;
    }
    const Result help = Run({"--help"});
    static const QRegularExpression kCode(R"(^  (\d+) +\S)", QRegularExpression::MultilineOption);
    const QString codes = QString::fromStdString(help.out.substr(help.out.find("Exit codes:")));
    int listed = 0;
    for (auto match = kCode.globalMatch(codes); match.hasNext(); ++listed) {
        const std::string entry = ".TP\n.B " + match.next().captured(1).toStdString() + "\n";
        EXPECT_NE(page.find(entry), std::string::npos) << entry;
    }
    EXPECT_EQ(listed, 16);
}

// /dev as it is plus links of the test's own, for this thread and the
// processes it starts: the ports are at the paths the default mapping names,
// and no other program, test or adapter sees them. A private mount namespace
// puts a tmpfs over /dev that links every real entry; the real /dev is bound
// below a scratch directory and never written.
class StagedDev {
public:
    StagedDev() = default;
    // Not copyable: the object owns two descriptors and the thread's stay in the other namespace,
    // which must be ended once.
    StagedDev(const StagedDev&) = delete;
    StagedDev& operator=(const StagedDev&) = delete;
    ~StagedDev() { Leave(); }

    // Why it could not be staged; empty once it is.
    std::string Enter()
    {
        // The way back: setns needs a descriptor of the original mount namespace, and returning
        // through it sets the working directory to the root, so that is kept too. Both are opened
        // before unshare, while they still name the real tree.
        home_ = ::open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
        cwd_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (home_ < 0 || cwd_ < 0) {
            return Failed("open");
        }
        // This thread and the processes it starts move; the simulated
        // encoder's thread stays where it was.
        if (::unshare(CLONE_NEWNS) != 0) {
            return Failed("unshare");
        }
        // Set directly after the step it records, as made_ is below, so that a failure in a later
        // step still lets Leave undo what has been done.
        entered_ = true;
        // Nothing mounted from here on reaches the real tree.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            return Failed("mount --make-rprivate /");
        }
        // An array and not a pointer to the literal, because mkdtemp writes the final name over
        // the X's.
        char scratch[] = "/tmp/corvanta-dev.XXXXXX";
        if (::mkdtemp(scratch) == nullptr) {
            return Failed("mkdtemp");
        }
        scratch_ = scratch;
        real_ = scratch_ + "/dev";
        if (::mkdir(real_.c_str(), 0700) != 0) {
            return Failed("mkdir");
        }
        made_ = true;
        // MS_REC takes the mounts below /dev along, among them /dev/pts, where the
        // pseudo-terminals of the tests live. This has to come before the tmpfs, which hides the
        // real /dev from view.
        if (::mount("/dev", real_.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
            return Failed("mount --rbind /dev");
        }
        if (::mount("tmpfs", "/dev", "tmpfs", MS_NOSUID, "mode=755") != 0) {
            return Failed("mount tmpfs /dev");
        }
        DIR* entries = ::opendir(real_.c_str());
        if (entries == nullptr) {
            return Failed("opendir");
        }
        // Links the top level only; a link to a directory such as pts makes everything below it
        // reachable under its usual path.
        for (const dirent* entry = ::readdir(entries); entry != nullptr; entry = ::readdir(entries)) {
            const std::string name = entry->d_name;
            if (name != "." && name != ".." && !Link(name, real_ + "/" + name)) {
                ::closedir(entries);
                return Failed("symlink");
            }
        }
        ::closedir(entries);
        return {};
    }

    // Makes /dev/NAME point to target, and gives false when the name is taken. To be called only
    // after Enter has succeeded: before that, /dev is the real one.
    static bool Link(const std::string& name, const std::string& target)
    {
        return ::symlink(target.c_str(), ("/dev/" + name).c_str()) == 0;
    }

    // Undoes whatever part of Enter was reached and may be called again: each step clears its own
    // mark. The order matters: first back to the real namespace, then the directories, inner
    // before outer because rmdir takes empty ones alone, and last the descriptors that the return
    // needed.
    void Leave()
    {
        if (entered_) {
            entered_ = false;
            if (::setns(home_, CLONE_NEWNS) != 0 || ::fchdir(cwd_) != 0) {
                ADD_FAILURE() << "could not return to the real mount namespace";
                std::abort();  // later tests must not run on the staged /dev
            }
        }
        // rmdir only: inside the namespace real_ is the real /dev. Outside it
        // is an empty directory.
        if (made_) {
            made_ = false;
            ::rmdir(real_.c_str());
        }
        if (!scratch_.empty()) {
            ::rmdir(scratch_.c_str());
            scratch_.clear();
        }
        for (int* fd : {&home_, &cwd_}) {
            if (*fd >= 0) {
                ::close(*fd);
                *fd = -1;
            }
        }
    }

private:
    static std::string Failed(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

    int home_ = -1;
    int cwd_ = -1;
    bool entered_ = false;
    bool made_ = false;
    std::string scratch_;
    std::string real_;
};

// The running test as "Suite.Name", the form --gtest_filter takes. To be called from within a
// test, as current_test_info() is null outside of one.
std::string CurrentTestName()
{
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(test->test_suite_name()) + "." + test->name();
}

// On ports at the default mapping's paths: a free one (the simulated
// encoder), a link to nothing, one held by another program, a second free one.
TEST_F(Cli, PortsListsWhatTheWindowWouldList)
{
    testing::Pty spare;
    testing::Pty held;
    {
        // The flag stays with the terminal, which the Pty keeps open.
        const int holder = ::open(held.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(holder, 0);
        const int exclusive = ::ioctl(holder, TIOCEXCL);
        ::close(holder);
        // Asserted after the close, with the result kept in a variable, so that a failure does not
        // leave the descriptor open for the tests that follow.
        ASSERT_EQ(exclusive, 0);
    }
    // Declared after the two terminals and before the port and the window, so on every way out,
    // the skips included, the window goes first, then the thread returns to the real /dev, then
    // the terminals close.
    StagedDev dev;
    if (const std::string why = dev.Enter(); !why.empty()) {
        // Also what ends the recursion: the second run below is root in its own namespace, so if
        // staging fails there too it skips here instead of starting a third.
        if (::geteuid() == 0) {
            GTEST_SKIP() << "no private /dev here: " << why;
        }
        // Not root: this test again, as root of a user namespace of its own.
        QProcess again;
        again.start("unshare", {"--user", "--map-root-user", "--mount", QCoreApplication::applicationFilePath(),
                                "--gtest_filter=" + QString::fromUtf8(CurrentTestName())});
        if (!again.waitForStarted(5000)) {
            GTEST_SKIP() << "no private /dev here (" << why << "), and no unshare to make one";
        }
        ASSERT_TRUE(again.waitForFinished(30000));
        const QString out = again.readAllStandardOutput() + again.readAllStandardError();
        // Without the RUN line the test did not start at all, for example because user namespaces
        // are not permitted; that is a limit of the machine and skips the test. Once it has run,
        // its exit code decides.
        if (!out.contains("[ RUN      ]") || out.contains("[  SKIPPED ]")) {
            GTEST_SKIP() << "no private /dev here (" << why << "), nor in a user namespace: " << out.toStdString();
        }
        EXPECT_TRUE(again.exitStatus() == QProcess::NormalExit && again.exitCode() == 0) << out.toStdString();
        return;
    }
    ASSERT_TRUE(dev.Link("ttyUSB0", path.toStdString()));  // COM1
    ASSERT_TRUE(dev.Link("ttyUSB2", "/dev/pts/none"));     // COM3
    ASSERT_TRUE(dev.Link("ttyUSB4", held.path()));         // COM5
    ASSERT_TRUE(dev.Link("ttyACM1", spare.path()));        // COM10

    // The window as the program builds it.
    QtSerialPort port;
    QStringList listed;
    {
        Form1 window(port);
        window.Load();
        const auto* list = window.findChild<QComboBox*>("Combo1");
        ASSERT_NE(list, nullptr);
        for (int i = 0; i < list->count(); ++i) {
            listed << list->itemText(i);
        }
    }
    // What the test staged, whatever else this machine has.
    EXPECT_TRUE(listed.contains("COM1") && listed.contains("COM10")) << listed.join(' ').toStdString();
    EXPECT_FALSE(listed.contains("COM3") || listed.contains("COM5")) << listed.join(' ').toStdString();
    std::string expected;
    for (const QString& entry : listed) {
        // The number after "COM" gives the device path through the default mapping: COM10 gives
        // 10, staged above as /dev/ttyACM1. The expected output is built from the window's list,
        // so the command has to show the same ports in the same order.
        expected += entry.toStdString() + "\t" + DefaultDeviceForPort(static_cast<std::int16_t>(entry.mid(3).toInt())) + "\n";
    }

    QProcess process;
    // Started from this thread, so the child sees the staged /dev as the window did. No port is
    // passed, as the command finds them itself.
    Start(process, {"ports"});
    const Result result = Finish(process);
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(result.out, expected);
    // Looked at, not opened: the encoder on COM1 heard nothing.
    EXPECT_EQ(log.Requests(), 0);
}

}  // namespace
}  // namespace corvanta
