/*
 * Reads a named file whole into memory, or returns nothing and puts the reason in error. The Unix
 * version reads a non-blocking descriptor in chunks and waits in poll while no data is ready,
 * within a size and a time limit. The Windows version makes one bounded read through QFile.
 */
#include "tools/cli/InputFile.h"

#include <QDeadlineTimer>
#include <QFile>

#if !defined(_WIN32)
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace corvanta::cli {

namespace {

std::string TooLarge()
{
    return "larger than " + std::to_string(kInputFileLimit / 1024) + " KiB";
}

}  // namespace

#if !defined(_WIN32)
std::optional<QByteArray> ReadInputFile(const std::string& path, std::string& error)
{
    // Not blocking: opening a FIFO without a writer, or reading one that
    // never ends, must not hang the command.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(fd);
        error = "it is a directory";
        return std::nullopt;
    }
    const QDeadlineTimer deadline(std::chrono::duration_cast<std::chrono::milliseconds>(kInputFileTime));
    QByteArray content;
    char chunk[16384];
    while (true) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0) {
            content.append(chunk, n);
            // Checked after each chunk, so an endless source such as /dev/zero stops within one
            // chunk past the limit; exactly 1 MiB still passes.
            if (static_cast<std::size_t>(content.size()) > kInputFileLimit) {
                error = TooLarge();
                break;
            }
            continue;
        }
        if (n == 0) {
            ::close(fd);
            return content;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            error = std::strerror(errno);
            break;
        }
        // Reached only when no data is ready; a source that keeps delivering is ended by the size
        // limit instead.
        if (deadline.hasExpired()) {
            error = "no end within " + std::to_string(kInputFileTime.count()) + " s";
            break;
        }
        // The result is not needed: the next read and the deadline check decide what happens.
        pollfd wait{fd, POLLIN, 0};
        ::poll(&wait, 1, static_cast<int>(deadline.remainingTime()));
    }
    ::close(fd);
    return std::nullopt;
}
#else
std::optional<QByteArray> ReadInputFile(const std::string& path, std::string& error)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString().toStdString();
        return std::nullopt;
    }
    // One byte more than the limit is asked for, so a file too large shows as 1048577 bytes
    // without being read whole.
    QByteArray content = file.read(static_cast<qint64>(kInputFileLimit) + 1);
    if (static_cast<std::size_t>(content.size()) > kInputFileLimit) {
        error = TooLarge();
        return std::nullopt;
    }
    return content;
}
#endif

}  // namespace corvanta::cli
