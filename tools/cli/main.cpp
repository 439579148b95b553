// corvanta-cli: read, save, preset and watch the encoder from a shell, on the
// window's own frames, register map, checks and serial layer.

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <exception>

#include "protocol/Version.h"
#include "tools/cli/CommandLine.h"
#include "tools/cli/Output.h"

#if defined(_WIN32)
#include <windows.h>
#endif

using corvanta::cli::ExitCode;

int main(int argc, char** argv)
{
#if defined(_WIN32)
    // The texts are UTF-8 (Chinese captions, 串口错误); the console shows
    // them as such only in this code page.
    SetConsoleOutputCP(CP_UTF8);
#else
    // Qt's own event loop instead of GLib's: a station starts one on every
    // line's thread, and Qt's sets up and wakes with less work. Nothing here
    // needs GLib.
    qputenv("QT_NO_GLIB", "1");
#endif
    corvanta::cli::GuardStandardStreams();

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("corvanta-cli");
    QCoreApplication::setApplicationVersion(corvanta::kVersion);
#if defined(SIGPIPE)
    // A closed pipe is a write error, handled like any other output failure.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    try {
        return static_cast<int>(corvanta::cli::FinishOutput(
            corvanta::cli::RunCommandLine(QCoreApplication::arguments(), corvanta::cli::Commands())));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "corvanta-cli: internal error: %s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "corvanta-cli: internal error\n");
    }
    return static_cast<int>(ExitCode::Internal);
}
