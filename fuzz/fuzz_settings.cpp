// The two settings-file readers: any file text. What reads must write out as the file's form and
// read back to the same settings; the byte after the first picks the reader.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.hpp"
#include "io/settings_file.hpp"
#include "lifecycle/lifecycle.hpp"
#include "notifier/prefs.hpp"

namespace {

template <class T>
void round_trip(std::string_view text) {
  const auto first = io::settings_from_text<T>(text);
  if (!first) return;
  const std::string file = json::to_pretty_json(*first);
  const auto again = io::settings_from_text<T>(file);
  QM_FUZZ_CHECK(again.has_value());
  QM_FUZZ_CHECK(*again == *first);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  if ((data[0] & 1) != 0) {
    round_trip<lifecycle::LifecycleSettings>(text);
  } else {
    round_trip<notifier::NotificationPrefs>(text);
  }
  return 0;
}
