#pragma once
// corvanta-cli as a child process: started, waited for, and what it wrote.

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <string>

namespace corvanta::testing {

struct Result {
    int code = -1;  // -1 when it did not exit normally
    std::string out;
    std::string err;
};

inline void Start(QProcess& process, const QStringList& arguments)
{
    process.start(CORVANTA_CLI_PATH, arguments);
    ASSERT_TRUE(process.waitForStarted(5000));
}

inline Result Finish(QProcess& process, int waitMs = 10000)
{
    EXPECT_TRUE(process.waitForFinished(waitMs)) << "still running";
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput().toStdString(), process.readAllStandardError().toStdString()};
}

// A file of files' holding text, for save to read; its path.
inline QString WriteFile(const QTemporaryDir& files, const QString& name, const QByteArray& text)
{
    QFile file(files.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << name.toStdString();
    file.write(text);
    return file.fileName();
}

// Waits until the process has written text on the given channel; seen
// keeps what it read.
inline bool WaitFor(QProcess& process, QProcess::ProcessChannel channel, std::string& seen, const std::string& text)
{
    const QDeadlineTimer deadline(10000);
    while (seen.find(text) == std::string::npos && !deadline.hasExpired()) {
        process.waitForReadyRead(50);
        process.setReadChannel(channel);
        seen += process.readAll().toStdString();
    }
    return seen.find(text) != std::string::npos;
}

}  // namespace corvanta::testing
