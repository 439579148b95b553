#pragma once
// The QApplication of the tool's programs, made from the program's name alone.

#include <QApplication>

#include <memory>

namespace corvanta {

// The tool takes no command line: Qt would otherwise read its own options
// from it (-reverse, -style, -stylesheet, -platform and the rest), which
// flip the window's layout, restyle it, or abort the program on an unknown
// platform. The environment (QT_QPA_PLATFORM and the like) still applies.
class ToolApplication {
public:
    // argv[0] names the program; every other argument is ignored.
    ToolApplication(int argc, char** argv);
    ToolApplication(const ToolApplication&) = delete;
    ToolApplication& operator=(const ToolApplication&) = delete;

    ~ToolApplication();

    int Exec() { return app_.exec(); }

private:
    struct Stops;

    // QApplication keeps references to both for its whole life.
    int argc_ = 1;
    char* argv_[2] = {nullptr, nullptr};
    QApplication app_;
    // A stop signal closes the windows as the operator would, message boxes
    // too, and the port goes with them, released as on any close.
    std::unique_ptr<Stops> stops_;
};

}  // namespace corvanta
