/*
 * Feeds timed bursts of bytes to a RequestFramer and checks how it cuts them into pieces, each
 * marked as a request or as discarded bytes. The table cases share one path: Push the arrivals in
 * time order, Tick once, then drain Next until it is empty. Time is a plain number handed to Push
 * and Tick, so nothing here sleeps. A separate test pushes bytes without a Tick and watches
 * Deadline and pending directly.
 */
#include <gtest/gtest.h>

#include <vector>

#include "tests/support/Fakes.h"
#include "tools/encoder-sim/RequestFramer.h"

namespace corvanta::sim {
namespace {

using corvanta::testing::HexBytes;
using Piece = RequestFramer::Piece;

constexpr const char* kReadPosition = "00 03 00 15 00 02 D4 1E";
constexpr const char* kReadConfig = "00 03 00 00 00 15 85 D4";
constexpr const char* kPreset = "00 10 00 13 00 02 04 00 01 86 A0 85 92";
constexpr const char* kUnknownFunction = "00 04 00 00 00 01 30 1B";

constexpr std::int64_t kGapMs = 5;

struct Arrival {
    std::int64_t atMs;
    std::string hex;
};

struct FramingCase {
    const char* name;
    std::vector<Arrival> arrivals;
    // Handed to Tick unchanged, on the same clock as atMs: the case whose last burst comes at 20
    // puts 20 here, not 0.
    std::int64_t quietUntilMs;  // Tick at this time after the last arrival
    std::vector<std::pair<bool, std::string>> expected;  // isRequest, hex
};

class Framing : public ::testing::TestWithParam<FramingCase> {};

TEST_P(Framing, CutsByLengthAndResynchronises)
{
    RequestFramer framer(kGapMs);
    for (const Arrival& arrival : GetParam().arrivals) {
        framer.Push(HexBytes(arrival.hex), arrival.atMs);
    }
    // Tick comes before the drain because silence can itself finish a piece: the unknown function
    // is expected out at 5 ms, while a short read at 4 ms still yields nothing.
    framer.Tick(GetParam().quietUntilMs);

    std::vector<Piece> pieces;
    while (auto piece = framer.Next()) {
        pieces.push_back(*piece);
    }
    std::vector<Piece> expected;
    for (const auto& [isRequest, hex] : GetParam().expected) {
        expected.push_back({isRequest, HexBytes(hex)});
    }
    EXPECT_EQ(pieces, expected);
}

const std::string kTwoReads = std::string(kReadPosition) + " " + kReadConfig;

INSTANTIATE_TEST_SUITE_P(
    Arrivals, Framing,
    ::testing::Values(
        FramingCase{"OneRead", {{0, kReadPosition}}, 0, {{true, kReadPosition}}},
        FramingCase{"TwoReadsInOneBurst", {{0, kTwoReads}}, 0, {{true, kReadPosition}, {true, kReadConfig}}},
        FramingCase{"ReadInTwoPartsWithinTheGap", {{0, "00 03 00"}, {4, "15 00 02 D4 1E"}}, 4, {{true, kReadPosition}}},
        FramingCase{"WriteByItsByteCount", {{0, kPreset}}, 0, {{true, kPreset}}},
        FramingCase{"UnfinishedBeforeAGapIsDropped",
                    {{0, "00 03 00"}, {20, kReadPosition}},
                    20,
                    {{false, "00 03 00"}, {true, kReadPosition}}},
        FramingCase{"GarbageBeforeARead", {{0, std::string("FF ") + kReadPosition}}, 0, {{false, "FF"}, {true, kReadPosition}}},
        FramingCase{"BadReadBeforeARead",
                    {{0, std::string("00 03 FF FF FF FF FF FF ") + kReadPosition}},
                    0,
                    {{false, "00 03 FF FF FF FF FF FF"}, {true, kReadPosition}}},
        FramingCase{"UnknownFunctionEndsBySilence", {{0, kUnknownFunction}}, kGapMs, {{true, kUnknownFunction}}},
        FramingCase{"UnfinishedWriteDroppedBySilence", {{0, "00 10 00 13 00 02 04 00"}}, kGapMs,
                    {{false, "00 10 00 13 00 02 04 00"}}},
        FramingCase{"UnfinishedReadWaitsWithinTheGap", {{0, "00 03 00 15"}}, kGapMs - 1, {}}),
    [](const auto& info) { return info.param.name; });

TEST(RequestFramer, DeadlineFollowsTheLastByte)
{
    RequestFramer framer(kGapMs);
    EXPECT_FALSE(framer.Deadline().has_value());
    framer.Push(HexBytes("00 03"), 10);
    framer.Push(HexBytes("00"), 12);
    // The gap runs from the latest push, so 12 + 5 gives 17, not the 15 of the first push.
    EXPECT_EQ(framer.Deadline(), 12 + kGapMs);
    // 2 + 1 + 5 bytes complete the 8-byte read, so no deadline may remain.
    framer.Push(HexBytes("15 00 02 D4 1E"), 13);
    EXPECT_FALSE(framer.Deadline().has_value());
    EXPECT_EQ(framer.pending(), 0u);
}

}  // namespace
}  // namespace corvanta::sim
