// Everything the program reaches of the machine and of the user, in one bundle: the interfaces
// every subsystem sees (Platform), and the one way to own a set of services with the bundle over
// them (Machine), whichever bindings a program or a test chooses.
#pragma once

#include <type_traits>
#include <utility>

#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/loop.h"
#include "platform/network.h"
#include "platform/processes.h"
#include "platform/protection.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "platform/shell.h"
#include "platform/shell_windows.h"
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
    IRegistry& registry;
    IFileProtection& protection;
    INetwork& network;
    IProcesses& processes;
    IServices& services;
    IShellWindows& shellWindows;
};

// A service made from the one it works over when its constructor asks for it (a shell that
// reads shortcuts through the file system, a loop that runs the widget factory's timers), made
// plainly otherwise.
template <class Service, class Source>
Service MakeService(Source& source) {
    if constexpr (std::is_constructible_v<Service, Source&>) {
        return Service(source);
    } else if constexpr (std::is_constructible_v<Service, Source*>) {
        return Service(&source);
    } else {
        return Service();
    }
}

// One object of each service, made in the order below, and the bundle over them. The desktop
// program, the command-line scanner and every test fixture own their services through this one
// class, naming the types they choose; a type may be derived from a binding's to change a part.
template <class Files, class System, class Shell, class Dialogs, class Tray, class Widgets, class Loop, class Registry,
          class Protection, class Network, class Processes, class Services, class ShellWindows>
struct Machine {
    Machine() = default;
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    Files files;
    System system;
    Shell shell = MakeService<Shell>(files);
    Dialogs dialogs;
    Tray tray;
    Widgets widgets;
    Loop loop = MakeService<Loop>(widgets);
    Registry registry;
    Protection protection;
    Network network;
    Processes processes;
    Services services;
    ShellWindows shellWindows;
    const Platform platform{files,    system,     shell,   dialogs,   tray,      loop,     widgets,
                            registry, protection, network, processes, services, shellWindows};
};

}  // namespace velnor::platform
