// Every service of the win32 binding in one object, and the portable bundle over it.
#pragma once

#include "platform/win32/win32_files.h"
#include "platform/win32/win32_services.h"
#include "platform/win32/win32_system.h"
#include "platform/win32/win32_widgets.h"

#include "platform/platform.h"

namespace velnor::platform::win32 {

struct Win32Platform {
    Win32FileSystem files;
    Win32System system;
    Win32Shell shell;
    Win32Dialogs dialogs;
    Win32Tray tray;
    Win32MessageLoop loop;
    Win32WidgetFactory widgets;

    Platform Bundle() { return Platform{files, system, shell, dialogs, tray, loop, widgets}; }
};

}  // namespace velnor::platform::win32
