#include "chip/util/util_stream.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

// The stream as it is now (see the header). A twin opened anew never takes
// a standard stream's number (one of them closed): it moves above them.
Stream_Out prepare(int stream) {
  Stream_Out out;
  struct stat info {};
  if (fstat(stream, &info) != 0) return out;  // closed: nothing is written
  out.fd = stream;
  if (S_ISREG(info.st_mode) || S_ISBLK(info.st_mode)) {
    out.way = Stream_Out::Way::plain;
    return out;
  }
  if (S_ISSOCK(info.st_mode)) {
    out.way = Stream_Out::Way::socket;
    return out;
  }
  char path[32];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", stream);
  int twin = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (twin < 0) return out;  // Way::none: written only by stream_write_all, waiting
  if (twin <= STDERR_FILENO) {
    const int above = fcntl(twin, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    close(twin);
    twin = above;
    if (twin < 0) return out;
  }
  // The same file, not another that took its name meanwhile.
  struct stat same {};
  if (fstat(twin, &same) != 0 || same.st_dev != info.st_dev || same.st_ino != info.st_ino) {
    close(twin);
    return out;
  }
  out.way = Stream_Out::Way::nonblocking;
  out.fd = twin;
  return out;
}

}  // namespace

const Stream_Out& stream_prepare_stdout() {
  static const Stream_Out out = prepare(STDOUT_FILENO);
  return out;
}

const Stream_Out& stream_prepare_stderr() {
  static const Stream_Out out = prepare(STDERR_FILENO);
  return out;
}

ssize_t stream_write_now(const Stream_Out& out, const char* text, size_t length) {
  for (;;) {
    ssize_t n = -1;
    switch (out.way) {
      case Stream_Out::Way::none:
        errno = EAGAIN;
        return -1;
      case Stream_Out::Way::socket:
        n = send(out.fd, text, length, MSG_DONTWAIT | MSG_NOSIGNAL);
        break;
      case Stream_Out::Way::plain:
      case Stream_Out::Way::nonblocking:
        n = write(out.fd, text, length);
        break;
    }
    if (n >= 0 || errno != EINTR) return n;
  }
}

bool stream_write_all(const Stream_Out& out, const char* text, size_t length, int wake) {
  const bool waits = out.way == Stream_Out::Way::none;
  if (waits && out.fd < 0) return false;  // the stream was closed
  while (length > 0) {
    const ssize_t n = waits ? write(out.fd, text, length) : stream_write_now(out, text, length);
    if (n > 0) {
      text += n;
      length -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || errno != EAGAIN) return false;
    // No room now: wait for some, or for the wake-up.
    struct pollfd fds[2] = {{out.fd, POLLOUT, 0}, {wake, POLLIN, 0}};
    const int ready = poll(fds, wake >= 0 ? 2 : 1, -1);
    if (ready < 0 && errno != EINTR) return false;
    if (ready > 0 && wake >= 0 && fds[1].revents) return false;
  }
  return true;
}
