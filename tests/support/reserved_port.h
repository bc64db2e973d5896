// Binding a test's socket to a loopback port the system chooses, and a
// loopback TCP port that a test holds for its whole life.
#ifndef TESTS_SUPPORT_RESERVED_PORT_H
#define TESTS_SUPPORT_RESERVED_PORT_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

// Binds fd to a port on the loopback interface that the system chooses;
// answers that port, or 0 when the bind failed.
inline int bind_loopback(int fd) {
  struct sockaddr_in a;
  std::memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof a) != 0) return 0;
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<struct sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

// A TCP port on the loopback interface held for a program the test starts
// (an engine's listener), from the moment it is chosen until the object
// goes: bound with SO_REUSEADDR and never listening. Meanwhile the system
// gives it to no other socket (another test's port, a connection's own
// end), which a port that is only free right now could be given between
// the choice and the program's bind; the program's listener, which sets
// SO_REUSEADDR too, binds it and listens. A connection to it is refused
// while nothing listens: it is also the port of a peer that is not there.
class ReservedPort {
 public:
  ReservedPort() : m_fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    int on = 1;
    setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    m_port = bind_loopback(m_fd);
  }
  ~ReservedPort() {
    if (m_fd >= 0) close(m_fd);
  }
  ReservedPort(const ReservedPort&) = delete;
  ReservedPort& operator=(const ReservedPort&) = delete;

  int port() const { return m_port; }
  // "--port<N>" for the chip program.
  std::string option() const { return "--port" + std::to_string(m_port); }

 private:
  int m_fd;
  int m_port = 0;
};

#endif
