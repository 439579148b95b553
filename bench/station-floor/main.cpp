// The floor of the station benchmark: the least a program does to commission
// one unit on each of N lines at once. A thread per port, QSerialPort at
// 115200 8N1 (with Qt's own lock file, as the tool has), then the tool's three
// exchanges: read registers 0 to 20, write them back with current_upper
// (register 9) at 3000, read them again. No checks beyond the answer's length,
// no diagnostics. Prints "PORT: unit 1: done" per line, then holds the ports
// until SIGINT or SIGTERM, and closes them (Qt removes its lock files).
//
//     station-floor PORT...

#include <QCoreApplication>
#include <QSerialPort>
#include <QThread>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <semaphore>
#include <vector>

#include "protocol/Frame.h"

namespace {

constexpr int kRegisters = 21;
constexpr int kConfigAnswerSize = 3 + 2 * kRegisters + 2;
constexpr int kAckSize = 8;

std::vector<std::uint8_t> ReadFrame()
{
    std::vector<std::uint8_t> frame{0x00, 0x03, 0x00, 0x00, 0x00, kRegisters, 0, 0};
    corvanta::AppendCrc(frame);
    return frame;
}

std::vector<std::uint8_t> WriteFrame(const QByteArray& answer)
{
    std::vector<std::uint8_t> frame{0x00, 0x10, 0x00, 0x00, 0x00, kRegisters, 2 * kRegisters};
    frame.insert(frame.end(), answer.begin() + 3, answer.begin() + 3 + 2 * kRegisters);
    frame[7 + 2 * 9] = 3000 >> 8;
    frame[7 + 2 * 9 + 1] = 3000 & 0xFF;
    frame.resize(frame.size() + 2);
    corvanta::AppendCrc(frame);
    return frame;
}

QByteArray Exchange(QSerialPort& port, const std::vector<std::uint8_t>& request, int size)
{
    port.write(reinterpret_cast<const char*>(request.data()), static_cast<qint64>(request.size()));
    QByteArray answer;
    while (answer.size() < size && port.waitForReadyRead(1000)) {
        answer += port.readAll();
    }
    return answer;
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_NO_GLIB", "1");  // as the tool
    // Taken by sigwait below, on no thread's handler.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    QCoreApplication app(argc, argv);
    std::mutex output;
    std::counting_semaphore<> stop(0);
    std::vector<std::unique_ptr<QThread>> threads;
    for (int i = 1; i < argc; ++i) {
        const QString name = QString::fromLocal8Bit(argv[i]);
        threads.emplace_back(QThread::create([name, &output, &stop] {
            QSerialPort port(name);
            port.setBaudRate(115200);
            if (!port.open(QIODevice::ReadWrite)) {
                return;
            }
            const QByteArray config = Exchange(port, ReadFrame(), kConfigAnswerSize);
            if (config.size() < kConfigAnswerSize || Exchange(port, WriteFrame(config), kAckSize).size() < kAckSize ||
                Exchange(port, ReadFrame(), kConfigAnswerSize).size() < kConfigAnswerSize) {
                return;
            }
            {
                const std::lock_guard lock(output);
                std::printf("%s: unit 1: done\n", qPrintable(name));
                std::fflush(stdout);
            }
            stop.acquire();  // holds the port, as the tool does until interrupted
        }));
        threads.back()->start();
    }
    int signal = 0;
    sigwait(&stops, &signal);
    stop.release(static_cast<std::ptrdiff_t>(threads.size()));
    for (const auto& thread : threads) {
        thread->wait();
    }
    return 0;
}
