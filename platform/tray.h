// The notification-area icon of a window.
#pragma once

#include <string_view>

namespace velnor::ui {
class Window;
}

namespace velnor::platform {

class ITray {
public:
    virtual ~ITray() = default;
    // Adds the icon (identifier 1, the window's own icon); mouse events go to the window's
    // onTrayEvent.
    virtual bool Add(ui::Window& window, std::string_view tooltip) = 0;
    virtual bool Remove(ui::Window& window) = 0;
    // Modifies the existing icon with a balloon (kind 1 information, 2 warning). Does not add
    // the icon: without one nothing shows.
    virtual bool ShowBalloon(ui::Window& window, std::string_view text, std::string_view title, int kind) = 0;
    virtual bool ClearBalloon(ui::Window& window) = 0;
};

}  // namespace velnor::platform
