// Why no window could be opened, told from the environment and from what
// answers where it points: DISPLAY unset, an X server that is not there or
// does not let us in, a Wayland compositor that is not there.
#pragma once

#include <map>
#include <string>

namespace frontend::window {

std::string NoDisplayReason(const std::map<std::string, std::string>& env);

}  // namespace frontend::window
