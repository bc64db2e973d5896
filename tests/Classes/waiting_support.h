// Waiting for what the framework's threads do (support/waiting.h has the
// bound and the plain wait): an upload's end or a recording handed to the
// main run loop, and the calls queued on the shared background thread (a
// reply, the globe's lights, a vote).
#ifndef TESTS_CLASSES_WAITING_SUPPORT_H
#define TESTS_CLASSES_WAITING_SUPPORT_H

#include <atomic>
#include <memory>

#include "platform/RunLoop.h"
#include "support/waiting.h"
#include "vxu/VXBackgroundThread.h"

namespace waiting {

// until(), serving the main run loop between looks: for what other threads
// hand to it.
template <typename Done>
bool servingMainLoop(Done done) {
  return until([&] {
    platform::RunLoop::main().runUntilIdle();
    return done();
  });
}

// Waits until the shared background thread has run every call posted to it
// before this one; false when it did not within kBound.
inline bool sharedThreadDrained() {
  auto reached = std::make_shared<std::atomic<bool>>(false);
  VXBackgroundThread::sharedBackgroundThread().performSelectorInBackground(
      [reached] { *reached = true; });
  return until([&] { return reached->load(); });
}

}  // namespace waiting

#endif  // TESTS_CLASSES_WAITING_SUPPORT_H
