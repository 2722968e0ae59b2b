// Everything the program reaches of the machine and of the user, in one bundle that the
// start-up code builds (win32) or a test or the command-line scanner builds (headless, posix).
#pragma once

#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/loop.h"
#include "platform/shell.h"
#include "platform/system.h"
#include "platform/tray.h"
#include "platform/widgets.h"

namespace velnor::platform {

struct Platform {
    IFileSystem& files;
    ISystem& system;
    IShell& shell;
    IDialogs& dialogs;
    ITray& tray;
    IMessageLoop& loop;
    ui::WidgetFactory& widgets;
};

}  // namespace velnor::platform
