/* Windows refuses a second opening of a COM port opened with no sharing
 * (ERROR_ACCESS_DENIED). Wine 8 grants it: both handles read the same line.
 *
 *   x86_64-w64-mingw32-gcc exclusive-open.c -o exclusive-open.exe
 *   wine exclusive-open.exe COM1      # COM1 mapped to any serial device or pty
 */
#include <stdio.h>
#include <windows.h>

int main(int argc, char** argv)
{
    char path[64];
    snprintf(path, sizeof path, "\\\\.\\%s", argc > 1 ? argv[1] : "COM1");
    HANDLE first = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
    if (first == INVALID_HANDLE_VALUE) {
        printf("first opening of %s failed: %lu\n", path, GetLastError());
        return 2;
    }
    HANDLE second = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
    if (second == INVALID_HANDLE_VALUE) {
        printf("second opening refused: %lu (as on Windows)\n", GetLastError());
        CloseHandle(first);
        return 0;
    }
    printf("second opening of %s granted: the port is not exclusive\n", path);
    CloseHandle(second);
    CloseHandle(first);
    return 1;
}
