// The debugger stub of `s3cev40 run`: --gdb PORT serves GDB's remote protocol
// on 127.0.0.1:PORT (0: a free port, printed), which any local user can reach;
// --gdb unix:PATH on a Unix socket file that only its owner may use (0600),
// removed when the run ends. The board waits for the
// debugger before its first instruction, unless --gdb-start lets it run at
// once; a debugger that connects later halts it where it stands. One
// debugger at a time: a second connection is refused while one is attached.
// While the target is stopped, virtual time stands still. Detaching (or the
// debugger going away) removes its breakpoints and lets the board run on.
// Ctrl-C or SIGTERM ends the run as at any other time, also while the board
// waits for the debugger or is held halted by it. While a debugger is
// attached, the run's history is kept for reverse execution (a snapshot of
// the board every virtual second, at most --gdb-history MB; 0: none).
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <vector>

#include "app/fatal_error.hpp"
#include "app/feature.hpp"
#include "app/local_socket.hpp"
#include "board/debug/gdb_server.hpp"
#include "board/debug/rsp.hpp"
#include "board/debug/run_history.hpp"

namespace s3cev40::app {
namespace {

class GdbStub : public Feature {
 public:
  int order() const override { return 80; }

  void add_options(CLI::App& run) override {
    run_ = &run;
    gdb_option_ = run.add_option("--gdb", spec_,
                                 "serve the GDB remote protocol on 127.0.0.1:PORT (0: any free port), or on "
                                 "unix:PATH, a socket file only you may use");
    run.add_flag("--gdb-start", start_now_, "with --gdb: run at once instead of waiting for the debugger");
    history_option_ = run.add_option("--gdb-history", history_mb_,
                                     "with --gdb: memory for the history kept for reverse execution, in MB "
                                     "(default 256; 0: no reverse execution)");
  }

  void validate(RunSettings&) override {
    if (gdb_option_->count() == 0) {
      if (start_now_) throw CLI::ValidationError("--gdb-start", "needs --gdb PORT or --gdb unix:PATH");
      if (history_option_->count())
        throw CLI::ValidationError("--gdb-history", "needs --gdb PORT or --gdb unix:PATH");
      return;
    }
    if (history_mb_ < 0 || history_mb_ > (1 << 20))
      throw CLI::ValidationError("--gdb-history",
                                 "not a size in MB from 0 to 1048576: " + std::to_string(history_mb_));
    // A recording goes forward only: going back would run again through
    // recorded time, and a debugger's writes there would come out of order.
    const CLI::Option* record = run_->get_option_no_throw("--record");
    if (record && record->count() > 0 && history_mb_ > 0) {
      if (history_option_->count())
        throw CLI::ValidationError("--gdb-history",
                                   "a recorded run goes forward only: no reverse execution with --record "
                                   "(give --gdb-history 0)");
      history_mb_ = 0;
    }
    if (spec_.rfind("unix:", 0) == 0) {
      unix_path_ = spec_.substr(5);
      if (unix_path_.empty()) throw CLI::ValidationError("--gdb", "unix: needs the socket's path");
      if (unix_path_.size() >= sizeof(sockaddr_un::sun_path))
        throw CLI::ValidationError("--gdb", "the socket's path is longer than " +
                                                std::to_string(sizeof(sockaddr_un::sun_path) - 1) + " bytes");
      port_ = 0;
      return;
    }
    const bool digits =
        !spec_.empty() && spec_.size() <= 5 && spec_.find_first_not_of("0123456789") == std::string::npos;
    if (!digits || std::stoi(spec_) > 65535)
      throw CLI::ValidationError("--gdb", "not a port (0 to 65535) or unix:PATH: '" + spec_ + "'");
    port_ = std::stoi(spec_);
  }

  void setup(Board& b, RunSettings& s) override {
    if (port_ < 0) return;
    settings_ = &s;
    if (!unix_path_.empty()) {
      listener_ = listen_unix(unix_path_);
      std::fprintf(stderr, "s3cev40: gdb: listening on unix:%s\n", unix_path_.c_str());
    } else {
      listener_ = listen_loopback(port_, "gdb");
      std::fprintf(stderr, "s3cev40: gdb: listening on 127.0.0.1:%d\n", local_port(listener_));
    }
    server_ = std::make_unique<GdbServer>(b);
    board_ = &b;
    if (start_now_) return;
    std::fprintf(stderr, "s3cev40: gdb: waiting for the debugger before the first instruction\n");
    while (client_ < 0) {
      if (interrupted()) return;  // the run ends before it began
      client_ = accept_client(listener_, 200);
    }
    attached(b);
    serve(b, nullptr);
  }

  void on_slice(Board& b) override {
    if (!server_ || interrupted()) return;
    if (history_ && client_ >= 0) history_->note();
    if (client_ < 0) {
      client_ = accept_client(listener_, 0);
      if (client_ < 0) return;
      attached(b);
      serve(b, nullptr);  // the debugger's first question is why the target stopped
      return;
    }
    refuse_others();
    // Why the run stopped, if it did.
    std::optional<GdbServer::Why> why;
    if (b.cpu().debug_stop().count != seen_stops_) {
      why = GdbServer::Why::Debug;
    } else if (!b.error().empty() && !error_reported_) {
      error_reported_ = true;
      why = GdbServer::Why::Error;
    } else if (!fatal_reported_ && fatal_message(b)) {
      fatal_reported_ = true;
      why = GdbServer::Why::Fatal;
    } else {
      // Running: only an interrupt (0x03) is expected from the debugger.
      std::string in;
      if (readable(client_, 0) && !receive(client_, in)) {
        disconnected();
        return;
      }
      reader_.feed(in, pending_);
      for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        if (it->kind == rsp::Incoming::Interrupt) {
          pending_.erase(pending_.begin(), it + 1);
          why = GdbServer::Why::Interrupted;
          break;
        }
      }
    }
    if (why) serve(b, &*why);
  }

  bool wants_exit(Board&, int& code) override {
    if (!killed_) return false;
    code = 0;
    return true;
  }

  void ending(Board& b, int& code) override {
    // A debugger waiting for the target to stop learns that it ended.
    if (client_ >= 0 && running_) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "W%02x", code & 0xFF);
      send_all(client_, rsp::frame(buf));
    }
  }

  void finish(Board&) override {
    if (server_) server_->set_history(nullptr);
    history_.reset();
    close_fd(client_);
    close_fd(listener_);
    // The socket file goes with the run, if it is still the one it made.
    struct stat st {};
    if (made_socket_ && ::lstat(unix_path_.c_str(), &st) == 0 && st.st_ino == socket_inode_ &&
        st.st_dev == socket_device_)
      ::unlink(unix_path_.c_str());
    made_socket_ = false;
  }

 private:
  void attached(Board& b) {
    std::fprintf(stderr, "s3cev40: gdb: debugger attached at %s\n", format_time(b.now()).c_str());
    reader_ = rsp::Reader(GdbServer::kMaxPacket);
    pending_.clear();
    last_sent_.clear();
    seen_stops_ = b.cpu().debug_stop().count;
    running_ = false;
    if (history_mb_ > 0) {
      RunHistory::Options o;
      o.max_bytes = static_cast<std::size_t>(history_mb_) << 20;
      o.host_share = RunHistory::kDebuggerHostShare;
      history_ = std::make_unique<RunHistory>(b, o);
      server_->set_history(history_.get());
    }
  }

  // A new server for the next debugger; the history goes with the one that left.
  void renew_server(Board& b) {
    server_ = std::make_unique<GdbServer>(b);
    history_.reset();
  }

  void disconnected() {
    std::fprintf(stderr, "s3cev40: gdb: debugger gone; the board runs on\n");
    server_->forget_points();
    close_fd(client_);
    running_ = false;
    renew_server(*board_);
  }

  void refuse_others() {
    int extra = accept_client(listener_, 0);
    if (extra < 0) return;
    std::fprintf(stderr, "s3cev40: gdb: refused a second debugger (one is attached)\n");
    close_fd(extra);
  }

  void send_packet(const std::string& payload) {
    last_sent_ = rsp::frame(payload);
    if (!send_all(client_, last_sent_)) close_fd(client_);
  }

  // The target is stopped: answers packets until the debugger resumes it,
  // detaches or kills it. `why`: a stop to report first (the debugger waits for it).
  void serve(Board& b, const GdbServer::Why* why) {
    board_ = &b;
    running_ = false;
    const auto halted_at = std::chrono::steady_clock::now();
    // With a history, a stop stands where re-execution puts the board: with
    // the events due at that time run (they would run first on resuming).
    if (history_) b.scheduler().run_due();
    if (why) send_packet(server_->stop_reply(*why));
    for (;;) {
      if (interrupted()) {
        // Ctrl-C or SIGTERM: the run ends here as at any other time.
        settings_->paused += std::chrono::steady_clock::now() - halted_at;
        std::fprintf(stderr, "s3cev40: gdb: interrupted while the debugger held the board; the run ends\n");
        server_->forget_points();
        close_fd(client_);
        return;
      }
      if (client_ < 0) {  // a send failed: the debugger went away
        settings_->paused += std::chrono::steady_clock::now() - halted_at;
        disconnected();
        return;
      }
      if (pending_.empty()) {
        if (!readable(client_, 200)) {
          refuse_others();
          continue;
        }
        std::string in;
        if (!receive(client_, in)) {
          settings_->paused += std::chrono::steady_clock::now() - halted_at;
          disconnected();
          return;
        }
        reader_.feed(in, pending_);
        continue;
      }
      const rsp::Incoming item = std::move(pending_.front());
      pending_.erase(pending_.begin());
      switch (item.kind) {
        case rsp::Incoming::Ack:
        case rsp::Incoming::Interrupt:  // already stopped
          continue;
        case rsp::Incoming::Nack:
          if (!last_sent_.empty() && !send_all(client_, last_sent_)) close_fd(client_);
          continue;
        case rsp::Incoming::BadChecksum:
          if (!server_->no_ack()) send_all(client_, "-");
          continue;
        case rsp::Incoming::Oversized:
          if (!server_->no_ack()) send_all(client_, "+");
          send_packet("E01");
          continue;
        case rsp::Incoming::Packet: break;
      }
      const bool acked = server_->no_ack();
      if (!acked) send_all(client_, "+");
      const GdbServer::Reply r = server_->handle(item.payload);
      if (r.send) send_packet(r.payload);
      if (r.action == GdbServer::Action::None) continue;
      settings_->paused += std::chrono::steady_clock::now() - halted_at;
      seen_stops_ = b.cpu().debug_stop().count;
      switch (r.action) {
        case GdbServer::Action::Continue: running_ = true; return;
        case GdbServer::Action::Detach:
          std::fprintf(stderr, "s3cev40: gdb: debugger detached; the board runs on\n");
          server_->forget_points();
          close_fd(client_);
          renew_server(b);
          return;
        case GdbServer::Action::Kill:
          std::fprintf(stderr, "s3cev40: gdb: killed by the debugger\n");
          close_fd(client_);
          killed_ = true;
          return;
        case GdbServer::Action::None: break;
      }
    }
  }

  // A listening Unix socket at `path`, created 0600 (the user's own). A socket
  // left there by an ended run is replaced; anything else there, or a socket
  // another run still listens on, is refused.
  int listen_unix(const std::string& path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    path.copy(a.sun_path, sizeof a.sun_path - 1);
    const auto fail = [&](const std::string& why) {
      return std::runtime_error("gdb: cannot listen on unix:" + path + ": " + why);
    };
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
      if (!S_ISSOCK(st.st_mode)) throw fail("it exists and is not a socket");
      const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const bool live = probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      if (probe >= 0) ::close(probe);
      if (live) throw fail("another program listens on it");
      ::unlink(path.c_str());
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw fail(std::strerror(errno));
    const mode_t old_mask = ::umask(0177);  // the file is made 0600, never wider even for a moment
    const int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    const int bind_errno = errno;
    ::umask(old_mask);
    if (bound < 0 || ::listen(fd, 4) < 0) {
      const std::string why = std::strerror(bound < 0 ? bind_errno : errno);
      ::close(fd);
      if (bound == 0) ::unlink(path.c_str());
      throw fail(why);
    }
    if (::lstat(path.c_str(), &st) == 0) {
      made_socket_ = true;
      socket_inode_ = st.st_ino;
      socket_device_ = st.st_dev;
    }
    return fd;
  }

  std::string spec_, unix_path_;
  CLI::App* run_ = nullptr;
  CLI::Option* gdb_option_ = nullptr;
  bool made_socket_ = false;
  ino_t socket_inode_ = 0;
  dev_t socket_device_ = 0;
  int port_ = -1;
  bool start_now_ = false;
  RunSettings* settings_ = nullptr;
  Board* board_ = nullptr;
  std::unique_ptr<GdbServer> server_;
  std::unique_ptr<RunHistory> history_;
  CLI::Option* history_option_ = nullptr;
  int history_mb_ = 256;
  int listener_ = -1, client_ = -1;
  rsp::Reader reader_{GdbServer::kMaxPacket};
  std::vector<rsp::Incoming> pending_;
  std::string last_sent_;
  std::uint64_t seen_stops_ = 0;
  bool running_ = false, killed_ = false, fatal_reported_ = false, error_reported_ = false;
};

GdbStub g_gdb;
Registration g_gdb_reg(g_gdb, "gdb");

}  // namespace
}  // namespace s3cev40::app
