#pragma once
// The application configuration, built from the embedded configuration text and files.

#include <expected>
#include <string>

#include "shell/app_config.hpp"

namespace quellmar {

std::expected<shell::AppConfig, std::string> build_config();

}  // namespace quellmar
