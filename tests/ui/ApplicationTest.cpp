// The tool's programs take no command line: Qt's own options change neither
// the window's look nor whether the program starts. Each test makes its own
// application, one after the other.

#include <gtest/gtest.h>

#include <QLabel>
#include <QProcess>
#include <QStyle>
#include <QTemporaryFile>
#include <QTest>
#include <QWindow>

#include <string>
#include <vector>

#include "tests/support/Fakes.h"
#include "ui/Application.h"
#include "ui/Form1.h"

namespace corvanta {
namespace {

// Headless also when run by hand, outside ctest's environment; the
// environment still chooses the platform.
const bool kHeadless = [] {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    return true;
}();

// What the options could change, as the first window sees it.
struct Look {
    QString platform;
    QStringList arguments;
    Qt::LayoutDirection direction;
    QString style;
    QString styleSheet;
    QString labelStyle;
    Qt::LayoutDirection labelDirection;
    QString title;
    QSize size;

    bool operator==(const Look&) const = default;
};

void PrintTo(const Look& look, std::ostream* os)
{
    *os << look.platform.toStdString() << ": " << look.arguments.join(' ').toStdString() << " direction " << look.direction << " style "
        << look.style.toStdString() << " sheet \"" << look.styleSheet.toStdString() << "\" label "
        << look.labelStyle.toStdString() << " " << look.labelDirection << " title " << look.title.toStdString()
        << " size " << look.size.width() << "x" << look.size.height();
}

// The window made under the application started with these arguments,
// argv[0] first, as main receives them.
Look LookWith(std::vector<std::string> arguments)
{
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    ToolApplication app(static_cast<int>(arguments.size()), argv.data());

    testing::FakeSerialPort port;
    testing::FakeMessageBox messageBox;
    Form1 form(port, port.Mapper(), &messageBox);
    form.Load();
    form.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&form));
    const QLabel* label = form.findChild<QLabel*>("Label7");
    return {QGuiApplication::platformName(),
            QCoreApplication::arguments(),
            QGuiApplication::layoutDirection(),
            QApplication::style()->name(),
            qApp->styleSheet(),
            label->style()->name(),
            label->layoutDirection(),
            form.windowHandle()->title(),
            form.windowHandle()->size()};
}

TEST(ToolApplication, QtOptionsChangeNothingTheWindowShows)
{
    QTemporaryFile sheet;
    ASSERT_TRUE(sheet.open());
    sheet.write("QLabel { color: red; font-size: 40px }");
    sheet.close();
    const std::string sheetPath = sheet.fileName().toStdString();

    const Look plain = LookWith({"corvanta"});
    EXPECT_EQ(plain.platform, qEnvironmentVariable("QT_QPA_PLATFORM"));
    EXPECT_EQ(plain.arguments, QStringList{"corvanta"});
    EXPECT_EQ(plain.direction, Qt::LeftToRight);
    EXPECT_EQ(plain.styleSheet, "");
    EXPECT_EQ(plain.size, QSize(977, 623));

    const std::vector<std::vector<std::string>> optionLists = {
        {"corvanta", "-reverse", "-style", "fusion"},
        {"corvanta", "-style", "windows"},  // fusion is the default here
        {"corvanta", "-style=windows"},
        {"corvanta", "-stylesheet", sheetPath},
        {"corvanta", "-qwindowtitle", "other", "-qwindowgeometry", "200x100+0+0"},
        {"corvanta", "-platform", "bogus"},  // aborts in Qt's own parsing
        {"corvanta", "--reverse", "COM3"},
    };
    for (const std::vector<std::string>& options : optionLists) {
        SCOPED_TRACE(options[1]);
        EXPECT_EQ(LookWith(options), plain);
    }
}

TEST(ToolApplication, AProgramStartedWithNoArgumentsAtAllIsNamedTheTool)
{
    char* none[] = {nullptr};
    ToolApplication app(0, none);
    EXPECT_EQ(QCoreApplication::arguments(), QStringList{"corvanta"});
}

// The programs themselves, with an option that makes Qt abort: each must
// still be running when the test stops it.
TEST(ToolPrograms, StartWhateverTheirCommandLine)
{
    for (const char* program : {CORVANTA_PROGRAM, CORVANTA_DEMO_PROGRAM}) {
        SCOPED_TRACE(program);
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        process.setProcessEnvironment(environment);
        process.start(program, {"-platform", "bogus", "-reverse", "-style", "windows"});
        ASSERT_TRUE(process.waitForStarted(5000));
        // Qt gives up on the platform while it builds the application, well
        // within this time.
        const bool ended = process.waitForFinished(2000);
        EXPECT_FALSE(ended) << "exit status " << process.exitStatus() << ", code " << process.exitCode() << ": "
                            << process.readAllStandardError().toStdString();
        if (!ended) {
            process.terminate();
            ASSERT_TRUE(process.waitForFinished(5000));
        }
    }
}

}  // namespace
}  // namespace corvanta
