#include "node_settings/node_settings.hpp"

#include <set>
#include <vector>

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

namespace {

constexpr std::string_view kRefusal = " \u2014 refusing to overwrite it";

// What parsing `tape` into a value would lose: a key given twice in one object (the value keeps
// one) or an integer that does not fit 64 bits (the value turns it into a double). The refusal's
// detail, or none.
std::optional<std::string> lossy_part(const json::detail::Tape& tape) {
  using json::detail::Ev;
  struct Open {
    bool object;
    std::set<std::string_view> keys;
  };
  std::vector<Open> open;
  std::string_view last_key;
  for (std::size_t i = 0; i < tape.events.size(); ++i) {
    const json::detail::Event& e = tape.events[i];
    const auto text = [&] {
      return std::string_view(tape.chars).substr(e.extra, static_cast<std::size_t>(e.bits));
    };
    switch (e.kind) {
      case Ev::beginObject:
      case Ev::beginArray:
        open.push_back(Open{e.kind == Ev::beginObject, {}});
        break;
      case Ev::endObject:
      case Ev::endArray:
        open.pop_back();
        break;
      case Ev::key:
        last_key = text();
        if (!open.back().keys.insert(last_key).second) {
          return "local.conf gives the key `" + std::string(last_key) + "` twice" +
                 json::detail::position_of(tape, i) + std::string(kRefusal);
        }
        break;
      case Ev::floating:
        if (json::detail::is_whole_number_text(text())) {
          std::string where = open.empty() || !open.back().object
                                  ? std::string()
                                  : " of `" + std::string(last_key) + "`";
          return "local.conf holds the integer " + std::string(text()) + where +
                 ", beyond the 64-bit range," + json::detail::position_of(tape, i) +
                 std::string(kRefusal);
        }
        break;
      default:
        break;
    }
  }
  return std::nullopt;
}

}  // namespace

std::expected<std::string, std::string> rewrite_local_conf(std::optional<std::string_view> current,
                                                           const NodeSettings& settings) {
  nlohmann::json root = nlohmann::json::object();
  if (current) {
    // The strict reader gives the syntax error in the house form ("... at line L column C").
    json::detail::TapeLease lease;
    json::detail::Tape& tape = *lease;
    std::string syntax_error;
    if (!json::detail::build_tape(*current, tape, syntax_error)) {
      return std::unexpected("local.conf is not valid JSON" + std::string(kRefusal) + ": " +
                             syntax_error);
    }
    if (auto lossy = lossy_part(tape)) return std::unexpected(std::move(*lossy));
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
