// The holes with a fixed place configured, as a player meets them: the
// fluvane program runs in a fresh home with FLUVANE_LOCATION set, or with a
// location.conf in the home, off screen with the disk audio driver; an
// automation script blows and walks the keys through all sixteen fingerings.
// Every fingering must sound its note of the chart (docs/fingering.md) in
// the written sound, in order, and the finger-state key must follow.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Classes/fluvane_pitch_support.h"
#include "Classes/fluvane_process_support.h"
#include "platform/Paths.h"

using platform::Paths;

namespace {

// The chart: the degree each open hole adds; C (8va), Ionian.
constexpr int kWeights[4] = {1, 3, 2, 4};
constexpr int kIonian[7] = {0, 2, 4, 5, 7, 9, 11};
constexpr int kRoot = 72;

int expectedNote(int mask) {
  int degree = 0;
  for (int hole = 0; hole < 4; hole++) {
    if (!(mask & (1 << hole))) degree += kWeights[hole];
  }
  return kRoot + 12 * (degree / 7) + kIonian[degree % 7];
}

// Keys by hole: 0 D (left lower), 1 E (left upper), 2 K, 3 I.
constexpr const char* kKeys[4] = {"D", "E", "K", "I"};
constexpr double kHoldSeconds = 0.7;

// Masks 15 down to 0 under a steady breath (begun with the first), each
// held kHoldSeconds of the engine's time from its keys, with the
// finger-state key checked at its end.
std::string everyFingering() {
  std::ostringstream script;
  int held = 0;
  for (int mask = 15; mask >= 0; mask--) {
    for (int hole = 0; hole < 4; hole++) {
      const int bit = 1 << hole;
      if ((mask & bit) != (held & bit)) {
        script << "key " << kKeys[hole] << ((mask & bit) ? " down\n" : " up\n");
      }
    }
    if (mask == 15) script << "breath 0.6\n";
    held = mask;
    script << "wait " << kHoldSeconds << "\nexpect int Fluvane: Finger state " << mask << "\n";
  }
  script << "quit\n";
  return script.str();
}

struct Place {
  const char* name;
  bool inEnvironment;  // else location.conf in the home
};
void PrintTo(const Place& place, std::ostream* out) { *out << place.name; }

class FluvaneLocationFingering : public ::testing::TestWithParam<Place> {};

TEST_P(FluvaneLocationFingering, EveryFingeringSoundsItsNote) {
  const Place place = GetParam();
  const std::string folder = Paths::join(Paths::home(), std::string("place-") + place.name);
  Paths::remove(folder);
  const std::string home = Paths::join(folder, "home");
  Paths::mkdirs(home);
  std::map<std::string, std::string> env = {{"FLUVANE_HOME", home},
                                            {"SDL_DISKAUDIOFILE", "out.raw"}};
  if (place.inEnvironment) {
    env["FLUVANE_LOCATION"] = "48.85,2.35";
  } else {
    env["FLUVANE_LOCATION"] = "";
    std::ofstream(Paths::join(home, "location.conf")) << "48.85,2.35\n";
  }
  FluvaneProcess run(folder, {"--automate", writeScript(folder, everyFingering())}, env);
  EXPECT_EQ(run.wait(), 0) << run.err();

  std::vector<int> expected;
  for (int mask = 15; mask >= 0; mask--) expected.push_back(expectedNote(mask));
  // A note of the key's span (root to the tenth degree) counts once two
  // overlapping windows in a row find it within 15 cents. Where the
  // fingering changes, the chiff and the echo of the note before give no
  // steady pitch for that long, or one read an octave or two low, below the
  // span.
  EXPECT_EQ(heldNotes(readDiskOutputLeft(Paths::join(folder, "out.raw")), 2, 15,
                      expectedNote(15), expectedNote(0)),
            expected);
}

INSTANTIATE_TEST_SUITE_P(Places, FluvaneLocationFingering,
                         ::testing::Values(Place{"environment", true}, Place{"file", false}),
                         [](const ::testing::TestParamInfo<Place>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
