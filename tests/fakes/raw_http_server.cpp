/*
 * Serves scripted raw bytes over plain TCP sockets. One acceptor thread polls the listening socket
 * and an eventfd, and it starts one worker thread per accepted connection. Each worker reads a
 * single request by finding the end of the head and then the declared Content-Length. It records
 * that request, copies the current script under mu_ and plays the steps on the socket. Stopping is
 * signalled by writing the eventfd once, and the destructor joins the acceptor before the workers.
 */
#include "fakes/raw_http_server.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <stdexcept>

namespace fakes {
namespace {

// Reason phrase for the status line; any status not listed gets the generic word "Status".
const char* reason_of(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

// The value of "Content-Length" in a request head, 0 when absent or unreadable.
std::size_t content_length(const std::string& head) {
  // Lowercases a copy so the header name matches in any letter case.
  std::string lower(head);
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Searching with the leading CRLF keeps the request line from matching and requires the name to
  // start a line.
  const auto at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  // 17 is the length of "\r\ncontent-length:", so i lands just after the colon.
  std::size_t i = at + 17;
  while (i < lower.size() && (lower[i] == ' ' || lower[i] == '\t')) ++i;
  std::size_t n = 0;
  while (i < lower.size() && std::isdigit(static_cast<unsigned char>(lower[i]))) {
    n = n * 10 + static_cast<std::size_t>(lower[i] - '0');
    // A value above 2^24 bytes is treated as absent, so serve() then waits for no body.
    if (n > (1u << 24)) return 0;
    ++i;
  }
  return n;
}

// Loops because send may write fewer bytes than asked; MSG_NOSIGNAL turns a closed peer into a
// false return instead of SIGPIPE.
bool send_all(int fd, const std::string& data) {
  std::size_t off = 0;
  while (off < data.size()) {
    const ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    off += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

RawStep RawStep::send(std::string bytes) {
  return {Kind::send, std::move(bytes), {}};
}
RawStep RawStep::pause(std::chrono::milliseconds d) {
  return {Kind::pause, {}, d};
}
RawStep RawStep::reset() {
  return {Kind::reset, {}, {}};
}
RawStep RawStep::close() {
  return {Kind::close, {}, {}};
}
RawStep RawStep::hold() {
  return {Kind::hold, {}, {}};
}

RawHttpServer::RawHttpServer() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (listen_fd_ < 0 || stop_fd_ < 0) throw std::runtime_error("raw server: socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 asks the system for a free port; getsockname below reads which one it picked.
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 64) != 0) {
    throw std::runtime_error("raw server: cannot listen on 127.0.0.1");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

RawHttpServer::~RawHttpServer() {
  const std::uint64_t one = 1;
  // The eventfd is written once and never read, so it stays readable and every current and later
  // poll on it reports stop.
  [[maybe_unused]] const auto w = ::write(stop_fd_, &one, sizeof one);
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mu_);
    workers.swap(workers_);
  }
  // The acceptor has already been joined, so no worker can be added to workers_ after this swap.
  for (auto& t : workers) t.join();
  ::close(listen_fd_);
  ::close(stop_fd_);
}

std::string RawHttpServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void RawHttpServer::set_script(std::vector<RawStep> steps) {
  std::lock_guard lock(mu_);
  script_ = std::move(steps);
}

std::vector<std::string> RawHttpServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::size_t RawHttpServer::request_count() const {
  std::lock_guard lock(mu_);
  return requests_.size();
}

std::size_t RawHttpServer::connection_count() const {
  std::lock_guard lock(mu_);
  return connections_;
}

std::string RawHttpServer::head(int status,
                                const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string h = "HTTP/1.1 " + std::to_string(status) + " " + reason_of(status) + "\r\n";
  for (const auto& [k, v] : headers) h += k + ": " + v + "\r\n";
  h += "\r\n";
  return h;
}

bool RawHttpServer::wait_readable_or_stop(int fd, std::chrono::milliseconds d) const {
  pollfd fds[2] = {{stop_fd_, POLLIN, 0}, {fd, POLLIN, 0}};
  // A negative fd, as pause uses, polls only the stop eventfd, which turns the call into a sleep
  // that stopping cuts short.
  const nfds_t n = fd >= 0 ? 2 : 1;
  for (;;) {
    // A negative duration waits without limit.
    const int r = ::poll(fds, n, d.count() < 0 ? -1 : static_cast<int>(d.count()));
    if (r < 0 && errno == EINTR) continue;
    // True only when the stop eventfd is readable; a timeout and a readable fd both give false,
    // and callers tell those apart themselves.
    return r > 0 && (fds[0].revents & POLLIN) != 0;
  }
}

void RawHttpServer::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{stop_fd_, POLLIN, 0}, {listen_fd_, POLLIN, 0}};
    const int r = ::poll(fds, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Stop is checked before accepting, so a pending connection is not taken once stopping.
    if (fds[0].revents & POLLIN) return;
    if (!(fds[1].revents & POLLIN)) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mu_);
    ++connections_;
    // Counted before serving, so the count includes connections that never send a full request.
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void RawHttpServer::serve(int fd) {
  // One request: the head up to the empty line, then a body of the declared length.
  std::string in;
  // npos until the end of the head is found, then the total number of bytes the request needs.
  std::size_t want = std::string::npos;
  char buf[4096];
  while (want == std::string::npos || in.size() < want) {
    if (wait_readable_or_stop(fd, std::chrono::milliseconds(5000))) {
      ::close(fd);
      return;
    }
    // MSG_DONTWAIT because the poll above may have ended on its 5-second timeout with nothing to
    // read.
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      // poll timed out or woke spuriously; give up after a silent peer
      pollfd p{fd, POLLIN, 0};
      // Nothing readable right now means the poll timed out, so a peer that stays silent for 5
      // seconds is dropped.
      if (::poll(&p, 1, 0) == 0) {
        ::close(fd);
        return;
      }
      continue;
    }
    // 0 means the peer closed before the request was complete.
    if (n <= 0) {
      ::close(fd);
      return;
    }
    in.append(buf, static_cast<std::size_t>(n));
    if (want == std::string::npos) {
      const auto end = in.find("\r\n\r\n");
      // For "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello" the head ends at 34, so want is 34
      // + 4 + 5 = 43, the whole request.
      if (end != std::string::npos) want = end + 4 + content_length(in.substr(0, end + 2));
    }
  }

  std::vector<RawStep> script;
  {
    std::lock_guard lock(mu_);
    requests_.push_back(in);
    // A copy, so a set_script() after this point does not change the steps this connection runs.
    script = script_;
  }

  for (const auto& step : script) {
    bool stop = false;
    switch (step.kind) {
      case RawStep::Kind::send:
        stop = !send_all(fd, step.data);
        break;
      case RawStep::Kind::pause:
        stop = wait_readable_or_stop(-1, step.duration);
        break;
      case RawStep::Kind::reset: {
        // Linger on with a zero timeout makes close() abort the connection with a TCP reset
        // instead of a normal close.
        linger l{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        ::close(fd);
        return;
      }
      case RawStep::Kind::close:
        // Ends the steps here; the close below then shuts the connection normally.
        stop = true;
        break;
      case RawStep::Kind::hold:
        for (;;) {
          // Waits without limit; data from the peer is read and dropped until the peer closes, an
          // error occurs, or the server stops.
          if (wait_readable_or_stop(fd, std::chrono::milliseconds(-1))) break;
          const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
          if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
        }
        stop = true;
        break;
    }
    if (stop) break;
  }
  ::close(fd);
}

}  // namespace fakes
