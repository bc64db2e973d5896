// Waiting for what another thread or process does (a reply of the service
// stand-in, an upload thread's hand-over, a download on the globe's thread,
// the engine's thread starting the audio, a program's end): the test waits
// for the thing itself and gives up only after kWaitSeconds, which no
// passing run comes near however busy the machine is.
#ifndef TESTS_CLASSES_WAITING_SUPPORT_H
#define TESTS_CLASSES_WAITING_SUPPORT_H

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "platform/RunLoop.h"
#include "vxu/VXBackgroundThread.h"

// The bound of a real failure.
inline constexpr double kWaitSeconds = 60.0;

// The moment seconds from now.
inline std::chrono::steady_clock::time_point deadlineAfter(double seconds) {
  return std::chrono::steady_clock::now() +
         std::chrono::duration_cast<std::chrono::steady_clock::duration>(
             std::chrono::duration<double>(seconds));
}

// Looks at done() until it holds (true) or kWaitSeconds have passed
// (false), resting a millisecond between looks.
template <typename Done>
bool waitUntil(Done done) {
  const auto end = deadlineAfter(kWaitSeconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The same, serving the main run loop between looks: for what other threads
// hand to it (an upload's end, a recording for the controller).
template <typename Done>
bool waitServingMainLoop(Done done) {
  return waitUntil([&] {
    platform::RunLoop::main().runUntilIdle();
    return done();
  });
}

// Waits until the shared background thread has run every call posted to it
// before this one (the globe's lights, votes); false when it did not within
// kWaitSeconds.
inline bool sharedThreadDrained() {
  auto reached = std::make_shared<std::atomic<bool>>(false);
  VXBackgroundThread::sharedBackgroundThread().performSelectorInBackground(
      [reached] { *reached = true; });
  return waitUntil([&] { return reached->load(); });
}

#endif  // TESTS_CLASSES_WAITING_SUPPORT_H
