// fake-zerotier: a stand-in for the ZeroTier One local API, for end-to-end tests.
//
// Usage:
//   fake-zerotier --dir DIR [--port N] [--token TOKEN] [--log FILE] [--port-file FILE]
//
//   --dir DIR        Directory of replies. Every "*.json" file in it is one exchange in the capture
//                    format of the fixtures (files of the captures directory can be copied in as
//                    they are):
//                      {"request":  {"method": "GET", "path": "/status"},
//                       "response": {"status": 200, "headers": {"Content-Type":
//                       "application/json"},
//                                    "body": "{...}", "delayMs": 0}}
//                    "delayMs" (optional) holds the reply back that many milliseconds. The query of
//                    both paths is ignored. The directory is read again for every request, so a
//                    test changes a reply by writing a file (write a temporary name not ending in
//                    ".json", then rename it). When several files match a request, the one whose
//                    name sorts last wins, so "900_override.json" overrides "001_status_get.json".
//                    A request that matches no file gets 404 with an empty body, as the service
//                    answers unknown routes.
//   --port N         Port on 127.0.0.1 (default 0: a free port chosen by the system).
//   --token TOKEN    Answer 401 "{}" to every request whose "X-ZT1-Auth" header is not TOKEN.
//   --log FILE       Append one JSON object per received request, one per line, flushed at once:
//                      {"method":..., "path":..., "target":..., "headers": [[name, value], ...],
//                       "body":..., "status": <reply status>, "timeMs": <ms since the Unix epoch>}
//   --port-file FILE Write the port number (and a line break) to FILE once listening.
//
// Once listening it prints "listening on 127.0.0.1:<port>" on standard output. SIGTERM or SIGINT
// ends it with status 0. Status 2: bad arguments; status 1: the port could not be bound.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "fakes/captures.hpp"
#include "fakes/fake_zt_api.hpp"

namespace {

struct Args {
  std::filesystem::path dir;
  std::uint16_t port = 0;
  std::optional<std::string> token;
  std::optional<std::filesystem::path> log;
  std::optional<std::filesystem::path> port_file;
};

int usage() {
  std::cerr << "usage: fake-zerotier --dir DIR [--port N] [--token TOKEN] [--log FILE] "
               "[--port-file FILE]\n";
  return 2;
}

std::string strip_query(const std::string& p) {
  return p.substr(0, p.find('?'));
}

// The reply for `method` `path` from the directory, or 404 with an empty body.
fakes::Reply lookup(const std::filesystem::path& dir, const std::string& method,
                    const std::string& path) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    if (e.path().extension() == ".json") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  for (auto it = files.rbegin(); it != files.rend(); ++it) {
    std::ifstream in(*it, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    try {
      const auto c = fakes::parse_capture(text);
      if (c.method != method || strip_query(c.path) != path) continue;
      auto reply = fakes::reply_from_capture(c);
      const auto j = nlohmann::json::parse(text, nullptr, false);
      if (j.is_object() && j["response"].is_object() &&
          j["response"].value("delayMs", nlohmann::json()).is_number_unsigned()) {
        reply.delay = std::chrono::milliseconds(j["response"]["delayMs"].get<std::uint64_t>());
      }
      return reply;
    } catch (const std::exception&) {
      continue;  // not an exchange; skipped
    }
  }
  return fakes::Reply::empty(404);
}

}  // namespace

int main(int argc, char** argv) {
  Args a;
  bool have_dir = false;
  for (int i = 1; i < argc; ++i) {
    const std::string opt = argv[i];
    if (i + 1 >= argc) return usage();
    const std::string val = argv[++i];
    if (opt == "--dir") {
      a.dir = val;
      have_dir = true;
    } else if (opt == "--port") {
      try {
        const unsigned long p = std::stoul(val);
        if (p > 65535) return usage();
        a.port = static_cast<std::uint16_t>(p);
      } catch (const std::exception&) {
        return usage();
      }
    } else if (opt == "--token") {
      a.token = val;
    } else if (opt == "--log") {
      a.log = val;
    } else if (opt == "--port-file") {
      a.port_file = val;
    } else {
      return usage();
    }
  }
  if (!have_dir) return usage();

  // The signals are taken by sigwait below; block them before any thread starts.
  sigset_t sigs;
  sigemptyset(&sigs);
  sigaddset(&sigs, SIGINT);
  sigaddset(&sigs, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &sigs, nullptr);

  std::mutex log_mu;
  std::ofstream log;
  if (a.log) {
    log.open(*a.log, std::ios::app | std::ios::binary);
    if (!log) {
      std::cerr << "fake-zerotier: cannot open " << a.log->string() << "\n";
      return 2;
    }
  }

  std::optional<fakes::FakeZtApi> api;
  try {
    api.emplace(fakes::FakeZtApi::Options{a.port, false});
  } catch (const std::exception& e) {
    std::cerr << "fake-zerotier: " << e.what() << "\n";
    return 1;
  }
  api->set_fallback([&](const fakes::RecordedRequest& rq) {
    fakes::Reply reply = a.token && rq.header("X-ZT1-Auth") != *a.token
                             ? fakes::Reply::json(401, "{}")
                             : lookup(a.dir, rq.method, rq.path);
    if (log.is_open()) {
      nlohmann::json headers = nlohmann::json::array();
      for (const auto& [k, v] : rq.headers) headers.push_back({k, v});
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
      const nlohmann::json line = {{"method", rq.method}, {"path", rq.path},
                                   {"target", rq.target}, {"headers", headers},
                                   {"body", rq.body},     {"status", reply.status},
                                   {"timeMs", ms}};
      std::lock_guard lock(log_mu);
      log << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
      log.flush();
    }
    return reply;
  });

  if (a.port_file) {
    // Written under another name first, so a reader never sees half a number.
    auto tmp = *a.port_file;
    tmp += ".tmp";
    {
      std::ofstream pf(tmp, std::ios::trunc);
      pf << api->port() << "\n";
    }
    std::error_code ec;
    std::filesystem::rename(tmp, *a.port_file, ec);
  }
  std::cout << "listening on 127.0.0.1:" << api->port() << std::endl;

  int sig = 0;
  sigwait(&sigs, &sig);
  api.reset();
  return 0;
}
