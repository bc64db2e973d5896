// The voice follows the breath at the control rate: the real engine runs the
// instrument's four scripts on the test audio hardware, the test pumps
// silence and then a breath into the microphone, buffer by buffer, and
// counts in the engine's own samples from the breath's first sample to the
// first audible sample of the output. Breaths begin at many phases of the
// engine's buffers and of a 1/30 s span, so a voice that heard the breath
// only through a report made at some slower rate would be late at most of
// them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "Classes/running_instrument_support.h"
#include "vxu/vxall.h"

namespace {

constexpr double kRate = 16000.0;
constexpr long kRise = 320;         // 20 ms, as the Space key's breath
constexpr double kLevel = 0.7;      // the Space key's breath
constexpr double kAudible = 0.001;  // -60 dBFS
// The most the first sound may follow the breath: 20 ms.
constexpr long kMostDelay = 320;

class FluvaneBreathOnsetTest : public RunningInstrumentTest {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(startInstrument()); }
  void TearDown() override { stopInstrument(); }

  // Pumps one buffer whose samples from breathAt on (an index within or
  // before the buffer; beyond it: none) carry the breath begun there; the
  // left output, full scale 1.
  std::vector<double> pump(long breathAt) {
    std::vector<std::int32_t> input(kBuffer * 2, 0);
    for (long i = 0; i < static_cast<long>(kBuffer); i++) {
      const long t = i - breathAt;
      if (t < 0) continue;
      noise = noise * 1664525u + 1013904223u;
      const double v = (static_cast<double>(noise >> 8) / 8388608.0 - 1.0) * 0.5 * kLevel *
                       std::min(1.0, static_cast<double>(t + 1) / kRise);
      input[2 * i] = input[2 * i + 1] = static_cast<std::int32_t>(v * (1 << 24));
    }
    EXPECT_EQ(unit->pump(kBuffer, input), platform::kAudioOK);
    std::vector<double> left;
    const double gain = VXALL::m_outputGain.load();
    for (std::int32_t s : unit->outputLeft()) left.push_back(s / double(1 << 24) / gain);
    return left;
  }

  // Silence until the output has been inaudible for a second (the echo and
  // the room of an earlier breath die away), then a breath beginning offset
  // samples into a buffer; the samples from its first to the first audible
  // one of the output, or -1 when none comes within a second.
  long delayOfBreath(long offset) {
    long quiet = 0;
    for (int i = 0; i < 2000 && quiet < static_cast<long>(kRate); i++) {
      for (double s : pump(kBuffer)) quiet = std::fabs(s) > kAudible ? 0 : quiet + 1;
    }
    EXPECT_GE(quiet, static_cast<long>(kRate)) << "the output did not fall silent";
    long breathAt = offset;
    for (long at = 0; at < static_cast<long>(kRate); at += kBuffer, breathAt -= kBuffer) {
      std::vector<double> out = pump(breathAt);
      for (long i = 0; i < static_cast<long>(kBuffer); i++) {
        if (std::fabs(out[static_cast<std::size_t>(i)]) > kAudible) return at + i - offset;
      }
    }
    return -1;
  }

  std::uint32_t noise = 4242;
};

TEST_F(FluvaneBreathOnsetTest, TheVoiceSoundsWithinTwentyMillisecondsOfTheBreath) {
  finger(15);
  // Offsets into a buffer and across a 1/30 s span (533 samples) of the
  // engine's time since the last breath.
  for (long offset : {0L, 1L, 31L, 77L, 128L, 255L, 300L, 411L, 533L, 640L}) {
    const long delay = delayOfBreath(offset);
    EXPECT_GE(delay, 0) << "offset " << offset << ": no sound";
    EXPECT_LE(delay, kMostDelay) << "offset " << offset << ": " << delay << " samples";
  }
}

}  // namespace
