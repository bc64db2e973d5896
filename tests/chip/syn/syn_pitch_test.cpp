// How far the toolkit's Mandolin and Flute sound from the frequency they are
// given, as the class reference states it. Neither model compensates the
// whole delay of its loop: Mandolin's string loops are a sample longer than
// the note's period, so it sounds flat by 1200 log2(1 + f / srate) cents,
// its two strings some 9 cents either side of that, too close for a
// 16,384-point spectrum to part; Flute's jet path pulls its bore's
// resonance sharp, and at 44.1 kHz, where its DC blocker's pole (0.99 at
// every rate) weakens the bore's lowest modes, its notes below about 200 Hz
// overblow to the twelfth, while below about 119 Hz its bore is at its
// longest and every note sounds as that one. These tests pin the figures
// the reference gives, so that the reference stays true if either model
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

struct MandolinSpectrumCase {
  float note;
  double upper_to_lower;  // the upper string's level over the lower one's
  double peak;            // cents from the note of the spectrum's one peak
};

// At 44.1 kHz a 16,384-point spectrum with a Hann window has bins of 2.7 Hz
// and a main lobe two bins either side of a peak. The strings' 17 cents are
// less than a bin at 110 and 220 Hz, and more than one but less than two at
// 330 and 440 Hz: the main lobe, not the bin, keeps them together. The
// spectrum shows one peak, at neither string's pitch, which the strings'
// levels move about their middle (below both strings at 220 Hz); which
// string is the louder changes with the note. Each string's level is the
// spectrum of its own line at its own pitch. The window starts as the pluck
// ends, 2,048 samples after noteOn (the body's response played once);
// where it starts moves the peak too (see the next test).
TEST_F(PitchOffsetTest, MandolinStringsAreCloserThanASpectrumParts) {
  const MandolinSpectrumCase cases[] = {
      {110.0f, 1.02, -4.6},
      {220.0f, 0.42, -23.5},
      {330.0f, 1.21, -10.2},
      {440.0f, 0.62, -21.7},
  };
  const float srate = 44100.0f;
  for (const MandolinSpectrumCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.note << " Hz");
    Syn::srate = srate;
    Mandolin m(20.0f);
    m.noteOn(c.note, 0.8f);
    int pluck = 0;
    for (; !m.waveDone; pluck++) m.tick();
    EXPECT_EQ(pluck, 2048);
    std::vector<float> lower(16384), upper(16384), mixed(16384);
    for (size_t i = 0; i < mixed.size(); i++) {
      mixed[i] = m.tick();
      lower[i] = m.delayLine.lastOut();  // the longer loop
      upper[i] = m.delayLine2.lastOut();
    }
    const double low = spectrum::fundamental(lower, c.note, srate);
    const double high = spectrum::fundamental(upper, c.note, srate);
    const double level = spectrum::dtft_magnitude(upper, high, srate) /
                         spectrum::dtft_magnitude(lower, low, srate);
    const double peak = cents(spectrum::peak_in_band(spectrum::averaged_power(mixed, 16384),
                                                     16384, srate, 0.9 * c.note, 1.1 * c.note),
                              c.note);
    const double one = cents(low, c.note), two = cents(high, c.note);
    std::printf("Mandolin %6.0f Hz: strings %+6.1f and %+6.1f cents, levels 1 : %.2f, "
                "spectrum peak %+6.1f cents, %+4.1f from the middle\n",
                double(c.note), one, two, level, peak, peak - 0.5 * (one + two));
    EXPECT_NEAR(level, c.upper_to_lower, 0.05);
    EXPECT_NEAR(peak, c.peak, 1.5);
    EXPECT_GT(std::fabs(peak - one), 3.0);
    EXPECT_GT(std::fabs(peak - two), 3.0);
    const double bins = (high - low) / (srate / 16384.0);
    EXPECT_LT(bins, 2.0);
    EXPECT_EQ(bins > 1.0, c.note > 300.0f) << bins << " bins apart";
  }
}

struct MandolinWindowCase {
  int start;            // samples after noteOn
  double from_middle;   // cents of the spectrum's peak from the strings' middle
};

// Where the spectrum's window starts moves its one peak: at 330 Hz, from
// 13 cents above the strings' middle for a window from noteOn on to 1 cent
// above it for one from 4,096 samples on.
TEST_F(PitchOffsetTest, MandolinSpectrumPeakMovesWithTheWindowsStart) {
  const MandolinWindowCase cases[] = {{0, 13.1}, {1024, 8.3}, {2048, 2.6}, {4096, 1.3}};
  const float srate = 44100.0f, note = 330.0f;
  Syn::srate = srate;
  for (const MandolinWindowCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "from sample " << c.start);
    Mandolin m(20.0f);
    m.noteOn(note, 0.8f);
    for (int i = 0; i < c.start; i++) m.tick();
    std::vector<float> lower(16384), upper(16384), mixed(16384);
    for (size_t i = 0; i < mixed.size(); i++) {
      mixed[i] = m.tick();
      lower[i] = m.delayLine.lastOut();
      upper[i] = m.delayLine2.lastOut();
    }
    const double middle = 0.5 * (cents(spectrum::fundamental(lower, note, srate), note) +
                                 cents(spectrum::fundamental(upper, note, srate), note));
    const double peak = cents(spectrum::peak_in_band(spectrum::averaged_power(mixed, 16384),
                                                     16384, srate, 0.9 * note, 1.1 * note),
                              note);
    EXPECT_NEAR(peak - middle, c.from_middle, 0.5);
  }
}

struct FluteCase {
  float srate, note;
  int harmonic;     // 1: the note's register; 3: the twelfth above
  double cents;     // the stated distance from that harmonic of the note
  double bore_note; // below the bore's lowest note, the note it sounds as
};

// Velocity 0.8 and no breath noise (the noise is seeded from the clock);
// the pitch of 16,384 samples after half a second, wherever it lies
// between 0.7 and 3.5 times the note. Every note sounds, at an RMS of 0.22
// to 0.31; those below the bore's lowest at 0.30, as loud as the notes
// just above them.
TEST_F(PitchOffsetTest, FluteSoundsSharpAndOverblowsItsLowNotes) {
  const FluteCase cases[] = {
      {44100.0f, 110.0f, 3, 18.0, 119.6},  {44100.0f, 118.0f, 3, 18.0, 119.6},
      {44100.0f, 130.81f, 3, 18.0, 0.0},   {44100.0f, 185.0f, 3, 15.0, 0.0},
      {44100.0f, 220.0f, 1, 42.0, 0.0},    {44100.0f, 440.0f, 1, 23.0, 0.0},
      {44100.0f, 880.0f, 1, 16.0, 0.0},    {44100.0f, 1760.0f, 1, 12.0, 0.0},
      {44100.0f, 2637.0f, 1, 19.0, 0.0},   {16000.0f, 110.0f, 1, 30.0, 118.8},
      {16000.0f, 123.47f, 1, 30.0, 0.0},   {16000.0f, 220.0f, 1, 25.0, 0.0},
      {16000.0f, 440.0f, 1, 25.0, 0.0},    {16000.0f, 880.0f, 1, 35.0, 0.0},
      {16000.0f, 1046.5f, 1, 41.0, 0.0},
  };
  for (const FluteCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.note << " Hz at " << c.srate << " Hz");
    Syn::srate = c.srate;
    Flute f(40.0f);
    f.controlChange(4, 0.0f);
    f.noteOn(c.note, 0.8f);
    for (size_t i = 0; i < size_t(c.srate / 2.0f); i++) f.tick();
    std::vector<float> x(16384);
    double power = 0.0;
    for (float& y : x) {
      y = f.tick();
      power += double(y) * y;
    }
    const double rms = std::sqrt(power / double(x.size()));
    const double sounds_as = c.bore_note > 0.0 ? c.bore_note : double(c.note);
    const double measured =
        spectrum::fundamental_between(x, 0.7 * c.note, 3.5 * c.note, c.srate);
    const double harmonic = measured / sounds_as;
    const double off = cents(measured, c.harmonic * sounds_as);
    std::printf("Flute    %7.2f Hz at %5.0f Hz: sounds %8.2f Hz, %.2f times %.2f Hz, %+6.1f "
                "cents from harmonic %d (stated %+5.1f), RMS %.3f\n",
                double(c.note), double(c.srate), measured, harmonic, sounds_as, off, c.harmonic,
                c.cents, rms);
    EXPECT_NEAR(harmonic, c.harmonic, 0.1);
    EXPECT_NEAR(off, c.cents, 4.0);
    EXPECT_GT(rms, 0.2);
  }
}

}  // namespace
