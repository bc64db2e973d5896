// How far the toolkit's Mandolin and Flute sound from the frequency they are
// given, as the class reference states it. Neither model compensates the
// whole delay of its loop: Mandolin's string loops are a sample longer than
// the note's period, so it sounds flat by 1200 log2(1 + f / srate) cents,
// its two strings some 9 cents either side of that; Flute's jet path pulls
// its bore's resonance sharp, and at 44.1 kHz, where its DC blocker's pole
// (0.99 at every rate) weakens the bore's lowest modes, its notes below
// about 200 Hz overblow to the twelfth. These tests pin the figures the
// reference gives, so that the reference stays true if either model
// changes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "chip/syn/syn.h"
#include "chip/syn/syn_strings.h"
#include "chip/syn/syn_winds.h"
#include "spectrum_support.h"

namespace {

class PitchOffsetTest : public ::testing::Test {
 protected:
  void SetUp() override { saved = Syn::srate; }
  void TearDown() override { Syn::srate = saved; }
  float saved = 44100.0f;
};

double cents(double f, double reference) { return 1200.0 * std::log2(f / reference); }

struct MandolinCase {
  float srate, note;
};

// Each string's pitch is measured on its own line's output; the centre of
// the two is the pitch the reference gives, and the mixed sound lies
// between them.
TEST_F(PitchOffsetTest, MandolinSoundsFlatByOneSampleOfItsLoop) {
  const MandolinCase cases[] = {
      {16000.0f, 110.0f}, {16000.0f, 220.0f}, {16000.0f, 440.0f}, {16000.0f, 880.0f},
      {44100.0f, 110.0f}, {44100.0f, 220.0f}, {44100.0f, 440.0f}, {44100.0f, 880.0f},
      {44100.0f, 1760.0f},
  };
  for (const MandolinCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.note << " Hz at " << c.srate << " Hz");
    Syn::srate = c.srate;
    Mandolin m(20.0f);
    m.noteOn(c.note, 0.8f);
    while (!m.waveDone) m.tick();  // the strings ring on their own from here
    std::vector<float> first(8192), second(8192), mixed(8192);
    for (size_t i = 0; i < mixed.size(); i++) {
      mixed[i] = m.tick();
      first[i] = m.delayLine.lastOut();
      second[i] = m.delayLine2.lastOut();
    }
    const double one = cents(spectrum::fundamental(first, c.note, c.srate), c.note);
    const double two = cents(spectrum::fundamental(second, c.note, c.srate), c.note);
    const double sound = cents(spectrum::fundamental(mixed, c.note, c.srate), c.note);
    const double stated = -1200.0 * std::log2(1.0 + double(c.note) / c.srate);
    std::printf("Mandolin %6.0f Hz at %5.0f Hz: strings %+7.1f and %+7.1f cents, centre %+7.1f, "
                "stated %+7.1f, sound %+7.1f\n",
                double(c.note), double(c.srate), one, two, 0.5 * (one + two), stated, sound);
    EXPECT_NEAR(0.5 * (one + two), stated, 2.5);
    // stringDetune 0.995: the first loop the longer, about 17 cents apart.
    EXPECT_NEAR(0.5 * (two - one), 8.7, 1.2);
    EXPECT_GT(sound, one - 1.0);
    EXPECT_LT(sound, two + 1.0);
  }
}

struct FluteCase {
  float srate, note;
  int harmonic;   // 1: the note's register; 3: the twelfth above
  double cents;   // the stated distance from that harmonic of the note
};

// Velocity 0.8 and no breath noise (the noise is seeded from the clock);
// the pitch of 16,384 samples after half a second, wherever it lies
// between 0.7 and 3.5 times the note.
TEST_F(PitchOffsetTest, FluteSoundsSharpAndOverblowsItsLowNotes) {
  const FluteCase cases[] = {
      {44100.0f, 130.81f, 3, 18.0}, {44100.0f, 185.0f, 3, 15.0}, {44100.0f, 220.0f, 1, 42.0},
      {44100.0f, 440.0f, 1, 23.0},  {44100.0f, 880.0f, 1, 16.0}, {44100.0f, 1760.0f, 1, 12.0},
      {44100.0f, 2637.0f, 1, 19.0}, {16000.0f, 123.47f, 1, 30.0}, {16000.0f, 220.0f, 1, 25.0},
      {16000.0f, 440.0f, 1, 25.0},  {16000.0f, 880.0f, 1, 35.0}, {16000.0f, 1046.5f, 1, 41.0},
  };
  for (const FluteCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.note << " Hz at " << c.srate << " Hz");
    Syn::srate = c.srate;
    Flute f(40.0f);
    f.controlChange(4, 0.0f);
    f.noteOn(c.note, 0.8f);
    for (size_t i = 0; i < size_t(c.srate / 2.0f); i++) f.tick();
    std::vector<float> x(16384);
    for (float& y : x) y = f.tick();
    const double measured =
        spectrum::fundamental_between(x, 0.7 * c.note, 3.5 * c.note, c.srate);
    const double harmonic = measured / c.note;
    const double off = cents(measured, c.harmonic * double(c.note));
    std::printf("Flute    %7.2f Hz at %5.0f Hz: sounds %8.2f Hz, %.2f times the note, %+6.1f "
                "cents from harmonic %d (stated %+5.1f)\n",
                double(c.note), double(c.srate), measured, harmonic, off, c.harmonic, c.cents);
    EXPECT_NEAR(harmonic, c.harmonic, 0.1);
    EXPECT_NEAR(off, c.cents, 4.0);
  }
}

}  // namespace
