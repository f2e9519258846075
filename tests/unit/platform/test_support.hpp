/*
 * Helpers for platform tests: one writes a /bin/sh script its owner can run, one reads a path's
 * permission and special-mode bits, and one quotes any text as a single shell word.
 */
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/files.hpp"

namespace platform_test {

// Writes an executable /bin/sh script with the given body.
inline std::filesystem::path write_script(const std::filesystem::path& path,
                                          const std::string& body) {
  test_support::write_file(path, "#!/bin/sh\n" + body + "\n");
  // Mode 0750: the owner may read, write and run; the group may read and run; others get nothing.
  std::filesystem::permissions(path, std::filesystem::perms::owner_all |
                                         std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec);
  return path;
}

inline unsigned mode_of(const std::filesystem::path& path) {
  struct stat st {};
  // lstat reports on a symlink itself, not on its target. Any path it cannot read gives 0.
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Single quotes for a shell word.
inline std::string sh_quote(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      // Closes the quote, adds an escaped quote and reopens, so it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  return out + "'";
}

}  // namespace platform_test
