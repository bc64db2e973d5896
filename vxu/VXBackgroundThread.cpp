/*
 * Puts a platform::Worker behind a selector-style API. Each member forwards to thread_, and
 * announcingHooks adds the start and exit log lines and a keep-alive timer to the worker's loop.
 * The shared instance is created by the first caller of sharedBackgroundThread. At process end,
 * endSharedThreadBeforeExit aborts HTTP posts, then stops that instance with a time limit, and
 * leaves through std::_Exit if the stop times out.
 */
#include "vxu/VXBackgroundThread.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/HttpClient.h"
#include "platform/UserDefaults.h"
#include "vxu/VXLog.h"

namespace {

// The timer's body is empty; it exists only to keep the loop alive, so an hour between ticks costs
// nearly nothing.
constexpr double kKeepAliveSeconds = 3600.0;
// With every post aborted, a call ends within tens of milliseconds; this
// bounds the wait on a machine that is very busy or a call stuck elsewhere.
constexpr double kEndSeconds = 10.0;

platform::Worker::Hooks announcingHooks() {
  platform::Worker::Hooks hooks;
  hooks.onStart = [](platform::Worker& worker) {
    VXLog::sharedVXLog().log("entering background thread");
    // An idle timer, so that the loop always has a source of its own.
    worker.addTimer(kKeepAliveSeconds, true, [] {});
  };
  hooks.onExit = [](platform::Worker&) { VXLog::sharedVXLog().log("exiting background thread"); };
  return hooks;
}

}  // namespace

VXBackgroundThread::VXBackgroundThread(std::string name)
    : thread_(std::move(name), announcingHooks()) {}

VXBackgroundThread::~VXBackgroundThread() = default;

VXBackgroundThread& VXBackgroundThread::sharedBackgroundThread() {
  // A function-local static is initialised once even when several threads call this first at the
  // same time, so only one worker starts.
  static VXBackgroundThread* shared = new VXBackgroundThread("VXShared");  // never destroyed
  return *shared;
}

int VXBackgroundThread::endSharedThreadBeforeExit(int status) {
  // Aborting first lets a call blocked inside a post return quickly, so the stop below can finish
  // within kEndSeconds.
  platform::HttpClient::abortAll();
  if (sharedBackgroundThread().thread_.stop(kEndSeconds)) return status;
  VXLog::sharedVXLog().log("the background thread did not end: leaving without it");
  platform::UserDefaults::standard().synchronize();
  VXLog::sharedVXLog().flushLog();
  std::fflush(nullptr);
  // std::_Exit runs no atexit handlers or static destructors and flushes no streams, which is why
  // the defaults, the log and every stdio stream are written out by hand just above.
  std::_Exit(status);
}

void VXBackgroundThread::performSelectorInBackground(Call call) {
  // Equivalent to the two-argument form with waitUntilDone false.
  thread_.perform(std::move(call), false);
}

void VXBackgroundThread::performSelectorInBackground(Call call, bool waitUntilDone) {
  thread_.perform(std::move(call), waitUntilDone);
}

VXBackgroundThread::TimerId VXBackgroundThread::performSelectorInBackgroundWithDelay(Call call,
                                                                                     double delay) {
  return thread_.performAfter(delay, std::move(call));
}

VXBackgroundThread::TimerId VXBackgroundThread::addTimer(double delay, bool repeats, Call call) {
  return thread_.addTimer(delay, repeats, std::move(call));
}

bool VXBackgroundThread::cancelTimer(TimerId id) { return thread_.cancel(id); }

void VXBackgroundThread::setPriority(float priority) { thread_.setPriority(priority); }

bool VXBackgroundThread::isBackgroundThread() const { return thread_.isCurrent(); }
