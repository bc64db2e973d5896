#include "platform/StandardStreams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

bool openClosedStandardStreams() {
  bool all = true;
  for (int stream = STDIN_FILENO; stream <= STDERR_FILENO; stream++) {
    if (::fcntl(stream, F_GETFD) >= 0 || errno != EBADF) continue;
    // Opened in order, it lands on the stream's own number (the lowest free
    // one); moved there should a lower one have stayed closed.
    const int fd = ::open("/dev/null", stream == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (fd != stream) {
      all = all && fd >= 0 && ::dup2(fd, stream) == stream;
      if (fd >= 0) ::close(fd);
    }
  }
  return all;
}

}  // namespace platform
