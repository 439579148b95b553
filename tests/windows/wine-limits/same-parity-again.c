/* Windows sets a COM port to the state it already has as often as asked.
 * Wine 8 on a pseudo-terminal refuses odd or even parity when the line has it
 * already (ERROR_INVALID_PARAMETER): the pty keeps PARODD but never PARENB,
 * and glibc's tcsetattr reports EINVAL when nothing it was asked for changed,
 * which is all that is left once a program before set the same parity. So
 * after a scan that ended at 38400 odd, every opening at 38400 odd fails; set
 * without parity first, the parity is a change again. GetCommState reads such
 * a line back with a parity that is whatever was in its buffer: it names no
 * case for PARODD without PARENB.
 *
 *   x86_64-w64-mingw32-gcc same-parity-again.c -o same-parity-again.exe
 *   wine same-parity-again.exe COM1    # COM1 mapped to a pty
 */
#include <stdio.h>
#include <string.h>
#include <windows.h>

static BOOL SetParity(HANDLE port, BYTE parity)
{
    DCB dcb;
    memset(&dcb, 0, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(port, &dcb)) {
        return FALSE;
    }
    printf("  read back: %lu baud, parity %u\n", dcb.BaudRate, dcb.Parity);
    dcb.BaudRate = 38400;
    dcb.ByteSize = 8;
    dcb.StopBits = ONESTOPBIT;
    dcb.Parity = parity;
    dcb.fParity = parity != NOPARITY;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    return SetCommState(port, &dcb);
}

int main(int argc, char** argv)
{
    char path[64];
    snprintf(path, sizeof path, "\\\\.\\%s", argc > 1 ? argv[1] : "COM1");
    HANDLE port = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
    if (port == INVALID_HANDLE_VALUE) {
        printf("opening %s failed: %lu\n", path, GetLastError());
        return 2;
    }
    if (!SetParity(port, NOPARITY) || !SetParity(port, ODDPARITY)) {
        printf("setting 38400 odd once failed: %lu\n", GetLastError());
        CloseHandle(port);
        return 2;
    }
    const BOOL again = SetParity(port, ODDPARITY);
    const DWORD error = GetLastError();
    if (again) {
        printf("38400 odd set twice (as on Windows)\n");
    } else {
        printf("38400 odd refused the second time: %lu\n", error);
    }
    const BOOL through = SetParity(port, NOPARITY) && SetParity(port, ODDPARITY);
    printf("through no parity: %s\n", through ? "set" : "refused");
    CloseHandle(port);
    return again ? 0 : 1;
}
