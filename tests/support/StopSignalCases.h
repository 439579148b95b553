#pragma once
// The signals that ask a program to end, as cases of a parametrised test.

#include <gtest/gtest.h>

#include <csignal>

namespace corvanta::testing {

struct StopSignalCase {
    const char* name;
    int signal;
};

inline auto StopSignalCases()
{
    return ::testing::Values(StopSignalCase{"Int", SIGINT}, StopSignalCase{"Term", SIGTERM},
                             StopSignalCase{"Hup", SIGHUP}, StopSignalCase{"Quit", SIGQUIT});
}

}  // namespace corvanta::testing
