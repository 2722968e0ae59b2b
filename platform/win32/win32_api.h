// The Windows SDK for the win32 binding, included in one place: the SDK's own names for
// functions collide with the program's interface methods (MessageBox, DeleteFile, CopyFile,
// CreateWindow, Yield ...), so its A/W macros for those names are dropped right here. Every
// file of the binding includes this header before any other header of the program.
#pragma once

#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>
#include <winternl.h>

#undef CopyFile
#undef CreateWindow
#undef DeleteFile
#undef GetDriveType
#undef MessageBox
#undef QueryDosDevice
#undef ReplaceFile
#undef Yield
