/*
 * Starts a child with posix_spawn, drives its standard input, output and error through one poll
 * loop until every pipe end is closed, then waits for it. Pipes are close-on-exec and kept above
 * descriptor 2. The child receives them by dup2 and has every descriptor from 3 upward closed. Fd
 * owns each descriptor, so every early return closes what is open. When feeding input fails or
 * output passes its limit, abandon closes the pipes and hands the pid to a detached reaper thread;
 * otherwise the calling thread waits for the child itself.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <thread>
#include <utility>

// Passed unchanged to the spawn calls, so the child inherits this process's environment.
extern char** environ;

namespace platform {

bool ProcessResult::exited_with(int code) const {
  // A child ended by a signal has WIFEXITED false, so it matches no code.
  return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == code;
}

namespace {

// Owns one descriptor. A move hands it over and leaves -1 behind, and reset or destruction closes
// it, so -1 means closed throughout run_process.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Moves a descriptor above the standard three, so that the child's dup2 onto 0, 1 or 2 always
// makes a fresh, inheritable copy.
int lift_above_std(int fd) {
  if (fd > 2) return fd;
  // For example, with 0 closed in this process, pipe2 can return 0. dup2(0, 0) in the child would
  // then leave close-on-exec set, and the child would lose that stream.
  const int lifted = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  // errno is kept across the close so run_process reports the fcntl error. On failure lifted is -1
  // and the original descriptor is closed as well.
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return lifted;
}

bool make_pipe(Fd& read_end, Fd& write_end) {
  std::array<int, 2> fds{};
  if (::pipe2(fds.data(), O_CLOEXEC) != 0) return false;
  read_end = Fd(lift_above_std(fds[0]));
  write_end = Fd(lift_above_std(fds[1]));
  // Both ends are stored before the check, so after a failed lift the end that succeeded is still
  // closed by its Fd.
  return read_end && write_end;
}

class SpawnSetup {
 public:
  SpawnSetup() {
    // ok_ is false when either init fails; run_process reports that as a start failure with
    // ENOMEM.
    ok_ = ::posix_spawn_file_actions_init(&actions_) == 0 && ::posix_spawnattr_init(&attr_) == 0;
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
  bool ok_ = false;
};

// Blocks SIGPIPE on this thread while the child's input is written, so that a child that stops
// reading turns into EPIPE instead of ending this process. A SIGPIPE raised meanwhile is consumed
// before the mask is restored.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&pipe_set_);
    sigaddset(&pipe_set_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    ::sigpending(&pending);
    // A SIGPIPE already pending before the block is left alone; the destructor consumes only one
    // this object caused.
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    ::pthread_sigmask(SIG_BLOCK, &pipe_set_, &old_);
  }
  ~SigpipeBlock() {
    if (raised_ && !was_pending_) {
      const timespec zero{};
      // A zero timeout takes a pending SIGPIPE without waiting, retrying only on EINTR. It must
      // run before the mask is restored, or the signal would be delivered then.
      while (::sigtimedwait(&pipe_set_, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

  void note_epipe() { raised_ = true; }

 private:
  sigset_t pipe_set_;
  sigset_t old_;
  bool was_pending_ = false;
  bool raised_ = false;
};

void reap_in_background(pid_t pid) {
  // The detached thread needs only the pid; the exit status it collects is discarded.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

ProcessFailure failure(ProcessFailure::Stage stage, int errnum) {
  return {stage, errnum};
}

}  // namespace

ProcessOutcome run_process(const ServiceCommand& command, const SpawnOptions& options) {
  using Stage = ProcessFailure::Stage;
  SpawnSetup setup;
  if (!setup.ok_) return std::unexpected(failure(Stage::start, ENOMEM));
  auto* actions = &setup.actions_;

  Fd in_read, in_write, out_read, out_write, err_read, err_write;
  switch (options.input) {
    case ChildInput::nullDevice:
      // The child opens /dev/null itself, as its descriptor 0.
      if (::posix_spawn_file_actions_addopen(actions, 0, "/dev/null", O_RDONLY, 0) != 0)
        return std::unexpected(failure(Stage::start, ENOMEM));
      break;
    case ChildInput::inherit:
      break;
    case ChildInput::pipe:
      if (!make_pipe(in_read, in_write)) return std::unexpected(failure(Stage::start, errno));
      ::posix_spawn_file_actions_adddup2(actions, in_read.get(), 0);
      break;
  }
  if (options.capture_output) {
    if (!make_pipe(out_read, out_write) || !make_pipe(err_read, err_write))
      return std::unexpected(failure(Stage::start, errno));
    ::posix_spawn_file_actions_adddup2(actions, out_write.get(), 1);
    ::posix_spawn_file_actions_adddup2(actions, err_write.get(), 2);
  }
  // Nothing but the three standard descriptors reaches the child, whatever else this process
  // holds open without close-on-exec.
  ::posix_spawn_file_actions_addclosefrom_np(actions, 3);

  // The child starts with no blocked signals and SIGPIPE at its default action.
  sigset_t no_signals, default_signals;
  sigemptyset(&no_signals);
  sigemptyset(&default_signals);
  sigaddset(&default_signals, SIGPIPE);
  ::posix_spawnattr_setsigmask(&setup.attr_, &no_signals);
  ::posix_spawnattr_setsigdefault(&setup.attr_, &default_signals);
  ::posix_spawnattr_setflags(&setup.attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  // Two extra slots: one for the program path as argv[0] and one for the terminating null.
  argv.reserve(command.args.size() + 2);
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const auto& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int rc = options.search_path ? ::posix_spawnp(&pid, command.program.c_str(), actions,
                                                      &setup.attr_, argv.data(), environ)
                                     : ::posix_spawn(&pid, command.program.c_str(), actions,
                                                     &setup.attr_, argv.data(), environ);
  // The spawn calls return the error number rather than setting errno.
  if (rc != 0) return std::unexpected(failure(Stage::start, rc));

  // The child holds its own copies now.
  in_read.reset();
  out_write.reset();
  err_write.reset();

  ProcessResult result;
  std::string_view pending = options.input == ChildInput::pipe ? options.input_bytes : "";
  // Empty input closes the write end at once, so the child reads end of file. Otherwise the end is
  // made non-blocking, so a full pipe gives EAGAIN and the loop goes on reading output instead of
  // stalling.
  if (in_write) {
    if (pending.empty()) {
      in_write.reset();
    } else {
      const int flags = ::fcntl(in_write.get(), F_GETFL);
      ::fcntl(in_write.get(), F_SETFL, flags | O_NONBLOCK);
    }
  }

  std::optional<SigpipeBlock> sigpipe;
  // SIGPIPE is blocked only when there is input to write, and it stays blocked until run_process
  // returns.
  if (in_write) sigpipe.emplace();

  std::array<char, 65536> buffer{};
  int wait_errno = 0;
  // Gives up on the child: the pipes close and the child is reaped once it ends.
  const auto abandon = [&](Stage stage, int errnum) -> ProcessOutcome {
    in_write.reset();
    out_read.reset();
    err_read.reset();
    reap_in_background(pid);
    return std::unexpected(failure(stage, errnum));
  };
  // Ends when each held end is closed: input after its last byte, output and error at end of file
  // or on a read error.
  while (in_write || out_read || err_read) {
    std::array<pollfd, 3> fds{};
    nfds_t count = 0;
    const auto add = [&](const Fd& fd, short events) {
      if (fd) fds[count++] = pollfd{fd.get(), events, 0};
    };
    add(in_write, POLLOUT);
    add(out_read, POLLIN);
    add(err_read, POLLIN);
    // A timeout of -1 waits without limit. EINTR retries; any other error leaves the loop and is
    // reported at the wait stage once the child has been waited for.
    if (::poll(fds.data(), count, -1) < 0) {
      if (errno == EINTR) continue;
      wait_errno = errno;
      break;
    }
    for (nfds_t i = 0; i < count; ++i) {
      const pollfd& p = fds[i];
      if (p.revents == 0) continue;
      if (in_write && p.fd == in_write.get()) {
        // A partial write drops only what was taken; with 100000 bytes pending and 65536 accepted,
        // 34464 wait for the next POLLOUT.
        const ssize_t n = ::write(p.fd, pending.data(), pending.size());
        if (n < 0) {
          if (errno == EAGAIN || errno == EINTR) continue;
          const int saved = errno;
          if (saved == EPIPE) sigpipe->note_epipe();
          return abandon(Stage::write, saved);
        }
        pending.remove_prefix(static_cast<std::size_t>(n));
        if (pending.empty()) in_write.reset();
        continue;
      }
      const bool is_out = out_read && p.fd == out_read.get();
      Fd& source = is_out ? out_read : err_read;
      std::string& sink = is_out ? result.out : result.err;
      // Output past its limit ends the run; error output past its limit is read and dropped.
      const std::size_t room = (is_out ? options.output_limit : options.error_limit) - sink.size();
      const ssize_t n = ::read(p.fd, buffer.data(), buffer.size());
      if (n > 0) {
        const auto got = static_cast<std::size_t>(n);
        if (is_out && got > room) return abandon(Stage::output, EFBIG);
        sink.append(buffer.data(), std::min(got, room));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        source.reset();
      }
    }
  }
  in_write.reset();
  out_read.reset();
  err_read.reset();

  int status = 0;
  pid_t waited;
  // waitpid is retried on EINTR, and its own failure is reported before a poll error.
  while ((waited = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  if (waited < 0) return std::unexpected(failure(Stage::wait, errno));
  // The child has been waited for, yet a poll failure still makes the call fail.
  if (wait_errno != 0) return std::unexpected(failure(Stage::wait, wait_errno));
  result.wait_status = status;
  return result;
}

}  // namespace platform
