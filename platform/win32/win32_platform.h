// Every service of the win32 binding, and the portable bundle over them.
#pragma once

#include "platform/win32/win32_files.h"
#include "platform/win32/win32_network.h"
#include "platform/win32/win32_processes.h"
#include "platform/win32/win32_registry.h"
#include "platform/win32/win32_services.h"
#include "platform/win32/win32_shell_windows.h"
#include "platform/win32/win32_system.h"
#include "platform/win32/win32_widgets.h"

#include "platform/platform.h"

namespace velnor::platform::win32 {

using Win32Platform = Machine<Win32FileSystem, Win32System, Win32Shell, Win32Dialogs, Win32Tray, Win32WidgetFactory,
                              Win32MessageLoop, Win32Registry, Win32FileProtection, Win32Network, Win32Processes,
                              Win32Services, Win32ShellWindows>;

}  // namespace velnor::platform::win32
