/* On Windows an overlapped read on a COM port whose total timeout runs out
 * completes successfully with the bytes read so far (none here). Wine 8
 * completes it with STATUS_TIMEOUT: GetOverlappedResult fails with
 * ERROR_TIMEOUT (1460).
 *
 *   x86_64-w64-mingw32-gcc read-timeout.c -o read-timeout.exe
 *   wine read-timeout.exe COM1    # COM1 mapped to a silent serial device or pty
 */
#include <stdio.h>
#include <windows.h>

int main(int argc, char** argv)
{
    char path[64];
    snprintf(path, sizeof path, "\\\\.\\%s", argc > 1 ? argv[1] : "COM1");
    HANDLE port = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, NULL);
    if (port == INVALID_HANDLE_VALUE) {
        printf("opening %s failed: %lu\n", path, GetLastError());
        return 2;
    }
    COMMTIMEOUTS timeouts = {5, 0, 50, 0, 0};
    SetCommTimeouts(port, &timeouts);
    OVERLAPPED overlapped = {0};
    overlapped.hEvent = CreateEventA(NULL, TRUE, FALSE, NULL);
    char buffer[64];
    DWORD got = 0;
    const BOOL started = ReadFile(port, buffer, sizeof buffer, NULL, &overlapped);
    if (!started && GetLastError() != ERROR_IO_PENDING) {
        printf("ReadFile failed: %lu\n", GetLastError());
        return 2;
    }
    if (GetOverlappedResult(port, &overlapped, &got, TRUE)) {
        printf("the timed-out read succeeded with %lu bytes (as on Windows)\n", got);
        return 0;
    }
    printf("the timed-out read failed: %lu, %llu bytes in the OVERLAPPED\n", GetLastError(),
           (unsigned long long)overlapped.InternalHigh);
    return 1;
}
