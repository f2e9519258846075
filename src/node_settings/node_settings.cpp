#include "node_settings/node_settings.hpp"

namespace node_settings {

void NodeSettings::merge_into(nlohmann::json& root) const {
  if (!root.is_object()) root = nlohmann::json::object();
  nlohmann::json& settings = root["settings"];
  if (!settings.is_object()) settings = nlohmann::json::object();

  settings["primaryPort"] = primaryPort;
  settings["portMappingEnabled"] = portMappingEnabled;
  settings["allowTcpFallbackRelay"] = allowTcpFallbackRelay;
  settings["forceTcpRelay"] = forceTcpRelay;
  settings["allowSecondaryPort"] = secondaryEnabled;
  if (secondaryEnabled && secondaryPort != 0) settings["secondaryPort"] = secondaryPort;
}

NodeSettings NodeSettings::from_status(const StatusSettings& reported) {
  NodeSettings out;
  out.primaryPort = reported.primaryPort;
  out.secondaryEnabled = reported.secondaryPort != 0;
  out.secondaryPort = reported.secondaryPort;
  out.tertiaryPort = reported.tertiaryPort;
  out.portMappingEnabled = reported.portMappingEnabled;
  out.allowTcpFallbackRelay = reported.allowTcpFallbackRelay;
  out.forceTcpRelay = reported.forceTcpRelay;
  return out;
}

std::string to_json(const NodeSettings& settings) {
  return json::to_json(settings);
}

}  // namespace node_settings
