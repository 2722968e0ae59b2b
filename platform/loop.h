// The single user-interface thread's message loop.
#pragma once

#include <cstdint>

namespace velnor::platform {

class IMessageLoop {
public:
    virtual ~IMessageLoop() = default;
    // Lets queued input, timers and paints run (handlers may re-enter the caller's work).
    virtual void Yield() = 0;
    // Waits about the given time while keeping the window alive.
    virtual void Wait(std::uint32_t milliseconds) = 0;
    // Waits about the given time without handling anything: input, timers and paints wait until
    // the next yield, and no handler runs inside the wait.
    virtual void Sleep(std::uint32_t milliseconds) = 0;
    // Runs until Quit; returns the exit code.
    virtual int Run() = 0;
    virtual void Quit(int exitCode) = 0;
};

}  // namespace velnor::platform
