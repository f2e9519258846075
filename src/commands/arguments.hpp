// Decoding of a command's arguments by their JSON keys with the strict record reader. A missing key
// or a value of the wrong type or range becomes the plain-text refusal the page receives, naming
// the command and the argument.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "json/record.hpp"

namespace commands {

class Arguments {
 public:
  // `args` that is not an object counts as an object without keys.
  Arguments(std::string_view command, const nlohmann::json& args)
      : command_(command), args_(args) {}

  // The value under `key` read as T (a string, a boolean, an unsigned integer or a record).
  template <class T>
  std::expected<T, std::string> get(std::string_view key) const {
    return get(key, [](const nlohmann::json& value) { return json::read_value<T>(value); });
  }

  // The value under `key` read with `decode` (value -> std::expected<T, the reader's message>).
  template <class Decode>
  auto get(std::string_view key, Decode&& decode) const
      -> std::invoke_result_t<Decode, const nlohmann::json&> {
    if (!args_.is_object()) return std::unexpected(missing(key));
    const auto found = args_.find(std::string(key));
    if (found == args_.end()) return std::unexpected(missing(key));
    auto decoded = decode(*found);
    if (!decoded) return std::unexpected(invalid(key, decoded.error()));
    return decoded;
  }

 private:
  std::string missing(std::string_view key) const;
  std::string invalid(std::string_view key, std::string_view reason) const;

  std::string_view command_;
  const nlohmann::json& args_;
};

}  // namespace commands
