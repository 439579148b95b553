#pragma once
// Small POSIX descriptor helpers shared by the line loops.

#include <cstdint>
#include <span>
#include <string>
#include <utility>

namespace corvanta::sim {

// Throws std::system_error for errno, naming what failed.
[[noreturn]] void ThrowErrno(const std::string& what);

// Closes fd if it is open and marks it closed.
void CloseFd(int& fd);

void SetNonBlockingCloseOnExec(int fd);

// A non-blocking pipe for waking a loop that sits in poll(): {read end, write end}.
std::pair<int, int> OpenWakePipe();

// EAGAIN, EWOULDBLOCK and EINTR: try again.
bool IsTransient(int error);

enum class WriteResult {
    Written,
    Failed,   // the descriptor broke (the far side went away)
    Stalled,  // nobody read for stallMs
};

// Writes every byte to a non-blocking descriptor, waiting at most stallMs
// each time it is full.
WriteResult WriteAll(int fd, std::span<const std::uint8_t> bytes, int stallMs);

}  // namespace corvanta::sim
