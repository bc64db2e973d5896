// Waiting for what another thread does (a download on the globe's thread, a
// reply from the service stand-in, work on the shared background thread):
// the test waits for the thing itself, polling it in wall time, and gives
// up only after kWaitLimit, which no passing run comes near however busy
// the machine is; the screen's and the engine's clocks stand still
// meanwhile unless the condition moves them itself.
#ifndef TESTS_CLASSES_UI_WAIT_SUPPORT_H
#define TESTS_CLASSES_UI_WAIT_SUPPORT_H

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "vxu/VXBackgroundThread.h"

namespace waiting {

// The bound of a real failure.
inline constexpr std::chrono::seconds kWaitLimit{60};

// Polls done() until it holds (true) or kWaitLimit has passed (false).
template <typename Done>
bool until(Done done) {
  const auto end = std::chrono::steady_clock::now() + kWaitLimit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Waits until the shared background thread has run everything posted to
// it before this call (false when it did not within kWaitLimit).
inline bool sharedThreadDrained() {
  auto reached = std::make_shared<std::atomic<bool>>(false);
  VXBackgroundThread::sharedBackgroundThread().performSelectorInBackground(
      [reached] { *reached = true; });
  return until([&] { return reached->load(); });
}

}  // namespace waiting

#endif  // TESTS_CLASSES_UI_WAIT_SUPPORT_H
