#include "ui/Application.h"

#if !defined(_WIN32)
#include "serial/StopSignals.h"
#endif

namespace corvanta {

namespace {

char kProgramName[] = "corvanta";

// A program started with an empty argument vector has no name of its own.
char* ProgramName(int argc, char** argv)
{
    return argc > 0 && argv != nullptr && argv[0] != nullptr ? argv[0] : kProgramName;
}

}  // namespace

#if !defined(_WIN32)
struct ToolApplication::Stops {
    StopSignals stop{[](int signal) {
        QCoreApplication::exit(StopSignals::ExitCode(signal));
        QApplication::closeAllWindows();
    }};
};
#else
struct ToolApplication::Stops {};
#endif

ToolApplication::ToolApplication(int argc, char** argv)
    : argv_{ProgramName(argc, argv), nullptr}, app_(argc_, argv_), stops_(std::make_unique<Stops>())
{
}

ToolApplication::~ToolApplication() = default;

}  // namespace corvanta
