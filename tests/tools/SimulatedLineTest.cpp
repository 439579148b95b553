/*
 * Runs a simulated encoder line in the same process and talks to it as a serial client would,
 * through a pseudo-terminal. Tests set up the line's units, faults and settings, start it, write
 * Modbus RTU requests, then compare the bytes that come back and the line's counters. Since the
 * line answers on its own time, tests wait on a counter or on a bounded read instead of sleeping.
 * Two kinds of endpoint are covered: a pty the line opens itself, with a client on its path, and
 * an outside pty the line opens as a device. Parameterised cases check when line settings are
 * heard and when saved ones take effect.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>

#include "protocol/Frame.h"
#include "tests/support/Fakes.h"
#include "tests/support/Pty.h"
#include "tools/encoder-sim/SimulatedLine.h"

namespace corvanta::sim {
namespace {

using corvanta::testing::Bytes;
using corvanta::testing::HexBytes;
using corvanta::testing::ToHex;
using namespace std::chrono_literals;

// Address 0, function 3, start register 0, count 0x15 = 21 registers, then the CRC.
constexpr const char* kReadConfig = "00 03 00 00 00 15 85 D4";
// Two registers from 0x15 = 21, so the answer has 3 header bytes, 4 data bytes and 2 CRC bytes:
// the 9 that the position tests read.
constexpr const char* kReadPosition = "00 03 00 15 00 02 D4 1E";
// 0x2A = 42 data bytes for the 21 registers; with 3 header and 2 CRC bytes that makes the 47 the
// tests ask for.
constexpr const char* kDefaultConfigAnswer =
    "00 03 2A 00 01 00 05 00 00 00 00 00 01 00 00 00 00 0E 10 00 00 0C CC 00 00 00 00 10 00 00 00 10 00 00 "
    "00 10 00 00 00 00 00 00 00 00 00 95 F9";

// Bounds every wait on the client side; reached only when something broke.
constexpr int kPatienceMs = 3000;

// The client end of the line, as a serial tool holds it.
class Client {
public:
    // O_NOCTTY keeps the pty from becoming the test process's controlling terminal. O_NONBLOCK
    // leaves the waiting to poll, so a read with nothing there returns at once. A failed open is
    // kept as a negative descriptor, which tests check through open() first.
    explicit Client(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {}
    ~Client()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    // The destructor closes the descriptor, so a copy would close it twice.
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool open() const { return fd_ >= 0; }

    // As a serial tool sets the line: raw, 8 data bits, the speed and the
    // parity bits given (PARENB, PARENB | PARODD or none).
    void SetLine(speed_t speed, tcflag_t parity)
    {
        termios tio{};
        ASSERT_EQ(::tcgetattr(fd_, &tio), 0);
        ::cfmakeraw(&tio);
        // cfmakeraw does not clear PARODD, so an odd setting from an earlier call would stay
        // without the explicit mask. CLOCAL ignores modem control lines and CREAD enables the
        // receiver.
        tio.c_cflag = (tio.c_cflag & ~static_cast<tcflag_t>(PARENB | PARODD)) | parity | CLOCAL | CREAD;
        ASSERT_EQ(::cfsetspeed(&tio, speed), 0);
        // TCSANOW changes the settings at once, without waiting for pending output, so the next
        // request goes out under them.
        ASSERT_EQ(::tcsetattr(fd_, TCSANOW, &tio), 0);
    }

    // Nothing waits to be read right now.
    bool Quiet() const
    {
        // A zero timeout makes this a snapshot: it proves silence only after a counter has shown
        // that the request was handled. A hung-up line also makes poll return nonzero, so it does
        // not count as quiet.
        pollfd in{fd_, POLLIN, 0};
        return ::poll(&in, 1, 0) == 0;
    }

    void Send(std::string_view hex)
    {
        const Bytes bytes = HexBytes(hex);
        // The request goes out in a single write, and a short write fails the test rather than
        // being continued.
        ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // Reads until `count` bytes are in, the line hangs up or patience runs out.
    Bytes Receive(std::size_t count)
    {
        Bytes got;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
        while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
            pollfd in{fd_, POLLIN, 0};
            if (::poll(&in, 1, kPatienceMs) <= 0) {
                break;
            }
            std::uint8_t buffer[256];
            // Takes no more than what is still missing, so the bytes of a following answer stay
            // queued for the next call.
            const ssize_t n = ::read(fd_, buffer, std::min(sizeof buffer, count - got.size()));
            if (n <= 0) {
                break;
            }
            got.insert(got.end(), buffer, buffer + n);
        }
        // May hold fewer bytes than asked for, or none; callers compare the content or the size to
        // notice.
        return got;
    }

    // True once the far side is gone: POLLHUP, or a read giving 0 or EIO.
    bool SeesHangUp()
    {
        pollfd in{fd_, POLLIN, 0};
        if (::poll(&in, 1, kPatienceMs) <= 0) {
            return false;
        }
        if ((in.revents & (POLLHUP | POLLERR)) != 0) {
            return true;
        }
        // With no hang-up flag set, one byte is tried. If data was waiting, that byte is consumed
        // and the result is false.
        std::uint8_t byte = 0;
        const ssize_t n = ::read(fd_, &byte, 1);
        return n == 0 || (n < 0 && errno == EIO);
    }

private:
    int fd_;
};

class SimulatedLineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = line.OpenPty();
        line.Start();
    }

    // Counts from the start of the line, not from the call. Tests wait here before checking other
    // counters, because having received the bytes does not by itself show that the answer has been
    // counted.
    bool WaitForAnswers(std::uint64_t n)
    {
        return line.WaitForCounters([n](const LineCounters& c) { return c.answersSent >= n; },
                                    std::chrono::milliseconds(kPatienceMs));
    }

    SimulatedLine line;
    std::string path;
};

// Frame from hex without its CRC.
Bytes WithCrc(std::string_view hex)
{
    Bytes frame = HexBytes(hex);
    // The two added bytes are room for the CRC, which AppendCrc fills in place; ReadAt writes the
    // same room as 00 00.
    frame.resize(frame.size() + 2);
    AppendCrc(frame);
    return frame;
}

// Position read at an address.
Bytes ReadAt(std::uint8_t address)
{
    Bytes request = HexBytes("00 03 00 15 00 02 00 00");
    request[0] = address;
    AppendCrc(request);
    return request;
}

// A unit whose line settings matter, and a client that sets its own.
class UnitLineTest : public SimulatedLineTest {
protected:
    // The base part must run first, since it opens the pty and sets the path. As a member of the
    // derived class, the client is also destroyed before the line.
    void SetUp() override
    {
        SimulatedLineTest::SetUp();
        client.emplace(path);
        ASSERT_TRUE(client->open()) << path;
    }

    void Configure(SettingsTakeEffect when, const UnitSettings& unit)
    {
        line.WithSimulator([&](EncoderSimulator& s) {
            s.SetSettingsTakeEffect(when);
            s.SetUnitSettings(unit);
        });
    }

    // Sends the request and waits until the unit answered or ignored it;
    // the answer, or nothing.
    Bytes Exchange(const Bytes& request, std::size_t answerSize)
    {
        // Taken before sending, so a quick answer cannot slip in unnoticed and the method can be
        // called repeatedly on one line.
        const LineCounters before = line.counters();
        client->Send(ToHex(request));
        const bool handled = line.WaitForCounters(
            [&](const LineCounters& c) {
                // A request for an address no unit has moves neither counter, so passing one here
                // would use up the whole wait and fail. Such requests are sent directly through
                // the client instead.
                return c.answersSent > before.answersSent || c.requestsIgnored > before.requestsIgnored;
            },
            std::chrono::milliseconds(kPatienceMs));
        EXPECT_TRUE(handled);
        return line.counters().answersSent > before.answersSent ? client->Receive(answerSize) : Bytes{};
    }

    std::optional<Client> client;  // opened once the pty exists
};

TEST_F(SimulatedLineTest, AnswersARequestWrittenToTheSlave)
{
    Client client(path);
    ASSERT_TRUE(client.open()) << path;
    client.Send(kReadConfig);
    EXPECT_EQ(client.Receive(47), HexBytes(kDefaultConfigAnswer));
    ASSERT_TRUE(WaitForAnswers(1));
    EXPECT_EQ(line.counters().requestsSeen, 1u);
    EXPECT_EQ(line.counters().bursts, 1u);
}

TEST_F(SimulatedLineTest, GarbageBeforeARequestIsSkipped)
{
    Client client(path);
    ASSERT_TRUE(client.open());
    client.Send(std::string("FF FF ") + kReadConfig);
    // The answer is the same as without the two leading FF bytes, and those two are what
    // bytesDiscarded counts.
    EXPECT_EQ(client.Receive(47), HexBytes(kDefaultConfigAnswer));
    EXPECT_EQ(line.counters().bytesDiscarded, 2u);
}

TEST_F(SimulatedLineTest, SplitAnswerGoesOutInTwoBursts)
{
    line.SetFault(FaultMode::Split(20));
    Client client(path);
    ASSERT_TRUE(client.open());
    client.Send(kReadConfig);
    // The client reads across the pause until all 47 bytes are in, so the split shows in the burst
    // counter and not in the data.
    EXPECT_EQ(client.Receive(47), HexBytes(kDefaultConfigAnswer));
    ASSERT_TRUE(WaitForAnswers(1));
    EXPECT_EQ(line.counters().bursts, 2u);
}

TEST_F(SimulatedLineTest, StopCutsAPauseShort)
{
    // A pause far beyond the time limit checked below, so Stop can meet that limit only by
    // interrupting it.
    line.SetFault(FaultMode::Split(600000));
    Client client(path);
    ASSERT_TRUE(client.open());
    client.Send(kReadConfig);
    // Half of 47, rounded down. Having these bytes shows that the line has reached the pause
    // before Stop is called.
    ASSERT_EQ(client.Receive(23).size(), 23u);  // the first half
    const auto before = std::chrono::steady_clock::now();
    line.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(kPatienceMs));
    // An answer cut off halfway is not counted as sent.
    EXPECT_EQ(line.counters().answersSent, 0u);
}

TEST_F(SimulatedLineTest, DropAfterHangsUpTheClientAndReopenGivesAFreshLine)
{
    // One answer is allowed; the second request brings the hang-up instead. The inner block closes
    // the old client before the line is reopened.
    line.SetFault(FaultMode::DropAfter(1));
    {
        Client client(path);
        ASSERT_TRUE(client.open());
        client.Send(kReadPosition);
        EXPECT_EQ(client.Receive(9).size(), 9u);
        client.Send(kReadPosition);
        EXPECT_TRUE(client.SeesHangUp());
    }
    ASSERT_TRUE(line.WaitForCounters([](const LineCounters& c) { return c.drops == 1; }, 3000ms));
    EXPECT_FALSE(line.lineOpen());

    // The new path is used from here on, since the reopened pty need not have the old name.
    const std::string fresh = line.Reopen();
    EXPECT_TRUE(line.lineOpen());
    Client client(fresh);
    ASSERT_TRUE(client.open()) << fresh;
    client.Send(kReadPosition);
    EXPECT_EQ(client.Receive(9).size(), 9u);  // the count starts again on the new line
}

struct ClientLineCase {
    const char* name;
    Parity unit;  // the unit's parity, at 38400 and address 7
    speed_t speed;
    tcflag_t parity;
    bool answered;
};

class ClientLines : public UnitLineTest, public ::testing::WithParamInterface<ClientLineCase> {};

TEST_P(ClientLines, AUnitHearsItsSpeedAndWhetherTheClientIsOdd)
{
    // Address 0 is read below, which the unit answers whatever its own address, so speed and
    // parity alone decide the outcome.
    Configure(SettingsTakeEffect::AfterAnswer, {7, 38400, GetParam().unit});
    client->SetLine(GetParam().speed, GetParam().parity);
    const Bytes answer = Exchange(ReadAt(0), 9);
    if (GetParam().answered) {
        ASSERT_EQ(answer.size(), 9u);
        EXPECT_EQ(answer[0], 0);
        EXPECT_EQ(line.counters().requestsIgnored, 0u);
    } else {
        EXPECT_TRUE(answer.empty());
        // A request at the wrong speed or parity is counted as ignored, which is what lets
        // Exchange return without an answer.
        EXPECT_EQ(line.counters().requestsIgnored, 1u);
        EXPECT_TRUE(client->Quiet());
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, ClientLines,
                         ::testing::Values(ClientLineCase{"OddUnitTool115200None", Parity::Odd, B115200, 0, false},
                                           ClientLineCase{"OddUnitOdd115200", Parity::Odd, B115200, PARENB | PARODD, false},
                                           ClientLineCase{"OddUnitNone38400", Parity::Odd, B38400, 0, false},
                                           ClientLineCase{"OddUnitEven38400", Parity::Odd, B38400, PARENB, false},
                                           ClientLineCase{"OddUnitOdd38400", Parity::Odd, B38400, PARENB | PARODD, true},
                                           ClientLineCase{"OddUnitOdd9600", Parity::Odd, B9600, PARENB | PARODD, false},
                                           ClientLineCase{"EvenUnitEven38400", Parity::Even, B38400, PARENB, true},
                                           // A pty cannot tell these two apart.
                                           ClientLineCase{"EvenUnitNone38400", Parity::Even, B38400, 0, true},
                                           ClientLineCase{"EvenUnitOdd38400", Parity::Even, B38400, PARENB | PARODD, false}),
                         [](const auto& info) { return info.param.name; });

TEST_F(UnitLineTest, AtItsOwnSettingsAUnitAnswersZeroAndItsAddressOnly)
{
    Configure(SettingsTakeEffect::AfterAnswer, {7, 38400, Parity::Odd});
    client->SetLine(B38400, PARENB | PARODD);
    // at() throws on an empty answer, so a missing one fails the test instead of reading past the
    // end.
    EXPECT_EQ(Exchange(ReadAt(7), 9).at(0), 7);
    // Unanswered: the answer to the read that follows comes first.
    client->Send(ToHex(ReadAt(5)));
    EXPECT_EQ(Exchange(ReadAt(0), 9).at(0), 0);
    // All three requests were seen and two answered. The one for address 5 is not counted as
    // ignored: that counter moves for mismatched line settings, not for another unit's address.
    EXPECT_EQ(line.counters().requestsSeen, 3u);
    EXPECT_EQ(line.counters().answersSent, 2u);
    EXPECT_EQ(line.counters().requestsIgnored, 0u);
}

struct SaveCase {
    const char* name;
    SettingsTakeEffect when;
    bool oldLineBeforeRestart;  // answered at 115200 after the save
};

class SavedLineSettings : public UnitLineTest, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(SavedLineSettings, MoveTheUnitAfterTheAcknowledgementOrTheRestart)
{
    Configure(GetParam().when, {1, 115200, Parity::None});
    // Sets the client's line first, then asks by the unit's own address and checks it in the
    // answer, so old and new settings are tested as a whole.
    const auto answeredAt = [&](speed_t speed, tcflag_t parity, std::uint8_t address) {
        client->SetLine(speed, parity);
        const Bytes answer = Exchange(ReadAt(address), 9);
        return answer.size() == 9 && answer[0] == address;
    };
    client->SetLine(B115200, 0);
    // Address 7, 38400 (code 3), odd (code 1): acknowledged at the old settings.
    const Bytes ack = Exchange(WithCrc("00 10 00 00 00 03 06 00 07 00 03 00 01"), 8);
    EXPECT_EQ(ack, WithCrc("00 10 00 00 00 03"));

    EXPECT_EQ(answeredAt(B115200, 0, 1), GetParam().oldLineBeforeRestart);
    // Exactly one of the two settings is live before the restart. With AfterAnswer the old one
    // fails and this one works; with OnRestart it is the reverse.
    EXPECT_EQ(answeredAt(B38400, PARENB | PARODD, 7), !GetParam().oldLineBeforeRestart);
    line.Restart();
    EXPECT_FALSE(answeredAt(B115200, 0, 1));
    EXPECT_TRUE(answeredAt(B38400, PARENB | PARODD, 7));
}

INSTANTIATE_TEST_SUITE_P(Modes, SavedLineSettings,
                         ::testing::Values(SaveCase{"AfterAnswer", SettingsTakeEffect::AfterAnswer, false},
                                           SaveCase{"OnRestart", SettingsTakeEffect::OnRestart, true}),
                         [](const auto& info) { return info.param.name; });

struct DeviceCase {
    const char* name;
    SettingsTakeEffect when;
    bool movedAtTheAcknowledgement, movedAtTheRestart;
};

class DeviceSettings : public ::testing::TestWithParam<DeviceCase> {};

// A pty served as a device: its termios show what the simulator set.
TEST_P(DeviceSettings, FollowTheUnitAfterTheAcknowledgementOrTheRestart)
{
    // Declared before the line, so it is destroyed after it and the device outlives its user.
    corvanta::testing::Pty far;
    EncoderSimulator unit;
    unit.SetSettingsTakeEffect(GetParam().when);
    SimulatedLine line(std::move(unit));
    line.OpenDevice(far.path());
    line.Start();
    // The odd bit stands for the parity, as a pty does not tell even from none.
    const auto at38400Odd = [&] {
        const termios tio = far.Termios();
        return ::cfgetospeed(&tio) == B38400 && (tio.c_cflag & PARODD) != 0;
    };
    const termios initial = far.Termios();
    ASSERT_EQ(::cfgetospeed(&initial), B115200);

    far.Send(WithCrc("00 10 00 00 00 03 06 00 07 00 03 00 01"));
    // The settings are read straight after this wait, so the test relies on AfterAnswer changing
    // them no later than the answer is counted.
    ASSERT_TRUE(line.WaitForCounters([](const LineCounters& c) { return c.answersSent == 1; },
                                     std::chrono::milliseconds(kPatienceMs)));
    EXPECT_EQ(at38400Odd(), GetParam().movedAtTheAcknowledgement);
    line.Restart();
    EXPECT_EQ(at38400Odd(), GetParam().movedAtTheRestart);
}

INSTANTIATE_TEST_SUITE_P(Modes, DeviceSettings,
                         ::testing::Values(DeviceCase{"Never", SettingsTakeEffect::Never, false, false},
                                           DeviceCase{"AfterAnswer", SettingsTakeEffect::AfterAnswer, true, true},
                                           DeviceCase{"OnRestart", SettingsTakeEffect::OnRestart, false, true}),
                         [](const auto& info) { return info.param.name; });

// Two units on one bus: each answers its own address, nobody a third.
TEST(SimulatedBus, UnitsOnOneLineAnswerTheirOwnAddresses)
{
    SimulatedLine line;
    line.WithSimulator([](EncoderSimulator& s) { s.SetUnitSettings({5, 115200}); });
    EncoderSimulator nine;
    nine.SetUnitSettings({9, 115200});
    // The line starts with one unit at index 0, so the first one added gets index 1. Both units
    // are in place before the line opens and starts.
    ASSERT_EQ(line.AddUnit(nine), 1u);
    const std::string path = line.OpenPty();
    line.Start();
    Client client(path);
    ASSERT_TRUE(client.open()) << path;
    for (const std::uint8_t address : {5, 9}) {
        SCOPED_TRACE(address);
        client.Send(ToHex(ReadAt(address)));
        const Bytes answer = client.Receive(9);
        ASSERT_EQ(answer.size(), 9u);
        EXPECT_EQ(answer[0], address);
        EXPECT_TRUE(IsFrameAccepted(answer, 9));
    }
    client.Send(ToHex(ReadAt(3)));
    // No answer will come for address 3, so the wait is on requests seen: 5, 9 and 3 make three.
    // Only then does silence mean the request was left unanswered.
    ASSERT_TRUE(line.WaitForCounters([](const LineCounters& c) { return c.requestsSeen == 3; },
                                     std::chrono::milliseconds(kPatienceMs)));
    EXPECT_TRUE(client.Quiet());
    EXPECT_EQ(line.counters().answersSent, 2u);
    // Register 0 holds the unit's address, which ties index 1 to the unit added second.
    EXPECT_EQ(line.WithUnit(1, [](EncoderSimulator& s) { return s.Register(0); }), 9);
}

}  // namespace
}  // namespace corvanta::sim
