// Location services: the configuration's rules, the fixed place re-stamped
// every 10 minutes on a loop driven by a test clock, and the permission
// asked once through the alert presenter and remembered.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/AlertPresenter.h"
#include "platform/Clock.h"
#include "platform/LocationManager.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"

using namespace platform;

namespace {

// Collects every delivered fix and error code in arrival order, so a test can compare whole
// vectors; the previous-fix argument is ignored.
struct Recorder : LocationManagerDelegate {
  std::vector<LocationFix> fixes;
  std::vector<int> errors;
  void didUpdateToLocation(const LocationFix& fix, const std::optional<LocationFix>&) override {
    fixes.push_back(fix);
  }
  void didFailWithError(int code) override { errors.push_back(code); }
};

// Each test gets its own temporary folder for the defaults file, a run loop whose time is read
// from loopTime instead of a real clock, and a recording alert presenter installed globally.
// TearDown puts the earlier presenter back before it drops the defaults and deletes the folder.
class LocationManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "fluvane-loc-XXXXXX").string();
    // mkdtemp overwrites the XXXXXX in the buffer itself, which is why the string's writable data
    // is passed; it returns null on failure.
    ASSERT_TRUE(mkdtemp(pattern.data()));
    dir = pattern;
    defaults = std::make_unique<UserDefaults>(dir + "/Preferences.plist", 3600.0);
    // The loop reads its time only through this lambda, so a test moves time forward by adding to
    // loopTime and then calling runUntilIdle.
    loop.setTimeSourceForTesting([this] { return loopTime; });
    // install returns the presenter it replaces; it is kept so that TearDown can restore it.
    previousPresenter = AlertPresenter::install(presenter);
  }
  void TearDown() override {
    AlertPresenter::install(previousPresenter);
    defaults.reset();
    std::filesystem::remove_all(dir);
  }

  std::string dir;
  std::unique_ptr<UserDefaults> defaults;
  RunLoop loop;
  double loopTime = 1000.0;
  std::shared_ptr<TestAlertPresenter> presenter = std::make_shared<TestAlertPresenter>();
  std::shared_ptr<AlertPresenter> previousPresenter;
  Recorder recorder;
};

// Accepted texts give a FixedLocationProvider. Spaces around fields are allowed, the accuracy is
// 100 when no third field is given, and the bounds ±90 and ±180 are inclusive. Rejected texts give
// a non-empty problem: out of range, nan, inf, an overflowing 1e999, a negative accuracy, too many
// or too few fields, or a field that is not a whole number.
TEST(LocationConfiguration, OnlyRealPlacesAreAccepted) {
  struct Case {
    const char* text;
    bool accepted;
    double lat, lon, accuracy;
  };
  const Case cases[] = {
      {"52.52,13.405", true, 52.52, 13.405, 100.0},
      {" -33.9 , 151.2 , 25 ", true, -33.9, 151.2, 25.0},
      {"90,180,0", true, 90.0, 180.0, 0.0},
      {"-90,-180", true, -90.0, -180.0, 100.0},
      {"90.0001,0", false, 0, 0, 0},
      {"0,180.5", false, 0, 0, 0},
      {"nan,0", false, 0, 0, 0},
      {"0,inf", false, 0, 0, 0},
      {"1,2,nan", false, 0, 0, 0},
      {"1,2,-5", false, 0, 0, 0},
      {"1e999,2", false, 0, 0, 0},
      {"1,2,3,4", false, 0, 0, 0},
      {"12", false, 0, 0, 0},
      {"north,east", false, 0, 0, 0},
      {"1x,2", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    std::string problem;
    std::shared_ptr<LocationProvider> provider = LocationManager::providerFor(c.text, &problem);
    // A rejected text may give a null provider or one of another kind; dynamic_cast yields null in
    // both cases.
    auto* fixed = dynamic_cast<FixedLocationProvider*>(provider.get());
    EXPECT_EQ(fixed != nullptr, c.accepted) << c.text;
    if (fixed) {
      EXPECT_EQ(fixed->place().latitude, c.lat) << c.text;
      EXPECT_EQ(fixed->place().longitude, c.lon) << c.text;
      EXPECT_EQ(fixed->place().horizontalAccuracy, c.accuracy) << c.text;
    } else {
      EXPECT_NE(problem, "") << c.text;
    }
  }
  // The word "denied" picks the denying provider, and a null problem pointer is accepted.
  EXPECT_TRUE(
      dynamic_cast<DeniedLocationProvider*>(LocationManager::providerFor("denied", nullptr).get()));
}

// With the variable unset and no file, there is no provider. The file's first line is used, so
// "10,20,30" gives an accuracy of 30. The environment variable wins over the file. The test writes
// into the real home folder and cleans up after itself.
TEST(LocationConfiguration, FromTheEnvironmentElseTheHomeFile) {
  std::string conf = Paths::join(Paths::home(), "location.conf");
  Paths::mkdirs(Paths::home());
  unsetenv("FLUVANE_LOCATION");
  Paths::remove(conf);
  EXPECT_EQ(LocationManager::configuredProvider(), nullptr);
  ASSERT_TRUE(Paths::writeAtomic(conf, "10,20,30\nignored\n"));
  std::shared_ptr<LocationProvider> provider = LocationManager::configuredProvider();
  auto* fromFile = dynamic_cast<FixedLocationProvider*>(provider.get());
  ASSERT_TRUE(fromFile);
  EXPECT_EQ(fromFile->place().horizontalAccuracy, 30.0);
  setenv("FLUVANE_LOCATION", "1,2", 1);
  provider = LocationManager::configuredProvider();
  auto* fromEnv = dynamic_cast<FixedLocationProvider*>(provider.get());
  ASSERT_TRUE(fromEnv);
  EXPECT_EQ(fromEnv->place().latitude, 1.0);
  unsetenv("FLUVANE_LOCATION");
  Paths::remove(conf);
}

// Permission is stored beforehand, so no alert appears. Fixes are stamped with the overridden wall
// clock, not with the loop time. Starting from a loop time of 1000, 599 seconds later still gives
// one fix. At 601 seconds a second fix arrives, stamped 5600. After stopping, an hour passes with
// no more fixes.
TEST_F(LocationManagerTest, AFixedPlaceIsRestampedEveryTenMinutes) {
  defaults->setString(LocationManager::kPermissionKey, "granted");
  Clock::Override wall(5000.0);
  LocationManager manager(&recorder, std::make_shared<FixedLocationProvider>(1.0, 2.0, 100.0), loop,
                          defaults.get());
  EXPECT_TRUE(manager.locationServicesEnabled());
  manager.startUpdatingLocation();
  EXPECT_TRUE(recorder.fixes.empty());  // delivered by the loop, not by the call
  loop.runUntilIdle();
  ASSERT_EQ(recorder.fixes.size(), 1u);
  EXPECT_EQ(recorder.fixes[0].timestamp, 5000.0);
  EXPECT_EQ(manager.location()->latitude, 1.0);

  loopTime += 599.0;
  loop.runUntilIdle();
  EXPECT_EQ(recorder.fixes.size(), 1u);
  {
    // The second fix takes its stamp from the clock at the moment it is delivered, so the override
    // must be active while the loop runs.
    Clock::Override later(5600.0);
    loopTime += 2.0;
    loop.runUntilIdle();
  }
  ASSERT_EQ(recorder.fixes.size(), 2u);
  EXPECT_EQ(recorder.fixes[1].timestamp, 5600.0);

  manager.stopUpdatingLocation();
  loopTime += 3600.0;
  loop.runUntilIdle();
  EXPECT_EQ(recorder.fixes.size(), 2u);
  EXPECT_TRUE(presenter->alerts().empty());
}

// The player configured the place: that is the permission. Nothing is asked
// (a modal question would stand over the instrument), and an answer the
// defaults kept from a question before does not hold it back.
TEST_F(LocationManagerTest, AConfiguredPlaceIsNotAskedAbout) {
  // An empty entry leaves the key unset. Both rounds share the fixture's defaults, so the second
  // round stores "denied" over whatever the first round left.
  for (const char* kept : {"", "denied"}) {
    if (*kept) defaults->setString(LocationManager::kPermissionKey, kept);
    // A fresh recorder for each round, so the counts don't add up across rounds.
    Recorder heard;
    LocationManager manager(&heard, std::make_shared<FixedLocationProvider>(1.0, 2.0, 100.0),
                            loop, defaults.get());
    manager.startUpdatingLocation();
    loop.runUntilIdle();
    EXPECT_TRUE(presenter->alerts().empty()) << kept;
    ASSERT_EQ(heard.fixes.size(), 1u) << kept;
    EXPECT_EQ(heard.fixes[0].longitude, 2.0);
    EXPECT_TRUE(heard.errors.empty()) << kept;
  }
}

// With no stored answer, the alert is shown during startUpdatingLocation itself, without running
// the loop. The provider stays off until the question is answered. "OK" starts the provider, and
// its fixes reach the delegate through the loop. The answer outlives the manager as "granted", so
// a second manager starts at once and asks nothing.
TEST_F(LocationManagerTest, PermissionIsAskedOnceAndRemembered) {
  auto provider = std::make_shared<ScriptedLocationProvider>();
  {
    LocationManager manager(&recorder, provider, loop, defaults.get());
    manager.startUpdatingLocation();
    ASSERT_EQ(presenter->pending(), 1u);
    Alert alert = presenter->alerts()[0];
    EXPECT_EQ(alert.title, "Allow \u201CFluvane\u201D to use your current location?");
    EXPECT_EQ(alert.buttonTitles(), (std::vector<std::string>{"Don't Allow", "OK"}));
    EXPECT_FALSE(provider->started());
    // Index 1 is "OK", following the button order checked above.
    ASSERT_TRUE(presenter->answer(1));
    EXPECT_TRUE(provider->started());
    LocationFix fix{3.0, 4.0, 50.0, 77.0};
    provider->deliverFix(fix);
    loop.runUntilIdle();
    ASSERT_EQ(recorder.fixes.size(), 1u);
    EXPECT_EQ(recorder.fixes[0].longitude, 4.0);
  }
  EXPECT_EQ(defaults->stringForKey(LocationManager::kPermissionKey),
            std::optional<std::string>("granted"));
  LocationManager again(&recorder, provider, loop, defaults.get());
  again.startUpdatingLocation();
  EXPECT_EQ(presenter->alerts().size(), 1u);  // not asked again
  EXPECT_TRUE(provider->started());
}

// Answering "Don't Allow" (index 0) gives the denied error through the loop and never starts the
// provider. A later manager gives the same error from the remembered answer, and no second alert
// is shown.
TEST_F(LocationManagerTest, ARefusalIsErrorOneNowAndLater) {
  auto provider = std::make_shared<ScriptedLocationProvider>();
  {
    LocationManager manager(&recorder, provider, loop, defaults.get());
    manager.startUpdatingLocation();
    ASSERT_TRUE(presenter->answer(0));
    loop.runUntilIdle();
    EXPECT_EQ(recorder.errors, std::vector<int>{kLocationErrorDenied});
    EXPECT_FALSE(provider->started());
  }
  LocationManager again(&recorder, provider, loop, defaults.get());
  again.startUpdatingLocation();
  loop.runUntilIdle();
  EXPECT_EQ(recorder.errors, (std::vector<int>{kLocationErrorDenied, kLocationErrorDenied}));
  EXPECT_EQ(presenter->alerts().size(), 1u);
}

// A null provider turns location services off and gives the unknown error, with no alert. With no
// presenter installed, a real provider also gives the unknown error and nothing is stored under
// the permission key. TearDown still restores the earlier presenter.
TEST_F(LocationManagerTest, NoProviderOrNoOneToAskIsErrorZero) {
  LocationManager none(&recorder, nullptr, loop, defaults.get());
  EXPECT_FALSE(none.locationServicesEnabled());
  none.startUpdatingLocation();
  loop.runUntilIdle();
  EXPECT_EQ(recorder.errors, std::vector<int>{kLocationErrorUnknown});
  EXPECT_TRUE(presenter->alerts().empty());

  AlertPresenter::install(nullptr);
  LocationManager unasked(&recorder, std::make_shared<ScriptedLocationProvider>(), loop,
                          defaults.get());
  unasked.startUpdatingLocation();
  loop.runUntilIdle();
  EXPECT_EQ(recorder.errors, (std::vector<int>{kLocationErrorUnknown, kLocationErrorUnknown}));
  EXPECT_FALSE(defaults->stringForKey(LocationManager::kPermissionKey));
}

// Even with permission stored, a provider that denies reports the denied error.
TEST_F(LocationManagerTest, DeniedProviderReportsErrorOne) {
  defaults->setString(LocationManager::kPermissionKey, "granted");
  LocationManager manager(&recorder, std::make_shared<DeniedLocationProvider>(), loop,
                          defaults.get());
  manager.startUpdatingLocation();
  loop.runUntilIdle();
  EXPECT_EQ(recorder.errors, std::vector<int>{kLocationErrorDenied});
}

}  // namespace
