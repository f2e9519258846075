// The reply of `wizard_status`, apart from the application object so that a reader of the record
// needs neither the poller nor its coroutines.
#pragma once

#include <string>

#include "json/record.hpp"

namespace commands {

// The reply of `wizard_status`: the four facts the setup wizard checks.
struct WizardReport {
  bool installed = false;
  bool serviceRunning = false;
  bool tokenFound = false;
  bool nodeReachable = false;

  bool operator==(const WizardReport&) const = default;
};

constexpr auto json_schema(json::Tag<WizardReport>) {
  return json::record<WizardReport>("WizardReport",
                                    json::required("installed", &WizardReport::installed),
                                    json::required("serviceRunning", &WizardReport::serviceRunning),
                                    json::required("tokenFound", &WizardReport::tokenFound),
                                    json::required("nodeReachable", &WizardReport::nodeReachable));
}

// Compact JSON object with the four keys in declaration order.
std::string to_json(const WizardReport& report);

}  // namespace commands
