// The record reader for every record type: the first byte picks the type, the rest is the text.
// Whatever reads must write back to text that reads to the same value.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "commands/wizard_report.hpp"
#include "json/record.hpp"
#include "lifecycle/lifecycle.hpp"
#include "node_settings/node_settings.hpp"
#include "node_settings/status_settings.hpp"
#include "notifier/prefs.hpp"
#include "zt/models/models.hpp"

namespace {

// `exact`: the written text reads back to the same value. A peer's role is read in the service's
// spelling ("PLANET") and written in the interface's ("planet"), so for peers only the second
// round is a fixed point.
template <class T, bool exact = true>
void round_trip(std::string_view text) {
  const auto first = json::read<T>(text);
  if (!first) {
    QM_FUZZ_CHECK(!first.error().empty());
    return;
  }
  const std::string written = json::to_json(*first);
  const auto again = json::read<T>(written);
  QM_FUZZ_CHECK(again.has_value());
  if (exact) {
    QM_FUZZ_CHECK(*again == *first);
    QM_FUZZ_CHECK(json::to_json(*again) == written);
  } else {
    const auto third = json::read<T>(json::to_json(*again));
    QM_FUZZ_CHECK(third.has_value());
    QM_FUZZ_CHECK(*third == *again);
  }
  if (!exact) return;
  // The generic value reads back to the same record as well.
  const auto from_value = json::read_value<T>(json::to_value(*first));
  QM_FUZZ_CHECK(from_value.has_value());
  QM_FUZZ_CHECK(*from_value == *first);
}

using Reader = void (*)(std::string_view);

const Reader kReaders[] = {
    round_trip<zt::models::NodeStatus>,
    round_trip<zt::models::NetworkDns>,
    round_trip<zt::models::Route>,
    round_trip<zt::models::Network>,
    round_trip<zt::models::PeerPath>,
    round_trip<zt::models::Peer, false>,
    round_trip<zt::models::MoonRoot>,
    round_trip<zt::models::Moon>,
    round_trip<std::vector<zt::models::Network>>,
    round_trip<std::vector<zt::models::Peer>, false>,
    round_trip<std::vector<zt::models::Moon>>,
    round_trip<node_settings::StatusSettings>,
    round_trip<zt::models::Cfg>,
    round_trip<zt::models::Wrap>,
    round_trip<node_settings::NodeSettings>,
    round_trip<lifecycle::LifecycleSettings>,
    round_trip<notifier::NotificationPrefs>,
    round_trip<nlohmann::json>,
    round_trip<commands::WizardReport>,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Reader reader = kReaders[data[0] % std::size(kReaders)];
  reader(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  return 0;
}
