// Waiting for what another thread or process does. A test waits for the
// thing itself (a reply, a thread asleep, a message arrived), looking again
// after a short pause, which leaves the processor to the thread it waits
// for on a busy machine. kPatience, the wall-clock bound of every such
// wait, is only reached by a fault: how long a healthy run takes depends on
// the machine and its load, never on a span the test chose.
#ifndef TESTS_CHIP_WAIT_SUPPORT_H
#define TESTS_CHIP_WAIT_SUPPORT_H

#include <chrono>
#include <thread>

// The bound of every wait on another thread or process.
constexpr std::chrono::seconds kPatience{60};
constexpr int kPatienceSeconds = static_cast<int>(kPatience.count());

// Waits until done() holds; false when the patience ran out first.
template <class Condition>
bool wait_until(Condition done, std::chrono::steady_clock::duration patience = kPatience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

#endif
