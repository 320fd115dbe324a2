/*
 * Opens loopback TCP listeners, takes clients from them and moves bytes. Only the set-up throws;
 * once a socket listens, failures come back as -1 or false. Accepting polls the listener first,
 * receiving never blocks, and sending may wait. No state is kept here: the caller owns each
 * descriptor and closes it.
 */
#include "app/local_socket.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace s3cev40::app {

int listen_loopback(int port, const char* what) {
  // Checked before the cast to 16 bits, where 65536 would wrap to 0 and ask for any free port.
  if (port < 0 || port > 65535)
    throw std::runtime_error(std::string(what) + ": port " + std::to_string(port) + " out of range");
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(std::string(what) + ": socket: " + std::strerror(errno));
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0 || listen(fd, 4) < 0) {
    // Saved first, since close may change errno.
    const std::string why = std::strerror(errno);
    ::close(fd);
    throw std::runtime_error(std::string(what) + ": cannot listen on 127.0.0.1:" + std::to_string(port) +
                             ": " + why);
  }
  return fd;
}

int local_port(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) < 0) return -1;
  return ntohs(a.sin_port);
}

int accept_client(int listener, int timeout_ms) {
  if (!readable(listener, timeout_ms)) return -1;
  const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd >= 0) {
    const int one = 1;
    // Sends small writes at once instead of gathering them while an acknowledgement is due.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  return fd;
}

bool readable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    const int r = poll(&p, 1, timeout_ms);
    // A signal ends the wait early, so the caller can notice an interrupt.
    if (r < 0 && errno == EINTR) return false;
    return r > 0;
  }
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would
    // end the process.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, 5000) <= 0) return false;
        continue;
      }
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool receive(int fd, std::string& out) {
  char buf[4096];
  // Takes at most 4096 bytes a call; the rest stays queued for the next.
  const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
  if (n > 0) {
    out.append(buf, static_cast<std::size_t>(n));
    return true;
  }
  if (n == 0) return false;
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  // Makes a second call harmless: the old number may by then belong to another file.
  fd = -1;
}

}  // namespace s3cev40::app
