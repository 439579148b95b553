#pragma once
// The Win32 calls the port layer makes on a port's handle, in one table so
// that a test can stand in for the system: a close that fails, a state that
// another program left behind, a driver that refuses a state.

#include <windows.h>

namespace corvanta {

struct Win32Calls {
    decltype(&::CreateFileW) createFile = &::CreateFileW;
    decltype(&::CloseHandle) closeHandle = &::CloseHandle;
    decltype(&::GetCommState) getCommState = &::GetCommState;
    decltype(&::SetCommState) setCommState = &::SetCommState;
    decltype(&::SetCommTimeouts) setCommTimeouts = &::SetCommTimeouts;
    decltype(&::PurgeComm) purgeComm = &::PurgeComm;
    decltype(&::ReadFile) readFile = &::ReadFile;
    decltype(&::WriteFile) writeFile = &::WriteFile;
    decltype(&::GetOverlappedResult) getOverlappedResult = &::GetOverlappedResult;
    decltype(&::CancelIoEx) cancelIo = &::CancelIoEx;
};

}  // namespace corvanta
