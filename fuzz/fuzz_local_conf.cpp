// The local.conf merge: any file text and any settings. What is written must read back as an
// object holding the settings, every other value carried over, and a second merge of the
// written text must change nothing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "json/record.hpp"
#include "node_settings/node_settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 6) return 0;
  node_settings::NodeSettings settings;
  settings.primaryPort = static_cast<std::uint16_t>(data[0] | (data[1] << 8));
  settings.secondaryPort = static_cast<std::uint16_t>(data[2] | (data[3] << 8));
  settings.secondaryEnabled = (data[4] & 1) != 0;
  settings.portMappingEnabled = (data[4] & 2) != 0;
  settings.allowTcpFallbackRelay = (data[4] & 4) != 0;
  settings.forceTcpRelay = (data[4] & 8) != 0;
  const bool exists = (data[5] & 1) != 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 6), size - 6);

  const auto written = node_settings::rewrite_local_conf(
      exists ? std::optional<std::string_view>(text) : std::nullopt, settings);
  if (!written) {
    QM_FUZZ_CHECK(exists);
    QM_FUZZ_CHECK(written.error().starts_with("local.conf "));
    return 0;
  }
  const auto value = json::read<nlohmann::json>(*written);
  QM_FUZZ_CHECK(value.has_value());
  QM_FUZZ_CHECK(value->is_object());
  const nlohmann::json& s = value->at("settings");
  QM_FUZZ_CHECK(s.at("primaryPort") == settings.primaryPort);
  QM_FUZZ_CHECK(s.at("allowSecondaryPort") == settings.secondaryEnabled);
  QM_FUZZ_CHECK(s.at("portMappingEnabled") == settings.portMappingEnabled);
  QM_FUZZ_CHECK(s.at("allowTcpFallbackRelay") == settings.allowTcpFallbackRelay);
  QM_FUZZ_CHECK(s.at("forceTcpRelay") == settings.forceTcpRelay);
  if (exists) {
    // Everything outside the merged keys is carried over.
    auto before = json::read<nlohmann::json>(text);
    QM_FUZZ_CHECK(before.has_value());
    for (const auto& [key, v] : before->items()) {
      if (key != "settings") QM_FUZZ_CHECK(value->at(key) == v);
    }
  }
  const auto again = node_settings::rewrite_local_conf(*written, settings);
  QM_FUZZ_CHECK(again.has_value());
  QM_FUZZ_CHECK(*again == *written);
  return 0;
}
