#include "serial/Win32SerialPort.h"

#include "serial/Win32Calls.h"

#include <cwctype>

namespace corvanta {
namespace {

// A read returns 5 ms after the last byte of a burst, or after 50 ms of
// silence so that the thread can see a close. A Modbus answer at 115200 baud
// has no gap of 5 ms inside it; 50 ms bounds how long a close waits.
constexpr DWORD kReadIntervalMs = 5;
constexpr DWORD kReadIdleMs = 50;
constexpr DWORD kReadChunk = 4096;
// Neither limit is used with flow control off, yet a driver checks both
// against its input buffer: small enough for any.
constexpr WORD kFlowLimit = 64;
constexpr char kXon = 0x11;   // DC1
constexpr char kXoff = 0x13;  // DC3

const Win32Calls kSystemCalls;

HANDLE AsHandle(void* handle)
{
    return static_cast<HANDLE>(handle);
}

BYTE ParityByte(Parity parity)
{
    switch (parity) {
    case Parity::Odd:
        return ODDPARITY;
    case Parity::Even:
        return EVENPARITY;
    case Parity::None:
        break;
    }
    return NOPARITY;
}

// Every field of the line state the tool relies on, over whatever the driver
// kept from the program before: raw bytes both ways, no flow control, no
// character replaced or dropped, no error stopping the line. Windows refuses
// a state whose XON and XOFF characters are the same, flow control or not.
void SetLine(DCB& dcb, const LineSettings& settings)
{
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = static_cast<DWORD>(settings.baudRate);
    dcb.fBinary = TRUE;
    dcb.fParity = settings.parity != Parity::None;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fAbortOnError = FALSE;
    dcb.wReserved = 0;
    dcb.XonLim = kFlowLimit;
    dcb.XoffLim = kFlowLimit;
    dcb.ByteSize = settings.dataBits;
    dcb.Parity = ParityByte(settings.parity);
    dcb.StopBits = settings.stopBits == StopBits::Two ? TWOSTOPBITS : ONESTOPBIT;
    dcb.XonChar = kXon;
    dcb.XoffChar = kXoff;
    dcb.ErrorChar = 0;
    dcb.EofChar = 0;
    dcb.EvtChar = 0;
}

// Opened for this program alone (no sharing): Windows refuses every other
// opening while it is held, which is how ports are held there. Overlapped,
// though the reader waits on its read as on a blocking one: Windows runs the
// calls on a synchronous handle one after another, so a write or a purge
// would wait behind the pending read for up to 50 ms.
HANDLE OpenDevice(const Win32Calls& calls, const std::wstring& path)
{
    return calls.createFile(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OVERLAPPED, nullptr);
}

// Waits for an overlapped transfer, finished at once or not; its count is
// only valid from GetOverlappedResult.
bool Finish(const Win32Calls& calls, HANDLE handle, OVERLAPPED& overlapped, BOOL started, DWORD& done)
{
    if (!started && GetLastError() != ERROR_IO_PENDING) {
        return false;
    }
    return calls.getOverlappedResult(handle, &overlapped, &done, TRUE) != 0;
}

}  // namespace

PortError PortErrorFromWin32(Win32Step step, unsigned long error)
{
    if (error == ERROR_SUCCESS) {
        return PortError::None;
    }
    switch (step) {
    case Win32Step::Open:
        switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_DEV_NOT_EXIST:
        case ERROR_BAD_UNIT:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_NETPATH:
            return PortError::NoSuchDevice;
        // Windows opens ports exclusively: a denied opening is another
        // program's.
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_BUSY:
            return PortError::HeldExclusive;
        case ERROR_NOT_SUPPORTED:
        case ERROR_INVALID_FUNCTION:
            return PortError::NotSerialPort;
        default:
            return PortError::Failed;
        }
    case Win32Step::Configure:
        switch (error) {
        // What a device answers that has no communications state at all.
        case ERROR_INVALID_FUNCTION:
        case ERROR_NOT_SUPPORTED:
        case ERROR_INVALID_HANDLE:
            return PortError::NotSerialPort;
        default:
            return PortError::SettingsRefused;
        }
    case Win32Step::Transfer:
        switch (error) {
        // An adapter pulled while open answers with one of these.
        case ERROR_DEVICE_NOT_CONNECTED:
        case ERROR_BAD_COMMAND:
        case ERROR_GEN_FAILURE:
        case ERROR_ACCESS_DENIED:
        case ERROR_INVALID_HANDLE:
        case ERROR_DEVICE_REMOVED:
        case ERROR_BROKEN_PIPE:
            return PortError::LineGone;
        default:
            return PortError::Failed;
        }
    }
    return PortError::Failed;
}

std::wstring Win32DevicePath(const std::string& device)
{
    const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, device.data(),
                                         static_cast<int>(device.size()), nullptr, 0);
    if (size <= 0) {
        return {};
    }
    std::wstring name(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, device.data(), static_cast<int>(device.size()),
                        name.data(), size);
    const std::wstring prefix = L"\\\\.\\";
    if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0) {
        return name;
    }
    // COM10 and up open only through \\.\; COM1 to COM9 open either way.
    if (name.size() < 4 || std::towupper(name[0]) != L'C' || std::towupper(name[1]) != L'O' ||
        std::towupper(name[2]) != L'M' || name[3] == L'0') {
        return {};
    }
    for (std::size_t i = 3; i < name.size(); ++i) {
        if (name[i] < L'0' || name[i] > L'9') {
            return {};
        }
    }
    return prefix + L"COM" + name.substr(3);
}

Win32SerialPort::Win32SerialPort(QObject* parent) : Win32SerialPort(kSystemCalls, parent) {}

Win32SerialPort::Win32SerialPort(const Win32Calls& calls, QObject* parent) : QObject(parent), calls_(calls) {}

Win32SerialPort::~Win32SerialPort()
{
    // A port that cannot be closed still stops its reader, which would
    // outlive it.
    if (!Close()) {
        StopReader();
    }
}

PortError Win32SerialPort::Probe(const std::string& device)
{
    const std::wstring path = Win32DevicePath(device);
    if (path.empty()) {
        return PortError::NoSuchDevice;
    }
    // Windows has no marks to look at; an opening is exclusive, so it fails
    // when another program holds the port and leaves that program alone.
    HANDLE handle = OpenDevice(calls_, path);
    if (handle == INVALID_HANDLE_VALUE) {
        return PortErrorFromWin32(Win32Step::Open, GetLastError());
    }
    // Reading the state changes nothing; it tells a serial line from another
    // device of that name (Wine opens a COM port mapped to no device, and
    // only this call fails there).
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    const DWORD error = calls_.getCommState(handle, &dcb) ? ERROR_SUCCESS : GetLastError();
    calls_.closeHandle(handle);
    return PortErrorFromWin32(Win32Step::Configure, error);
}

bool Win32SerialPort::SetRequestToSend(bool on)
{
    requestToSend_ = on;
    if (!IsOpen()) {
        return true;
    }
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!calls_.getCommState(handle_, &dcb)) {
        return false;
    }
    dcb.fRtsControl = on ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
    return calls_.setCommState(handle_, &dcb) != FALSE;
}

PortError Win32SerialPort::Open(const std::string& device, const LineSettings& settings)
{
    if (IsOpen()) {
        return PortError::Failed;
    }
    const std::wstring path = Win32DevicePath(device);
    if (path.empty()) {
        return PortError::NoSuchDevice;
    }
    HANDLE handle = OpenDevice(calls_, path);
    if (handle == INVALID_HANDLE_VALUE) {
        return PortErrorFromWin32(Win32Step::Open, GetLastError());
    }
    const auto refuse = [this, handle] {
        const DWORD error = GetLastError();
        calls_.closeHandle(handle);
        return PortErrorFromWin32(Win32Step::Configure, error);
    };

    // From the driver's state, for the bits no field of ours names.
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!calls_.getCommState(handle, &dcb)) {
        return refuse();
    }
    SetLine(dcb, settings);
    dcb.fRtsControl = requestToSend_ ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
    if (!calls_.setCommState(handle, &dcb)) {
        if (settings.parity == Parity::None) {
            return refuse();
        }
        // Wine on a pseudo-terminal refuses a parity the line already has:
        // the pty never keeps the parity bit, and asking for nothing else is
        // refused (tests/windows/wine-limits/same-parity-again.c). Set
        // without parity first, the parity is a change.
        LineSettings withoutParity = settings;
        withoutParity.parity = Parity::None;
        DCB plain = dcb;
        SetLine(plain, withoutParity);
        if (!calls_.setCommState(handle, &plain) || !calls_.setCommState(handle, &dcb)) {
            return refuse();
        }
    }
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = kReadIntervalMs;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = kReadIdleMs;
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = 0;
    if (!calls_.setCommTimeouts(handle, &timeouts)) {
        return refuse();
    }
    // Bytes that reached the line before the opening would otherwise be
    // taken for the start of the first answer.
    calls_.purgeComm(handle, PURGE_RXCLEAR | PURGE_TXCLEAR);

    handle_ = handle;
    life_.Opened();
    {
        const std::lock_guard lock(mutex_);
        received_.clear();
        deliveryQueued_ = false;
    }
    StartReader();
    return PortError::None;
}

void Win32SerialPort::StartReader()
{
    stopping_ = false;
    reader_ = std::thread([this, opening = life_.opening()] { ReadLoop(opening); });
}

void Win32SerialPort::StopReader()
{
    stopping_ = true;
    // The reader would see the flag within 50 ms; cancelling its read ends
    // the wait at once.
    calls_.cancelIo(AsHandle(handle_), nullptr);
    reader_.join();
}

void Win32SerialPort::ReadLoop(std::uint64_t opening)
{
    HANDLE handle = AsHandle(handle_);
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::vector<std::uint8_t> chunk(kReadChunk);
    while (!stopping_) {
        OVERLAPPED overlapped{};
        overlapped.hEvent = event;
        DWORD got = 0;
        const BOOL started = calls_.readFile(handle, chunk.data(), kReadChunk, nullptr, &overlapped);
        if (!Finish(calls_, handle, overlapped, started, got)) {
            const DWORD error = GetLastError();
            // Wine ends a read that times out with STATUS_TIMEOUT, which
            // GetOverlappedResult reports as a failure, with the bytes read
            // until then in the OVERLAPPED; Windows ends it as a success. A
            // read cancelled by a close keeps its bytes there too, for a
            // close that fails.
            if (error == ERROR_TIMEOUT || (stopping_ && error == ERROR_OPERATION_ABORTED)) {
                got = static_cast<DWORD>(overlapped.InternalHigh);
            } else if (stopping_) {
                break;
            } else if (error == ERROR_OPERATION_ABORTED) {
                // A purge ends a pending read; the line is still there.
                continue;
            } else {
                // Anything else would fail again at once: the port is done.
                const PortError reason = PortErrorFromWin32(Win32Step::Transfer, error);
                QMetaObject::invokeMethod(this, [this, opening, reason] { life_.Fail(opening, reason); },
                                          Qt::QueuedConnection);
                break;
            }
        }
        if (got == 0) {
            continue;
        }
        const std::lock_guard lock(mutex_);
        received_.insert(received_.end(), chunk.begin(), chunk.begin() + got);
        // One notification covers every byte that comes before it is handled,
        // as QSerialPort's readyRead does.
        if (!deliveryQueued_) {
            deliveryQueued_ = true;
            QMetaObject::invokeMethod(this, [this, opening] { Deliver(opening); }, Qt::QueuedConnection);
        }
    }
    CloseHandle(event);
}

void Win32SerialPort::Deliver(std::uint64_t opening)
{
    {
        const std::lock_guard lock(mutex_);
        deliveryQueued_ = false;
        if (!life_.IsCurrent(opening) || received_.empty()) {
            return;
        }
    }
    life_.BytesWaiting();
}

bool Win32SerialPort::Close()
{
    if (!IsOpen()) {
        return true;
    }
    StopReader();
    if (!calls_.closeHandle(AsHandle(handle_))) {
        // The handle is still the port's: it stays open and is read as
        // before, and news for this opening still counts.
        StartReader();
        return false;
    }
    life_.Closed();
    handle_ = nullptr;
    {
        const std::lock_guard lock(mutex_);
        received_.clear();
    }
    return true;
}

bool Win32SerialPort::IsOpen() const
{
    return handle_ != nullptr;
}

void Win32SerialPort::DiscardInput()
{
    if (!IsOpen()) {
        return;
    }
    // Bytes a pending read has already taken come in up to 5 ms after their
    // burst; a request is sent after the discard, so its answer is not among
    // them.
    calls_.purgeComm(AsHandle(handle_), PURGE_RXCLEAR);
    const std::lock_guard lock(mutex_);
    received_.clear();
}

void Win32SerialPort::DiscardOutput()
{
    if (IsOpen()) {
        calls_.purgeComm(AsHandle(handle_), PURGE_TXCLEAR);
    }
}

PortError Win32SerialPort::Write(std::span<const std::uint8_t> bytes)
{
    if (!IsOpen()) {
        return PortError::Failed;
    }
    if (life_.failed()) {
        return PortError::LineGone;
    }
    if (bytes.empty()) {
        return PortError::None;
    }
    HANDLE handle = AsHandle(handle_);
    OVERLAPPED overlapped{};
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD written = 0;
    // The driver takes the bytes into its buffer at once (no flow control,
    // no write timeout), so the wait is for the hand-over, not the line.
    const BOOL started =
        calls_.writeFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &overlapped);
    const bool done = Finish(calls_, handle, overlapped, started, written);
    const DWORD error = done ? ERROR_SUCCESS : GetLastError();
    CloseHandle(overlapped.hEvent);
    if (!done) {
        return PortErrorFromWin32(Win32Step::Transfer, error);
    }
    return written == bytes.size() ? PortError::None : PortError::Failed;
}

std::vector<std::uint8_t> Win32SerialPort::ReadAll()
{
    const std::lock_guard lock(mutex_);
    std::vector<std::uint8_t> bytes;
    bytes.swap(received_);
    return bytes;
}

void Win32SerialPort::SetEvents(PortEvents* events)
{
    life_.SetEvents(events);
}

}  // namespace corvanta
