#pragma once
// The tool's one window: every control at its fixed place, wired to the
// logic through the control interfaces.

#include <QWidget>

#include <memory>

#include "serial/PortMapping.h"
#include "serial/SerialPort.h"
#include "ui/Controls.h"
#include "ui/EncoderTool.h"

namespace corvanta {

inline constexpr char kWindowTitle[] = "Corvanta";
inline constexpr int kClientWidth = 977;
inline constexpr int kClientHeight = 623;

class Form1 : public QWidget {
    Q_OBJECT
public:
    // mapper: which device a port number stands for. messageBox, when given,
    // replaces the Qt box (tests); it must outlive the window.
    explicit Form1(SerialPort& port, PortMapper mapper = DefaultDeviceForPort, MessageBox* messageBox = nullptr,
                   QWidget* parent = nullptr);
    ~Form1() override;

    // The window's load event.
    void Load();

    FormControls& controls();
    EncoderTool& tool();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildControls();

    struct Adapters;
    SerialPort& port_;
    std::unique_ptr<Adapters> adapters_;
    std::unique_ptr<EncoderTool> tool_;
};

}  // namespace corvanta
