// How the tests wait for what another thread, a process or a peer does: on
// the thing itself (a condition variable, a future, a pipe, the process's
// exit, the reply), never for a fixed span. Every such wait is bounded by
// kBound, which only a real failure reaches: a busy machine may take many
// times as long as an idle one, and the bound must not turn that into a
// failure.
#ifndef TESTS_SUPPORT_WAITING_H
#define TESTS_SUPPORT_WAITING_H

#include <chrono>
#include <functional>
#include <thread>

namespace waiting {

inline constexpr std::chrono::seconds kBound{60};
inline constexpr double kBoundSeconds = 60.0;

// The moment seconds from now.
inline std::chrono::steady_clock::time_point deadlineAfter(double seconds) {
  return std::chrono::steady_clock::now() +
         std::chrono::duration_cast<std::chrono::steady_clock::duration>(
             std::chrono::duration<double>(seconds));
}

// Whole milliseconds from now until deadline, 0 once it has passed: the
// time-out of a poll() that waits for a descriptor within the deadline.
inline int millisecondsUntil(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Looks at done() every millisecond until it holds (true) or bound has
// passed (false). For states nobody signals, seen through a getter (a
// thread that has ended, a socket that is closed); what is signalled is
// waited for where it is signalled instead.
inline bool until(const std::function<bool()>& done,
                  std::chrono::steady_clock::duration bound = kBound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace waiting

#endif
