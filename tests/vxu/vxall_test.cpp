// The audio layer on the test audio hardware: set-up and its failures, the
// render callback's blocks, conversions and gains, interruptions, route
// changes and the start/stop/resume lifecycle.
#include "vxu/vxall.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "platform/AudioSession.h"
#include "platform/RemoteIOUnit.h"
#include "support/waiting.h"
#include "vx_log_capture.h"
#include "vxu/VXUtils.h"
#include "vxu/vxign.h"

using platform::TestAudioHardware;
using platform::TestAudioSession;
using platform::TestRemoteIOUnit;
using platform::TestUnitOp;

namespace {

// Tests whether any printed line equals the given one, for checks where the other printed lines
// vary or don't matter and an exact list comparison would be too strict.
bool hasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// What the engine saw: the length and the first left sample of each block.
struct Engine {
  // One entry per callback with its frame count, so a 600-frame buffer split as 256, 256 and 88
  // shows up as {256, 256, 88}.
  std::vector<unsigned long> blocks;
  // buffer[0] of each call, which is the left sample of the block's first frame because the buffer
  // is interleaved stereo.
  std::vector<float> firstLeft;
  std::vector<float> input;  // every sample seen, interleaved
  std::vector<float> output;  // written in order, repeated when shorter
  // Matches the VXALLCallback shape: buffer holds frames * 2 interleaved floats, and user is the
  // Engine passed to VXALL::start. Each sample is recorded first and may then be overwritten.
  static void callback(float* buffer, unsigned long frames, void* user) {
    Engine& e = *static_cast<Engine*>(user);
    e.blocks.push_back(frames);
    e.firstLeft.push_back(buffer[0]);
    for (unsigned long i = 0; i < frames * 2; i++) {
      e.input.push_back(buffer[i]);
      // input.size() - 1 is the sample's running index across all calls, so the output pattern
      // carries on from block to block instead of restarting. With output {0.5, -0.25}, samples 0,
      // 1, 2 get 0.5, -0.25, 0.5. An empty pattern leaves the buffer as it came in.
      if (!e.output.empty()) buffer[i] = e.output[(e.input.size() - 1) % e.output.size()];
    }
  }
};

// A device of the tables: the machine name and the system version.
void playDevice(const char* machine, const char* osVersion = "3.0") {
  // The third argument 1 overwrites any value left by an earlier test.
  setenv("FLUVANE_MACHINE", machine, 1);
  setenv("FLUVANE_OS_VERSION", osVersion, 1);
  // Called after both variables are set, so that the next init works from this machine and
  // version; the tests show iPhone1,1 with 2.0.2 giving generation 2.
  reset_device_facts();
}

// VXALL's state is static and read directly (VXALL::m_hasInit and the like), so every test starts
// and ends with it reset. The default device, iPhone1,2, gives the "iPhone 3G VXALL configuration"
// and generation 3.
class VXALLTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without this, state from an earlier test would make init fail with "init called when already
    // has init".
    VXALL::resetForTesting();
    playDevice("iPhone1,2");
  }
  void TearDown() override {
    // Also clears the machine variables, so tests outside this fixture, such as the SDL test,
    // don't inherit the device.
    VXALL::resetForTesting();
    unsetenv("FLUVANE_MACHINE");
    unsetenv("FLUVANE_OS_VERSION");
    reset_device_facts();
  }

  TestAudioSession& session() { return hw.session(); }
  // Dereferences the latest unit the hardware created, so it needs an init first. After a rebuild
  // it refers to the new unit, which is why tests keep the shared_ptr from hw.unit() to inspect
  // the old one.
  TestRemoteIOUnit& unit() { return *hw.unit(); }

  // init and start with the engine; both must succeed.
  void startAudio(const char* route = "Speaker") {
    // The route is set before init because init reads it and logs "route is '…'".
    session().setRouteName(std::string(route));
    // The hardware rate is made equal to the requested 16000 Hz.
    session().setCurrentSampleRate(16000.0);
    // ASSERT_* in a void helper returns only from the helper; the calling test continues after a
    // failure.
    ASSERT_TRUE(VXALL::init(16000.0, 256, 2));
    ASSERT_TRUE(VXALL::start(&Engine::callback, &engine));
  }

  // VXALL is never handed this object, yet it uses it: the failure loops below build a fresh
  // TestAudioHardware, and init then fails on that one's injected step.
  TestAudioHardware hw;
  Engine engine;
};

// ---------------------------------------------------------------------------
// Set-up

TEST_F(VXALLTest, InitSetsUpSessionUnitAndStore) {
  session().setCurrentSampleRate(16000.0);
  // printed_lines runs the lambda and returns what it printed, line by line, so a test can compare
  // the log exactly.
  std::vector<std::string> lines = printed_lines([] { EXPECT_TRUE(VXALL::init(16000.0, 256, 2)); });

  EXPECT_TRUE(VXALL::m_hasInit);
  EXPECT_FALSE(VXALL::m_isRunning);
  EXPECT_TRUE(session().active());
  EXPECT_EQ(session().category(), platform::kCategoryLiveAudio);
  EXPECT_EQ(session().routeOverride(), platform::kRouteOverrideSpeaker);
  // 256 frames at 16000 Hz gives 256 / 16000 = 0.016 s.
  EXPECT_FLOAT_EQ(session().preferredBufferDuration(), 0.016f);
  EXPECT_EQ(session().preferredSampleRate(), 16000.0);
  EXPECT_EQ(session().routeChangeListenerCount(), 1u);
  EXPECT_EQ(VXALL::m_hwSampleRate, 16000.0);
  EXPECT_EQ(VXALL::m_frameSize, 256u);
  EXPECT_EQ(VXALL::m_currentRoute, std::optional<std::string>("Speaker"));

  EXPECT_TRUE(unit().inputEnabled());
  EXPECT_TRUE(unit().initialized());
  EXPECT_FALSE(unit().isRunning());
  // Both the client and the input side use the canonical format at the hardware rate.
  EXPECT_EQ(unit().clientFormat(), platform::canonicalFormat(16000.0));
  EXPECT_EQ(unit().inputFormat(), platform::canonicalFormat(16000.0));

  // The generation derived from the device is stored in the integration store under both keys.
  EXPECT_EQ(Vexel_Integration::instance().get_int(VXIGN_IPHONE_GENERATION_KEY), 3);
  EXPECT_EQ(Vexel_Integration::instance().get_int(VXIGN_GENERATION_KEY), 3);

  // Logged in this order: the route, the chosen configuration, then the gains. Speaker on
  // generation 3 gives output 0.8 and input 1.25.
  std::vector<std::string> expected = {
      "route is 'Speaker'",
      "using iPhone 3G VXALL configuration",
      "route = 'Speaker' : output gain = 0.800000 : input gain = 1.250000",
  };
  EXPECT_EQ(lines, expected);

  // A second init is refused: it logs one line and returns false.
  lines = printed_lines([] { EXPECT_FALSE(VXALL::init(16000.0, 256, 2)); });
  EXPECT_EQ(lines, std::vector<std::string>{"init called when already has init"});
}

// A request for 10000 frames is capped at 4096. Full duplex set before init selects
// play-and-record, and a headset route gets no speaker override and output gain 1.0.
TEST_F(VXALLTest, InitCapsTheBlockAndTakesFullDuplexAndHeadsets) {
  VXALL::setFullDuplex(true);
  session().setRouteName(std::string("Headset"));
  ASSERT_TRUE(VXALL::init(16000.0, 10000, 2));
  EXPECT_EQ(VXALL::m_frameSize, 4096u);
  EXPECT_EQ(session().category(), platform::kCategoryPlayAndRecord);
  EXPECT_EQ(session().routeOverride(), platform::kRouteOverrideNone);
  EXPECT_EQ(VXALL::m_outputGain, 1.0);
}

TEST_F(VXALLTest, InitOnTheFirstGenerationPhoneBeforeOs21) {
  playDevice("iPhone1,1", "2.0.2");
  session().setOtherAudioPlaying(true);  // not asked before 2.1
  ASSERT_TRUE(VXALL::init(16000.0, 256, 2));
  EXPECT_EQ(VXALL::m_iphoneGeneration, 2);
  EXPECT_EQ(Vexel_Integration::instance().get_int(VXIGN_GENERATION_KEY), 2);
  // Counts the override writes: on 2.0.2 the route override is never set at all.
  EXPECT_EQ(session().routeOverrideSets(), 0);
  EXPECT_EQ(VXALL::m_inputGain, 1.5);
}

// Each failing step of init: its message, false, nothing initialised.
TEST_F(VXALLTest, EachFailingSessionStepGivesItsMessage) {
  using Op = TestAudioSession::Op;
  struct Row {
    Op op;
    std::string message;
  } rows[] = {
      {Op::Initialize, "couldn't initialize audio session"},
      {Op::GetOtherAudioIsPlaying, "VXALL: other audio playing"},
      {Op::SetActive, "couldn't set audio session active"},
      {Op::SetCategory, "couldn't set audio category"},
      {Op::SetRouteOverride, "couldn't set speaker override"},
      {Op::AddRouteChangeListener, "couldn't set property listener"},
      {Op::GetCurrentSampleRate, "couldn't get hw sample rate"},
  };
  // Each row resets VXALL and builds fresh hardware with one failing step, so an earlier row's
  // injected failure can't leak into this one.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    VXALL::resetForTesting();
    TestAudioHardware fresh;
    fresh.session().fail(row.op);
    std::vector<std::string> lines = printed_lines([] { EXPECT_FALSE(VXALL::init(16000.0, 256, 2)); });
    EXPECT_EQ(lines, std::vector<std::string>{row.message});
    EXPECT_FALSE(VXALL::m_hasInit);
    // No unit exists, so a failing session step stops init before the remote I/O unit is built.
    EXPECT_EQ(fresh.unitsCreated(), 0);
  }
}

TEST_F(VXALLTest, OtherAudioPlayingStopsInit) {
  session().setOtherAudioPlaying(true);
  std::vector<std::string> lines = printed_lines([] { EXPECT_FALSE(VXALL::init(16000.0, 256, 2)); });
  EXPECT_EQ(lines, std::vector<std::string>{"VXALL: other audio playing"});
  // Init stops when other audio is playing, and the session is left inactive.
  EXPECT_FALSE(session().active());
}

TEST_F(VXALLTest, AFailingRouteReadIsLoggedAndInitGoesOn) {
  session().fail(TestAudioSession::Op::GetRoute);
  std::vector<std::string> lines = printed_lines([] { EXPECT_TRUE(VXALL::init(16000.0, 256, 2)); });
  // A failing route read is logged twice during one init. Init still succeeds, with output gain
  // 1.0 and the generation 3 input gain of 1.25.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "couldn't get new audio route"), 2);
  EXPECT_TRUE(hasLine(lines, "VXALL: warning: unknown route, using default output gain"));
  EXPECT_TRUE(hasLine(lines, "route = '(unknown)' : output gain = 1.000000 : input gain = 1.250000"));
}

TEST_F(VXALLTest, EachFailingUnitStepGivesItsMessage) {
  struct Row {
    TestUnitOp op;
    std::string message;
  } rows[] = {
      {TestUnitOp::Create, "couldn't open the remote I/O unit"},
      {TestUnitOp::EnableIO, "couldn't enable input on the remote I/O unit"},
      {TestUnitOp::SetRenderCallback, "couldn't set remote i/o render callback"},
      {TestUnitOp::GetStreamFormat, "couldn't get the remote I/O unit's output client format"},
      {TestUnitOp::SetStreamFormat, "couldn't set the remote I/O unit's input client format"},
      {TestUnitOp::Initialize, "couldn't initialize the remote I/O unit"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    VXALL::resetForTesting();
    TestAudioHardware fresh;
    fresh.fail(row.op);
    std::vector<std::string> lines = printed_lines([] { EXPECT_FALSE(VXALL::init(16000.0, 256, 2)); });
    // Checked first so that lines[lines.size() - 2] can't index before the start.
    ASSERT_GE(lines.size(), 2u);
    // A unit failure logs its own message and then the general setup message as the last line.
    EXPECT_EQ(lines[lines.size() - 2], row.message);
    EXPECT_EQ(lines.back(), "couldn't setup remote i/o unit");
    EXPECT_FALSE(VXALL::m_hasInit);
  }
}

// ---------------------------------------------------------------------------
// Gains

TEST_F(VXALLTest, GainsByRouteAndGeneration) {
  // Both gains are preset to 7.0 and 9.0, so a row that expects those values shows that
  // configureGains left that gain alone. Generation 2 gives 1.0 and 1.5 on known routes.
  // Generation 3 gives 6.0 on receiver routes, 0.8 on the speaker, 1.0 on headsets and headphones,
  // and input 1.25. An unknown route keeps the output gain and warns. Generation 4 changes neither
  // gain.
  struct Row {
    int generation;
    const char* route;
    double output;  // output gain before: 7.0
    double input;   // input gain before: 9.0
    bool warning;
  } rows[] = {
      {2, "Receiver", 1.0, 1.5, false},      {3, "Receiver", 6.0, 1.25, false},
      {2, "Speaker", 1.0, 1.5, false},       {3, "Speaker", 0.8, 1.25, false},
      {2, "Headset", 1.0, 1.5, false},       {3, "HeadsetInOut", 1.0, 1.25, false},
      {3, "Headphone", 1.0, 1.25, false},    {3, "ReceiverAndMicrophone", 6.0, 1.25, false},
      {2, "LineOut", 7.0, 1.5, true},        {3, "LineOut", 7.0, 1.25, true},
      {4, "Receiver", 7.0, 9.0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.generation) + " " + row.route);
    // These statics are written directly to test configureGains without going through init.
    VXALL::m_iphoneGeneration = row.generation;
    VXALL::m_currentRoute = row.route;
    VXALL::m_outputGain = 7.0;
    VXALL::m_inputGain = 9.0;
    std::vector<std::string> lines = printed_lines([] { VXALL::configureGains(); });
    EXPECT_EQ(VXALL::m_outputGain, row.output);
    EXPECT_EQ(VXALL::m_inputGain, row.input);
    EXPECT_EQ(hasLine(lines, "VXALL: warning: unknown route, using default output gain"), row.warning);
  }
}

// ---------------------------------------------------------------------------
// Render callback

TEST_F(VXALLTest, ABufferIsHandedToTheEngineInBlocksOfTheFrameSize) {
  startAudio();
  // Left sample i is i / 2^24 of full scale before the input gain.
  std::vector<std::int32_t> input(600 * 2);
  // Only the left channel carries data (i * 1000); the right stays 0.
  for (int i = 0; i < 600; i++) input[2 * i] = i * 1000;
  ASSERT_EQ(unit().pump(600, input), platform::kAudioOK);

  // 600 frames = 256 + 256 + 88: full blocks of the frame size, then the remainder.
  EXPECT_EQ(engine.blocks, (std::vector<unsigned long>{256, 256, 88}));
  ASSERT_EQ(engine.firstLeft.size(), 3u);
  // Block 1 starts at frame 256, so its left sample is 256 * 1000 = 256000, times the speaker
  // input gain 1.25, over 2^24 = 16777216. Block 2 starts at frame 512.
  EXPECT_FLOAT_EQ(engine.firstLeft[1], 256000 * 1.25f / 16777216.0f);
  EXPECT_FLOAT_EQ(engine.firstLeft[2], 512000 * 1.25f / 16777216.0f);
}

TEST_F(VXALLTest, ConversionsApplyTheInputAndOutputGains) {
  startAudio("Receiver");  // generation 3: input 1.25, output 6.0
  // Interleaved: frame 0 is left 2^23 and right -2^22, frame 1 is left 0 and right 2^24.
  std::vector<std::int32_t> input = {1 << 23, -(1 << 22), 0, 1 << 24};
  engine.output = {0.5f, -0.25f, 1.0f / 3.0f, 0.0f};
  ASSERT_EQ(unit().pump(2, input), platform::kAudioOK);

  // 2^23 / 2^24 = 0.5, times 1.25 gives 0.625; -0.25 gives -0.3125; 2^24 is 1.0 and gives 1.25, so
  // input at full scale is not clipped.
  std::vector<float> expectedIn = {0.625f, -0.3125f, 0.0f, 1.25f};
  ASSERT_EQ(engine.input.size(), expectedIn.size());
  // Streaming i reports which sample differs when a check fails.
  for (size_t i = 0; i < expectedIn.size(); i++) EXPECT_FLOAT_EQ(engine.input[i], expectedIn[i]) << i;

  // Output scale is gain times 2^24 as a float: 0.5 * 6 * 16777216 = 50331648, and -0.25 gives
  // -25165824.
  const float g = (float)(6.0 * 16777216.0);
  EXPECT_EQ(unit().outputLeft(), (std::vector<std::int32_t>{50331648, (std::int32_t)(1.0f / 3.0f * g)}));
  EXPECT_EQ(unit().outputRight(), (std::vector<std::int32_t>{-25165824, 0}));
}

TEST_F(VXALLTest, OutputBeyondFullScaleSaturates) {
  startAudio("Receiver");  // 6.0: 128.0 is beyond the 32-bit range
  // Frame 0 is left 128 and right -128; frame 1 is left NaN and right 1e30. 128 * 6 * 2^24 =
  // 12884901888, which is beyond INT32_MAX = 2147483647.
  engine.output = {128.0f, -128.0f, std::numeric_limits<float>::quiet_NaN(), 1e30f};
  ASSERT_EQ(unit().pump(2), platform::kAudioOK);
  // Large values clamp to INT32_MAX or INT32_MIN, and NaN becomes 0.
  EXPECT_EQ(unit().outputLeft(), (std::vector<std::int32_t>{INT32_MAX, 0}));
  EXPECT_EQ(unit().outputRight(), (std::vector<std::int32_t>{INT32_MIN, INT32_MAX}));
}

// While muted, the engine is never called and both outputs are zero even though a pattern is set.
// After unmuting, 300 frames reach the engine as 256 + 44, which is two blocks.
TEST_F(VXALLTest, MutedOutputIsSilentAndTheEngineDoesNotRun) {
  startAudio();
  engine.output = {0.5f};
  VXALL::m_isMute = true;
  ASSERT_EQ(unit().pump(300, std::vector<std::int32_t>(600, 1 << 20)), platform::kAudioOK);
  EXPECT_TRUE(engine.blocks.empty());
  EXPECT_EQ(unit().outputLeft(), std::vector<std::int32_t>(300, 0));
  EXPECT_EQ(unit().outputRight(), std::vector<std::int32_t>(300, 0));

  VXALL::m_isMute = false;
  ASSERT_EQ(unit().pump(300), platform::kAudioOK);
  EXPECT_EQ(engine.blocks.size(), 2u);
}

TEST_F(VXALLTest, OversizedBuffersAreProcessedUpToTheCapacity) {
  startAudio();
  engine.output = {0.25f};
  // 5000 frames is more than the 4096-frame cap seen in init.
  ASSERT_EQ(unit().pump(5000), platform::kAudioOK);
  unsigned long total = 0;
  for (unsigned long b : engine.blocks) total += b;
  // Only 4096 of the 5000 frames reach the engine.
  EXPECT_EQ(total, 4096u);
  for (const std::vector<std::int32_t>& buffer : unit().output()) {
    // The last processed sample is 0.25 × 0.8 × 2^24 truncated, about 3355443. Samples from 4096
    // on, 5000 - 4096 = 904 of them, stay zero.
    EXPECT_EQ(buffer[4095], (std::int32_t)(0.25f * (float)(0.8 * 16777216.0)));
    EXPECT_EQ(std::vector<std::int32_t>(buffer.begin() + 4096, buffer.end()), std::vector<std::int32_t>(904, 0));
  }
}

TEST_F(VXALLTest, OtherThanTwoBuffersAreSilentWithoutTheEngine) {
  startAudio();
  engine.output = {0.25f};
  // The third pump argument is the buffer count. With 1 or 3 buffers the engine is skipped and
  // every buffer is left silent.
  for (std::uint32_t count : {1u, 3u}) {
    SCOPED_TRACE(count);
    // 128 samples is 64 frames times two channels.
    ASSERT_EQ(unit().pump(64, std::vector<std::int32_t>(128, 1 << 20), count), platform::kAudioOK);
    EXPECT_TRUE(engine.blocks.empty());
    for (const std::vector<std::int32_t>& buffer : unit().output()) {
      EXPECT_EQ(buffer, std::vector<std::int32_t>(64, 0));
    }
  }
}

TEST_F(VXALLTest, RenderErrorsAndNewFrameCountsAreLogged) {
  startAudio();
  std::vector<std::string> lines = printed_lines([&] {
    unit().pump(256);
    unit().pump(256);
    unit().pump(128);
  });
  // A frame count is logged only when it differs from the previous one: 256 is printed once for
  // two calls, and 128 is printed when it changes.
  EXPECT_EQ(lines, (std::vector<std::string>{"VXALL: RIO requested 256 frames", "VXALL: RIO requested 128 frames"}));

  // The injected code -7 is returned by the render and logged.
  hw.fail(TestUnitOp::RenderInput, -7);
  lines = printed_lines([&] { EXPECT_EQ(unit().pump(128), -7); });
  EXPECT_EQ(lines, std::vector<std::string>{"VXALL: render procedure encountered error -7"});
}

// ---------------------------------------------------------------------------
// Lifecycle

TEST_F(VXALLTest, StartStopAndResume) {
  std::vector<std::string> lines = printed_lines([&] {
    // Before init, start and resume both refuse and log.
    EXPECT_FALSE(VXALL::start(&Engine::callback, &engine));
    EXPECT_FALSE(VXALL::resume());
  });
  EXPECT_EQ(lines, (std::vector<std::string>{"start called when not inited", "resume called when not inited"}));

  ASSERT_TRUE(VXALL::init(16000.0, 256, 2));
  // A null callback is rejected after init.
  lines = printed_lines([&] { EXPECT_FALSE(VXALL::start(nullptr, &engine)); });
  EXPECT_EQ(lines, std::vector<std::string>{"callback != NULL"});

  ASSERT_TRUE(VXALL::start(&Engine::callback, &engine));
  EXPECT_TRUE(unit().isRunning());
  lines = printed_lines([&] {
    // While running, a second start and a resume are both refused.
    EXPECT_FALSE(VXALL::start(&Engine::callback, &engine));
    EXPECT_FALSE(VXALL::resume());
  });
  EXPECT_EQ(lines, (std::vector<std::string>{"start called when already running", "resume called when already running"}));

  VXALL::stop();
  EXPECT_FALSE(VXALL::m_isRunning);
  EXPECT_FALSE(unit().isRunning());
  // A second stop doesn't reach the unit, so stops() stays at 1.
  VXALL::stop();  // nothing more
  EXPECT_EQ(unit().stops(), 1);

  EXPECT_TRUE(VXALL::resume());
  EXPECT_TRUE(VXALL::m_isRunning);
  EXPECT_TRUE(unit().isRunning());
  // On this device, resume restarts the same unit instead of creating a new one; compare the
  // iPod2,1 test below.
  EXPECT_EQ(hw.unitsCreated(), 1);
}

TEST_F(VXALLTest, AUnitThatDoesNotStartFailsStartAndResume) {
  ASSERT_TRUE(VXALL::init(16000.0, 256, 2));
  // From here on the unit refuses to start, so both start and resume log the failure and VXALL
  // stays not running.
  hw.fail(TestUnitOp::Start);
  std::vector<std::string> lines = printed_lines([&] {
    EXPECT_FALSE(VXALL::start(&Engine::callback, &engine));
    EXPECT_FALSE(VXALL::resume());
  });
  EXPECT_EQ(lines, (std::vector<std::string>{"couldn't start audio unit...", "couldn't start audio unit..."}));
  EXPECT_FALSE(VXALL::m_isRunning);
}

// On iPod2,1, resume disposes the stopped unit and builds a fresh one. If that rebuild fails,
// resume returns false and the last line is the general setup message.
TEST_F(VXALLTest, ResumeOnAMusicPlayerBuildsAFreshUnit) {
  playDevice("iPod2,1");
  startAudio();
  VXALL::stop();
  // Held so the replaced unit can still be inspected after unit() moves on to the new one.
  std::shared_ptr<TestRemoteIOUnit> first = hw.unit();
  ASSERT_TRUE(VXALL::resume());
  EXPECT_EQ(hw.unitsCreated(), 2);
  EXPECT_TRUE(first->disposed());
  EXPECT_TRUE(unit().isRunning());

  VXALL::stop();
  hw.fail(TestUnitOp::Initialize);
  std::vector<std::string> lines = printed_lines([] { EXPECT_FALSE(VXALL::resume()); });
  EXPECT_EQ(lines.back(), "couldn't setup remote i/o unit");
  EXPECT_FALSE(VXALL::m_isRunning);
}

TEST_F(VXALLTest, InterruptionStopsTheUnitAndItsEndStartsAFreshOne) {
  startAudio();
  std::vector<std::string> lines = printed_lines([&] { session().beginInterruption(); });
  EXPECT_EQ(lines, std::vector<std::string>{"Session interrupted --- Begin Interruption ---"});
  // m_isRunning stays true during the interruption while the unit itself stops, so a render
  // attempt reports not running.
  EXPECT_TRUE(VXALL::m_isInterrupted);
  EXPECT_TRUE(VXALL::m_isRunning);
  EXPECT_FALSE(unit().isRunning());
  EXPECT_EQ(unit().pump(64), platform::kAudioErrNotRunning);

  std::shared_ptr<TestRemoteIOUnit> first = hw.unit();
  lines = printed_lines([&] { session().endInterruption(); });
  EXPECT_EQ(lines, std::vector<std::string>{"Session interrupted --- End Interruption ---"});
  EXPECT_FALSE(VXALL::m_isInterrupted);
  // Ending the interruption disposes the old unit and starts a new one, which renders to the
  // engine again.
  EXPECT_TRUE(first->disposed());
  EXPECT_EQ(hw.unitsCreated(), 2);
  EXPECT_TRUE(unit().isRunning());
  ASSERT_EQ(unit().pump(64), platform::kAudioOK);
  EXPECT_EQ(engine.blocks, std::vector<unsigned long>{64});
}

TEST_F(VXALLTest, ResumeDuringAnInterruptionFails) {
  startAudio();
  VXALL::stop();
  session().beginInterruption();
  std::vector<std::string> lines = printed_lines([] { EXPECT_FALSE(VXALL::resume()); });
  // Resume is refused while an interruption is in progress.
  EXPECT_EQ(lines, std::vector<std::string>{"resume called when interrupted"});
  EXPECT_FALSE(VXALL::m_isRunning);
  EXPECT_FALSE(unit().isRunning());
}

// ---------------------------------------------------------------------------
// Route changes

TEST_F(VXALLTest, ARouteChangeToTheSameNameOnlyChecksTheReason) {
  // A change to the current route name logs nothing and keeps the unit. Listeners are told only
  // for reasons 1 and 2, not for 3 or when the reason is missing.
  startAudio();
  int told = 0;
  VXALL::addDeviceListener([&told] { told++; });
  struct Row {
    std::optional<std::int32_t> reason;
    int told;
  } rows[] = {{1, 1}, {2, 1}, {3, 0}, {std::nullopt, 0}};
  for (const Row& row : rows) {
    told = 0;
    std::vector<std::string> lines =
        printed_lines([&] { session().changeRoute(std::string("Speaker"), row.reason); });
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(told, row.told);
  }
  EXPECT_EQ(hw.unitsCreated(), 1);
  EXPECT_TRUE(unit().isRunning());

  // A route change whose dataSize is 8 is rejected with a log line before any listener is told.
  platform::RouteChange bad;
  bad.dataSize = 8;
  bad.dictionary[platform::kRouteChangeReasonKey] = 1;
  told = 0;
  std::vector<std::string> lines = printed_lines([&] { session().fireRouteChange(bad); });
  EXPECT_EQ(lines, std::vector<std::string>{"invalid data size in propListener"});
  EXPECT_EQ(told, 0);
}

// A new route logs like init does, stops and disposes the running unit, starts a new one, drops
// the speaker override for headphones and tells the listener once.
TEST_F(VXALLTest, ANewRouteRebuildsAStoppedFirstUnit) {
  startAudio();
  std::shared_ptr<TestRemoteIOUnit> first = hw.unit();
  int told = 0;
  VXALL::addDeviceListener([&told] { told++; });
  std::vector<std::string> lines = printed_lines([&] { session().changeRoute(std::string("Headphone"), 1); });
  EXPECT_EQ(lines, (std::vector<std::string>{"new route is 'Headphone'", "using iPhone 3G VXALL configuration",
                                             "route = 'Headphone' : output gain = 1.000000 : input gain = 1.250000"}));
  EXPECT_EQ(first->stops(), 1);
  EXPECT_TRUE(first->disposed());
  EXPECT_EQ(hw.unitsCreated(), 2);
  EXPECT_TRUE(unit().isRunning());
  EXPECT_EQ(session().routeOverride(), platform::kRouteOverrideNone);
  EXPECT_EQ(told, 1);

  // Stopped: rebuilt but not started.
  VXALL::stop();
  // When stopped, a new route still rebuilds the unit but doesn't start it. Receiver on generation
  // 3 gives output gain 6.0 and the speaker override.
  session().changeRoute(std::string("Receiver"), 2);
  EXPECT_EQ(hw.unitsCreated(), 3);
  EXPECT_FALSE(unit().isRunning());
  EXPECT_EQ(VXALL::m_outputGain, 6.0);
  EXPECT_EQ(session().routeOverride(), platform::kRouteOverrideSpeaker);
}

TEST_F(VXALLTest, RouteChangesDuringAnInterruptionKeepTheUnit) {
  startAudio();
  session().beginInterruption();
  // During an interruption, a route change neither rebuilds the unit nor updates the stored route.
  session().changeRoute(std::string("Headset"), 4);
  EXPECT_EQ(hw.unitsCreated(), 1);
  EXPECT_EQ(VXALL::m_currentRoute, std::optional<std::string>("Speaker"));
}

// Each row fails one session or unit step only after init and start succeeded, so the failure hits
// the route-change path. Only the presence of its message is checked.
TEST_F(VXALLTest, EachFailingRouteChangeStepGivesItsMessage) {
  struct Row {
    std::optional<TestAudioSession::Op> sessionOp;
    std::optional<TestUnitOp> unitOp;
    std::string message;
  } rows[] = {
      {TestAudioSession::Op::GetRoute, std::nullopt, "couldn't get new audio route"},
      {std::nullopt, TestUnitOp::Dispose, "couldn't dispose remote i/o unit"},
      {TestAudioSession::Op::SetRouteOverride, std::nullopt, "couldn't set speaker override"},
      {TestAudioSession::Op::GetCurrentSampleRate, std::nullopt, "couldn't get new sample rate"},
      {std::nullopt, TestUnitOp::Start, "couldn't start unit"},
      {std::nullopt, TestUnitOp::EnableIO, "couldn't setup remote i/o unit"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    VXALL::resetForTesting();
    TestAudioHardware fresh;
    fresh.session().setRouteName(std::string("Speaker"));
    ASSERT_TRUE(VXALL::init(16000.0, 256, 2));
    ASSERT_TRUE(VXALL::start(&Engine::callback, &engine));
    if (row.sessionOp) fresh.session().fail(*row.sessionOp);
    if (row.unitOp) fresh.fail(*row.unitOp);
    std::vector<std::string> lines =
        printed_lines([&] { fresh.session().changeRoute(std::string("Receiver"), 1); });
    EXPECT_TRUE(hasLine(lines, row.message));
  }
}

// ---------------------------------------------------------------------------
// Output route, category and vibration

TEST_F(VXALLTest, SpeakerRequestsFollowTheRoute) {
  // With no route known, a speaker request makes no override write at all.
  session().setRouteName(std::nullopt);
  ASSERT_TRUE(VXALL::init(16000.0, 256, 2));
  int sets = session().routeOverrideSets();
  VXALL::setAudioOutput(kVXAudioOutputSpeaker);  // no route known: nothing
  EXPECT_EQ(session().routeOverrideSets(), sets);

  struct Row {
    const char* route;
    VXAudioOutput output;
    std::uint32_t override;
  } rows[] = {
      {"Speaker", kVXAudioOutputSpeaker, platform::kRouteOverrideSpeaker},
      {"Receiver", kVXAudioOutputSpeaker, platform::kRouteOverrideSpeaker},
      {"Headset", kVXAudioOutputSpeaker, platform::kRouteOverrideNone},
      {"Headphone", kVXAudioOutputSpeaker, platform::kRouteOverrideNone},
      {"Receiver", kVXAudioOutputDefault, platform::kRouteOverrideNone},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.route);
    // Presets the override to the opposite of the expected value (speaker when 0 is expected,
    // otherwise 0), so each row shows that setAudioOutput wrote it. Speaker requests on speaker or
    // receiver routes give the speaker override; headsets, headphones and the default give none.
    session().setRouteOverride(row.override == 0 ? platform::kRouteOverrideSpeaker : 0);
    VXALL::m_currentRoute = row.route;
    VXALL::setAudioOutput(row.output);
    EXPECT_EQ(session().routeOverride(), row.override);
  }

  session().fail(TestAudioSession::Op::SetRouteOverride);
  std::vector<std::string> lines = printed_lines([] { VXALL::setAudioOutput(kVXAudioOutputDefault); });
  EXPECT_EQ(lines, std::vector<std::string>{"couldn't set speaker override"});
}

TEST_F(VXALLTest, FullDuplexSwitchesTheCategoryOnceInitialised) {
  // Before init, the setting is only stored; init applies it, and after init each call switches
  // the category at once.
  VXALL::setFullDuplex(true);  // stored only
  EXPECT_EQ(session().category(), platform::kCategoryLiveAudio);
  ASSERT_TRUE(VXALL::init(16000.0, 256, 2));
  EXPECT_EQ(session().category(), platform::kCategoryPlayAndRecord);
  VXALL::setFullDuplex(false);
  EXPECT_EQ(session().category(), platform::kCategoryLiveAudio);

  session().fail(TestAudioSession::Op::GetCategory);
  std::vector<std::string> lines = printed_lines([] { VXALL::setFullDuplex(true); });
  EXPECT_EQ(lines, std::vector<std::string>{"couldn't get audio category"});
  // Only the set is to fail next, not the read.
  session().clearFailures();
  session().fail(TestAudioSession::Op::SetCategory);
  lines = printed_lines([] { VXALL::setFullDuplex(true); });
  EXPECT_EQ(lines, std::vector<std::string>{"couldn't set audio category"});
  // The failed set left the category live, so asking for it again writes nothing and logs nothing.
  lines = printed_lines([] { VXALL::setFullDuplex(false); });  // already live: not set
  EXPECT_TRUE(lines.empty());
}

TEST_F(VXALLTest, VibratePlaysTheVibrationSound) {
  VXALL::vibrate();
  // Exactly one system sound is recorded per vibrate call.
  EXPECT_EQ(session().systemSoundsPlayed(), std::vector<std::uint32_t>{4095});
}

}  // namespace

// On the SDL back end with the dummy driver: the engine is called on the
// audio thread with blocks of at most the frame size, and stop ends it.
TEST(VXALLSdlTest, RunsOnTheDummyDriver) {
  // This test is outside the fixture, so it resets VXALL itself and sets the dummy driver before
  // init.
  VXALL::resetForTesting();
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  // Shared between the audio thread and the test thread. Every field is touched under the mutex,
  // and each call notifies waiters.
  struct Counter {
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;
    unsigned long largest = 0;
  } counter;
  // Has no captures, so it converts to a plain function like Engine::callback. It writes silence
  // before taking the lock.
  VXALLCallback callback = [](float* buffer, unsigned long frames, void* user) {
    Counter& c = *static_cast<Counter*>(user);
    std::fill(buffer, buffer + frames * 2, 0.0f);
    std::lock_guard<std::mutex> lock(c.mutex);
    c.calls++;
    c.largest = std::max(c.largest, frames);
    c.changed.notify_all();
  };
  ASSERT_TRUE(VXALL::init(16000.0, 256, 2));
  ASSERT_TRUE(VXALL::start(callback, &counter));
  {
    std::unique_lock<std::mutex> lock(counter.mutex);
    // Waits up to waiting::kBound for at least three calls. The predicate guards against spurious
    // wakeups and against calls made before the wait began.
    EXPECT_TRUE(counter.changed.wait_for(lock, waiting::kBound, [&] { return counter.calls >= 3; }));
    EXPECT_LE(counter.largest, 256u);
  }
  // Stopping ends the callbacks and clears m_isRunning.
  VXALL::stop();
  EXPECT_FALSE(VXALL::m_isRunning);
  // Resets VXALL and clears the driver variable so later tests don't run on the dummy driver.
  VXALL::resetForTesting();
  unsetenv("SDL_AUDIODRIVER");
}
