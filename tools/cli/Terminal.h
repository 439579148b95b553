#pragma once
// Text on a terminal: how many columns it takes there, cut to the
// terminal's width, and the width itself as the user resizes the window.

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class QSocketNotifier;

namespace corvanta::cli {

// The columns UTF-8 text takes on a terminal: two for an East Asian wide or
// full-width character (a Chinese one), none for a combining mark or a
// zero-width character, one for the rest. A byte that is no UTF-8 counts as
// one column, as a terminal shows it as one replacement character.
int DisplayColumns(std::string_view text);

// text as it fits in columns: whole when it does, else cut at a character
// and ended with "..." so that it takes columns at most.
std::string FitColumns(std::string_view text, int columns);

// The width of the terminal stream shows on, if it is one.
std::optional<int> TerminalColumns(std::FILE* stream);

// Calls onResize in the event loop of the thread that made it each time the
// terminal's window changes size (SIGWINCH; never on Windows, whose console
// width is read at each drawing). One at a time in a program.
class TerminalResizes {
public:
    explicit TerminalResizes(std::function<void()> onResize);
    ~TerminalResizes();
    TerminalResizes(const TerminalResizes&) = delete;
    TerminalResizes& operator=(const TerminalResizes&) = delete;

private:
    struct Saved;
    std::function<void()> onResize_;
    std::unique_ptr<Saved> saved_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace corvanta::cli
