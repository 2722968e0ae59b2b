// Where exceptions stop in the Windows program.
#pragma once

#include <exception>

namespace velnor::platform::win32 {

// Shows an exception that escaped the program's code in a message box; the program goes on.
void ReportEscapedException(std::exception_ptr escaped) noexcept;

// Where exceptions stop: every window procedure and timer of the binding, and every handler it
// runs, goes through here, so that an exception neither crosses the system's frames nor ends
// the program. `otherwise` is the answer when the body threw.
template <class Result, class Body>
Result Guarded(Result otherwise, Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        ReportEscapedException(std::current_exception());
        return otherwise;
    }
}
template <class Body>
void Guarded(Body&& body) noexcept {
    try {
        body();
    } catch (...) {
        ReportEscapedException(std::current_exception());
    }
}

}  // namespace velnor::platform::win32
