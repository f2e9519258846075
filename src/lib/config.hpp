#pragma once
// The application configuration, built from the embedded configuration text and files.

#include <array>
#include <expected>
#include <string>
#include <string_view>

#include "shell/app_config.hpp"

namespace quellmar {

std::expected<shell::AppConfig, std::string> build_config();

// The tray's three built-in images, in the order tray::set_builtin_icons takes them.
std::array<std::string_view, 3> tray_icon_images();

}  // namespace quellmar
