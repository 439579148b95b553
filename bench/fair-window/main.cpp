// fair-window: the bare window plus what any window showing Chinese text in
// the tool's face must do: one line edit in "宋体", through the same stand-in
// face, showing the texts the tool's first frame shows. The yardstick for the
// tool's start-up time and memory that maps the same font files and shapes
// the same characters.

#include <QApplication>
#include <QLineEdit>
#include <QWidget>

#include "ui/Fonts.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    corvanta::InstallSongFace();
    QWidget window;
    window.setWindowTitle(QStringLiteral("fair-window"));
    window.setFixedSize(977, 623);
    auto* edit = new QLineEdit(&window);
    edit->setFont(corvanta::SongFont(corvanta::FontSize::Large, false));
    edit->setGeometry(24, 32, 929, 37);
    // Every character of the tool's first frame, once.
    edit->setText(QString::fromUtf8("端口号 通讯地址 循环值 打开串口 通讯波特率 往复值 校验位 无校验 每圈分辨率 读取参数 "
                                    "通讯协议 主动 电流上限 保存配置 计圈模式 多圈 电流下限 循环模式 上限位置 "
                                    "旋转方向 顺时针 下限位置 当前位置 置位 COM1 115200 4096 3600 3276 0"));
    edit->setCursorPosition(0);
    window.show();
    return app.exec();
}
