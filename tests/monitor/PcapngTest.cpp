// Captures as tshark reads them with no preference set: Modbus/TCP with the
// RTU address as the unit id, function and registers, each answer paired
// with its request, the CRC and silence in the comment, each port an
// interface; a file cut short reads up to its last whole frame.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "monitor/BusMonitor.h"
#include "monitor/Pcapng.h"
#include "protocol/Frame.h"
#include "tests/support/Fakes.h"
#include "tests/support/Frames.h"

namespace corvanta::monitor {
namespace {

using std::chrono::microseconds;
using testing::Bytes;

// Collects the writer's blocks in memory and puts them on disk when a test asks tshark for fields,
// so one capture can be read whole or cut at any byte.
class Capture : public ::testing::Test {
protected:
    // A test that never called Fields has no file here; remove then does nothing.
    void TearDown() override { std::filesystem::remove(path); }

    // The sink holds a pointer to the fixture, so the writer must not outlive it. Its true tells
    // the writer that the block was taken.
    PcapngWriter Writer()
    {
        return PcapngWriter(
            [this](std::span<const std::uint8_t> block) {
                file.insert(file.end(), block.begin(), block.end());
                return true;
            },
            microseconds(1767225600000000LL));
    }
    // tshark's fields of every packet of the first size bytes, one line each.
    std::string Fields(const std::string& fields, std::size_t size = std::string::npos)
    {
        // The stream is a temporary and closes at the end of this statement, so the bytes are on
        // disk before tshark starts. The min keeps the default size within the buffer.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(std::min(size, file.size())));
        // Error output is dropped because a file cut short is one of the cases; the tests judge
        // the printed fields alone.
        const std::string command = "tshark -r " + path + " -T fields -E separator=, " + fields + " 2>/dev/null";
        std::string out;
        FILE* pipe = ::popen(command.c_str(), "r");
        EXPECT_NE(pipe, nullptr);
        char chunk[4096];
        std::size_t n = 0;
        while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) {
            out.append(chunk, n);
        }
        ::pclose(pipe);
        return out;
    }

    std::vector<std::uint8_t> file;
    // The process id keeps test processes running at the same time off each other's file.
    std::string path = (std::filesystem::temp_directory_path() /
                        ("corvanta-capture-" + std::to_string(::getpid()) + ".pcapng")).string();
};

TEST_F(Capture, TsharkDecodesModbusByUnitFunctionAndRegisters)
{
    // Without this check a missing tshark would show up as empty output and a puzzling mismatch.
    ASSERT_EQ(std::system("command -v tshark >/dev/null"), 0) << "tshark is needed (tools/deps.sh)";
    PcapngWriter writer = Writer();
    const std::uint32_t first = writer.AddInterface("/dev/ttyUSB0");
    const std::uint32_t second = writer.AddInterface("tcp://127.0.0.1:4001");
    const Bytes save = testing::HexBytes(testing::kSaveExample);
    // A read of registers 21 and 22 whose last CRC byte is 1F where 1E would match.
    const Bytes bad = testing::HexBytes("00 03 00 15 00 02 D4 1F");
    // The first flag tells a request from an answer, the second sets the direction: true reads
    // back as frame.p2p_dir 0, false as 1. The number after the bytes is the transaction id; an
    // answer repeats its request's, which lets tshark pair them.
    ASSERT_TRUE(writer.Write({first, microseconds(1000), true, true, testing::kReadConfig, 1,
                              CaptureComment(testing::kReadConfig, true, std::nullopt)}));
    ASSERT_TRUE(writer.Write({first, microseconds(9000), false, false, testing::kConfigAnswer, 1,
                              CaptureComment(testing::kConfigAnswer, true, microseconds(2500))}));
    ASSERT_TRUE(writer.Write({second, microseconds(20000), true, true, save, 2, CaptureComment(save, true, {})}));
    ASSERT_TRUE(writer.Write({second, microseconds(30000), false, false, testing::kSaveAck, 2, {}}));
    ASSERT_TRUE(writer.Write({first, microseconds(40000), true, false, bad, 3, CaptureComment(bad, false, {})}));

    // A read answer names no registers, so its two columns stay empty. The last column is the
    // packet number of the request: 1 for the first answer, 3 for the second. The broken frame is
    // a request with direction 1.
    EXPECT_EQ(Fields("-e frame.interface_name -e mbtcp.trans_id -e mbtcp.unit_id -e modbus.func_code "
                     "-e modbus.reference_num -e modbus.word_cnt -e frame.p2p_dir -e modbus.request_frame"),
              "/dev/ttyUSB0,1,0,3,0,21,0,\n"
              "/dev/ttyUSB0,1,0,3,,,1,1\n"
              "tcp://127.0.0.1:4001,2,0,16,0,19,0,\n"
              "tcp://127.0.0.1:4001,2,0,16,0,19,1,3\n"
              "/dev/ttyUSB0,3,0,3,21,2,1,\n");
    // 44 characters are the whole first line with its newline, which also shows that an absent gap
    // adds no words about silence.
    EXPECT_EQ(Fields("-e frame.comment").substr(0, 44), "RTU 00 03 00 00 00 15 85 D4; CRC 85 D4 good\n");
    EXPECT_NE(Fields("-e frame.comment").find("CRC A6 21 good; 2.500 ms of silence before it\n"), std::string::npos);
    EXPECT_NE(Fields("-e frame.comment").find("RTU 00 03 00 15 00 02 D4 1F; CRC D4 1F bad\n"), std::string::npos);
}

TEST_F(Capture, AFileCutShortReadsUpToItsLastWholeFrame)
{
    ASSERT_EQ(std::system("command -v tshark >/dev/null"), 0) << "tshark is needed (tools/deps.sh)";
    PcapngWriter writer = Writer();
    const std::uint32_t port = writer.AddInterface("COM1");
    for (std::uint16_t i = 1; i <= 3; ++i) {
        ASSERT_TRUE(writer.Write({port, microseconds(1000 * i), true, true, testing::kReadPosition, i, {}}));
    }
    // Killed while the third was being written.
    EXPECT_EQ(Fields("-e mbtcp.trans_id", file.size() - 10), "1\n2\n");
}

TEST_F(Capture, AFailedWriteIsKeptFailed)
{
    int calls = 0;
    // The sink takes two blocks and refuses from the third on.
    PcapngWriter writer([&calls](std::span<const std::uint8_t>) { return ++calls < 3; }, microseconds(0));
    const std::uint32_t port = writer.AddInterface("COM1");
    EXPECT_FALSE(writer.Write({port, microseconds(0), true, true, testing::kReadPosition, 1, {}}));
    EXPECT_TRUE(writer.Failed());
    EXPECT_FALSE(writer.Write({port, microseconds(0), true, true, testing::kReadPosition, 2, {}}));
    // The second Write failed without calling the sink; another attempt would have made this 4.
    EXPECT_EQ(calls, 3);
}

}  // namespace
}  // namespace corvanta::monitor
