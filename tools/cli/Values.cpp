#include "tools/cli/Values.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>

#include <cmath>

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
                   RuleText(parameter));
}

std::optional<std::int64_t> ValueFromText(const Parameter& parameter, const std::string& text)
{
    for (std::size_t code = 0; code < parameter.items.size(); ++code) {
        if (parameter.items[code] == text) {
            return static_cast<std::int64_t>(code);
        }
    }
    // The window's own reading of a typed number.
    const std::optional<std::int32_t> number = ParseInt32(text);
    if (!number || !IsValidValue(parameter, *number)) {
        return std::nullopt;
    }
    return *number;
}

std::optional<std::int64_t> ValueFromJson(const Parameter& parameter, const QJsonValue& value)
{
    if (value.isDouble()) {
        const double number = value.toDouble();
        if (number != std::floor(number) || number < 0 || number > static_cast<double>(parameter.Max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(number);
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
    const QJsonObject object = value.toObject();
    std::optional<std::int64_t> fromCode;
    std::optional<std::int64_t> fromItem;
    if (object.contains("code") && !(fromCode = ValueFromJson(parameter, object.value("code")))) {
        return std::nullopt;
    }
    if (object.contains("item")) {
        const QJsonValue item = object.value("item");
        if (!item.isString() || !(fromItem = ValueFromText(parameter, item.toString().toStdString()))) {
            return std::nullopt;
        }
    }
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
    QJsonObject wrapper{{"v", value}};
    std::string text = QJsonDocument(wrapper).toJson(QJsonDocument::Compact).toStdString();
    return text.substr(5, text.size() - 6);  // {"v":...}
}

// Columns of the terminal: CJK characters take two.
std::size_t DisplayWidth(std::string_view text)
{
    std::size_t width = 0;
    for (char32_t c : DecodeUtf8(text)) {
        width += c >= 0x1100 ? 2 : 1;
    }
    return width;
}

std::string Padded(std::string_view text, std::size_t width)
{
    const std::size_t used = DisplayWidth(text);
    return std::string(text) + std::string(used < width ? width - used : 0, ' ');
}

}  // namespace

ParsedValues ParseAssignments(const QStringList& assignments)
{
    ParsedValues parsed;
    for (const QString& assignment : assignments) {
        const qsizetype equals = assignment.indexOf('=');
        if (equals <= 0) {
            parsed.failure = Invalid("expected KEY=VALUE, got '" + assignment.toStdString() + "'");
            return parsed;
        }
        const std::string key = assignment.left(equals).toStdString();
        const std::string text = assignment.mid(equals + 1).toStdString();
        const Parameter* parameter = FindParameter(key);
        if (parameter == nullptr) {
            parsed.failure = UnknownKey(key);
            return parsed;
        }
        if (!IsWrittenBySave(*parameter)) {
            parsed.failure = Invalid(
                key == "preset"           ? "preset is not written by save; use the preset command"
                : key == "dac_resolution" ? "dac_resolution is not written by save; register 8 is always written as 0"
                                          : key + " is read-only");
            return parsed;
        }
        const std::optional<std::int64_t> value = ValueFromText(*parameter, text);
        if (!value) {
            parsed.failure = BadValue(*parameter, "'" + text + "'");
            return parsed;
        }
        if (!parsed.values.emplace(parameter->firstRegister, *value).second) {
            parsed.failure = Invalid(key + " is given twice");
            return parsed;
        }
    }
    return parsed;
}

ParsedValues ParseJsonFile(const QString& path)
{
    ParsedValues parsed;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        parsed.failure = Invalid("cannot read " + path.toStdString() + ": " + file.errorString().toStdString());
        return parsed;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError) {
        parsed.failure = Invalid(path.toStdString() + " is not valid JSON: " + error.errorString().toStdString() +
                                 " at offset " + std::to_string(error.offset));
        return parsed;
    }
    if (!document.isObject()) {
        parsed.failure = Invalid(path.toStdString() + " must hold one JSON object, as read --json writes it");
        return parsed;
    }
    const QJsonObject object = document.object();
    for (auto member = object.begin(); member != object.end(); ++member) {
        const std::string key = member.key().toStdString();
        const Parameter* parameter = FindParameter(key);
        if (parameter == nullptr) {
            parsed.failure = UnknownKey(key);
            return parsed;
        }
        const std::optional<std::int64_t> value = ValueFromJson(*parameter, member.value());
        if (!value) {
            parsed.failure = BadValue(*parameter, JsonText(member.value()));
            return parsed;
        }
        if (IsWrittenBySave(*parameter)) {
            parsed.values[parameter->firstRegister] = *value;
        }
    }
    return parsed;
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
            object.insert(key, QJsonObject{{"code", static_cast<qint64>(found->second)},
                                           {"item", QString::fromUtf8(item.data(), static_cast<qsizetype>(item.size()))}});
        } else {
            object.insert(key, static_cast<qint64>(found->second));
        }
    }
    return QJsonDocument(object).toJson(QJsonDocument::Indented).toStdString();
}

}  // namespace corvanta::cli
