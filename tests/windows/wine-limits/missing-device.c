/* A COM port whose device is missing fails to open on Windows
 * (ERROR_FILE_NOT_FOUND). Wine 8 opens \\.\COMn as soon as mountmgr made the
 * port, even when HKLM\Software\Wine\Ports maps it to no device (an empty
 * value or a missing path); only GetCommState fails (ERROR_INVALID_FUNCTION).
 *
 *   x86_64-w64-mingw32-gcc missing-device.c -o missing-device.exe
 *   wine missing-device.exe COM19     # "COM19"="" in HKLM\Software\Wine\Ports
 */
#include <stdio.h>
#include <windows.h>

int main(int argc, char** argv)
{
    char path[64];
    snprintf(path, sizeof path, "\\\\.\\%s", argc > 1 ? argv[1] : "COM19");
    HANDLE port = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
    if (port == INVALID_HANDLE_VALUE) {
        printf("%s: opening failed: %lu\n", path, GetLastError());
        return 0;
    }
    DCB dcb = {0};
    dcb.DCBlength = sizeof dcb;
    const BOOL state = GetCommState(port, &dcb);
    printf("%s opened; GetCommState %s (%lu)\n", path, state ? "succeeded" : "failed", state ? 0 : GetLastError());
    CloseHandle(port);
    return 1;
}
