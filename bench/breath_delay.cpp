// How late the instrument speaks: the delay from a breath's first sample at
// the microphone to the first audible sample of the instrument's output, for
// 20 breaths, as the median and the worst, in samples and milliseconds at
// the engine's 16 kHz.
//
//   breath_delay                 scripted: the engine runs the instrument's
//                                four scripts on the test audio hardware in
//                                this process, and the breaths are pumped
//                                into its microphone buffer by buffer; the
//                                delays are counted in the engine's own
//                                samples (no scheduler, no display, no clock)
//   breath_delay --disk PROGRAM  end to end: the fluvane program (PROGRAM)
//                                runs off screen under SDL's disk audio
//                                driver, its microphone a file of the
//                                breaths and its output a file; the delays
//                                are counted between the two files' sample
//                                positions, so they hold the devices'
//                                buffers as the samples meet them
//
// A breath is the one the Space key makes (FluvaneMicInput): uniform noise
// of peak 0.35 (level 0.7), rising linearly over 20 ms, held 0.3 s, falling
// over 20 ms, at the player's first key (C (8va), Ionian; all holes open).
// The breaths start 2 s apart (the room rings for 1.2 s), each moved on by
// a different part of a 1/30 s span, so their onsets fall at every phase of
// the engine's buffers and of any periodic work in the scripts. Audible: a
// sample of the left channel beyond -60 dBFS. A breath that meets sound
// still playing (in the 0.1 s before it), or makes none, fails the scripted
// run; end to end it is left out and counted.
//
// End to end the breaths are played five to a program: the disk driver's
// capture and playback threads each sleep a buffer's time between buffers,
// the capture's turn being the shorter, so the microphone's samples gather
// in the buffer between them (a buffer's worth every 2 s here) until it is
// full, some 25 s on, and later samples are dropped; a breath would then
// reach the engine early. (That wait in the buffer is time a player would
// hear, and the figures do not hold it.)
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Classes/FluvaneChipBridge.h"
#include "platform/Paths.h"
#include "platform/RemoteIOUnit.h"
#include "platform/RunLoop.h"
#include "vxu/VXLog.h"
#include "vxu/vxall.h"

namespace {

constexpr double kRate = 16000.0;
constexpr int kBreaths = 20;
// End to end, the breaths are played in runs of this many, each by a
// program of its own (see the top).
constexpr int kBreathsPerRun = 5;
constexpr long kFirst = 16000;       // the first breath, 1 s in
constexpr long kPeriod = 32000;      // 2 s apart: the room rings 1.2 s
constexpr long kShiftSpan = 533;     // 1/30 s
constexpr long kRise = 320;          // 20 ms
constexpr long kHold = 4800;         // 0.3 s
constexpr double kLevel = 0.7;       // the Space key's breath
constexpr double kAudible = 0.001;   // -60 dBFS
constexpr long kQuietBefore = 1600;  // 0.1 s of silence before a breath
constexpr std::uint32_t kBuffer = 256;

// Breaths first .. first + count - 1, played in one go from sample 0.
struct Run {
  int first = 0;
  int count = kBreaths;

  // Where breath k begins: kPeriod apart, each moved on by its own part of
  // a 1/30 s span.
  long onset(int k) const { return kFirst + (k - first) * kPeriod + (k * 211) % kShiftSpan; }
  long samples() const { return onset(first + count - 1) + kPeriod; }
  // The breath's envelope at sample i (0..1 of kLevel).
  double envelope(long i) const;
};

double Run::envelope(long i) const {
  for (int k = first; k < first + count; k++) {
    const long t = i - onset(k);
    if (t < 0 || t >= 2 * kRise + kHold) continue;
    if (t < kRise) return static_cast<double>(t + 1) / kRise;
    if (t < kRise + kHold) return 1.0;
    return static_cast<double>(2 * kRise + kHold - t) / kRise;
  }
  return 0.0;
}

// The microphone at sample i of a run, -1..1.
class Microphone {
 public:
  double next(const Run& run, long i) {
    state_ = state_ * 1664525u + 1013904223u;
    const double noise = static_cast<double>(state_ >> 8) / 8388608.0 - 1.0;
    return noise * 0.5 * kLevel * run.envelope(i);
  }

 private:
  std::uint32_t state_ = 2463534242u;
};

double median(std::vector<long> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? static_cast<double>(v[n / 2]) : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

// The delays of the breaths in the left channel (its sample 0 at the
// onsets' sample 0): from each onset to the first audible sample at or
// after it, the output having been silent for kQuietBefore samples before
// it, for the breaths of a run. A breath that meets sound already playing,
// or makes none, is told and left out; the number left out is the answer.
int delays(const std::vector<double>& left, const Run& run, std::vector<long>& out) {
  const auto audible = [&](long i) {
    return i >= 0 && i < static_cast<long>(left.size()) &&
           std::fabs(left[static_cast<std::size_t>(i)]) > kAudible;
  };
  int missed = 0;
  for (int k = run.first; k < run.first + run.count; k++) {
    const long at = run.onset(k);
    bool quiet = true;
    for (long i = at - kQuietBefore; i < at && quiet; i++) quiet = !audible(i);
    if (!quiet) {
      std::fprintf(stderr, "breath_delay: breath %d met sound already playing\n", k + 1);
      missed++;
      continue;
    }
    long sound = at;
    while (sound < at + kPeriod / 2 && !audible(sound)) sound++;
    if (sound == at + kPeriod / 2) {
      std::fprintf(stderr, "breath_delay: breath %d made no sound\n", k + 1);
      missed++;
      continue;
    }
    out.push_back(sound - at);
  }
  return missed;
}

void report(const char* what, const std::vector<long>& d, int missed) {
  const double mid = median(d);
  const long worst = *std::max_element(d.begin(), d.end());
  const long best = *std::min_element(d.begin(), d.end());
  std::printf("%-42s median %6.1f samples %6.2f ms, worst %5ld samples %6.2f ms (best %ld)",
              what, mid, 1000.0 * mid / kRate, worst, 1000.0 * worst / kRate, best);
  if (missed > 0) std::printf(", %d of %d breaths left out", missed, kBreaths);
  std::printf("\n");
}

struct Ready : VXChipBridgeDelegate {
  int ready = 0;
  void chipReady() override { ready++; }
  void chipFinished() override {}
};

int scripted() {
  platform::TestAudioHardware hw;
  Ready ready;
  auto bridge = std::make_unique<FluvaneChipBridge>();
  bridge->setDelegate(&ready);
  // The key a player starts with, as the program sets it from the
  // preferences.
  bridge->setRoot("C (8va)");
  bridge->setMode("Ionian");
  bridge->launchEngine();
  if (!hw.waitForRunning(true)) {
    std::fprintf(stderr, "breath_delay: the engine did not start\n");
    return 1;
  }
  std::shared_ptr<platform::TestRemoteIOUnit> unit = hw.unit();
  for (int i = 0; i < 64 && ready.ready == 0; i++) {
    unit->pump(kBuffer);
    platform::RunLoop::main().runUntilIdle();
  }
  if (ready.ready == 0) {
    std::fprintf(stderr, "breath_delay: the scripts did not say they were ready\n");
    return 1;
  }
  // From here the engine's samples count from 0, the breaths' clock.
  Microphone mic;
  std::vector<double> left;
  std::vector<std::int32_t> input(kBuffer * 2);
  const double scale = 1.0 / (1 << 24) / VXALL::m_outputGain.load();
  const Run run;
  for (long at = 0; at < run.samples(); at += kBuffer) {
    for (std::uint32_t i = 0; i < kBuffer; i++) {
      const auto s = static_cast<std::int32_t>(mic.next(run, at + i) * (1 << 24));
      input[2 * i] = input[2 * i + 1] = s;
    }
    if (unit->pump(kBuffer, input) != platform::kAudioOK) {
      std::fprintf(stderr, "breath_delay: the engine stopped\n");
      return 1;
    }
    for (std::int32_t s : unit->outputLeft()) left.push_back(s * scale);
    platform::RunLoop::main().runUntilIdle();
  }
  bridge->shutdownChip();
  bridge.reset();
  std::vector<long> d;
  const int missed = delays(left, run, d);
  if (missed == 0) report("breath to sound, scripted (engine samples)", d, 0);
  return missed == 0 ? 0 : 1;
}

// A run's breaths as 32-bit signed stereo at 16 kHz, as the disk driver
// reads and writes it.
void writeMicrophone(const std::string& path, const Run& run) {
  std::ofstream out(path, std::ios::binary);
  Microphone mic;
  for (long i = 0; i < run.samples(); i++) {
    const auto s = static_cast<std::int32_t>(mic.next(run, i) * 2147483647.0);
    out.write(reinterpret_cast<const char*>(&s), 4);
    out.write(reinterpret_cast<const char*>(&s), 4);
  }
}

std::vector<double> readLeft(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<double> left;
  std::int32_t frame[2];
  while (in.read(reinterpret_cast<char*>(frame), sizeof frame)) {
    left.push_back(frame[0] / 2147483648.0);
  }
  return left;
}

// One run of the program with a run's breaths at its microphone: their
// delays into d; the number left out, or -1 when the program failed.
int diskRun(const std::string& program, const std::string& folder, const Run& run,
            std::vector<long>& d) {
  const std::string mic = platform::Paths::join(folder, "breaths.raw");
  const std::string out = platform::Paths::join(folder, "out.raw");
  const std::string script = platform::Paths::join(folder, "listen.fluvane");
  const std::string home = platform::Paths::join(folder, "home");
  platform::Paths::remove(home);
  platform::Paths::remove(out);
  writeMicrophone(mic, run);
  std::ofstream(script) << "wait " << static_cast<double>(run.samples()) / kRate << "\nquit\n";
  const std::string command =
      "cd '" + folder + "' && FLUVANE_HOME='" + home + "' FLUVANE_SERVICE_URL= " +
      "SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE='" + out +
      "' SDL_DISKAUDIOFILEIN='" + mic + "' '" + program + "' --automate '" + script + "'";
  const int status = std::system(command.c_str());
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "breath_delay: %s failed\n", program.c_str());
    return -1;
  }
  return delays(readLeft(out), run, d);
}

int disk(const std::string& given) {
  char* resolved = realpath(given.c_str(), nullptr);
  if (!resolved) {
    std::fprintf(stderr, "breath_delay: no program %s\n", given.c_str());
    return 1;
  }
  const std::string program = resolved;
  std::free(resolved);
  char pattern[] = "/tmp/fluvane-breath-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const std::string folder = pattern;
  std::vector<long> d;
  int missed = 0;
  for (int first = 0; first < kBreaths; first += kBreathsPerRun) {
    const int left = diskRun(program, folder, Run{first, kBreathsPerRun}, d);
    missed += left < 0 ? kBreathsPerRun : left;
  }
  platform::Paths::remove(folder);
  if (d.empty()) return 1;
  report("breath to sound, end to end (disk driver)", d, missed);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--disk") return disk(argv[2]);
  if (argc != 1) {
    std::fprintf(stderr, "usage: breath_delay [--disk FLUVANE_PROGRAM]\n");
    return 2;
  }
  // The run keeps its log, preferences and the recordings the scripts make
  // in a home of its own, removed at exit after the last of them is written
  // (registered before any of them exists, so it runs after their own exit
  // steps), and shows only errors.
  static char home[] = "/tmp/fluvane-breath-home-XXXXXX";
  if (!mkdtemp(home)) return 1;
  setenv("FLUVANE_HOME", home, 1);
  std::atexit([] { platform::Paths::remove(home); });
  VXLog::quietSharedConsole(true);
  return scripted();
}
