/*
 * Converts the node's port settings between the service's reported record, the edited form and the
 * text of local.conf. rewrite_local_conf runs the strict lossy-part check, then parses, then calls
 * merge_into on the parsed object, and pretty-prints the result. from_status only copies fields,
 * and to_json goes through the record schema.
 */
#include "node_settings/node_settings.hpp"

#include <string>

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
  // A disabled or zero secondary port leaves any existing secondaryPort key as it was. For
  // example, secondaryEnabled true with port 0 writes allowSecondaryPort true and no port.
  if (secondaryEnabled && secondaryPort != 0) settings["secondaryPort"] = secondaryPort;
}

NodeSettings NodeSettings::from_status(const StatusSettings& reported) {
  NodeSettings out;
  out.primaryPort = reported.primaryPort;
  // When the service omits allowSecondaryPort, a reported secondary port of 9993 counts as enabled
  // and 0 as disabled.
  out.secondaryEnabled = reported.allowSecondaryPort.value_or(reported.secondaryPort != 0);
  out.secondaryPort = reported.secondaryPort;
  out.tertiaryPort = reported.tertiaryPort;
  out.portMappingEnabled = reported.portMappingEnabled;
  out.allowTcpFallbackRelay = reported.allowTcpFallbackRelay;
  out.forceTcpRelay = reported.forceTcpRelay;
  return out;
}

namespace {

constexpr std::string_view kRefusal = " \u2014 refusing to overwrite it";

// The refusal for a text whose rewrite would change what the user did not ask to change.
std::string refusal(const json::LossyPart& lossy) {
  // Duplicate keys get their own wording; every other lossy kind is worded as an integer out of
  // range.
  if (lossy.what == json::LossyPart::What::duplicate_key) {
    return "local.conf gives the key `" + lossy.key + "` twice" + lossy.position +
           std::string(kRefusal);
  }
  const std::string where = lossy.key.empty() ? std::string() : " of `" + lossy.key + "`";
  return "local.conf holds the integer " + lossy.number + where + ", beyond the 64-bit range," +
         lossy.position + std::string(kRefusal);
}

}  // namespace

std::expected<std::string, std::string> rewrite_local_conf(std::optional<std::string_view> current,
                                                           const NodeSettings& settings) {
  nlohmann::json root = nlohmann::json::object();
  if (current) {
    // The strict reader gives the syntax error in the house form ("... at line L column C").
    auto lossy = json::find_lossy_part(*current);
    // An error here means the strict reader itself rejected the text, so it is reported as invalid
    // JSON with that reader's message.
    if (!lossy) {
      return std::unexpected("local.conf is not valid JSON" + std::string(kRefusal) + ": " +
                             lossy.error());
    }
    // This check runs before parsing because the parsed value can no longer show a key given twice
    // or an integer beyond the 64-bit range.
    if (*lossy) return std::unexpected(refusal(**lossy));
    auto value = json::read<nlohmann::json>(*current);
    if (!value) {
      return std::unexpected("local.conf is not valid JSON" + std::string(kRefusal) + ": " +
                             value.error());
    }
    root = std::move(*value);
    if (!root.is_object())
      return std::unexpected("local.conf is not a JSON object" + std::string(kRefusal));
  }
  settings.merge_into(root);
  // dump can throw, for instance on strings that are not valid UTF-8; the exception text becomes
  // the error.
  try {
    return root.dump(2);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::string to_json(const NodeSettings& settings) {
  return json::to_json(settings);
}

}  // namespace node_settings
