// bare-window: the least a Qt Widgets program does to show a window, as a
// yardstick for the tool's start-up time and memory. The tool's window size,
// nothing inside.

#include <QApplication>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("bare-window"));
    window.setFixedSize(977, 623);
    window.show();
    return app.exec();
}
