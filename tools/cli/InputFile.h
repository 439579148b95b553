#pragma once
// Reading a file the user names, within bounds: it may be a FIFO that never
// ends, /dev/zero or a mistake the size of a disk.

#include <QByteArray>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace corvanta::cli {

inline constexpr std::size_t kInputFileLimit = 1024 * 1024;
inline constexpr std::chrono::seconds kInputFileTime{5};

// The whole content, or nothing with the reason in error: not readable, a
// directory, larger than kInputFileLimit, or no end within kInputFileTime.
std::optional<QByteArray> ReadInputFile(const std::string& path, std::string& error);

}  // namespace corvanta::cli
