#include "tools/cli/Values.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QSet>

#include <algorithm>
#include <functional>
#include <map>
#include <span>
#include <vector>

#include "input/NumberText.h"
#include "tools/cli/Commission.h"
#include "tools/cli/InputFile.h"
#include "tools/cli/Output.h"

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

// A key from a file as JSON writes it, without its quotes: a control
// character such as U+0000 would cut the message short or garble it.
std::string Escaped(const QString& key)
{
    const QByteArray text = QJsonDocument(QJsonArray{key}).toJson(QJsonDocument::Compact);
    return text.mid(2, text.size() - 4).toStdString();  // ["..."]
}

Failure BadValue(const Parameter& parameter, const std::string& given)
{
    return Invalid("invalid value for " + std::string(parameter.key) + ": " + given + "; it must be " +
                   RuleText(parameter) + " (" + InvalidValueText(parameter) + ")");
}

// The command line's own word for a list's item, where it is not the item
// text: that of --parity.
std::optional<std::string_view> CommandLineWord(const Parameter& parameter, std::int64_t code)
{
    const std::optional<Parity> parity = SettingOfCode(kParityItems, code);
    if (&parameter != &ParityParameter() || !parity) {
        return std::nullopt;
    }
    return ParityName(*parity);
}

// A list takes its item text in any letter case, the command line's word for
// it or its code; every value is a whole number, in ASCII or full-width
// digits, blanks around it allowed.
std::optional<std::int64_t> ValueFromText(const Parameter& parameter, const std::string& text)
{
    const QString given = QString::fromStdString(text);
    for (std::size_t code = 0; code < parameter.items.size(); ++code) {
        const std::string_view item = parameter.items[code];
        const QString itemText = QString::fromUtf8(item.data(), static_cast<qsizetype>(item.size()));
        if (given.compare(itemText, Qt::CaseInsensitive) == 0 ||
            CommandLineWord(parameter, static_cast<std::int64_t>(code)) == text) {
            return static_cast<std::int64_t>(code);
        }
    }
    return ParseWholeNumber(text, 0, parameter.Max());
}

// One member of a JSON object as it stands in the text, for what
// QJsonDocument does not keep: a key given twice, and a number's own digits
// (it reads every number as a double, so 0.99999999999999999 would be 1).
struct Member {
    QString key;       // decoded, so "a" and "\u0061" are the same key
    QByteArray value;  // as written, without the blanks around it
};

// The index of the quote that ends the string whose opening quote is at i.
qsizetype StringEnd(QByteArrayView text, qsizetype i)
{
    for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\') {
            ++i;
        }
    }
    return i;
}

QJsonValue JsonValue(const QByteArray& text)
{
    return QJsonDocument::fromJson("[" + text + "]").array().at(0);
}

// The members of the object that text holds, in the order they stand; the
// text is valid JSON, as QJsonDocument has found.
std::vector<Member> Members(const QByteArray& text)
{
    std::vector<Member> members;
    qsizetype i = text.indexOf('{') + 1;
    while (true) {
        while (i < text.size() && text[i] != '"' && text[i] != '}') {
            ++i;
        }
        if (i >= text.size() || text[i] == '}') {
            return members;
        }
        const qsizetype keyEnd = StringEnd(text, i);
        Member member{JsonValue(text.mid(i, keyEnd - i + 1)).toString(), {}};
        const qsizetype start = text.indexOf(':', keyEnd) + 1;
        int depth = 0;
        for (i = start; i < text.size() && (depth > 0 || (text[i] != ',' && text[i] != '}')); ++i) {
            if (text[i] == '"') {
                i = StringEnd(text, i);
            } else if (text[i] == '{' || text[i] == '[') {
                ++depth;
            } else if (text[i] == '}' || text[i] == ']') {
                --depth;
            }
        }
        member.value = text.mid(start, i - start).trimmed();
        members.push_back(std::move(member));
    }
}

// text: the value as written. A number follows the command line's rule, read
// from its digits: a whole number, no fraction, no exponent.
std::optional<std::int64_t> ValueFromJson(const Parameter& parameter, const QByteArray& text)
{
    const QJsonValue value = JsonValue(text);
    if (value.isDouble()) {
        return ParseWholeNumber(text.toStdString(), 0, parameter.Max());
    }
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
    std::optional<std::int64_t> fromCode;
    std::optional<std::int64_t> fromItem;
    for (const Member& member : Members(text)) {
        if (member.key == "code") {
            if (!(fromCode = ValueFromJson(parameter, member.value))) {
                return std::nullopt;
            }
        } else if (member.key == "item") {
            const QJsonValue item = JsonValue(member.value);
            if (!item.isString() || !(fromItem = ValueFromText(parameter, item.toString().toStdString()))) {
                return std::nullopt;
            }
        } else {
            return std::nullopt;
        }
    }
    if ((!fromCode && !fromItem) || (fromCode && fromItem && *fromCode != *fromItem)) {
        return std::nullopt;
    }
    return fromCode ? fromCode : fromItem;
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

}  // namespace

ParsedValues ParseAssignments(const QStringList& assignments)
{
    GivenValues given;
    for (const QString& assignment : assignments) {
        const qsizetype equals = assignment.indexOf('=');
        if (equals <= 0) {
            return {{}, {}, Invalid("expected KEY=VALUE, got '" + assignment.toStdString() + "'")};
        }
        const std::string key = assignment.left(equals).toStdString();
        const std::string text = assignment.mid(equals + 1).toStdString();
        const Parameter* parameter = FindParameter(key);
        if (parameter == nullptr) {
            return {{}, {}, UnknownKey(key)};
        }
        if (!IsWrittenBySave(*parameter)) {
            return {{}, {}, Invalid(parameter == &PresetParameter() ? "preset is not written by save; use the preset command"
                                    : parameter == &DacParameter()  ? "dac_resolution is not written by save; register 8 "
                                                                      "is always written as 0"
                                                                    : key + " is read-only")};
        }
        if (given.contains(parameter)) {
            return {{}, {}, Invalid(key + " is given twice")};
        }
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
    const std::vector<Member> members = Members(*text);
    QSet<QString> seen;
    for (const Member& member : members) {
        if (seen.contains(member.key)) {
            return {{}, {}, Invalid(Escaped(member.key) + " is given twice in " + path.toStdString())};
        }
        seen.insert(member.key);
    }
    GivenValues given;
    for (const Member& member : members) {
        const Parameter* parameter = FindParameter(member.key.toStdString());
        if (parameter == nullptr) {
            return {{}, {}, UnknownKey(Escaped(member.key))};
        }
        // As written, on one line.
        given[parameter] = {[parameter, value = member.value] { return ValueFromJson(*parameter, value); },
                            member.value.simplified().toStdString()};
    }
    return CheckInSaveOrder(given);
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
