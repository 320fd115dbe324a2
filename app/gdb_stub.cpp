// The debugger stub of `s3cev40 run`: --gdb PORT serves GDB's remote protocol
// on 127.0.0.1:PORT (0: a free port, printed). The board waits for the
// debugger before its first instruction, unless --gdb-start lets it run at
// once; a debugger that connects later halts it where it stands. One
// debugger at a time: a second connection is refused while one is attached.
// While the target is stopped, virtual time stands still. Detaching (or the
// debugger going away) removes its breakpoints and lets the board run on.
// Ctrl-C or SIGTERM ends the run as at any other time, also while the board
// waits for the debugger or is held halted by it.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <vector>

#include "app/feature.hpp"
#include "app/local_socket.hpp"
#include "board/debug/gdb_server.hpp"
#include "board/debug/rsp.hpp"

namespace s3cev40::app {
namespace {

class GdbStub : public Feature {
 public:
  int order() const override { return 80; }

  void add_options(CLI::App& run) override {
    run.add_option("--gdb", port_, "serve the GDB remote protocol on 127.0.0.1:PORT (0: any free port)");
    run.add_flag("--gdb-start", start_now_,
                 "with --gdb: run at once instead of waiting for the debugger");
  }

  void validate(RunSettings&) override {
    if (start_now_ && port_ < 0) throw CLI::ValidationError("--gdb-start", "needs --gdb PORT");
    if (port_ > 65535) throw CLI::ValidationError("--gdb", "not a port: " + std::to_string(port_));
  }

  void setup(Board& b, RunSettings& s) override {
    if (port_ < 0) return;
    settings_ = &s;
    listener_ = listen_loopback(port_, "gdb");
    std::fprintf(stderr, "s3cev40: gdb: listening on 127.0.0.1:%d\n", local_port(listener_));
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
    } else if (!fatal_reported_ && b.fatal_message()) {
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
    close_fd(client_);
    close_fd(listener_);
  }

 private:
  void attached(Board& b) {
    std::fprintf(stderr, "s3cev40: gdb: debugger attached at %s\n", format_time(b.now()).c_str());
    reader_ = rsp::Reader(GdbServer::kMaxPacket);
    pending_.clear();
    last_sent_.clear();
    seen_stops_ = b.cpu().debug_stop().count;
    running_ = false;
  }

  void disconnected() {
    std::fprintf(stderr, "s3cev40: gdb: debugger gone; the board runs on\n");
    server_->forget_points();
    close_fd(client_);
    running_ = false;
    server_ = std::make_unique<GdbServer>(*board_);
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
        case rsp::Incoming::Packet:
          break;
      }
      const bool acked = server_->no_ack();
      if (!acked) send_all(client_, "+");
      const GdbServer::Reply r = server_->handle(item.payload);
      if (r.send) send_packet(r.payload);
      if (r.action == GdbServer::Action::None) continue;
      settings_->paused += std::chrono::steady_clock::now() - halted_at;
      seen_stops_ = b.cpu().debug_stop().count;
      switch (r.action) {
        case GdbServer::Action::Continue:
          running_ = true;
          return;
        case GdbServer::Action::Detach:
          std::fprintf(stderr, "s3cev40: gdb: debugger detached; the board runs on\n");
          server_->forget_points();
          close_fd(client_);
          server_ = std::make_unique<GdbServer>(b);
          return;
        case GdbServer::Action::Kill:
          std::fprintf(stderr, "s3cev40: gdb: killed by the debugger\n");
          close_fd(client_);
          killed_ = true;
          return;
        case GdbServer::Action::None:
          break;
      }
    }
  }

  int port_ = -1;
  bool start_now_ = false;
  RunSettings* settings_ = nullptr;
  Board* board_ = nullptr;
  std::unique_ptr<GdbServer> server_;
  int listener_ = -1, client_ = -1;
  rsp::Reader reader_{GdbServer::kMaxPacket};
  std::vector<rsp::Incoming> pending_;
  std::string last_sent_;
  std::uint64_t seen_stops_ = 0;
  bool running_ = false, killed_ = false, fatal_reported_ = false, error_reported_ = false;
};

GdbStub g_gdb;
Registration g_gdb_reg(g_gdb);

}  // namespace
}  // namespace s3cev40::app
