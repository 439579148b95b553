// corvanta-station: commissions the units on a station's lines from a plan,
// with a record. SIGINT, SIGTERM, SIGHUP and SIGQUIT close the window as the
// operator would: every line ends the normal way and its port is released,
// then the program exits with 128 + the signal.

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <cstdio>

#include "serial/StopSignals.h"
#include "tools/station/StationOptions.h"
#include "tools/station/StationWindow.h"
#include "tools/station/Translation.h"

int main(int argc, char** argv)
{
    // Qt reads no options of its own from the command line (-style, -platform and the rest).
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication app(qtArgc, qtArgv);
    QStringList arguments;
    for (int index = 1; index < argc; ++index) {
        arguments << QString::fromLocal8Bit(argv[index]);
    }
    std::string error;
    const std::optional<corvanta::station::StationOptions> options =
        corvanta::station::ParseStationOptions(arguments, error);
    if (!options) {
        std::fprintf(stderr, "corvanta-station: %s\n%s", error.c_str(), corvanta::station::StationUsage().c_str());
        return 2;
    }
    if (options->help) {
        std::fputs(corvanta::station::StationUsage().c_str(), stdout);
        return 0;
    }
    QTranslator translator;
    if (corvanta::station::LoadTranslation(translator, QLocale())) {
        QApplication::installTranslator(&translator);
    }

    corvanta::station::StationWindow window;
    if (!corvanta::station::Apply(window, *options, error)) {
        std::fprintf(stderr, "corvanta-station: %s\n", error.c_str());
        return 7;
    }
    window.show();
    int code = 0;
    corvanta::StopSignals stops([&window, &code](int signal) {
        code = corvanta::StopSignals::ExitCode(signal);
        window.close();
    });
    const int ended = QApplication::exec();
    return code != 0 ? code : ended;
}
