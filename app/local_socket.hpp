// Small helpers for the listening sockets of the run (debugger stub, serial
// console over TCP): loopback only, non-blocking where the run must go on.
#pragma once
#include <string>
#include <string_view>

namespace s3cev40::app {

// A socket listening on 127.0.0.1:`port` (0: any free port); throws
// std::runtime_error with the reason if that fails.
int listen_loopback(int port, const char* what);
// The port a listening socket got.
int local_port(int fd);
// A pending connection on `listener`, or -1 if none waits (within `timeout_ms`).
int accept_client(int listener, int timeout_ms);
// True when `fd` has bytes (or an end) to read within `timeout_ms`.
bool readable(int fd, int timeout_ms);
// Writes everything (waits while the peer's buffer is full); false if the peer went away.
bool send_all(int fd, std::string_view bytes);
// Appends what has arrived (nothing if nothing has); false once the peer has closed.
bool receive(int fd, std::string& out);
void close_fd(int& fd);

}  // namespace s3cev40::app
