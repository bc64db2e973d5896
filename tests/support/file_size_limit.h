// A disk that takes no more, for any user (root included) and without a
// file system of the test's own: a file size limit (RLIMIT_FSIZE). A write
// that would make a regular file larger than the limit fails with EFBIG
// ("File too large") as a write on a full disk fails with ENOSPC, through
// the same calls; pipes, terminals and devices are not limited.
//
// ScopedFileSizeLimit limits the calling process (every thread of it) for
// its life, or until lift(): the soft limit goes down and back to where it
// was, never above the hard limit, so no privilege is needed. SIGXFSZ,
// which the kernel sends with such a write and whose default ends the
// process, is ignored meanwhile. limitFileSize does the same to another
// process of the same user (a child the test started; it must ignore
// SIGXFSZ itself).
#ifndef TESTS_SUPPORT_FILE_SIZE_LIMIT_H
#define TESTS_SUPPORT_FILE_SIZE_LIMIT_H

#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>


// Sets pid's soft file size limit (0: this process); false when it cannot.
inline bool limitFileSize(pid_t pid, rlim_t bytes) {
  rlimit now{};
  if (::prlimit(pid, RLIMIT_FSIZE, nullptr, &now) != 0) return false;
  rlimit wanted = now;
  wanted.rlim_cur = bytes;
  if (now.rlim_max != RLIM_INFINITY && bytes > now.rlim_max) wanted.rlim_cur = now.rlim_max;
  return ::prlimit(pid, RLIMIT_FSIZE, &wanted, nullptr) == 0;
}

class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t bytes) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, &signal_);
    ::getrlimit(RLIMIT_FSIZE, &before_);
    held_ = limitFileSize(0, bytes);
  }
  ~ScopedFileSizeLimit() { lift(); }
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

  // Whether the limit is in place.
  bool held() const { return held_; }
  // Writes are as large as before again.
  void lift() {
    if (lifted_) return;
    lifted_ = true;
    ::setrlimit(RLIMIT_FSIZE, &before_);
    ::sigaction(SIGXFSZ, &signal_, nullptr);
  }

 private:
  rlimit before_{};
  struct sigaction signal_ {};
  bool held_ = false;
  bool lifted_ = false;
};

#endif  // TESTS_SUPPORT_FILE_SIZE_LIMIT_H
