// Captured exchanges with a real ZeroTier One service (one JSON file per exchange):
//
//   {"request":  {"method": "GET", "path": "/status", "headers": {...}, "body": null | "<text>"},
//    "response": {"status": 200, "reason": "OK", "headers": {...}, "body": "<raw body text>"},
//    "meta":     {...}}
//
// The response body is kept byte for byte as the service sent it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fakes/fake_zt_api.hpp"

namespace fakes {

struct Capture {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> request_headers;
  std::optional<std::string> request_body;
  int status = 0;
  std::vector<std::pair<std::string, std::string>> response_headers;
  std::string body;
};

// The directory of the captured replies the tests were built with.
std::filesystem::path captures_dir();

// Reads one capture file. A bare file name is looked up in captures_dir(). Throws
// std::runtime_error when the file cannot be read or is not in the capture format.
Capture load_capture(const std::filesystem::path& file);

// Parses capture text; throws std::runtime_error when it is not in the capture format.
Capture parse_capture(std::string_view text);

// The raw response body of a capture.
std::string capture_body(const std::filesystem::path& file);

// The capture's response as a scripted reply: status, body and content type (none when the
// service sent none).
Reply reply_from_capture(const Capture& capture);
Reply reply_from_capture(const std::filesystem::path& file);

}  // namespace fakes
