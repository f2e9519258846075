/*
 * Reads captured HTTP exchanges, from text or from files in the fixtures directory, into Capture
 * records and turns them into Reply values for the fake API. parse_capture checks the JSON shape
 * and throws runtime_error on anything else. load_capture finds a bare file name in captures_dir
 * and puts the path in front of that error's message. capture_body and reply_from_capture both go
 * through load_capture.
 */
#include "fakes/captures.hpp"

#include <cctype>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "fakes/fake_zt_api.hpp"

#ifndef QM_FIXTURES_DIR
#error "QM_FIXTURES_DIR must name the directory of captured replies"
#endif

namespace fakes {
std::filesystem::path captures_dir() {
  return std::filesystem::path(QM_FIXTURES_DIR);
}

// With exceptions turned off, malformed JSON comes back as a discarded value, so it raises the
// same runtime_error as a wrong shape. Headers and bodies that are not strings are skipped, and
// absent ones leave the Capture's defaults.
Capture parse_capture(std::string_view text) {
  // ordered_json keeps the headers in the order they were captured.
  const auto j = nlohmann::ordered_json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object() || !j.contains("request") || !j.contains("response")) {
    throw std::runtime_error("not a captured exchange");
  }
  const auto& rq = j["request"];
  const auto& rs = j["response"];
  if (!rq.is_object() || !rs.is_object() ||
      !rq.value("method", nlohmann::ordered_json()).is_string() ||
      !rq.value("path", nlohmann::ordered_json()).is_string() ||
      !rs.value("status", nlohmann::ordered_json()).is_number_integer()) {
    throw std::runtime_error("not a captured exchange");
  }
  Capture c;
  c.method = rq["method"].get<std::string>();
  c.path = rq["path"].get<std::string>();
  if (rq.contains("headers")) {
    for (const auto& [k, v] : rq["headers"].items()) {
      if (v.is_string()) c.request_headers.emplace_back(k, v.get<std::string>());
    }
  }
  if (rq.contains("body") && rq["body"].is_string()) c.request_body = rq["body"].get<std::string>();
  c.status = rs["status"].get<int>();
  if (rs.contains("headers")) {
    for (const auto& [k, v] : rs["headers"].items()) {
      if (v.is_string()) c.response_headers.emplace_back(k, v.get<std::string>());
    }
  }
  if (rs.contains("body") && rs["body"].is_string()) c.body = rs["body"].get<std::string>();
  return c;
}

Capture load_capture(const std::filesystem::path& file) {
  // A file with a parent path, such as "sub/x.json", is used as given; a bare "x.json" is looked
  // for in captures_dir.
  const auto path = file.has_parent_path() ? file : captures_dir() / file;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read capture " + path.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  try {
    return parse_capture(ss.str());
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(path.string() + ": " + e.what());
  }
}

std::string capture_body(const std::filesystem::path& file) {
  return load_capture(file).body;
}

// content_type comes from the response header whose name is "content-type" in any letter case.
// With several such headers the last one wins; with none it stays empty.
Reply reply_from_capture(const Capture& capture) {
  Reply r;
  r.status = capture.status;
  r.body = capture.body;
  r.content_type.clear();
  for (const auto& [k, v] : capture.response_headers) {
    std::string lower = k;
    for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (lower == "content-type") r.content_type = v;
  }
  return r;
}

Reply reply_from_capture(const std::filesystem::path& file) {
  return reply_from_capture(load_capture(file));
}

}  // namespace fakes
