// A TCP server on 127.0.0.1 (random port) that answers every connection with a script of raw
// steps, for replies an HTTP server library will not produce: a declared length longer than the
// body, a body or head that stalls, a connection reset in the middle of a reply.
//
//   fakes::RawHttpServer raw;
//   raw.set_script({fakes::RawStep::send(fakes::RawHttpServer::head(200, {{"Content-Length",
//   "100"}})),
//                   fakes::RawStep::send("{\"a\":"), fakes::RawStep::reset()});
//   ... request raw.base_url() + "/status" ...
//   EXPECT_EQ(raw.request_count(), 1u);
//
// Each connection first reads one request (head, and a body of its "Content-Length"), records it,
// then runs the script current at that moment; the connection is closed after the last step.
// All member functions are thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace fakes {

struct RawStep {
  enum class Kind {
    send,   // write `data`
    pause,  // wait `duration` (cut short when the server stops)
    reset,  // abort the connection with a TCP reset
    close,  // close the connection normally
    hold,   // send nothing until the peer closes or the server stops
  };
  Kind kind = Kind::close;
  std::string data;
  std::chrono::milliseconds duration{0};

  static RawStep send(std::string bytes);
  static RawStep pause(std::chrono::milliseconds d);
  static RawStep reset();
  static RawStep close();
  static RawStep hold();
};

class RawHttpServer {
 public:
  RawHttpServer();
  // Stops accepting, ends every connection and joins its threads.
  ~RawHttpServer();
  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string base_url() const;

  // Script for connections accepted from now on. The default script closes at once.
  void set_script(std::vector<RawStep> steps);

  // The raw requests received (head and body), in arrival order.
  std::vector<std::string> requests() const;
  std::size_t request_count() const;
  // Connections accepted so far, also those that never sent a complete request.
  std::size_t connection_count() const;

  // "HTTP/1.1 <status> <reason>\r\n" followed by the headers and the empty line.
  static std::string head(int status,
                          const std::vector<std::pair<std::string, std::string>>& headers);

 private:
  void accept_loop();
  void serve(int fd);
  bool wait_readable_or_stop(int fd, std::chrono::milliseconds d) const;

  int listen_fd_ = -1;
  int stop_fd_ = -1;  // eventfd, readable once the server stops
  std::uint16_t port_ = 0;
  std::thread acceptor_;

  mutable std::mutex mu_;
  std::vector<RawStep> script_;
  std::vector<std::string> requests_;
  std::size_t connections_ = 0;
  std::vector<std::thread> workers_;
};

}  // namespace fakes
