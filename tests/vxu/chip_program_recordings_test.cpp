// The chip program's recordings when the disk does not take them (a file
// where the recordings' folder belongs): each recording is said once when
// it is first refused, naming its own file, the folder that cannot be
// made and the reason, and once more at its end. It waits in memory; the
// end of the run tries it a last time: written under its stamp when the
// disk takes it by then (said so), else said lost, which ends the run with
// 1. One more than may wait (16) lets the oldest go: said lost at once,
// and the run ends with 1 though the disk takes the others by its end. No
// other line is repeated for the recordings that wait.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "chip_program_support.h"
#include "support/text_lines.h"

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

// The line a recording the script made prints (its packet's header, root,
// mode and length) and the script's own line.
const std::string kPrepared = "prepare(): feed0101 3e 3 10.000000";
const std::string kHandled = "\"handled\" : (string)";

class ChipProgramRecordingsTest : public ::testing::Test {
 protected:
  // A home of the test's own, emptied.
  void freshHome() {
    root = ::testing::TempDir() + "chip_recordings_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
    fs::remove_all(root);
    recordings = root + "home/Documents/recordings";
    fs::create_directories(root + "home/Documents/log");
    // A file where the recordings' folder belongs: no recording can be
    // written until it goes.
    std::ofstream(recordings) << "in the way\n";
  }

  CommandRun run(const std::string& args) {
    return run_command("cd '" + root + "' && FLUVANE_HOME='" + root + "home' '" + chip_program() +
                       "' --silent " + args + " 2>&1");
  }

  // The recordings written, each checked to hold something.
  std::vector<std::string> keptRecordings() const {
    std::vector<std::string> kept;
    for (const auto& entry : fs::directory_iterator(recordings)) {
      kept.push_back(entry.path().filename().string());
      EXPECT_GT(fs::file_size(entry.path()), 0u) << entry.path();
    }
    std::sort(kept.begin(), kept.end());
    return kept;
  }

  std::string root, recordings;
};

// What a run said of its recordings: the stamps each kind of line named,
// in the order of the lines.
struct Said {
  std::vector<std::string> refused, letGo, lost, written;
  int prepared = 0;
  int handled = 0;
};

// Sorts the run's lines into Said; any other line, or a line on the wrong
// side of the script's last line (the refusals and those let go come
// while it runs, the others at the end of the run), is a failure.
Said saidOf(const std::string& out, const std::string& recordings) {
  struct Kind {
    std::vector<std::string> Said::*stamps;
    bool whileItRuns;
  };
  const std::string start = "the recording " + recordings + "/";
  const std::string folder = "the folder " + recordings + " cannot be made: Not a directory";
  const std::map<std::string, Kind> ends = {
      {" could not be written: " + folder +
           " (kept in memory, tried again at the next recording and at quit)",
       {&Said::refused, true}},
      {" is lost: more than 16 recordings wait to be written", {&Said::letGo, true}},
      {" could not be written and is lost: " + folder, {&Said::lost, false}},
      {" was written after all", {&Said::written, false}},
  };
  // A recording's stamp is its millisecond, with "-1", "-2"... after it for
  // one made in the same millisecond as another (a busy machine catching up).
  const std::regex stamp("[0-9]{4}(-[0-9]{2}){5}-[0-9]{3}(-[1-9][0-9]*)?");
  Said said;
  for (const std::string& line : split_lines(out)) {
    if (line == kPrepared) {
      said.prepared++;
      continue;
    }
    if (line == kHandled) {
      said.handled++;
      continue;
    }
    const size_t space = line.find(' ', start.size());
    std::string name, end;
    if (line.rfind(start, 0) == 0 && space != std::string::npos) {
      name = line.substr(start.size(), space - start.size());
      end = line.substr(space);
    }
    const auto kind = ends.find(end);
    if (kind == ends.end() || !std::regex_match(name, stamp)) {
      ADD_FAILURE() << "not a line of the run: " << line;
      continue;
    }
    EXPECT_EQ(kind->second.whileItRuns, said.handled == 0) << "out of its place: " << line;
    (said.*(kind->second.stamps)).push_back(name);
  }
  return said;
}

// Each row: how many recordings the script makes, and whether the disk
// takes them by the end of the run (the script removes the file in the
// way once it has made them all). Of 20, the first 4 are let go as the
// 17th to 20th are refused; the other 16 wait to the end.
TEST_F(ChipProgramRecordingsTest, EachRecordingIsSaidWhenRefusedAndOnceAtItsEnd) {
  struct Case {
    int performances;
    bool clearedAtTheEnd;
    int status;
  };
  const Case cases[] = {{1, false, 1}, {1, true, 0}, {20, false, 1}, {20, true, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.performances) + (c.clearedAtTheEnd ? " cleared" : " full"));
    freshHome();
    std::ofstream(root + "record.chip") << recordingScript(c.performances);
    CommandRun r = run(c.clearedAtTheEnd
                           ? "--caution-to-the-wind 'record.chip:rm " + recordings + "'"
                           : std::string("record.chip"));
    EXPECT_EQ(r.status, c.status) << r.out;
    const Said said = saidOf(r.out, recordings);
    EXPECT_EQ(said.prepared, c.performances) << r.out;
    EXPECT_EQ(said.handled, 1) << r.out;
    // Every recording refused once, each its own stamp, in order.
    ASSERT_EQ(said.refused.size(), static_cast<size_t>(c.performances)) << r.out;
    EXPECT_TRUE(std::is_sorted(said.refused.begin(), said.refused.end())) << r.out;
    EXPECT_EQ(std::adjacent_find(said.refused.begin(), said.refused.end()), said.refused.end())
        << r.out;
    // And once at its end: the oldest let go beyond 16, the others written
    // or lost at the end of the run.
    const size_t letGo = c.performances > 16 ? c.performances - 16 : 0;
    const std::vector<std::string> first(said.refused.begin(), said.refused.begin() + letGo);
    const std::vector<std::string> rest(said.refused.begin() + letGo, said.refused.end());
    EXPECT_EQ(said.letGo, first) << r.out;
    EXPECT_EQ(said.written, c.clearedAtTheEnd ? rest : std::vector<std::string>{}) << r.out;
    EXPECT_EQ(said.lost, c.clearedAtTheEnd ? std::vector<std::string>{} : rest) << r.out;
    EXPECT_EQ(split_lines(r.out).size(), 1 + 3 * static_cast<size_t>(c.performances)) << r.out;
    if (c.clearedAtTheEnd) {
      ASSERT_TRUE(fs::is_directory(recordings)) << r.out;
      EXPECT_EQ(keptRecordings(), rest) << r.out;
    } else {
      EXPECT_TRUE(fs::is_regular_file(recordings));
    }
  }
}

}  // namespace
