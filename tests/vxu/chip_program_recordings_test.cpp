// The chip program's recordings when the disk does not take them: a
// recording that cannot be written is said on the terminal and waits in
// memory; the end of the run tries it a last time, and one still not
// written is said lost and ends the run with 1, while one the disk takes by
// then is written under its stamp. One more than may wait (16) lets the
// oldest go: said lost at once, and the run ends with 1 though the disk
// takes the others by its end.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "chip_program_support.h"

namespace {

namespace fs = std::filesystem;

// A script that records `performances` short performances, each waited for
// until the program has handled it (kept or not, it is queued for
// playback), and then runs its argument, if any, as a command (the test's
// way to clear the disk).
std::string recordingScript(int performances) {
  return R"(VCR p;
p.use4playback();
VCR r;
r.use4record();
for (0 => int i; i < )" +
         std::to_string(performances) + R"(; i++) {
    r.record(62, 3, now);
    r.snapshot(now, 5, 1.0, 0.5, 0.25);
    10::samp => now;
    r.stop(now);
    while (!p.play()) 1::ms => now;
}
<<< "handled" >>>;
if (me.args() > 0) Std.system(me.arg(0));
)";
}

class ChipProgramRecordingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = ::testing::TempDir() + "chip_recordings_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
    fs::remove_all(root);
    recordings = root + "home/Documents/recordings";
    fs::create_directories(root + "home/Documents");
    // A file where the recordings' folder belongs: no recording can be
    // written until it goes.
    std::ofstream(recordings) << "in the way\n";
    std::ofstream(root + "record.chip") << recordingScript(1);
  }

  CommandRun run(const std::string& args) {
    return run_command("cd '" + root + "' && FLUVANE_HOME='" + root + "home' '" + chip_program() +
                       "' --silent " + args + " 2>&1");
  }

  // The recordings written, each checked to hold something.
  int keptRecordings() const {
    int kept = 0;
    for (const auto& entry : fs::directory_iterator(recordings)) {
      kept++;
      EXPECT_GT(fs::file_size(entry.path()), 0u) << entry.path();
    }
    return kept;
  }

  std::string root, recordings;
};

TEST_F(ChipProgramRecordingsTest, ARecordingTheDiskNeverTakesIsSaidLostAndEndsTheRunWithOne) {
  CommandRun r = run("record.chip");
  EXPECT_EQ(r.status, 1) << r.out;
  const std::string said = "the recording " + recordings + " could not be written: Not a directory";
  const std::string lost =
      "the recording " + recordings + " could not be written and is lost: Not a directory";
  EXPECT_NE(r.out.find(said), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(lost), std::string::npos) << r.out;
  EXPECT_LT(r.out.find("\"handled\""), r.out.find(lost)) << r.out;
  EXPECT_TRUE(fs::is_regular_file(recordings));
}

TEST_F(ChipProgramRecordingsTest, ARecordingTheDiskTakesByTheEndIsWrittenThen) {
  CommandRun r = run("--caution-to-the-wind 'record.chip:rm " + recordings + "'");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("the recording " + recordings + " could not be written: Not a directory"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("is lost"), std::string::npos) << r.out;
  ASSERT_TRUE(fs::is_directory(recordings)) << r.out;
  EXPECT_EQ(keptRecordings(), 1) << r.out;
}

TEST_F(ChipProgramRecordingsTest, ARecordingLetGoBecauseTooManyWaitEndsTheRunWithOne) {
  // One more than may wait.
  std::ofstream(root + "seventeen.chip") << recordingScript(17);
  CommandRun r = run("--caution-to-the-wind 'seventeen.chip:rm " + recordings + "'");
  EXPECT_EQ(r.status, 1) << r.out;
  const std::string lost =
      "the recording " + recordings + " is lost: more than 16 recordings wait to be written";
  EXPECT_NE(r.out.find(lost), std::string::npos) << r.out;
  EXPECT_LT(r.out.find(lost), r.out.find("\"handled\"")) << r.out;
  EXPECT_EQ(r.out.find("could not be written and is lost"), std::string::npos) << r.out;
  ASSERT_TRUE(fs::is_directory(recordings)) << r.out;
  EXPECT_EQ(keptRecordings(), 16) << r.out;
}

}  // namespace
