/*
 * Chooses where location fixes come from and delivers them to a delegate on a run loop, first
 * asking the player's permission when the provider needs it. The manager hands each provider
 * outlet callbacks. These callbacks and its error reports reach a Shared block only through weak
 * pointers, so tasks still queued after the manager is destroyed find nothing and return. Shared's
 * mutex guards the last fix, the delegate pointer and the delivering switch; stopping or
 * destroying the manager turns that switch off, so late fixes are dropped. providerFor parses the
 * configuration text taken from an environment variable or from the first line of a file under
 * home.
 */
#include "platform/LocationManager.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/AlertPresenter.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"

namespace platform {

namespace {

// These are the stored answers; any other stored text counts as never asked.
constexpr const char* kPermissionGranted = "granted";
constexpr const char* kPermissionDenied = "denied";

// A whole number text (leading and trailing blanks allowed).
bool parseNumber(const std::string& text, double& value) {
  // strtod skips leading whitespace itself. end == start means no digits were read, and ERANGE
  // means the value is out of range. Only spaces and tabs may follow, so "12.5 " passes and "12x"
  // fails.
  const char* start = text.c_str();
  char* end = nullptr;
  errno = 0;
  value = std::strtod(start, &end);
  if (end == start || errno == ERANGE) return false;
  while (*end == ' ' || *end == '\t') ++end;
  return *end == '\0';
}

// Always yields at least one part, and empty parts are kept: "" gives one part and "1,,2" gives
// three, so the count check in providerFor catches stray commas.
std::vector<std::string> splitCommas(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  for (;;) {
    std::size_t comma = text.find(',', at);
    parts.push_back(text.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return parts;
}

// Trailing spaces, tabs and line ends go first, then leading spaces and tabs; an all-blank text
// becomes empty.
std::string trimmed(std::string text) {
  while (!text.empty() && std::strchr(" \t\r\n", text.back())) text.pop_back();
  std::size_t first = text.find_first_not_of(" \t");
  return first == std::string::npos ? std::string() : text.substr(first);
}

}  // namespace

bool LocationFix::isValid() const {
  // isfinite runs before the range tests, so NaN and infinities are refused there.
  return std::isfinite(latitude) && std::isfinite(longitude) && std::isfinite(horizontalAccuracy) &&
         std::isfinite(timestamp) && latitude >= -90.0 && latitude <= 90.0 && longitude >= -180.0 &&
         longitude <= 180.0 && horizontalAccuracy >= 0.0;
}

// ---------------------------------------------------------------------------
// Providers

FixedLocationProvider::FixedLocationProvider(double latitude, double longitude, double accuracy) {
  place_.latitude = latitude;
  place_.longitude = longitude;
  place_.horizontalAccuracy = accuracy;
}

FixedLocationProvider::~FixedLocationProvider() { stop(); }

void FixedLocationProvider::start(RunLoop& loop, Outlets outlets) {
  // Cancels any timer from an earlier start, so a restart never leaves two timers running.
  stop();
  loop_ = &loop;
  outlets_ = std::move(outlets);
  // The first delivery comes from the loop, like every later one.
  timer_ = loop.addTimer(0.0, false, [this] {
    deliver();
    timer_ = loop_->addTimer(kRedeliverySeconds, true, [this] { deliver(); });
  });
}

void FixedLocationProvider::stop() {
  // A timer_ of 0 means no timer is armed.
  if (loop_ && timer_) loop_->cancel(timer_);
  timer_ = 0;
  loop_ = nullptr;
}

void FixedLocationProvider::deliver() {
  LocationFix fix = place_;
  // Stamped on each delivery, while place_ keeps timestamp 0.
  fix.timestamp = Clock::now();
  if (outlets_.fix) outlets_.fix(fix);
}

void DeniedLocationProvider::start(RunLoop& loop, Outlets outlets) {
  // Posting makes the error arrive from the loop, after startUpdatingLocation has returned.
  // Because stop does nothing here, the task still runs after a stop; the manager's outlet then
  // drops it, since delivering is off.
  loop.post([error = std::move(outlets.error)] {
    if (error) error(kLocationErrorDenied);
  });
}

void ScriptedLocationProvider::start(RunLoop& loop, Outlets outlets) {
  // Locked because tests call deliverFix and deliverError from other threads.
  std::lock_guard<std::mutex> lock(mutex_);
  loop_ = &loop;
  outlets_ = std::move(outlets);
}

void ScriptedLocationProvider::stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  loop_ = nullptr;
  outlets_ = {};
}

bool ScriptedLocationProvider::started() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return loop_ != nullptr;
}

void ScriptedLocationProvider::deliverFix(const LocationFix& fix) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!loop_) return;
  // The task takes a copy of the outlet as it is now, so a stop after posting does not cancel a
  // delivery already queued.
  loop_->post([out = outlets_.fix, fix] {
    if (out) out(fix);
  });
}

void ScriptedLocationProvider::deliverError(int code) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!loop_) return;
  loop_->post([out = outlets_.error, code] {
    if (out) out(code);
  });
}

// ---------------------------------------------------------------------------
// The manager

struct LocationManager::Shared {
  // Mutable so that location(), a const method, can lock it.
  mutable std::mutex mutex;
  std::optional<LocationFix> last;
  LocationManagerDelegate* delegate = nullptr;  // null once the manager is gone
  bool delivering = false;                      // updates are on
};

LocationManager::LocationManager(LocationManagerDelegate* delegate,
                                 std::shared_ptr<LocationProvider> provider, RunLoop& loop,
                                 UserDefaults* defaults)
    : delegate_(delegate),
      provider_(std::move(provider)),
      loop_(loop),
      defaults_(defaults ? defaults : &UserDefaults::standard()),
      shared_(std::make_shared<Shared>()) {
  // Copied into Shared so that callbacks read the delegate under the lock and never touch the
  // manager itself.
  shared_->delegate = delegate_;
}

// The provider is stopped first; clearing delegate and delivering then also covers any callback
// that still holds Shared while the manager goes away.
LocationManager::~LocationManager() {
  if (provider_) provider_->stop();
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->delegate = nullptr;
  shared_->delivering = false;
}

std::shared_ptr<LocationProvider> LocationManager::providerFor(const std::string& given,
                                                               std::string* problem) {
  std::string text = trimmed(given);
  // Only the exact text "denied", after trimming, selects the refusal.
  if (text == "denied") return std::make_shared<DeniedLocationProvider>();
  std::vector<std::string> parts = splitCommas(text);
  // Accuracy defaults to 100 m when only two parts are given: " 48.1, 11.6 " gives 48.1, 11.6 and
  // 100.
  double values[3] = {0.0, 0.0, 100.0};
  bool ok = parts.size() == 2 || parts.size() == 3;
  for (std::size_t i = 0; ok && i < parts.size(); ++i)
    ok = parseNumber(trimmed(parts[i]), values[i]);
  if (ok) {
    LocationFix fix;
    fix.latitude = values[0];
    fix.longitude = values[1];
    fix.horizontalAccuracy = values[2];
    // strtod also accepts "nan" and "inf"; isValid refuses them here, together with out-of-range
    // degrees.
    ok = fix.isValid();
  }
  if (!ok) {
    if (problem) *problem = "not a place (latitude,longitude[,accuracy]): '" + text + "'";
    return nullptr;
  }
  return std::make_shared<FixedLocationProvider>(values[0], values[1], values[2]);
}

std::shared_ptr<LocationProvider> LocationManager::configuredProvider(std::string* problem) {
  const char* given = std::getenv("FLUVANE_LOCATION");
  // A set, non-empty variable wins, and the file is not read at all.
  if (given && *given) return providerFor(given, problem);
  std::optional<std::string> file = Paths::readFile(Paths::join(Paths::home(), "location.conf"));
  // With no file, or a blank first line, the result is null and problem is left as it was; only
  // text that fails to parse sets problem.
  if (!file) return nullptr;
  std::string line = file->substr(0, file->find('\n'));
  if (trimmed(line).empty()) return nullptr;
  return providerFor(line, problem);
}

void LocationManager::report(int code) {
  // Unlike the outlets, this does not check delivering, so a report still reaches the delegate
  // after updates stop, unless the manager is gone.
  loop_.post([weak = std::weak_ptr<Shared>(shared_), code] {
    std::shared_ptr<Shared> shared = weak.lock();
    if (!shared) return;
    LocationManagerDelegate* delegate;
    {
      std::lock_guard<std::mutex> lock(shared->mutex);
      delegate = shared->delegate;
    }
    if (delegate) delegate->didFailWithError(code);
  });
}

void LocationManager::beginDeliveries() {
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    // Set before the provider starts, so a first fix arriving on the loop is not dropped.
    shared_->delivering = true;
  }
  std::weak_ptr<Shared> weak(shared_);
  LocationProvider::Outlets outlets;
  outlets.fix = [weak](const LocationFix& fix) {
    std::shared_ptr<Shared> shared = weak.lock();
    if (!shared) return;
    LocationManagerDelegate* delegate;
    std::optional<LocationFix> previous;
    {
      std::lock_guard<std::mutex> lock(shared->mutex);
      if (!shared->delivering) return;
      // previous is empty for the first fix ever delivered, and it is not cleared by a stop and
      // restart.
      previous = shared->last;
      shared->last = fix;
      delegate = shared->delegate;
    }
    // The delegate is called outside the lock, so it may call location() without deadlocking.
    if (delegate) delegate->didUpdateToLocation(fix, previous);
  };
  outlets.error = [weak](int code) {
    std::shared_ptr<Shared> shared = weak.lock();
    if (!shared) return;
    LocationManagerDelegate* delegate;
    {
      std::lock_guard<std::mutex> lock(shared->mutex);
      if (!shared->delivering) return;
      delegate = shared->delegate;
    }
    if (delegate) delegate->didFailWithError(code);
  };
  provider_->start(loop_, std::move(outlets));
}

void LocationManager::startUpdatingLocation() {
  // started_ turns repeated calls into no-ops until stopUpdatingLocation is called.
  if (started_) return;
  started_ = true;
  if (!provider_) {
    report(kLocationErrorUnknown);
    return;
  }
  if (!provider_->asksPermission()) {
    beginDeliveries();
    return;
  }
  std::optional<std::string> permission = defaults_->stringForKey(kPermissionKey);
  if (permission && *permission == kPermissionGranted) {
    beginDeliveries();
    return;
  }
  if (permission && *permission == kPermissionDenied) {
    report(kLocationErrorDenied);
    return;
  }
  // A stop and restart while the alert is still showing does not ask again; the pending answer
  // acts on started_ as it stands when the answer comes.
  if (asking_) return;
  std::shared_ptr<AlertPresenter> presenter = AlertPresenter::installed();
  if (!presenter) {
    report(kLocationErrorUnknown);
    return;
  }
  asking_ = true;
  Alert alert;
  alert.title = "Allow \u201CFluvane\u201D to use your current location?";
  alert.cancelButton = "Don't Allow";
  alert.otherButtons = {"OK"};
  // The answer may come after the manager is gone: it then only remembers.
  std::weak_ptr<Shared> weak(shared_);
  // Index 1 is OK, and any other index, the cancel at 0 included, counts as a refusal. The answer
  // is stored before the manager is checked, so it is kept even when no manager is left to act on
  // it.
  presenter->present(alert, [this, weak, defaults = defaults_](int index) {
    bool granted = index == 1;
    defaults->setString(kPermissionKey, granted ? kPermissionGranted : kPermissionDenied);
    if (!weak.lock()) return;
    asking_ = false;
    // If updates were stopped while asking, the answer is kept but nothing starts.
    if (!started_) return;
    if (granted) {
      beginDeliveries();
    } else {
      report(kLocationErrorDenied);
    }
  });
}

void LocationManager::stopUpdatingLocation() {
  if (!started_) return;
  started_ = false;
  // Turning delivering off after stopping the provider makes the outlet drop fixes already posted
  // to the loop.
  if (provider_) provider_->stop();
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->delivering = false;
}

std::optional<LocationFix> LocationManager::location() const {
  // Returns a copy taken under the lock, so any thread may call it.
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->last;
}

}  // namespace platform
