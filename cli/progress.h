// The progress line of a scan on stderr: the counters and the folder being walked, redrawn a few
// times a second from inside the run's yields. On a terminal it is one line rewritten in place;
// elsewhere (--progress into a file or pipe) each refresh is a line of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace velnor {
struct Context;
}

namespace velnor::cli {

class ProgressLine {
public:
    // `toNative` turns the drive text of the walked folder into what the user knows.
    ProgressLine(Context& ctx, std::function<std::string(std::string_view)> toNative, bool terminal);
    // Called at every yield; draws when enough time has passed since the last drawing.
    void Tick();
    // Removes the line (on a terminal) so that what follows starts on a clean line.
    void Clear();

    // The text of one refresh, cut to `width` characters (the folder loses its start first).
    std::string Text(std::size_t width) const;

private:
    Context& ctx_;
    std::function<std::string(std::string_view)> toNative_;
    bool terminal_;
    bool drawn_ = false;
    std::uint32_t calls_ = 0;
    std::chrono::steady_clock::time_point last_{};
};

}  // namespace velnor::cli
