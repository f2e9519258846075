// Node settings values the node_settings and commands tests start from.
#pragma once

#include <cstdint>

#include "node_settings/node_settings.hpp"

namespace test_support {

// The service's defaults: primary port 9993, no secondary or tertiary port, port mapping and the
// TCP fallback relay on, no forced relay.
inline constexpr node_settings::NodeSettings kDefaultNodeSettings{9993, false, 0,    0,
                                                                  true, true,  false};

inline node_settings::NodeSettings with_secondary(bool enabled, std::uint16_t port) {
  node_settings::NodeSettings s = kDefaultNodeSettings;
  s.secondaryEnabled = enabled;
  s.secondaryPort = port;
  return s;
}

}  // namespace test_support
