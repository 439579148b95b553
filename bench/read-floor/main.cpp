// The floor of the read benchmark: the least a Qt program does for what
// `corvanta-cli read` does on the line. QCoreApplication, QSerialPort at
// 115200 8N1 (with Qt's own lock file), a read of registers 0 to 20, then one
// of registers 21 and 22, each answer waited for on the application's event
// loop and taken once it is whole at its length with a good CRC; then the
// position is printed. No look at the port's marks, no checks of the values,
// no table.
//
//     read-floor DEVICE

#include <QByteArray>
#include <QCoreApplication>
#include <QSerialPort>
#include <QTimer>

#include <array>
#include <cstdint>
#include <cstdio>
#include <span>

#include "device/Parameters.h"
#include "protocol/Frame.h"

int main(int argc, char** argv)
{
    qputenv("QT_NO_GLIB", "1");  // as the tool
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DEVICE\n", argv[0]);
        return 2;
    }
    QSerialPort port(QString::fromLocal8Bit(argv[1]));
    if (!port.open(QIODevice::ReadWrite) || !port.setBaudRate(QSerialPort::Baud115200) ||
        !port.setDataBits(QSerialPort::Data8) || !port.setParity(QSerialPort::NoParity) ||
        !port.setStopBits(QSerialPort::OneStop) || !port.setFlowControl(QSerialPort::NoFlowControl)) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 3;
    }
    constexpr std::array blocks{corvanta::kConfigBlock, corvanta::kPositionBlock};
    std::size_t step = 0;
    QByteArray answer;
    const auto send = [&] {
        const auto request = corvanta::ReadRequest(0, blocks[step]);
        port.write(reinterpret_cast<const char*>(request.data()), static_cast<qint64>(request.size()));
    };
    QObject::connect(&port, &QSerialPort::readyRead, &app, [&] {
        answer += port.readAll();
        const auto size = static_cast<qsizetype>(corvanta::ReadAnswerSize(blocks[step]));
        if (answer.size() < size) {
            return;
        }
        const std::span bytes(reinterpret_cast<const std::uint8_t*>(answer.constData()), static_cast<std::size_t>(size));
        if (!corvanta::IsFrameAccepted(bytes, static_cast<std::int16_t>(size))) {
            std::fprintf(stderr, "a bad answer\n");
            QCoreApplication::exit(4);
            return;
        }
        if (++step < blocks.size()) {
            answer.clear();
            send();
            return;
        }
        const std::uint32_t position = std::uint32_t{bytes[3]} << 24 | std::uint32_t{bytes[4]} << 16 |
                                       std::uint32_t{bytes[5]} << 8 | std::uint32_t{bytes[6]};
        std::printf("position %u\n", position);
        QCoreApplication::exit(0);
    });
    QTimer::singleShot(1000, &app, [] {
        std::fprintf(stderr, "no answer\n");
        QCoreApplication::exit(4);
    });
    send();
    return QCoreApplication::exec();
}
