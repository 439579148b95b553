// port-check: the Win32 port layer against a simulated encoder on COM1, run
// under Wine by tools/windows/wine-smoke.sh. COM1 must be the simulator and
// COM19 must be mapped to nothing. Some checks run the layer on the system's
// calls with a few of them stood in for (serial/Win32Calls.h).

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <array>
#include <cstdio>
#include <string>

#include "serial/Win32Calls.h"
#include "serial/Win32SerialPort.h"

#include <windows.h>

namespace {

using corvanta::PortError;
using corvanta::Win32SerialPort;

int passed = 0;
int failed = 0;

void Check(bool ok, const std::string& what)
{
    std::printf("%s: %s\n", ok ? "PASS" : "FAIL", what.c_str());
    ++(ok ? passed : failed);
}

// Counts the notifications and stops the wait at each.
class Events : public corvanta::PortEvents {
public:
    void BytesWaiting() override
    {
        ++waiting;
        if (loop != nullptr) {
            loop->quit();
        }
    }
    void PortBroke(PortError error) override
    {
        ++broke;
        lastError = error;
        if (loop != nullptr) {
            loop->quit();
        }
    }
    int waiting = 0;
    int broke = 0;
    PortError lastError = PortError::None;
    QEventLoop* loop = nullptr;
};

// The encoder's 21 configuration registers from address 0.
constexpr std::array<std::uint8_t, 8> kReadConfig{0x00, 0x03, 0x00, 0x00, 0x00, 0x15, 0x85, 0xD4};
constexpr std::size_t kAnswerSize = 3 + 2 * 21 + 2;

// Waits on the event loop, as the window does, until size bytes came or 2 s passed.
std::vector<std::uint8_t> Receive(Win32SerialPort& port, Events& events, std::size_t size)
{
    std::vector<std::uint8_t> bytes;
    QElapsedTimer clock;
    clock.start();
    while (bytes.size() < size && clock.elapsed() < 2000) {
        QEventLoop loop;
        events.loop = &loop;
        QTimer::singleShot(2000 - static_cast<int>(clock.elapsed()), &loop, &QEventLoop::quit);
        loop.exec();
        events.loop = nullptr;
        const std::vector<std::uint8_t> more = port.ReadAll();
        bytes.insert(bytes.end(), more.begin(), more.end());
    }
    return bytes;
}

// The system's calls, with the port's handle noted, its close refused on
// request, and a state left by another program read back on request.
struct Seam {
    HANDLE port = INVALID_HANDLE_VALUE;
    bool refuseClose = false;
    bool leftBehind = false;
    DCB applied{};  // the last state asked for
} seam;

HANDLE WINAPI SeamCreateFile(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                             DWORD disposition, DWORD flags, HANDLE model)
{
    seam.port = CreateFileW(name, access, share, security, disposition, flags, model);
    return seam.port;
}

BOOL WINAPI SeamCloseHandle(HANDLE handle)
{
    if (handle == seam.port && seam.refuseClose) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return CloseHandle(handle);
}

// Flow control of every kind, replaced and dropped characters, limits past
// any buffer, and the same XON and XOFF character: Wine reads that back from
// a pty whose start and stop characters are undefined.
BOOL WINAPI SeamGetCommState(HANDLE handle, LPDCB dcb)
{
    if (!GetCommState(handle, dcb)) {
        return FALSE;
    }
    if (seam.leftBehind) {
        dcb->fParity = TRUE;
        dcb->fOutxCtsFlow = TRUE;
        dcb->fOutxDsrFlow = TRUE;
        dcb->fDtrControl = DTR_CONTROL_HANDSHAKE;
        dcb->fDsrSensitivity = TRUE;
        dcb->fTXContinueOnXoff = FALSE;
        dcb->fOutX = TRUE;
        dcb->fInX = TRUE;
        dcb->fErrorChar = TRUE;
        dcb->fNull = TRUE;
        dcb->fRtsControl = RTS_CONTROL_HANDSHAKE;
        dcb->fAbortOnError = TRUE;
        dcb->XonLim = 0xFFFF;
        dcb->XoffLim = 0xFFFF;
        dcb->ByteSize = 7;
        dcb->Parity = MARKPARITY;
        dcb->StopBits = TWOSTOPBITS;
        dcb->XonChar = 0;
        dcb->XoffChar = 0;
        dcb->ErrorChar = '?';
        dcb->EofChar = 0x1A;
        dcb->EvtChar = '\n';
    }
    return TRUE;
}

// Refuses what Windows refuses: the same XON and XOFF character, and flow
// limits past the driver's input queue.
BOOL WINAPI SeamSetCommState(HANDLE handle, LPDCB dcb)
{
    seam.applied = *dcb;
    COMMPROP properties{};
    if (dcb->XonChar == dcb->XoffChar ||
        (GetCommProperties(handle, &properties) &&
         (dcb->XonLim > properties.dwCurrentRxQueue || dcb->XoffLim > properties.dwCurrentRxQueue))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return SetCommState(handle, dcb);
}

corvanta::Win32Calls SeamCalls()
{
    corvanta::Win32Calls calls;
    calls.createFile = SeamCreateFile;
    calls.closeHandle = SeamCloseHandle;
    calls.getCommState = SeamGetCommState;
    calls.setCommState = SeamSetCommState;
    return calls;
}

bool RunsOnWine()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace

// One configuration read answered whole on an open port.
bool Answered(Win32SerialPort& port, Events& events)
{
    port.DiscardInput();
    return port.Write(kReadConfig) == PortError::None && Receive(port, events, kAnswerSize).size() == kAnswerSize;
}

// The layer with some of the system's calls stood in for.
void CheckThroughTheSeam()
{
    const corvanta::Win32Calls calls = SeamCalls();
    const corvanta::LineSettings settings;
    Win32SerialPort port(calls);
    Events events;
    port.SetEvents(&events);

    // A close that fails changes nothing: the port stays open and read.
    Check(port.Open("COM1", settings) == PortError::None, "seam: open COM1");
    seam.refuseClose = true;
    Check(!port.Close(), "seam: a refused close fails");
    Check(port.IsOpen(), "seam: the port is still open after a refused close");
    Check(Answered(port, events), "seam: the port still answers after a refused close");
    seam.refuseClose = false;
    Check(port.Close() && !port.IsOpen(), "seam: closed when the close is granted");
    Check(port.Probe("COM1") == PortError::None, "seam: COM1 free after the close");
    {
        // Its reader must end with it, or the program ends here.
        Win32SerialPort doomed(calls);
        Check(doomed.Open("COM1", settings) == PortError::None, "seam: open COM1 for a port that goes");
        seam.refuseClose = true;
    }
    seam.refuseClose = false;
    // Its handle was left as it was, and this program runs on.
    Check(CloseHandle(seam.port) != 0, "seam: a port that cannot be closed goes, its reader with it");

    // Whatever state another program left, every field the layer relies on
    // is set, and the line answers.
    seam.leftBehind = true;
    Check(port.Open("COM1", settings) == PortError::None, "seam: open COM1 over a state left behind");
    seam.leftBehind = false;
    const DCB& dcb = seam.applied;
    Check(dcb.BaudRate == 115200 && dcb.ByteSize == 8 && dcb.Parity == NOPARITY && dcb.StopBits == ONESTOPBIT &&
              !dcb.fParity,
          "seam: 115200 8N1 set");
    Check(dcb.fBinary && !dcb.fOutxCtsFlow && !dcb.fOutxDsrFlow && dcb.fDtrControl == DTR_CONTROL_ENABLE &&
              !dcb.fDsrSensitivity && dcb.fTXContinueOnXoff && !dcb.fOutX && !dcb.fInX &&
              dcb.fRtsControl == RTS_CONTROL_ENABLE && !dcb.fAbortOnError,
          "seam: no flow control and no error stopping the line");
    Check(!dcb.fErrorChar && !dcb.fNull && dcb.XonChar != dcb.XoffChar && dcb.EvtChar == 0,
          "seam: no character replaced or dropped, XON and XOFF apart");
    Check(Answered(port, events), "seam: the line answers");
    Check(port.Close(), "seam: close");
}

// A line set to the parity it already has, as after a scan that ended at
// 38400 odd: Wine on a pty refuses that unless it is set without parity first
// (tests/windows/wine-limits/same-parity-again.c).
void CheckTheSameParityAgain()
{
    for (const corvanta::Parity parity : {corvanta::Parity::Odd, corvanta::Parity::Even}) {
        const corvanta::LineSettings settings{38400, parity};
        const std::string name = parity == corvanta::Parity::Odd ? "odd" : "even";
        Win32SerialPort port;
        for (const char* time : {"once", "again"}) {
            Check(port.Open("COM1", settings) == PortError::None, "open COM1 at 38400 " + name + " " + time);
            port.Close();
        }
    }
}

// With --line-gone: COM1's simulator answers once and then closes the line.
int CheckLineGone()
{
    const corvanta::LineSettings settings;
    Win32SerialPort port;
    Events events;
    port.SetEvents(&events);
    Check(port.Open("COM1", settings) == PortError::None, "open COM1");
    Check(port.Write(kReadConfig) == PortError::None, "write the configuration read");
    Check(Receive(port, events, kAnswerSize).size() == kAnswerSize, "the answer before the line goes");
    port.Write(kReadConfig);
    QElapsedTimer clock;
    clock.start();
    while (events.broke == 0 && clock.elapsed() < 2000) {
        Receive(port, events, 1);
    }
    // Later news of the dead line is not reported again.
    Receive(port, events, 1);
    Check(events.broke == 1 && events.lastError == PortError::LineGone, "PortBroke(LineGone), once");
    Check(port.IsOpen(), "still open until Close");
    Check(port.Close() && !port.IsOpen(), "close the broken port");
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 1 && std::string(argv[1]) == "--line-gone") {
        return CheckLineGone();
    }
    const corvanta::LineSettings settings;

    Check(corvanta::Win32DevicePath("COM1") == L"\\\\.\\COM1", "COM1 opens as \\\\.\\COM1");
    Check(corvanta::Win32DevicePath("com12") == L"\\\\.\\COM12", "com12 opens as \\\\.\\COM12");
    Check(corvanta::Win32DevicePath("\\\\.\\COM3") == L"\\\\.\\COM3", "\\\\.\\COM3 stays as it is");
    Check(corvanta::Win32DevicePath("COM").empty() && corvanta::Win32DevicePath("COM0").empty()
              && corvanta::Win32DevicePath("COM1x").empty() && corvanta::Win32DevicePath("/dev/ttyS0").empty(),
          "other names are no device");

    Win32SerialPort port;
    Events events;
    port.SetEvents(&events);
    Check(port.Probe("COM1") == PortError::None, "probe COM1: free");
    // Windows has no COM19 here; Wine has one on no device, which is no serial line.
    const auto absent = [](PortError error) {
        return error == PortError::NoSuchDevice || error == PortError::NotSerialPort;
    };
    Check(absent(port.Probe("COM19")), "probe COM19: absent");
    Check(absent(port.Open("COM19", settings)) && !port.IsOpen(), "open COM19: absent");

    Check(port.Open("\\\\.\\COM1", settings) == PortError::None && port.IsOpen(), "open \\\\.\\COM1");
    // Wine grants a second opening of a port opened without sharing
    // (tests/windows/wine-limits/exclusive-open.c), so there the second
    // opening is only closed again: its reader would take the answers.
    Win32SerialPort other;
    const PortError second = other.Open("COM1", settings);
    other.Close();
    if (RunsOnWine()) {
        std::printf("SKIP: a held port refuses another opening (Wine grants it)\n");
    } else {
        Check(second == PortError::HeldExclusive, "second opening of COM1: held");
        Check(other.Probe("COM1") == PortError::HeldExclusive, "probe of a held COM1: held");
    }

    QElapsedTimer clock;
    clock.start();
    Check(port.Write(kReadConfig) == PortError::None, "write the configuration read");
    const std::vector<std::uint8_t> answer = Receive(port, events, kAnswerSize);
    const qint64 ms = clock.elapsed();
    std::printf("answer of %zu bytes in %lld ms, %d notifications\n", answer.size(), static_cast<long long>(ms),
                events.waiting);
    Check(answer.size() == kAnswerSize && answer[0] == 0x00 && answer[1] == 0x03 && answer[2] == 42,
          "the configuration answer, whole");
    Check(events.waiting >= 1, "BytesWaiting on the event loop");
    Check(ms < 500, "answered within 500 ms");

    // A second request after a discard: nothing is left of the first.
    port.DiscardInput();
    Check(port.ReadAll().empty(), "nothing to read after DiscardInput");
    port.DiscardOutput();
    Check(port.Write(kReadConfig) == PortError::None, "write again");
    Check(Receive(port, events, kAnswerSize).size() == kAnswerSize, "the second answer, whole");

    Check(port.Close() && !port.IsOpen(), "close");
    Check(port.Probe("COM1") == PortError::None, "probe COM1 after close: free");
    Check(port.Open("COM1", settings) == PortError::None, "open COM1 again");
    Check(port.Close(), "close again");
    Check(events.broke == 0, "no line broke");

    CheckTheSameParityAgain();
    CheckThroughTheSeam();

    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
