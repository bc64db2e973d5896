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
//                                driver, its microphone a file of the same
//                                breaths and its output a file; the delays
//                                are counted between the two files
//
// A breath is the one the Space key makes (FluvaneMicInput): uniform noise
// of peak 0.35 (level 0.7), rising linearly over 20 ms, held 0.3 s, falling
// over 20 ms. The breaths start 1.6 s apart, each moved on by a different
// part of a 1/30 s span, so their onsets fall at every phase of the
// engine's buffers and of any periodic work in the scripts. Audible: a
// sample of the left channel beyond -60 dBFS; the k-th sound that starts
// after 0.1 s of silence is the k-th breath's. Sounds that do not pair up
// with the breaths fail the run.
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
constexpr long kFirst = 16000;       // the first breath, 1 s in
constexpr long kPeriod = 25600;      // 1.6 s apart
constexpr long kShiftSpan = 533;     // 1/30 s
constexpr long kRise = 320;          // 20 ms
constexpr long kHold = 4800;         // 0.3 s
constexpr double kLevel = 0.7;       // the Space key's breath
constexpr double kAudible = 0.001;   // -60 dBFS
constexpr long kQuietBefore = 1600;  // 0.1 s of silence before a sound
constexpr std::uint32_t kBuffer = 256;

long onset(int k) { return kFirst + k * kPeriod + (k * 211) % kShiftSpan; }
long totalSamples() { return onset(kBreaths - 1) + kPeriod; }

// The breath's envelope at sample i (0..1 of kLevel).
double envelope(long i) {
  for (int k = 0; k < kBreaths; k++) {
    const long t = i - onset(k);
    if (t < 0 || t >= 2 * kRise + kHold) continue;
    if (t < kRise) return static_cast<double>(t + 1) / kRise;
    if (t < kRise + kHold) return 1.0;
    return static_cast<double>(2 * kRise + kHold - t) / kRise;
  }
  return 0.0;
}

// The microphone at sample i, -1..1.
class Microphone {
 public:
  double next(long i) {
    state_ = state_ * 1664525u + 1013904223u;
    const double noise = static_cast<double>(state_ >> 8) / 8388608.0 - 1.0;
    return noise * 0.5 * kLevel * envelope(i);
  }

 private:
  std::uint32_t state_ = 2463534242u;
};

double median(std::vector<long> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? static_cast<double>(v[n / 2]) : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

// The delays of the breaths in the left channel: the k-th sound that
// starts after kQuietBefore samples of silence belongs to the k-th breath
// (on one clock with the onsets, or, through the disk driver, two: its
// capture and playback run on timers of their own, and on a busy machine
// their distance drifts). False, with the reason, when the sounds and the
// breaths do not pair up.
bool delays(const std::vector<double>& left, std::vector<long>& out) {
  std::vector<long> sounds;
  long quiet = kQuietBefore;
  for (std::size_t i = 0; i < left.size(); i++) {
    if (std::fabs(left[i]) <= kAudible) {
      quiet++;
      continue;
    }
    if (quiet >= kQuietBefore) sounds.push_back(static_cast<long>(i));
    quiet = 0;
  }
  if (sounds.size() != kBreaths) {
    std::fprintf(stderr,
                 "breath_delay: %zu sounds after silence for %d breaths (through the disk driver:"
                 " a busy machine drifts its capture and playback apart)\n",
                 sounds.size(), kBreaths);
    return false;
  }
  for (int k = 0; k < kBreaths; k++) out.push_back(sounds[static_cast<std::size_t>(k)] - onset(k));
  return true;
}

void report(const char* what, const std::vector<long>& d) {
  const double mid = median(d);
  const long worst = *std::max_element(d.begin(), d.end());
  const long best = *std::min_element(d.begin(), d.end());
  std::printf("%-42s median %6.1f samples %6.2f ms, worst %5ld samples %6.2f ms (best %ld)\n",
              what, mid, 1000.0 * mid / kRate, worst, 1000.0 * worst / kRate, best);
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
  for (long at = 0; at < totalSamples(); at += kBuffer) {
    for (std::uint32_t i = 0; i < kBuffer; i++) {
      const auto s = static_cast<std::int32_t>(mic.next(at + i) * (1 << 24));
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
  const bool ok = delays(left, d);
  if (ok) report("breath to sound, scripted (engine samples)", d);
  return ok ? 0 : 1;
}

// 32-bit signed stereo at 16 kHz, as the disk driver reads and writes it.
void writeMicrophone(const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  Microphone mic;
  for (long i = 0; i < totalSamples(); i++) {
    const auto s = static_cast<std::int32_t>(mic.next(i) * 2147483647.0);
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
  const std::string mic = platform::Paths::join(folder, "breaths.raw");
  const std::string out = platform::Paths::join(folder, "out.raw");
  const std::string script = platform::Paths::join(folder, "listen.fluvane");
  writeMicrophone(mic);
  std::ofstream(script) << "wait " << static_cast<double>(totalSamples()) / kRate + 0.5
                        << "\nquit\n";
  const std::string command =
      "cd '" + folder + "' && FLUVANE_HOME='" + folder + "/home' FLUVANE_SERVICE_URL= " +
      "SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE='" + out +
      "' SDL_DISKAUDIOFILEIN='" + mic + "' '" + program + "' --automate '" + script + "'";
  const int status = std::system(command.c_str());
  std::vector<long> d;
  const bool ran = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!ran) std::fprintf(stderr, "breath_delay: %s failed\n", program.c_str());
  const bool ok = ran && delays(readLeft(out), d);
  if (ok) report("breath to sound, end to end (disk driver)", d);
  platform::Paths::remove(folder);
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--disk") return disk(argv[2]);
  if (argc != 1) {
    std::fprintf(stderr, "usage: breath_delay [--disk FLUVANE_PROGRAM]\n");
    return 2;
  }
  // The run keeps its log and the recordings the scripts make in a home of
  // its own, and shows only errors.
  char home[] = "/tmp/fluvane-breath-home-XXXXXX";
  if (!mkdtemp(home)) return 1;
  setenv("FLUVANE_HOME", home, 1);
  VXLog::quietSharedConsole(true);
  const int status = scripted();
  VXLog::sharedVXLog().flushLog();
  platform::Paths::remove(home);
  return status;
}
