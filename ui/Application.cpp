#include "ui/Application.h"

namespace corvanta {

namespace {

char kProgramName[] = "corvanta";

// A program started with an empty argument vector has no name of its own.
char* ProgramName(int argc, char** argv)
{
    return argc > 0 && argv != nullptr && argv[0] != nullptr ? argv[0] : kProgramName;
}

}  // namespace

ToolApplication::ToolApplication(int argc, char** argv)
    : argv_{ProgramName(argc, argv), nullptr}, app_(argc_, argv_)
{
}

}  // namespace corvanta
