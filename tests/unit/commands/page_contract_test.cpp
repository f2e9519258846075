// The page's side of the command bridge against the native side: every command the page invokes,
// with its argument keys, and every event it subscribes to, read from the page's own sources and
// compared with the dispatcher's table and the poll loop's events. Any difference fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "commands/dispatch.hpp"
#include "zt/poller/poller.hpp"

namespace {

namespace fs = std::filesystem;

// The commands the native side offers and the page has no use for.
const std::set<std::string> kOfferedNotUsed = {"set_poll_fast"};

struct PageSide {
  std::map<std::string, std::set<std::string>> commands;  // name -> argument keys
  std::set<std::string> events;
  int files = 0;
};

std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// invoke<T>('name') or invoke<T>('name', { key, key: value }), and listen<T>('name', ...), in
// every script and component of the page.
PageSide read_page_side(const fs::path& root) {
  static const std::regex invoke(
      R"(\binvoke\s*(?:<[^(]*>)?\s*\(\s*'([^']*)'\s*(?:,\s*\{([^}]*)\})?)");
  static const std::regex listen(R"(\blisten\s*(?:<[^(]*>)?\s*\(\s*'([^']*)')");
  PageSide side;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const auto ext = entry.path().extension();
    if (!entry.is_regular_file() || (ext != ".ts" && ext != ".svelte")) continue;
    ++side.files;
    std::ifstream in(entry.path());
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();
    for (std::sregex_iterator it(text.begin(), text.end(), invoke), end; it != end; ++it) {
      auto& keys = side.commands[(*it)[1]];
      std::stringstream list((*it)[2]);
      for (std::string item; std::getline(list, item, ',');) {
        const std::string key = trim(item.substr(0, item.find(':')));
        if (!key.empty()) keys.insert(key);
      }
    }
    for (std::sregex_iterator it(text.begin(), text.end(), listen), end; it != end; ++it) {
      side.events.insert((*it)[1]);
    }
  }
  return side;
}

TEST(PageContract, CommandsAndArgumentKeysMatchTheDispatcher) {
  const PageSide page = read_page_side(fs::path(QM_SOURCE_DIR) / "ui" / "src");
  ASSERT_GT(page.files, 0);

  std::map<std::string, std::set<std::string>> native;
  for (const auto& info : commands::command_table()) {
    native[std::string(info.name)] = {info.keys.begin(), info.keys.end()};
  }
  for (const auto& [name, keys] : page.commands) {
    const auto found = native.find(name);
    ASSERT_NE(found, native.end()) << "the page invokes " << name << ", which is no command";
    EXPECT_EQ(keys, found->second) << "argument keys of " << name;
  }
  for (const auto& [name, keys] : native) {
    EXPECT_EQ(page.commands.contains(name), !kOfferedNotUsed.contains(name))
        << name
        << (page.commands.contains(name) ? " is used by the page after all"
                                         : " is never invoked by the page");
  }
}

TEST(PageContract, EventsMatchWhatThePollLoopPublishes) {
  const PageSide page = read_page_side(fs::path(QM_SOURCE_DIR) / "ui" / "src");
  const std::set<std::string> native(zt::poller::kEvents.begin(), zt::poller::kEvents.end());
  EXPECT_EQ(page.events, native);
}

}  // namespace
