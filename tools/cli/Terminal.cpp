#include "tools/cli/Terminal.h"

#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <iterator>
#include <utility>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace corvanta::cli {

namespace {

struct Range {
    char32_t first;
    char32_t last;
};

// Combining marks, zero-width spaces and joiners, variation selectors.
constexpr Range kZeroWidth[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x064B, 0x065F},
    {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},
    {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x2064}, {0x20D0, 0x20FF}, {0x302A, 0x302D},
    {0x3099, 0x309A}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0xE0100, 0xE01EF},
};

// East Asian wide and full-width characters: Hangul, CJK, kana, Yi,
// full-width forms, the common emoji blocks.
constexpr Range kWide[] = {
    {0x1100, 0x115F},   {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},
    {0xA000, 0xA4CF},   {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},
    {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF},
    {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

template <std::size_t N>
bool In(const Range (&ranges)[N], char32_t c)
{
    // By first, so the last range that starts at or below c is the only candidate.
    const auto after = std::upper_bound(std::begin(ranges), std::end(ranges), c,
                                        [](char32_t value, const Range& range) { return value < range.first; });
    return after != std::begin(ranges) && c <= std::prev(after)->last;
}

int Columns(char32_t c)
{
    if (c < 0x20 || (c >= 0x7F && c < 0xA0) || In(kZeroWidth, c)) {
        return 0;
    }
    return In(kWide, c) ? 2 : 1;
}

constexpr char32_t kReplacement = 0xFFFD;

// The character at text[at], and at moved past it; a byte that starts no
// well-formed sequence is one replacement character.
char32_t Next(std::string_view text, std::size_t& at)
{
    const auto lead = static_cast<unsigned char>(text[at++]);
    if (lead < 0x80) {
        return lead;
    }
    const int length = (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || at + static_cast<std::size_t>(length - 1) > text.size()) {
        return kReplacement;
    }
    char32_t c = lead & (0x7F >> length);
    for (int i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(text[at + static_cast<std::size_t>(i - 1)]);
        if ((byte & 0xC0) != 0x80) {
            return kReplacement;
        }
        c = (c << 6) | (byte & 0x3F);
    }
    at += static_cast<std::size_t>(length - 1);
    return c;
}

constexpr std::string_view kCut = "...";

}  // namespace

int DisplayColumns(std::string_view text)
{
    int columns = 0;
    for (std::size_t at = 0; at < text.size();) {
        columns += Columns(Next(text, at));
    }
    return columns;
}

std::string FitColumns(std::string_view text, int columns)
{
    if (DisplayColumns(text) <= columns) {
        return std::string(text);
    }
    const int room = columns - static_cast<int>(kCut.size());
    if (room < 0) {
        return std::string(kCut.substr(0, static_cast<std::size_t>(std::max(columns, 0))));
    }
    int used = 0;
    std::size_t end = 0;
    for (std::size_t at = 0; at < text.size();) {
        const int width = Columns(Next(text, at));
        if (used + width > room) {
            break;
        }
        used += width;
        end = at;  // a combining mark stays with the character before it
    }
    return std::string(text.substr(0, end)) + std::string(kCut);
}

std::optional<int> TerminalColumns(std::FILE* stream)
{
#if defined(_WIN32)
    CONSOLE_SCREEN_BUFFER_INFO info{};
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
    if (!GetConsoleScreenBufferInfo(handle, &info)) {
        return std::nullopt;
    }
    return info.srWindow.Right - info.srWindow.Left + 1;
#else
    winsize size{};
    if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) != 0 || size.ws_col == 0) {
        return std::nullopt;
    }
    return size.ws_col;
#endif
}

#if defined(_WIN32)

struct TerminalResizes::Saved {};

TerminalResizes::TerminalResizes(std::function<void()> onResize) : onResize_(std::move(onResize)) {}

TerminalResizes::~TerminalResizes() = default;

#else

namespace {

// The handler may only write: each resize is a byte through this pipe to the
// event loop. Made once and never closed, as a late signal may still write.
int gResizePipe[2] = {-1, -1};

void OnResizeSignal(int)
{
    const int saved = errno;
    const char byte = 0;
    [[maybe_unused]] const auto written = ::write(gResizePipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

struct TerminalResizes::Saved {
    struct sigaction action;
};

TerminalResizes::TerminalResizes(std::function<void()> onResize)
    : onResize_(std::move(onResize)), saved_(std::make_unique<Saved>())
{
    if (gResizePipe[0] < 0 && ::pipe2(gResizePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        gResizePipe[0] = gResizePipe[1] = -1;
        saved_.reset();
        return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(gResizePipe[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] {
        char drained[64];
        while (::read(gResizePipe[0], drained, sizeof drained) > 0) {
        }
        onResize_();  // once for any number of resizes: the width now is what counts
    });
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = OnResizeSignal;
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGWINCH, &action, &saved_->action);
}

TerminalResizes::~TerminalResizes()
{
    if (saved_) {
        ::sigaction(SIGWINCH, &saved_->action, nullptr);
    }
}

#endif

}  // namespace corvanta::cli
