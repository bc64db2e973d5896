// The engine prints through its log sink; these tests put a capturing sink
// in its place while the code under test runs and read back what it printed:
// both streams as one (printed_lines), or standard error's and standard
// output's apart (printed_streams).
#ifndef TESTS_CHIP_LOG_CAPTURE_H
#define TESTS_CHIP_LOG_CAPTURE_H

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "chip/util/chip_errmsg.h"
#include "support/text_lines.h"

namespace log_capture {

inline std::mutex& lock() {
  static std::mutex m;
  return m;
}

inline std::string& text() {
  static std::string t;
  return t;
}

// What went to standard output, when printed_streams captures.
inline std::string& outText() {
  static std::string t;
  return t;
}

inline void append(std::string& to, const char* fmt, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  if (n <= 0) return;
  std::string piece(static_cast<size_t>(n), '\0');
  std::vsnprintf(piece.data(), piece.size() + 1, fmt, args);
  std::lock_guard<std::mutex> guard(lock());
  to += piece;
}

inline void vlogf(const char* fmt, va_list args) { append(text(), fmt, args); }
inline void vout(const char* fmt, va_list args) { append(outText(), fmt, args); }

inline void flush() {}

}  // namespace log_capture

// The lines printed while fn ran (an unfinished last line counts as a line).
template <typename Fn>
std::vector<std::string> printed_lines(Fn fn) {
  static const EM_Sink sink{log_capture::vlogf, log_capture::flush};
  {
    std::lock_guard<std::mutex> guard(log_capture::lock());
    log_capture::text().clear();
  }
  EM_set_sink(&sink);
  fn();
  EM_set_sink(nullptr);
  std::string all;
  {
    std::lock_guard<std::mutex> guard(log_capture::lock());
    all.swap(log_capture::text());
  }
  return split_lines(all);
}

// The lines printed on each stream while fn ran.
struct PrintedStreams {
  std::vector<std::string> err;
  std::vector<std::string> out;
};

template <typename Fn>
PrintedStreams printed_streams(Fn fn) {
  static const EM_Sink sink{log_capture::vlogf, log_capture::flush, log_capture::vout};
  {
    std::lock_guard<std::mutex> guard(log_capture::lock());
    log_capture::text().clear();
    log_capture::outText().clear();
  }
  EM_set_sink(&sink);
  fn();
  EM_set_sink(nullptr);
  std::string err, out;
  {
    std::lock_guard<std::mutex> guard(log_capture::lock());
    err.swap(log_capture::text());
    out.swap(log_capture::outText());
  }
  return {split_lines(err), split_lines(out)};
}

#endif
