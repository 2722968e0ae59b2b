#include "cli/interrupt.h"

#include <csignal>

namespace velnor::cli {

namespace {

volatile std::sig_atomic_t interrupted = 0;

extern "C" void NoteInterrupt(int signal) {
    interrupted = 1;
    std::signal(signal, SIG_DFL);  // the next one is not asked twice
}

}  // namespace

void CatchInterrupts() {
    std::signal(SIGINT, NoteInterrupt);
    std::signal(SIGTERM, NoteInterrupt);
}

bool Interrupted() { return interrupted != 0; }

}  // namespace velnor::cli
