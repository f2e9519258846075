// The standalone fake service (fake-zerotier) driven by the client: replies from a directory that
// may change while it runs, the token check, and the request log.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "fakes/captures.hpp"
#include "support/files.hpp"
#include "zt/client/zt_client.hpp"
#include "zt/error/zt_error.hpp"

namespace {

namespace fs = std::filesystem;

class FakeZerotierProgram : public testing::Test {
 protected:
  // Seeds the reply directory with one captured status reply so the first GET /status is answered
  // with 200.
  void SetUp() override {
    fs::create_directory(dir_ / "replies");
    fs::copy_file(fakes::captures_dir() / "001_status_get.json",
                  dir_ / "replies" / "001_status_get.json");
  }
  // Kills and reaps the child only if the test did not already stop it; the test sets pid_ to -1
  // after a clean exit.
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // Starts the program and waits until it has written its port.
  std::uint16_t start(const std::vector<std::string>& extra) {
    std::vector<std::string> args = {
        QM_BINARY_DIR "/bin/fake-zerotier", "--dir", (dir_ / "replies").string(), "--port-file",
        (dir_ / "port").string(),           "--log", (dir_ / "log").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    // The child execs the fake at once; _exit(127) keeps it from running test code if execv fails.
    pid_ = ::fork();
    if (pid_ == 0) {
      std::vector<char*> argv;
      // a.data() gives the mutable char* execv wants; args stays alive until the exec replaces the
      // process.
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    // Polls the port file up to 500 times, 10 ms apart (about 5 s), and returns 0 on timeout,
    // which the test asserts against.
    for (int i = 0; i < 500; ++i) {
      std::ifstream in(dir_ / "port");
      unsigned p = 0;
      // A missing, empty or partly written file fails the read or yields 0, so the loop keeps
      // waiting.
      if (in >> p && p > 0) return static_cast<std::uint16_t>(p);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
  }

  std::vector<nlohmann::json> log_lines() const {
    std::ifstream in(dir_ / "log");
    std::vector<nlohmann::json> out;
    // Each log line is a separate JSON object; a malformed line makes parse throw.
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
  }

  test_support::TempDir tmp_{"qm-fake-zerotier"};
  // Initialised from tmp_, so tmp_ must stay declared before dir_.
  fs::path dir_ = tmp_.path();
  pid_t pid_ = -1;
};

TEST_F(FakeZerotierProgram, ServesTheDirectoryAsItChangesAndLogsEveryRequest) {
  const std::uint16_t port = start({"--token", "the-token"});
  ASSERT_NE(port, 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(port);
  // The fake runs as this same user, so passing getuid() as the service user lets the guard accept
  // its listener.
  const auto client = zt::client::ZtClient::new_with_guard(url, "the-token", ::getuid(), true);
  const auto wrong = zt::client::ZtClient::new_with_guard(url, "other", ::getuid(), true);

  const auto first = client.status();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->address, "5075241280");

  // A wrong token is reported as auth_failed, and the log below records it as 401.
  EXPECT_EQ(wrong.status().error(), zt::error::ZtError::auth_failed());

  // A file whose name sorts later takes over, from the next request on.
  {
    // The reply is written under a temporary name and then renamed, so the fake never reads a
    // half-written file; "900_" sorts after "001_" and wins.
    std::ofstream out(dir_ / "replies" / "tmp");
    out << R"({"request":{"method":"GET","path":"/status"},
               "response":{"status":503,"headers":{},"body":"down"}})";
  }
  fs::rename(dir_ / "replies" / "tmp", dir_ / "replies" / "900_override.json");
  EXPECT_EQ(client.status().error(), zt::error::ZtError::api(503, "down"));

  // No matching file: the service's answer to an unknown route.
  EXPECT_EQ(client.peers().error(), zt::error::ZtError::api(404, ""));

  const auto log = log_lines();
  // Four entries: good status, wrong token, the 503 override, and /peer with no matching file.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0]["method"], "GET");
  EXPECT_EQ(log[0]["path"], "/status");
  EXPECT_EQ(log[0]["status"], 200);
  EXPECT_EQ(log[1]["status"], 401);
  EXPECT_EQ(log[2]["status"], 503);
  EXPECT_EQ(log[3]["path"], "/peer");
  // The auth header must appear exactly once in the first request, carrying the configured token.
  int tokens = 0;
  for (const auto& h : log[0]["headers"]) {
    if (h[0] == "X-ZT1-Auth") {
      ++tokens;
      EXPECT_EQ(h[1], "the-token");
    }
  }
  EXPECT_EQ(tokens, 1);

  // SIGTERM must end the fake with exit status 0; resetting pid_ keeps TearDown from killing it
  // again.
  ASSERT_EQ(::kill(pid_, SIGTERM), 0);
  int st = 0;
  ASSERT_EQ(::waitpid(pid_, &st, 0), pid_);
  pid_ = -1;
  EXPECT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
}

}  // namespace
