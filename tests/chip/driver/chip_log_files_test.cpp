// The chip program's log files when several programs share a home folder:
// an engine that runs keeps its log under its name while clients talk to it
// and while a second run writes a log of its own beside it; a run that only
// talks to an engine, or answers at once, keeps no log; and a start after an
// engine was killed makes the killed engine's log the previous one, as a
// start after any finished run does.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "chip_program_support.h"
#include "process_support.h"
#include "support/reserved_port.h"
#include "support/waiting.h"

namespace {

namespace fs = std::filesystem;

// A home folder and a folder of scripts of the test's own.
class ChipLogFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = ::testing::TempDir() + "log_files_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
    fs::remove_all(root);
    fs::create_directories(root + "scripts");
    home = root + "home";
    logs = home + "/Documents/log/";
    std::ofstream(root + "scripts/ready.chip")
        << "<<< \"listening\" >>>;\nwhile (true) 1::second => now;\n";
    std::ofstream(root + "scripts/song.chip")
        << "<<< \"song\" >>>;\nwhile (true) 1::second => now;\n";
    std::ofstream(root + "scripts/beside.chip") << "<<< \"beside\" >>>;\n";
    std::ofstream(root + "scripts/after.chip") << "<<< \"after\" >>>;\n";
  }

  // The engine, `chip --silent --loop` on the test's port in its home, once
  // it listens; engineLog is then its log file's.
  void startEngine() {
    engine = std::make_unique<ChipProcess>(
        root + "scripts", std::vector<std::string>{"--loop", port.option(), "ready.chip"},
        ChipProcessOptions{true, {"FLUVANE_HOME=" + home}, false});
    ASSERT_TRUE(engine->wait_for_line("\"listening\" : (string)")) << engine->output();
    engineLog = inode(logs + "current.log");
    ASSERT_NE(engineLog, 0u);
  }

  // One run of the program to its end, in the scripts' folder and the home;
  // standard output and error together.
  CommandRun run(const std::string& args, const std::string& input = "") {
    return run_command("cd '" + root + "scripts' && " + (input.empty() ? "" : input + " | ") +
                       "FLUVANE_HOME='" + home + "' " + kOtfPatience + " '" + chip_program() +
                       "' " + port.option() + " " + args + " 2>&1");
  }

  static std::string read(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  // The file's inode; 0 when nothing is there.
  static ino_t inode(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
  }

  std::vector<std::string> logNames() const {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(logs, ignored)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Whether the file comes to hold text (the log's thread writes it soon
  // after the line is printed).
  static bool comesToHold(const std::string& path, const std::string& text) {
    return waiting::until([&] { return read(path).find(text) != std::string::npos; });
  }

  std::string root, home, logs;
  ReservedPort port;  // the engine's, held for the whole test
  std::unique_ptr<ChipProcess> engine;
  ino_t engineLog = 0;
};

// Clients that add a shred and ask for the status leave the engine's log
// where it is: the same file under its name, still written after they ran,
// and neither a previous log nor a log of their own beside it.
TEST_F(ChipLogFilesTest, ClientsLeaveTheEnginesLogAlone) {
  ASSERT_NO_FATAL_FAILURE(startEngine());

  CommandRun add = run("+ song.chip");
  EXPECT_EQ(add.status, 0) << add.out;
  ASSERT_TRUE(engine->wait_for_line("\"song\" : (string)")) << engine->output();
  CommandRun status = run("^");
  EXPECT_EQ(status.status, 0) << status.out;
  const std::string statusLine = "[chip](VM): status (now == ";
  ASSERT_TRUE(engine->wait_for_text(statusLine)) << engine->output();

  EXPECT_TRUE(comesToHold(logs + "current.log", statusLine)) << read(logs + "current.log");
  EXPECT_EQ(inode(logs + "current.log"), engineLog);
  EXPECT_EQ(logNames(), std::vector<std::string>{"current.log"});

  CommandRun end = run("--kill");
  EXPECT_EQ(end.status, 0) << end.out;
  engine->finish();
  EXPECT_EQ(engine->exit_status(), 1) << engine->output();
}

// A run beside a live engine writes its own log and leaves the engine's in
// place; once the engine is killed, the next start finds its log unheld and
// makes it the previous one.
TEST_F(ChipLogFilesTest, ARunBesideALiveLogWritesItsOwnAndAKilledOnesLogRotates) {
  ASSERT_NO_FATAL_FAILURE(startEngine());

  // At log level 7 a run logs the files it compiles.
  CommandRun beside = run("--silent --verbose7 beside.chip");
  EXPECT_EQ(beside.status, 0) << beside.out;
  EXPECT_EQ(inode(logs + "current.log"), engineLog);
  EXPECT_FALSE(fs::exists(logs + "previous.log"));
  const std::string besideLog = read(logs + "current-2.log");
  EXPECT_NE(besideLog.find("compiling 'beside.chip'"), std::string::npos) << besideLog;
  EXPECT_EQ(read(logs + "current.log").find("beside"), std::string::npos);

  kill(engine->pid(), SIGKILL);
  engine->finish();
  ASSERT_EQ(engine->signal(), SIGKILL);

  CommandRun after = run("--silent --verbose7 after.chip");
  EXPECT_EQ(after.status, 0) << after.out;
  EXPECT_EQ(inode(logs + "previous.log"), engineLog);
  EXPECT_NE(inode(logs + "current.log"), engineLog);
  EXPECT_NE(read(logs + "current.log").find("compiling 'after.chip'"), std::string::npos);
  EXPECT_EQ(read(logs + "current-2.log"), besideLog);  // nobody's slot but its own
  EXPECT_EQ(logNames(), (std::vector<std::string>{"current-2.log", "current.log", "previous.log"}));
}

// Commands for an engine (none listens here), the shell without an engine,
// and the answers given at once open no log and make no log folder; what
// they say still reaches the terminal.
TEST_F(ChipLogFilesTest, RunsThatOnlyTalkToAnEngineKeepNoLog) {
  const std::string refused =
      "cannot open TCP socket on 127.0.0.1:" + std::to_string(port.port()) + "...\n";
  struct Case {
    std::string args, input;
    int status;
    std::string starts;  // the output's start
  };
  const Case cases[] = {
      {"^", "", 1, refused},
      {"+ song.chip", "", 1, refused},
      {"- 1", "", 1, refused},
      {"--kill", "", 1, refused},
      {"--help", "", 2, "usage: chip --[options|commands] [+-=^] file1 file2 file3 ...\n"},
      {"--version", "", 2, "\nchip version: "},
      {"--shell --empty", "echo exit", 0, "welcome to chip shell!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    fs::remove_all(home);
    CommandRun r = run(c.args, c.input);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_EQ(r.out.rfind(c.starts, 0), 0u) << r.out;
    EXPECT_FALSE(fs::exists(home + "/Documents/log")) << r.out;
  }
}

// The text with the date taken off each dated line (a line without one
// stays as it is).
std::string undated(const std::string& text) {
  std::string out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const size_t end = line.find("] ");
    if (line.rfind("[20", 0) == 0 && end == 24) line.erase(0, end + 2);
    out += line + "\n";
  }
  return out;
}

// A run started with standard input, output or error closed writes the
// same log and the same sound file as one with all three open: the log
// holds each line once, dated, and no console line lands in a file. Its
// log, opened first, took the closed descriptor (the machine's status
// undated in it with output closed, every line twice with error closed).
// Where the log keeps no file (a file stands where its folder would be),
// whatever is opened next would take it: the sound file stays the sound.
TEST_F(ChipLogFilesTest, AClosedStandardStreamChangesNeitherTheLogNorASoundFile) {
  std::ofstream(root + "scripts/render.chip")
      << "Step s => WvOut w => blackhole;\n0.25 => s.next;\nw.wavFilename(\"render.wav\");\n"
         "<<< \"rendering\" >>>;\nMachine.status();\n100::samp => now;\nw.closeFile();\n"
         "<<< \"rendered\" >>>;\n";
  struct Files {
    std::string log, sound;
  };
  // A run with the redirection, in a new home: with its log, or where it
  // cannot keep one.
  auto render = [&](const std::string& redirection, bool logged) {
    fs::remove_all(home);
    fs::remove(root + "scripts/render.wav");
    if (!logged) {
      fs::create_directories(home + "/Documents");
      std::ofstream(home + "/Documents/log") << "not a folder\n";
    }
    run_command("cd '" + root + "scripts' && FLUVANE_HOME='" + home + "' '" + chip_program() +
                "' --silent render.chip 2>/dev/null " + redirection);
    return Files{logged ? undated(read(logs + "current.log")) : "",
                 read(root + "scripts/render.wav")};
  };
  for (const bool logged : {true, false}) {
    const Files open = render("", logged);
    ASSERT_GT(open.sound.size(), 200u);
    if (logged) {
      ASSERT_NE(open.log.find("\"rendered\" : (string)"), std::string::npos);
    }
    for (const char* closed : {"<&-", ">&-", "2>&-"}) {
      SCOPED_TRACE(std::string(closed) + (logged ? ", with its log" : ", without a log"));
      const Files files = render(closed, logged);
      EXPECT_EQ(files.log, open.log);
      EXPECT_EQ(files.sound, open.sound);
    }
  }
}

}  // namespace
