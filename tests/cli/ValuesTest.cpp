// Values as save takes them, from KEY=VALUE arguments and from a JSON file:
// one rule for a number wherever it is written, and a list's words.

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <optional>
#include <ostream>
#include <string>

#include "tools/cli/Values.h"

namespace corvanta::cli {
namespace {

struct ValueCase {
    const char* given;  // KEY=VALUE, or a JSON object when it begins with '{'
    int reg;            // the register it sets
    std::optional<std::int64_t> value;  // none: refused
};

void PrintTo(const ValueCase& c, std::ostream* out)
{
    *out << c.given;
}

class ValueFiles : public ::testing::Test {
protected:
    ParsedValues Parse(const std::string& given)
    {
        if (given.front() != '{') {
            return ParseAssignments({QString::fromStdString(given)});
        }
        EXPECT_TRUE(files.isValid());
        QFile file(files.filePath("values.json"));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(given.data(), static_cast<qint64>(given.size()));
        file.close();
        return ParseJsonFile(file.fileName());
    }

    QTemporaryDir files;
};

class SavedValues : public ValueFiles, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(SavedValues, TakeOrRefuse)
{
    const ValueCase& c = GetParam();
    const ParsedValues parsed = Parse(c.given);
    if (!c.value) {
        ASSERT_TRUE(parsed.failure) << "taken as " << (parsed.values.contains(c.reg) ? parsed.values.at(c.reg) : -1);
        EXPECT_EQ(parsed.failure->code, ExitCode::InvalidInput);
        EXPECT_NE(parsed.failure->message.find("invalid value for "), std::string::npos) << parsed.failure->message;
        return;
    }
    ASSERT_FALSE(parsed.failure) << parsed.failure->message;
    EXPECT_EQ(parsed.values, (Values{{c.reg, *c.value}}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SavedValues,
    ::testing::Values(
        // A JSON number follows the command line's rule, read from its digits.
        ValueCase{R"({"address": 0})", 0, 0},
        ValueCase{R"({"address": 65535})", 0, 65535},
        ValueCase{R"({"cycle_value": 2147483647})", 11, 2147483647},
        ValueCase{R"({"address": -0})", 0, 0},  // as address=-0 is
        ValueCase{"address=-0", 0, 0},
        ValueCase{R"({"address": 0.99999999999999999})", 0, std::nullopt},
        ValueCase{R"({"cycle_value": 2147483647.0000001})", 11, std::nullopt},
        ValueCase{R"({"address": 1.0})", 0, std::nullopt},
        ValueCase{"address=1.0", 0, std::nullopt},
        ValueCase{R"({"address": 1E2})", 0, std::nullopt},
        ValueCase{R"({"address": 1e0})", 0, std::nullopt},
        ValueCase{R"({"address": 1.})", 0, std::nullopt},
        ValueCase{R"({"address": .5})", 0, std::nullopt},
        ValueCase{R"({"cycle_value": 9223372036854775808})", 11, std::nullopt},
        ValueCase{R"({"cycle_value": 18446744073709551617})", 11, std::nullopt},
        ValueCase{R"({"address": -1})", 0, std::nullopt},
        ValueCase{R"({"baud_rate": {"code": 1}})", 1, 1},
        ValueCase{R"({"baud_rate": {"code": 1.0}})", 1, std::nullopt},
        ValueCase{R"({"baud_rate": {"code": 0.99999999999999999, "item": "9600"}})", 1, std::nullopt},
        // A list takes its code, its item text in any letter case, and the
        // command line's word for it.
        ValueCase{"parity=odd", 2, 1},
        ValueCase{"parity=none", 2, 0},
        ValueCase{"parity=even", 2, 2},
        ValueCase{"parity=Even", 2, 2},
        ValueCase{"parity=EVEN", 2, 2},
        ValueCase{"parity=无校验", 2, 0},
        ValueCase{"parity=1", 2, 1},
        ValueCase{"parity=NONE", 2, std::nullopt},  // neither the item (无校验) nor the word (none)
        ValueCase{"parity=od", 2, std::nullopt},
        ValueCase{"baud_rate=9600", 1, 1},
        ValueCase{"direction=逆时针", 6, 1},
        ValueCase{R"({"parity": "odd"})", 2, 1},
        ValueCase{R"({"parity": "Odd"})", 2, 1},
        ValueCase{R"({"parity": {"code": 2, "item": "even"}})", 2, 2},
        ValueCase{R"({"parity": {"code": 1, "item": "even"}})", 2, std::nullopt}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

struct MessageCase {
    const char* name;
    const char* json;
    const char* message;  // the whole message; %1 is the file's path
};

TEST_F(ValueFiles, MessagesShowAKeyEscapedAndAValueAsWritten)
{
    const MessageCase cases[] = {
        {"unknown key", R"({"a\u0000b": 1})", "unknown key 'a\\u0000b' (keys: "},
        {"given twice", R"({"x\u0000\u001f": 1, "x\u0000\u001f": 2})", "x\\u0000\\u001f is given twice in %1"},
        {"number", R"({"address": 0.99999999999999999})", "invalid value for address: 0.99999999999999999; "},
        {"object", "{\"baud_rate\": {\"code\":\n 1.0}}", "invalid value for baud_rate: {\"code\": 1.0}; "},
    };
    for (const MessageCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ParsedValues parsed = Parse(c.json);
        ASSERT_TRUE(parsed.failure);
        const std::string expected =
            QString::fromUtf8(c.message).replace("%1", files.filePath("values.json")).toStdString();
        EXPECT_EQ(parsed.failure->message.substr(0, expected.size()), expected);
    }
}

}  // namespace
}  // namespace corvanta::cli
