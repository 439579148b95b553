// GoogleTest on a QApplication: widgets need one before the first test.

#include <gtest/gtest.h>

#include <QApplication>

#include "ui/Fonts.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Headless also when the test list is read at build time, outside ctest's environment.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    corvanta::InstallSongFace();
    return RUN_ALL_TESTS();
}
