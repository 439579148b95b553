/*
 * Converts parameter values between what the operator gives or reads and the Values map, which is
 * keyed by a parameter's first register. Both parsers work in two passes: they first match each
 * key to its parameter and store the value unconverted, then CheckInSaveOrder converts and checks
 * the values in a fixed order. A failure comes back inside ParsedValues, so callers must look at
 * it before they use the values. The formatters go the other way, walking Parameters() and leaving
 * out what the map does not hold. The JSON they write for a list, a code with its item, is a form
 * the JSON parser accepts.
 */
#include "tools/cli/Values.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <vector>

#include "tools/cli/InputFile.h"

#include "protocol/NumberText.h"

namespace corvanta::cli {

namespace {

Failure Invalid(std::string message)
{
    return {ExitCode::InvalidInput, std::move(message)};
}

std::string KeyList()
{
    std::string keys;
    for (const Parameter& parameter : Parameters()) {
        keys += (keys.empty() ? "" : ", ") + std::string(parameter.key);
    }
    return keys;
}

Failure UnknownKey(const std::string& key)
{
    return Invalid("unknown key '" + key + "' (keys: " + KeyList() + ")");
}

Failure BadValue(const Parameter& parameter, const std::string& given)
{
    return Invalid("invalid value for " + std::string(parameter.key) + ": " + given + "; it must be " +
                   RuleText(parameter) + " (" + InvalidValueText(parameter) + ")");
}

// A list takes its item text or its code; every value is a whole number, in
// ASCII or full-width digits, blanks around it allowed.
std::optional<std::int64_t> ValueFromText(const Parameter& parameter, const std::string& text)
{
    // The code of an item is its index, and item texts are tried before numbers. With the items
    // "1200" and "2400", the text "2400" gives code 1 and is not read as the number 2400; "1"
    // matches no item and is parsed as a code.
    for (std::size_t code = 0; code < parameter.items.size(); ++code) {
        if (parameter.items[code] == text) {
            return static_cast<std::int64_t>(code);
        }
    }
    return ParseWholeNumber(text, 0, parameter.Max());
}

std::optional<std::int64_t> ValueFromJson(const Parameter& parameter, const QJsonValue& value)
{
    if (value.isDouble()) {
        const double number = value.toDouble();
        // Fractions are refused, not rounded: 3.0 passes as 3 and 2.5 fails. The range is checked
        // on the double, before the cast, because converting a double that does not fit the
        // integer type is undefined.
        if (number != std::floor(number) || number < 0 || number > static_cast<double>(parameter.Max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(number);
    }
    // Beyond this point only lists go on: a plain number given as a JSON string, such as "5", is
    // refused, while a list may have its item or code as a string.
    if (!parameter.IsList()) {
        return std::nullopt;
    }
    if (value.isString()) {
        return ValueFromText(parameter, value.toString().toStdString());
    }
    if (!value.isObject()) {
        return std::nullopt;
    }
    // As `read --json` writes it: the code and the item, which must agree.
    const QJsonObject object = value.toObject();
    std::optional<std::int64_t> fromCode;
    std::optional<std::int64_t> fromItem;
    // The assignment inside the condition keeps the converted code for the comparison below; a
    // code that is present but invalid fails the whole object, even if its item is good.
    if (object.contains("code") && !(fromCode = ValueFromJson(parameter, object.value("code")))) {
        return std::nullopt;
    }
    if (object.contains("item")) {
        const QJsonValue item = object.value("item");
        if (!item.isString() || !(fromItem = ValueFromText(parameter, item.toString().toStdString()))) {
            return std::nullopt;
        }
    }
    // Comparing the size with the number of recognised members catches any extra one:
    // {"code":1,"note":"x"} has size 2 but only one value, so it fails. An empty object passes the
    // size test, 0 against 0, and is caught by the second condition. With both members present,
    // the codes must be equal.
    if (object.size() != static_cast<qsizetype>(fromCode.has_value()) + static_cast<qsizetype>(fromItem.has_value()) ||
        (!fromCode && !fromItem) || (fromCode && fromItem && *fromCode != *fromItem)) {
        return std::nullopt;
    }
    return fromCode ? fromCode : fromItem;
}

std::string JsonText(const QJsonValue& value)
{
    if (value.isString()) {
        return "\"" + value.toString().toStdString() + "\"";
    }
    // The value is wrapped in an object so that QJsonDocument can serialise it, then the wrapper
    // is cut off: {"v":12} has 8 characters, and substr(5, 2) leaves 12.
    QJsonObject wrapper{{"v", value}};
    std::string text = QJsonDocument(wrapper).toJson(QJsonDocument::Compact).toStdString();
    return text.substr(5, text.size() - 6);  // {"v":...}
}

// Columns of the terminal: CJK characters take two.
std::size_t DisplayWidth(std::string_view text)
{
    std::size_t width = 0;
    for (char32_t c : DecodeUtf8(text)) {
        // Counts by code point, not by byte: "AB中" is five bytes of UTF-8 but four columns. The
        // boundary is coarse, so a symbol above it counts as two as well.
        width += c >= 0x1100 ? 2 : 1;
    }
    return width;
}

std::string Padded(std::string_view text, std::size_t width)
{
    const std::size_t used = DisplayWidth(text);
    // Text that already fills the width is returned uncut. The comparison comes first because the
    // widths are unsigned and the subtraction would wrap round to a huge count.
    return std::string(text) + std::string(used < width ? width - used : 0, ' ');
}

}  // namespace

namespace {

// A value as given, checked later in the window's order.
struct GivenValue {
    // Converts the value only when called, which lets the parsers reject bad keys first and leaves
    // the order of the value checks to CheckInSaveOrder.
    std::function<std::optional<std::int64_t>()> value;
    std::string shown;  // as given, for the message
};
using GivenValues = std::map<const Parameter*, GivenValue>;

// Checks every given value, the written ones in the order the window's save
// checks its fields, so the first one named is the one the window would name.
ParsedValues CheckInSaveOrder(const GivenValues& given)
{
    ParsedValues parsed;
    // Starts from the save order and adds the given parameters that save does not check. Those
    // come last, in the order of the map, which sorts by address.
    std::vector<const Parameter*> order(SaveOrder().begin(), SaveOrder().end());
    for (const auto& [parameter, value] : given) {
        if (std::find(order.begin(), order.end(), parameter) == order.end()) {
            order.push_back(parameter);
        }
    }
    for (const Parameter* parameter : order) {
        const auto found = given.find(parameter);
        if (found == given.end()) {
            continue;
        }
        const std::optional<std::int64_t> value = found->second.value();
        if (!value) {
            // Values that passed before this one stay in parsed, so a result with a failure may
            // hold part of the input.
            parsed.failure = BadValue(*parameter, found->second.shown);
            return parsed;
        }
        // Parameters that save does not write are checked all the same and then dropped. Only a
        // ZeroOnWrite one with a value other than 0 is kept, in ignored, so that the caller can
        // see which given values will not be written.
        if (IsWrittenBySave(*parameter)) {
            parsed.values[parameter->firstRegister] = *value;
        } else if (parameter->kind == ParameterKind::ZeroOnWrite && *value != 0) {
            parsed.ignored[parameter->firstRegister] = *value;
        }
    }
    return parsed;
}

// The keys of the top-level object in the order they stand in the text:
// QJsonDocument keeps only one of a key given twice.
std::optional<QString> RepeatedKey(const QByteArray& text)
{
    // Relies on text that has already parsed as JSON, so brackets balance and strings are closed.
    // key is true while the next string at depth 1 is a member name: the opening brace and each
    // comma at that depth set it, and reading the name clears it. In {"a":{"b":1},"b":2} the inner
    // b stands at depth 2 and does not count.
    int depth = 0;
    bool key = false;
    QSet<QString> seen;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            const qsizetype start = i;
            // Strings are skipped whole, so a bracket or comma inside one does not change the
            // state. After a backslash the next byte is passed over too, or an escaped quote would
            // end the string early.
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                if (text[i] == '\\') {
                    ++i;
                }
            }
            if (depth == 1 && key) {
                // Decoded as JSON decodes it, so "a" and "\u0061" are the same key.
                const QJsonDocument one = QJsonDocument::fromJson("[" + text.mid(start, i - start + 1) + "]");
                const QString name = one.array().at(0).toString();
                if (seen.contains(name)) {
                    return name;
                }
                seen.insert(name);
                key = false;
            }
        } else if (c == '{' || c == '[') {
            ++depth;
            key = depth == 1 && c == '{';
        } else if (c == '}' || c == ']') {
            --depth;
        } else if (c == ',' && depth == 1) {
            key = true;
        }
    }
    return std::nullopt;
}

}  // namespace

ParsedValues ParseAssignments(const QStringList& assignments)
{
    GivenValues given;
    for (const QString& assignment : assignments) {
        const qsizetype equals = assignment.indexOf('=');
        // Catches both a missing equals sign, -1, and an empty key, 0. Only the first sign splits,
        // so k=a=b gives the key k and the text a=b.
        if (equals <= 0) {
            return {{}, {}, Invalid("expected KEY=VALUE, got '" + assignment.toStdString() + "'")};
        }
        const std::string key = assignment.left(equals).toStdString();
        const std::string text = assignment.mid(equals + 1).toStdString();
        const Parameter* parameter = FindParameter(key);
        if (parameter == nullptr) {
            return {{}, {}, UnknownKey(key)};
        }
        // Naming such a key on the command line is an error, whereas a JSON file may hold it:
        // there CheckInSaveOrder keeps it out of the values to write.
        if (!IsWrittenBySave(*parameter)) {
            return {{}, {}, Invalid(key == "preset"           ? "preset is not written by save; use the preset command"
                                    : key == "dac_resolution" ? "dac_resolution is not written by save; register 8 is "
                                                                "always written as 0"
                                                              : key + " is read-only")};
        }
        if (given.contains(parameter)) {
            return {{}, {}, Invalid(key + " is given twice")};
        }
        // The text is copied into the lambda, which runs after this loop iteration has ended.
        given[parameter] = {[parameter, text] { return ValueFromText(*parameter, text); }, "'" + text + "'"};
    }
    return CheckInSaveOrder(given);
}

ParsedValues ParseJsonFile(const QString& path)
{
    std::string error;
    const std::optional<QByteArray> text = ReadInputFile(path.toStdString(), error);
    if (!text) {
        return {{}, {}, Invalid("cannot read " + path.toStdString() + ": " + error)};
    }
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(*text, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        return {{}, {}, Invalid(path.toStdString() + " is not valid JSON: " + parseError.errorString().toStdString() +
                                " at offset " + std::to_string(parseError.offset))};
    }
    if (!document.isObject()) {
        return {{}, {}, Invalid(path.toStdString() + " must hold one JSON object, as read --json writes it")};
    }
    // Has to look at the raw text, and only after the parse succeeded: the parsed object no longer
    // shows that a key stood there twice.
    if (const std::optional<QString> repeated = RepeatedKey(*text)) {
        return {{}, {}, Invalid(repeated->toStdString() + " is given twice in " + path.toStdString())};
    }
    GivenValues given;
    const QJsonObject object = document.object();
    // QJsonObject iterates in sorted key order, so of several unknown keys the alphabetically
    // first is reported, not the first in the file.
    for (auto member = object.begin(); member != object.end(); ++member) {
        const std::string key = member.key().toStdString();
        const Parameter* parameter = FindParameter(key);
        if (parameter == nullptr) {
            return {{}, {}, UnknownKey(key)};
        }
        const QJsonValue value = member.value();
        given[parameter] = {[parameter, value] { return ValueFromJson(*parameter, value); }, JsonText(value)};
    }
    return CheckInSaveOrder(given);
}

std::string ValueText(const Parameter& parameter, std::int64_t value)
{
    if (parameter.IsList()) {
        return std::string(ItemText(parameter, value)) + " (" + std::to_string(value) + ")";
    }
    return std::to_string(value);
}

std::string FormatTable(const Values& values)
{
    std::size_t keyWidth = 0;
    std::size_t captionWidth = 0;
    // The widths come from all parameters, not just those in values, so the columns stand in the
    // same place whichever rows are printed.
    for (const Parameter& parameter : Parameters()) {
        keyWidth = std::max(keyWidth, DisplayWidth(parameter.key));
        captionWidth = std::max(captionWidth, DisplayWidth(parameter.caption));
    }
    std::string table;
    for (const Parameter& parameter : Parameters()) {
        const auto found = values.find(parameter.firstRegister);
        if (found != values.end()) {
            table += Padded(parameter.key, keyWidth + 2) + Padded(parameter.caption, captionWidth + 2) +
                     ValueText(parameter, found->second) + "\n";
        }
    }
    return table;
}

std::string FormatJson(const Values& values)
{
    QJsonObject object;
    for (const Parameter& parameter : Parameters()) {
        const auto found = values.find(parameter.firstRegister);
        if (found == values.end()) {
            continue;
        }
        const QString key = QString::fromUtf8(parameter.key.data(), static_cast<qsizetype>(parameter.key.size()));
        if (parameter.IsList()) {
            const std::string_view item = ItemText(parameter, found->second);
            // ValueFromJson takes this pair back as long as code and item agree, so a file edited
            // by hand needs both changed, or one of them removed.
            object.insert(key, QJsonObject{{"code", static_cast<qint64>(found->second)},
                                           {"item", QString::fromUtf8(item.data(), static_cast<qsizetype>(item.size()))}});
        } else {
            object.insert(key, static_cast<qint64>(found->second));
        }
    }
    // QJsonObject sorts its keys, so the members come out alphabetically and not in the order of
    // the loop above.
    return QJsonDocument(object).toJson(QJsonDocument::Indented).toStdString();
}

}  // namespace corvanta::cli
