// poll-floor: the least a Qt program does to poll the encoder's position the
// way the tool does, as a yardstick for the tool's cost of polling. Built
// twice: without a window (QCoreApplication, QSerialPort and precise timers
// only) and, with CORVANTA_FLOOR_WIDGETS, with one line edit in "宋体" that
// shows the position text, rewritten only when the text changes.
//
//   poll-floor DEVICE SECONDS
//
// Every 200 ms it sends ReadPositionRequest; the answer ends after 50 ms of
// silence, is checked by the same acceptance rule and decoded. Prints
// "@ cpu_at_start_s N" and "@ cpu_at_end_s N" (this process's CPU time when
// the counted span of polling starts and SECONDS later, when it quits).

#include <QSerialPort>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/CountedSpan.h"
#include "exchange/RequestFrames.h"
#include "protocol/Frame.h"
#include "serial/SerialLink.h"

#ifdef CORVANTA_FLOOR_WIDGETS
#include <QApplication>
#include <QLineEdit>
#include <QWidget>

#include "ui/Fonts.h"
using Application = QApplication;
#else
#include <QCoreApplication>
using Application = QCoreApplication;
#endif

int main(int argc, char** argv)
{
    Application app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DEVICE SECONDS\n", argv[0]);
        return 2;
    }
    const int seconds = std::atoi(argv[2]);

#ifdef CORVANTA_FLOOR_WIDGETS
    corvanta::InstallSongFace();
    QWidget window;
    window.setWindowTitle(QStringLiteral("poll-floor"));
    window.setFixedSize(977, 623);
    auto* position = new QLineEdit(QStringLiteral("0"), &window);
    position->setFont(corvanta::SongFont(corvanta::FontSize::Large, false));
    position->setGeometry(416, 496, 289, 37);
    window.show();
    const auto show = [position](const QString& text) {
        if (position->text() != text) {
            position->setText(text);
        }
    };
#else
    QString shown;
    const auto show = [&shown](const QString& text) { shown = text; };
#endif

    const corvanta::RequestFrames frames;
    QSerialPort port;
    port.setPortName(QString::fromLocal8Bit(argv[1]));
    if (!port.open(QIODevice::ReadWrite) || !port.setBaudRate(QSerialPort::Baud115200) ||
        !port.setDataBits(QSerialPort::Data8) || !port.setParity(QSerialPort::NoParity) ||
        !port.setStopBits(QSerialPort::OneStop) || !port.setFlowControl(QSerialPort::NoFlowControl)) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }

    std::vector<std::uint8_t> received;
    QTimer silence;
    silence.setTimerType(Qt::PreciseTimer);
    silence.setSingleShot(true);
    silence.setInterval(50);
    QObject::connect(&port, &QSerialPort::readyRead, &port, [&] {
        const QByteArray bytes = port.readAll();
        received.insert(received.end(), bytes.begin(), bytes.end());
        silence.start();
    });
    QObject::connect(&silence, &QTimer::timeout, &port, [&] {
        const auto n = static_cast<std::int16_t>(std::min<std::size_t>(received.size(), corvanta::kReceiveBufferSize));
        if (corvanta::IsFrameAccepted(received, n) && n == 9 && received[1] == 3 && received[2] == 4) {
            const std::uint32_t value = std::uint32_t{received[3]} << 24 | std::uint32_t{received[4]} << 16 |
                                        std::uint32_t{received[5]} << 8 | std::uint32_t{received[6]};
            show(QString::number(value));
        }
        received.clear();
    });

    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(200);
    QObject::connect(&tick, &QTimer::timeout, &port, [&] {
        port.write(reinterpret_cast<const char*>(frames.ReadPositionRequest.data()),
                   static_cast<qint64>(frames.ReadPositionRequest.size()));
    });
    // When the tool's benchmark window clicks, and counted from when it counts.
    QTimer::singleShot(corvanta::bench::kPollAfterStartMs, Qt::PreciseTimer, &port, [&] {
        tick.start();
        corvanta::bench::CountPolling(&port, seconds);
    });
    return app.exec();
}
