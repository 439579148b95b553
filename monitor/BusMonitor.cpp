#include "monitor/BusMonitor.h"

#include <algorithm>
#include <cstdio>

#include "protocol/Frame.h"

namespace corvanta::monitor {

namespace {

// Write single register: register and value, the answer the same.
constexpr std::uint8_t kWriteOneFunction = 6;
constexpr std::size_t kWriteOnePduSize = 5;

// The lengths a frame that bytes begin may have by its function (request
// and answer shapes of functions 3, 6 and 16, and an exception), the
// answer's first when a request waits for one. more: a byte that would add
// a length has not come yet.
struct Lengths {
    std::vector<std::size_t> lengths;
    bool more = false;
};

Lengths LengthsAt(std::span<const std::uint8_t> bytes, bool answerFirst)
{
    Lengths found;
    if (bytes.size() < 2) {
        found.more = true;
        return found;
    }
    const std::uint8_t function = bytes[1];
    std::optional<std::size_t> request;
    std::optional<std::size_t> answer;
    if ((function & kExceptionFlag) != 0) {
        answer = kExceptionPduSize + kRtuOverhead;
    } else if (function == kReadFunction) {
        request = kReadRequestSize;
        if (bytes.size() < 3) {
            found.more = true;
        } else if (bytes[2] != 0 && bytes[2] % 2 == 0) {
            answer = kReadAnswerPduDataOffset + bytes[2] + kRtuOverhead;
        }
    } else if (function == kWriteOneFunction) {
        request = kWriteOnePduSize + kRtuOverhead;
    } else if (function == kWriteFunction) {
        answer = kWriteAnswerPduSize + kRtuOverhead;
        const std::optional<std::size_t> pdu = RequestPduSize(bytes.subspan(kRtuAddressSize));
        if (pdu == 0u) {
            found.more = true;
        } else if (pdu) {
            request = *pdu + kRtuOverhead;
        }
    }
    for (const std::optional<std::size_t>& length : answerFirst ? std::array{answer, request}
                                                                  : std::array{request, answer}) {
        if (length) {
            found.lengths.push_back(*length);
        }
    }
    return found;
}

bool GoodAt(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t length)
{
    return at + length <= bytes.size() &&
           IsFrameAccepted(bytes.subspan(at, length), static_cast<std::int16_t>(length));
}

// The length of a good frame at at, if the function's lengths find one.
std::optional<std::size_t> FrameAt(std::span<const std::uint8_t> bytes, std::size_t at, bool answerFirst)
{
    for (const std::size_t length : LengthsAt(bytes.subspan(at), answerFirst).lengths) {
        if (GoodAt(bytes, at, length)) {
            return length;
        }
    }
    return std::nullopt;
}

std::vector<std::uint16_t> Words(std::span<const std::uint8_t> data)
{
    std::vector<std::uint16_t> words;
    for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
        words.push_back(PduWord(data, i));
    }
    return words;
}

bool SameUnit(std::span<const std::uint8_t> request, std::span<const std::uint8_t> answer)
{
    return request[0] == 0 || request[0] == answer[0];
}

bool AnswersOne(std::span<const std::uint8_t> request, std::span<const std::uint8_t> frame)
{
    if (request.size() < kRtuOverhead || frame.size() < kRtuOverhead) {
        return false;
    }
    const std::span<const std::uint8_t> asked = RtuPdu(request);
    if (!asked.empty() && asked[0] == kWriteOneFunction) {
        // The answer repeats the request's register and value.
        const std::span<const std::uint8_t> pdu = RtuPdu(frame);
        const bool echo = std::ranges::equal(pdu, asked);
        const bool refused = pdu.size() == kExceptionPduSize && pdu[0] == (kWriteOneFunction | kExceptionFlag);
        return SameUnit(request, frame) && (echo || refused);
    }
    return AnswersRequest(request, frame);
}

std::string Fixed(Micros time)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(time.count()) / 1000.0);
    return text;
}

std::string JsonString(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

template <typename T>
std::string JsonNumber(const std::optional<T>& value)
{
    return value ? std::to_string(static_cast<long long>(*value)) : "null";
}

// The key a value goes by: the parameter's, with the half a frame carried.
std::string ValueKey(const NamedValue& value)
{
    if (value.parameter == nullptr) {
        return "register_" + std::to_string(value.reg);
    }
    std::string key(value.parameter->key);
    if (value.half != Half::Whole) {
        key += value.half == Half::High ? ".high" : ".low";
    }
    return key;
}

bool IsListItem(const NamedValue& value)
{
    return value.parameter != nullptr && value.half == Half::Whole && value.parameter->IsList();
}

const char* RoleWord(Role role)
{
    switch (role) {
    case Role::Request: return "request";
    case Role::Answer: return "answer";
    case Role::Unknown: break;
    }
    return "frame";
}

}  // namespace

std::vector<NamedValue> NameRegisters(int first, std::span<const std::uint16_t> words)
{
    std::vector<NamedValue> named;
    const auto parameters = Parameters();
    for (std::size_t i = 0; i < words.size(); ++i) {
        const int reg = first + static_cast<int>(i);
        const auto covering = std::ranges::find_if(parameters, [reg](const Parameter& parameter) {
            return reg >= parameter.firstRegister &&
                   reg < parameter.firstRegister + static_cast<int>(parameter.Width() / 2);
        });
        if (covering == parameters.end()) {
            named.push_back({nullptr, reg, words[i], Half::Whole});
            continue;
        }
        const Parameter& parameter = *covering;
        if (parameter.kind != ParameterKind::Number32) {
            named.push_back({&parameter, reg, words[i], Half::Whole});
        } else if (reg == parameter.firstRegister && i + 1 < words.size()) {
            named.push_back({&parameter, reg, std::int64_t{words[i]} * 65536 + words[i + 1], Half::Whole});
            ++i;
        } else {
            named.push_back({&parameter, reg, words[i], reg == parameter.firstRegister ? Half::High : Half::Low});
        }
    }
    return named;
}

Decoded Decode(std::span<const std::uint8_t> frame, std::span<const std::uint8_t> request)
{
    Decoded decoded;
    if (!frame.empty()) {
        decoded.address = frame[0];
    }
    if (frame.size() > kRtuAddressSize) {
        decoded.function = static_cast<std::uint8_t>(frame[1] & ~kExceptionFlag);
    }
    decoded.crcOk = IsFrameAccepted(frame, static_cast<std::int16_t>(std::min<std::size_t>(frame.size(), kMaxRtuFrameSize)));
    if (!decoded.crcOk) {
        decoded.note = frame.size() < static_cast<std::size_t>(kMinimumFrameLength) ? "too short for a frame"
                                                                                     : "CRC failed";
        return decoded;
    }
    const std::span<const std::uint8_t> pdu = RtuPdu(frame);
    const std::uint8_t function = pdu[0];
    const auto name = [&decoded](int first, std::span<const std::uint8_t> data) {
        const std::vector<std::uint16_t> words = Words(data);
        decoded.values = NameRegisters(first, words);
    };
    if (!request.empty() && AnswersOne(request, frame)) {
        decoded.role = Role::Answer;
        decoded.paired = true;
        const std::span<const std::uint8_t> asked = RtuPdu(request);
        if (IsExceptionPdu(pdu)) {
            decoded.exception = ExceptionCode(pdu);
            if (const std::optional<RegisterRequest> was = ReadRegisterRequest(asked)) {
                decoded.block = was->block;
            }
        } else if (function == kWriteOneFunction) {
            decoded.block = RegisterBlock{PduWord(pdu, 1), 1};
            name(decoded.block->first, pdu.subspan(3));
        } else if (function == kReadFunction) {
            decoded.block = ReadRegisterRequest(asked)->block;
            name(decoded.block->first, pdu.subspan(kReadAnswerPduDataOffset));
        } else {
            decoded.block = RegisterBlock{PduWord(pdu, 1), PduWord(pdu, 3)};
        }
        return decoded;
    }
    if (const std::optional<RegisterRequest> asked = ReadRegisterRequest(pdu)) {
        decoded.role = Role::Request;
        decoded.block = asked->block;
        name(asked->block.first, asked->values);
        return decoded;
    }
    if (function == kWriteOneFunction && pdu.size() == kWriteOnePduSize) {
        decoded.role = Role::Request;
        decoded.block = RegisterBlock{PduWord(pdu, 1), 1};
        name(decoded.block->first, pdu.subspan(3));
        return decoded;
    }
    // Answers to no request seen: what they carry without it.
    if (IsExceptionPdu(pdu) && pdu.size() == kExceptionPduSize) {
        decoded.role = Role::Answer;
        decoded.exception = pdu[1];
        return decoded;
    }
    if (function == kReadFunction && pdu.size() >= kReadAnswerPduDataOffset &&
        pdu.size() == kReadAnswerPduDataOffset + pdu[1]) {
        decoded.role = Role::Answer;
        decoded.note = "no request seen: registers unknown";
        return decoded;
    }
    if (function == kWriteFunction && pdu.size() == kWriteAnswerPduSize) {
        decoded.role = Role::Answer;
        decoded.block = RegisterBlock{PduWord(pdu, 1), PduWord(pdu, 3)};
        return decoded;
    }
    decoded.note = function == kReadFunction || function == kWriteFunction || function == kWriteOneFunction
                       ? "not a frame of function " + std::to_string(function) + "'s shape"
                       : "function " + std::to_string(function) + " is not decoded";
    return decoded;
}

BusMonitor::BusMonitor(Micros silence) : silence_(silence) {}

void BusMonitor::Push(std::span<const std::uint8_t> bytes, Micros now)
{
    Tick(now);
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    arrivals_.insert(arrivals_.end(), bytes.size(), now);
    Cut(false);
}

void BusMonitor::Tick(Micros now)
{
    if (!pending_.empty() && now - arrivals_.back() >= silence_) {
        Cut(true);
    }
}

std::optional<Micros> BusMonitor::Deadline() const
{
    if (pending_.empty()) {
        return std::nullopt;
    }
    return arrivals_.back() + silence_;
}

void BusMonitor::Finish()
{
    Cut(true);
    if (!openRequest_.empty()) {
        ++counters_.unanswered;
        openRequest_.clear();
    }
}

std::optional<SeenFrame> BusMonitor::Next()
{
    if (ready_.empty()) {
        return std::nullopt;
    }
    SeenFrame frame = std::move(ready_.front());
    ready_.pop_front();
    return frame;
}

void BusMonitor::Cut(bool quiet)
{
    while (!pending_.empty()) {
        const bool answerFirst = !openRequest_.empty();
        if (const std::optional<std::size_t> length = FrameAt(pending_, 0, answerFirst)) {
            Emit(*length);
            continue;
        }
        const Lengths lengths = LengthsAt(pending_, answerFirst);
        const bool mayComplete = lengths.more || std::ranges::any_of(lengths.lengths, [this](std::size_t length) {
                                     return length > pending_.size();
                                 });
        if (mayComplete && !quiet && pending_.size() <= kMaxRtuFrameSize) {
            return;
        }
        // Not a frame here: a good one further on ends the piece before it.
        std::optional<std::size_t> resync;
        for (std::size_t at = 1; at < pending_.size() && !resync; ++at) {
            if (FrameAt(pending_, at, answerFirst)) {
                resync = at;
            }
        }
        if (resync) {
            Emit(*resync);
        } else if (quiet || pending_.size() > kMaxRtuFrameSize) {
            // The silence ends it: a frame of its own, good or not.
            Emit(std::min(pending_.size(), kMaxRtuFrameSize));
        } else {
            return;
        }
    }
}

void BusMonitor::Emit(std::size_t length)
{
    const auto end = pending_.begin() + static_cast<std::ptrdiff_t>(length);
    SeenFrame frame;
    frame.time = arrivals_.front();
    if (lastEnd_) {
        frame.gap = frame.time - *lastEnd_;
    }
    lastEnd_ = arrivals_[length - 1];
    frame.bytes.assign(pending_.begin(), end);
    pending_.erase(pending_.begin(), end);
    arrivals_.erase(arrivals_.begin(), arrivals_.begin() + static_cast<std::ptrdiff_t>(length));
    frame.decoded = Decode(frame.bytes, openRequest_);

    switch (frame.decoded.role) {
    case Role::Request:
        if (!openRequest_.empty()) {
            ++counters_.unanswered;
        }
        openRequest_ = frame.bytes;
        ++counters_.requests;
        break;
    case Role::Answer:
        if (frame.decoded.paired) {
            openRequest_.clear();
        }
        ++counters_.answers;
        break;
    case Role::Unknown: break;
    }
    if (frame.decoded.crcOk) {
        ++counters_.frames;
    } else if (frame.bytes.size() < static_cast<std::size_t>(kMinimumFrameLength)) {
        counters_.noiseBytes += static_cast<long long>(frame.bytes.size());
    } else {
        ++counters_.crcFailures;
    }
    ready_.push_back(std::move(frame));
}

std::string HexText(std::span<const std::uint8_t> bytes)
{
    std::string text;
    for (const std::uint8_t byte : bytes) {
        char two[4];
        std::snprintf(two, sizeof two, "%02X", byte);
        text += (text.empty() ? "" : " ") + std::string(two);
    }
    return text;
}

std::string ValuesText(std::span<const NamedValue> values)
{
    std::string text;
    for (const NamedValue& value : values) {
        text += text.empty() ? "" : " ";
        text += ValueKey(value) + "=";
        if (IsListItem(value) && ItemText(*value.parameter, value.value).empty()) {
            text += std::to_string(value.value) + " (not in the list)";
        } else if (value.parameter != nullptr && value.half == Half::Whole) {
            text += ValueText(*value.parameter, value.value);
        } else {
            text += std::to_string(value.value);
        }
        if (value.half != Half::Whole) {
            text += " (register " + std::to_string(value.reg) + ")";
        }
    }
    return text;
}

std::string FrameText(const SeenFrame& frame)
{
    const Decoded& d = frame.decoded;
    char head[64];
    std::snprintf(head, sizeof head, "%10s ms  %10s ms  ", Fixed(frame.time).c_str(),
                  frame.gap ? ("+" + Fixed(*frame.gap)).c_str() : "-");
    std::string text = head;
    char role[16];
    std::snprintf(role, sizeof role, "%-8s", RoleWord(d.role));
    text += role;
    if (d.address) {
        text += "  address " + std::to_string(*d.address);
    }
    if (d.function && d.crcOk) {
        text += "  function " + std::to_string(*d.function);
    }
    if (d.exception) {
        text += "  exception " + std::to_string(*d.exception) + " (" + ExceptionText(*d.exception) + ")";
    }
    if (d.block) {
        text += "  registers " + std::to_string(d.block->first);
        if (d.block->count != 1) {
            text += "-" + std::to_string(d.block->first + d.block->count - 1);
        }
    }
    text += d.crcOk ? "  CRC ok" : "  CRC bad";
    if (!d.values.empty()) {
        text += "  " + ValuesText(d.values);
    }
    if (!d.note.empty()) {
        text += "  hex " + HexText(frame.bytes) + "  (" + d.note + ")";
    }
    return text;
}

std::string FrameJson(const SeenFrame& frame)
{
    const Decoded& d = frame.decoded;
    std::string values = "{";
    for (const NamedValue& value : d.values) {
        values += (values.size() > 1 ? "," : "") + JsonString(ValueKey(value)) + ":";
        if (IsListItem(value)) {
            const std::string_view item = ItemText(*value.parameter, value.value);
            values += "{\"code\":" + std::to_string(value.value) +
                      ",\"item\":" + (item.empty() ? "null" : JsonString(item)) + "}";
        } else {
            values += std::to_string(value.value);
        }
    }
    values += "}";
    const char* direction = d.role == Role::Request ? "\"request\"" : d.role == Role::Answer ? "\"answer\"" : "null";
    std::optional<std::uint16_t> start;
    std::optional<std::uint16_t> count;
    if (d.block) {
        start = d.block->first;
        count = d.block->count;
    }
    return "{\"t_ms\":" + Fixed(frame.time) + ",\"gap_ms\":" + (frame.gap ? Fixed(*frame.gap) : "null") +
           ",\"direction\":" + direction + ",\"address\":" + JsonNumber(d.address) +
           ",\"function\":" + JsonNumber(d.function) + ",\"exception\":" + JsonNumber(d.exception) +
           ",\"start\":" + JsonNumber(start) + ",\"count\":" + JsonNumber(count) +
           ",\"crc_ok\":" + (d.crcOk ? "true" : "false") + ",\"values\":" + values +
           ",\"hex\":" + JsonString(HexText(frame.bytes)) +
           ",\"note\":" + (d.note.empty() ? "null" : JsonString(d.note)) + "}";
}

std::string SummaryText(const Counters& counters)
{
    return "frames: " + std::to_string(counters.frames) + ", requests: " + std::to_string(counters.requests) +
           ", answers: " + std::to_string(counters.answers) +
           ", requests without an answer: " + std::to_string(counters.unanswered) +
           ", CRC failures: " + std::to_string(counters.crcFailures) +
           ", bytes that made no frame: " + std::to_string(counters.noiseBytes);
}

}  // namespace corvanta::monitor
