// The line monitor: bytes as another master and its units put them on the
// bus, in batches at host times, cut, paired and decoded by name.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "monitor/BusMonitor.h"
#include "protocol/Frame.h"
#include "tests/support/Fakes.h"
#include "tests/support/Frames.h"

namespace corvanta::monitor {
namespace {

using std::chrono::milliseconds;
using testing::Bytes;
using testing::ToHex;
using testing::WithCrc;

// Batches 100 ms apart in the cases lie beyond this silence, batches up to 10 ms apart lie within
// it.
constexpr Micros kSilence = milliseconds(50);

// A batch of bytes arriving at a host time.
struct Batch {
    // Counted from the start of the case; the last batch's time also sets when the closing silence
    // is over.
    std::int64_t ms;
    Bytes bytes;
};

// One piece the monitor is expected to cut. Role and CRC are independent: a frame of an unknown
// function has a good CRC and still Role::Unknown.
struct Cut {
    std::string hex;
    Role role;
    bool crcOk;
    // Set on an answer that matches the waiting request. The request itself stays false, even once
    // it is answered.
    bool paired;
};

struct CutCase {
    const char* name;
    std::vector<Batch> batches;
    std::vector<Cut> pieces;
    // In order, as the cases show: frames with a good CRC, requests, answers, requests left
    // without an answer, broken CRCs, bytes that made no frame. Two garbage bytes before an
    // unanswered request give {1, 1, 0, 1, 0, 2}.
    Counters counters;
};

// Puts several frames into one batch, so that no difference in time separates them and the monitor
// has to find the cut in the bytes.
Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// The read of 21 registers from 0 with its last CRC byte D5 in place of D4. It is spelled out
// because WithCrc would append a matching CRC.
const Bytes kBadRead = testing::HexBytes("00 03 00 00 00 15 85 D5");
// 83 is function 3 with its high bit set, which marks an exception; 02 is the exception code.
const Bytes kException = WithCrc("00 83 02");
// Function 0x2B, 43 in decimal. The monitor cannot tell its length from the bytes, so this frame
// ends by silence.
const Bytes kUnknown = WithCrc("00 2B 0E 01 00");
const std::string kReadHex = ToHex(testing::kReadConfig);
const std::string kAnswerHex = ToHex(testing::kConfigAnswer);

std::vector<CutCase> CutCases()
{
    using testing::kConfigAnswer;
    using testing::kReadConfig;
    using testing::kReadPosition;
    // The pieces stand in bus order. In the last case unit 6 answers a request made to unit 5: the
    // answer counts as an answer, yet the request still counts as unanswered, hence {2, 1, 1, 1,
    // 0, 0}.
    return {
        {"request and answer in one batch, cut by length",
         {{0, Join({kReadConfig, kConfigAnswer})}},
         {{kReadHex, Role::Request, true, false}, {kAnswerHex, Role::Answer, true, true}},
         {2, 1, 1, 0, 0, 0}},
        {"a request in three pieces, its answer later",
         {{0, Bytes(kReadConfig.begin(), kReadConfig.begin() + 1)},
          {1, Bytes(kReadConfig.begin() + 1, kReadConfig.begin() + 5)},
          {2, Bytes(kReadConfig.begin() + 5, kReadConfig.end())},
          {10, kConfigAnswer}},
         {{kReadHex, Role::Request, true, false}, {kAnswerHex, Role::Answer, true, true}},
         {2, 1, 1, 0, 0, 0}},
        {"garbage before a request in its batch is bytes that made no frame",
         {{0, Join({testing::HexBytes("FF FF"), kReadPosition})}},
         {{"FF FF", Role::Unknown, false, false}, {ToHex(kReadPosition), Role::Request, true, false}},
         {1, 1, 0, 1, 0, 2}},
        {"a broken CRC, then silence, then a good request",
         {{0, kBadRead}, {100, kReadConfig}, {110, kConfigAnswer}},
         {{ToHex(kBadRead), Role::Unknown, false, false},
          {kReadHex, Role::Request, true, false},
          {kAnswerHex, Role::Answer, true, true}},
         {2, 1, 1, 0, 1, 0}},
        {"a broken CRC right before a good request, no silence between",
         {{0, Join({kBadRead, kReadConfig})}, {5, kConfigAnswer}},
         {{ToHex(kBadRead), Role::Unknown, false, false},
          {kReadHex, Role::Request, true, false},
          {kAnswerHex, Role::Answer, true, true}},
         {2, 1, 1, 0, 1, 0}},
        {"a silent unit: each request without an answer, the last one at the end",
         {{0, kReadPosition}, {200, kReadPosition}, {400, kReadPosition}},
         {{ToHex(kReadPosition), Role::Request, true, false},
          {ToHex(kReadPosition), Role::Request, true, false},
          {ToHex(kReadPosition), Role::Request, true, false}},
         {3, 3, 0, 3, 0, 0}},
        {"an exception answers the request",
         {{0, kReadPosition}, {3, kException}},
         {{ToHex(kReadPosition), Role::Request, true, false}, {ToHex(kException), Role::Answer, true, true}},
         {2, 1, 1, 0, 0, 0}},
        {"an unknown function ends by silence, good CRC, decoded as nothing",
         {{0, kUnknown}, {100, kReadPosition}},
         {{ToHex(kUnknown), Role::Unknown, true, false}, {ToHex(kReadPosition), Role::Request, true, false}},
         {2, 1, 0, 1, 0, 0}},
        {"an answer to another unit's request does not pair",
         {{0, RtuFrame(5, ReadPdu({21, 2}))}, {4, RtuFrame(6, ReadAnswerPdu(std::vector<std::uint16_t>{0, 7}))}},
         {{ToHex(RtuFrame(5, ReadPdu({21, 2}))), Role::Request, true, false},
          {ToHex(RtuFrame(6, ReadAnswerPdu(std::vector<std::uint16_t>{0, 7}))), Role::Answer, true, false}},
         {2, 1, 1, 1, 0, 0}},
    };
}

TEST(BusMonitorTest, CutsPairsAndCounts)
{
    for (const CutCase& c : CutCases()) {
        SCOPED_TRACE(c.name);
        // A new monitor for each case, so that no counter, leftover byte or waiting request passes
        // from one case to the next.
        BusMonitor monitor(kSilence);
        std::vector<SeenFrame> seen;
        // Next hands out one frame at a time and nothing once it has none ready, so the loop takes
        // whatever the bytes so far have settled.
        const auto drain = [&] {
            while (std::optional<SeenFrame> frame = monitor.Next()) {
                seen.push_back(*frame);
            }
        };
        for (const Batch& batch : c.batches) {
            monitor.Push(batch.bytes, milliseconds(batch.ms));
            drain();
        }
        // Lets the silence after the last batch run out, for instance at 450 ms when that batch
        // came at 400 ms. A piece that ends by time would otherwise still be waiting.
        monitor.Tick(milliseconds(c.batches.back().ms) + kSilence);
        // Ends the capture before the counters are compared: the last request of the silent unit
        // has to be among the unanswered by then. The drain after it collects what these two calls
        // released.
        monitor.Finish();
        drain();
        // Stops here on a wrong number of pieces, since the loop below indexes both vectors by the
        // same i.
        ASSERT_EQ(seen.size(), c.pieces.size());
        for (std::size_t i = 0; i < seen.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(ToHex(seen[i].bytes), c.pieces[i].hex);
            EXPECT_EQ(seen[i].decoded.role, c.pieces[i].role);
            EXPECT_EQ(seen[i].decoded.crcOk, c.pieces[i].crcOk);
            EXPECT_EQ(seen[i].decoded.paired, c.pieces[i].paired);
        }
        EXPECT_EQ(monitor.counters(), c.counters) << SummaryText(monitor.counters());
        // Whatever was pushed must have left as a frame or as garbage, with nothing kept back.
        EXPECT_EQ(monitor.pendingBytes(), 0u);
    }
}

TEST(BusMonitorTest, TimesAreFirstBytesAndGapsFromTheLastByteBefore)
{
    BusMonitor monitor(kSilence);
    const Bytes& read = testing::kReadConfig;
    // The request arrives in two parts, at 10 and 12 ms. Its time must be that of the first part,
    // while the gap before the answer counts from the second: 20 - 12 = 8 ms, not 10.
    monitor.Push(Bytes(read.begin(), read.begin() + 4), milliseconds(10));
    monitor.Push(Bytes(read.begin() + 4, read.end()), milliseconds(12));
    monitor.Push(testing::kConfigAnswer, milliseconds(20));
    const std::optional<SeenFrame> request = monitor.Next();
    const std::optional<SeenFrame> answer = monitor.Next();
    ASSERT_TRUE(request && answer);
    EXPECT_EQ(request->time, milliseconds(10));
    // No byte came before the first frame, so its gap is absent rather than zero.
    EXPECT_FALSE(request->gap.has_value());
    EXPECT_EQ(answer->time, milliseconds(20));
    EXPECT_EQ(answer->gap, milliseconds(8));
}

TEST(BusMonitorTest, WaitsForTheSilenceOnlyWhereLengthsDoNotDecide)
{
    BusMonitor monitor(kSilence);
    monitor.Push(kUnknown, milliseconds(0));
    EXPECT_FALSE(monitor.Next().has_value());
    // The deadline is the time of the last byte plus the silence, here 0 + 50 ms.
    EXPECT_EQ(monitor.Deadline(), kSilence);
    // The limit is inclusive: at 49 ms the bytes still wait, at exactly 50 ms they become a frame.
    monitor.Tick(kSilence - milliseconds(1));
    EXPECT_FALSE(monitor.Next().has_value());
    monitor.Tick(kSilence);
    EXPECT_TRUE(monitor.Next().has_value());
}

// Builds a function 16 request with address and CRC. WriteRequest(3, 11, {0, 8192}) has the PDU 10
// 00 0B 00 02 04 00 00 20 00. The word count has a fixed zero high byte and the byte count is a
// single byte, so words may hold at most 127 entries.
Bytes WriteRequest(std::uint8_t address, std::uint16_t first, std::vector<std::uint16_t> words)
{
    Bytes pdu{kWriteFunction, static_cast<std::uint8_t>(first >> 8), static_cast<std::uint8_t>(first),
              0, static_cast<std::uint8_t>(words.size()), static_cast<std::uint8_t>(2 * words.size())};
    // Modbus sends the high byte of a register first.
    for (const std::uint16_t word : words) {
        pdu.push_back(static_cast<std::uint8_t>(word >> 8));
        pdu.push_back(static_cast<std::uint8_t>(word));
    }
    return RtuFrame(address, pdu);
}

struct DecodeCase {
    const char* name;
    Bytes frame;
    // Empty where no request is waiting.
    Bytes request;  // before it, waiting for an answer
    std::string text;
};

TEST(BusMonitorTest, DecodesByTheRegisterMapsNames)
{
    // A read answer carries no register numbers, so decoding it by name needs the block of this
    // request: registers 11 and 12.
    const Bytes readCycle = RtuFrame(3, ReadPdu({11, 2}));
    // A 32-bit value spans two registers, high word first: 1 and 0xE240 give 65536 + 57920 =
    // 123456. A write to register 12 alone therefore shows as the low half, 0x1234 = 4660.
    const std::vector<DecodeCase> cases{
        {"a PLC writes registers 11 and 12", WriteRequest(3, 11, {0, 8192}), {},
         "request   address 3  function 16  registers 11-12  CRC ok  cycle_value=8192"},
        {"a write of one half of a 32-bit value", RtuFrame(3, testing::HexBytes("06 00 0C 12 34")), {},
         "request   address 3  function 6  registers 12  CRC ok  cycle_value.low=4660 (register 12)"},
        {"a list register: its item and code; one outside the map by number", WriteRequest(0, 1, {5, 1}), {},
         "request   address 0  function 16  registers 1-2  CRC ok  baud_rate=115200 (5) parity=ODD (1)"},
        {"a code outside its list", WriteRequest(0, 3, {7}), {},
         "request   address 0  function 16  registers 3  CRC ok  protocol=7 (not in the list)"},
        {"a read answer by its request's block", RtuFrame(3, ReadAnswerPdu(std::vector<std::uint16_t>{0, 8192})),
         readCycle, "answer    address 3  function 3  registers 11-12  CRC ok  cycle_value=8192"},
        {"the position and a register past the map", RtuFrame(0, ReadAnswerPdu(std::vector<std::uint16_t>{1, 0xE240, 9})),
         RtuFrame(0, ReadPdu({21, 3})),
         "answer    address 0  function 3  registers 21-23  CRC ok  position=123456 register_23=9"},
        {"a write acknowledged", testing::kSaveAck, testing::HexBytes(testing::kSaveExample),
         "answer    address 0  function 16  registers 0-18  CRC ok"},
        {"an exception, with its request's block", WithCrc("00 90 03"), testing::HexBytes(testing::kPresetExample),
         "answer    address 0  function 16  exception 3 (illegal data value)  registers 19-20  CRC ok"},
        {"a read answer with no request seen", testing::kPositionAnswer, {},
         "answer    address 0  function 3  CRC ok  hex 00 03 04 00 01 E2 40 F2 63  (no request seen: registers unknown)"},
        {"a broken CRC in hex with the reason", kBadRead, {},
         "frame     address 0  CRC bad  hex 00 03 00 00 00 15 85 D5  (CRC failed)"},
        {"an unknown function", kUnknown, {},
         "frame     address 0  function 43  CRC ok  hex " + ToHex(kUnknown) + "  (function 43 is not decoded)"},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Built by hand around Decode, so these cases do not depend on how the monitor cuts or
        // pairs.
        const SeenFrame frame{milliseconds(0), std::nullopt, c.frame, Decode(c.frame, c.request)};
        const std::string text = FrameText(frame);
        // After the time and the gap columns.
        EXPECT_EQ(text.substr(text.find("ms  ", 14) + 4), c.text);
    }
}

TEST(BusMonitorTest, JsonLineHasEveryKey)
{
    // 5 is in the baud rate list and gets its item, while 0x0102 = 258 is not in the parity list,
    // so its item is null and the code still shows.
    const Bytes write = WriteRequest(3, 1, {5, 0x0102});
    const SeenFrame frame{milliseconds(1500), std::chrono::microseconds(2250), write, Decode(write, {})};
    // Compared as one string, which fixes the order of the keys and the three decimals too: 2250
    // microseconds become 2.250. Absent values appear as null instead of dropping their key.
    EXPECT_EQ(FrameJson(frame),
              "{\"t_ms\":1500.000,\"gap_ms\":2.250,\"direction\":\"request\",\"address\":3,\"function\":16,"
              "\"exception\":null,\"start\":1,\"count\":2,\"crc_ok\":true,"
              "\"values\":{\"baud_rate\":{\"code\":5,\"item\":\"115200\"},\"parity\":{\"code\":258,\"item\":null}},"
              "\"hex\":\"" + ToHex(write) + "\",\"note\":null}");
}

}  // namespace
}  // namespace corvanta::monitor
