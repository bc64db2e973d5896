// The chip program in each of the ways a user runs it: real time through
// SDL's dummy driver (the callback mode and --blocking), --silent, --loop,
// and the shell beside its engine. In every one the console keeps the order
// the program causes, whichever module prints; a run that halts ends with
// its last shred; and a quit signal (SIGINT, SIGTERM or SIGHUP) ends it with
// status 2 after "[chip]: cleaning up...".
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>

#include <fstream>
#include <string>
#include <vector>

#include "loopback_port.h"
#include "process_support.h"
#include "support/text_lines.h"

namespace {

const char kRealTime[] = "SDL_AUDIODRIVER=dummy";
const char kCleaningUp[] = "[chip]: cleaning up...";

// The lines of text, without a fresh home's first note.
std::vector<std::string> lines_of(std::string text) {
  const std::string note = "log directory doesn't exist, creating...\n";
  if (text.rfind(note, 0) == 0) text.erase(0, note.size());
  return split_lines(text);
}

// Every occurrence of what taken out of text.
std::string without(std::string text, const std::string& what) {
  for (size_t at; (at = text.find(what)) != std::string::npos;) text.erase(at, what.size());
  return text;
}

// ---------------------------------------------------------------------------
// The order of the console

// The script that mixes the print statement with messages of several
// modules, and the lines it states it prints.
const char kOrderScript[] = "messages_in_program_order.chip";

std::string print_dir() { return std::string(FLUVANE_TESTS_DIR) + "/chip/print"; }

std::vector<std::string> expected_lines() {
  std::ifstream in(print_dir() + "/" + kOrderScript);
  std::vector<std::string> lines;
  const std::string marker = "// expect: ";
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(marker, 0) == 0) lines.push_back(line.substr(marker.size()));
  }
  return lines;
}

// The script in each mode. A run that halts ends by itself with 0; the
// endless engine of --loop is interrupted once the last line is out; the
// shell adds the script to its engine and leaves with "exit" (its welcome
// and prompts are left out of the comparison: they go to standard output
// as the shell's own, wherever the shred's lines fall between them).
TEST(ConsoleOrder, IsTheProgramsInEveryMode) {
  const std::vector<std::string> expected = expected_lines();
  ASSERT_GT(expected.size(), 10u);
  const std::string last = expected.back() + "\n";

  struct Case {
    const char* mode;
    std::vector<std::string> args;
    std::vector<std::string> env;
  };
  const ReservedPort reserved;
  const std::string port = reserved.option();
  const std::vector<Case> cases = {
      {"silent", {"--silent", kOrderScript}, {}},
      {"real time", {kOrderScript}, {kRealTime}},
      {"blocking", {"--blocking", kOrderScript}, {kRealTime}},
      {"loop", {"--loop", port, kOrderScript}, {kRealTime}},
      {"shell", {"--silent", "--shell", port}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const bool shell = std::string(c.mode) == "shell";
    const bool loop = std::string(c.mode) == "loop";
    ChipProcess chip(print_dir(), c.args, {false, c.env, shell});
    std::vector<std::string> want = expected;
    if (shell) {
      ASSERT_TRUE(chip.wait_for_text("chip %> ")) << chip.output();
      chip.type(std::string("+ ") + kOrderScript + "\n");
      want.insert(want.begin(), std::string("[chip](VM): sporking incoming shred: 1 (") +
                                     kOrderScript + ")...");
    }
    if (shell || loop) {
      ASSERT_TRUE(chip.wait_for_text(last)) << chip.output();
      if (shell) chip.type("exit\n");
      if (loop) kill(chip.pid(), SIGINT);
    }
    std::string out = chip.finish();
    ASSERT_FALSE(chip.killed_at_deadline()) << out;
    EXPECT_EQ(chip.exit_status(), loop ? 2 : 0) << out;
    if (loop) want.push_back(kCleaningUp);
    if (shell) out = without(without(out, "welcome to chip shell!\n"), "chip %> ");
    EXPECT_EQ(lines_of(out), want);
  }
}

// The shell writes its prompt after the engine's words on the command
// before it: the transcript of adding three shreds and removing them reads
// as a terminal shows it, each message before the next prompt.
TEST(ConsoleOrder, TheShellsPromptFollowsTheEnginesReply) {
  const std::string dir = ::testing::TempDir();
  std::ofstream(dir + "quiet.chip") << "while (true) 1::second => now;\n";
  const std::string prompt = "chip %> ";
  const ReservedPort reserved;
  const std::string port = reserved.option();
  ChipProcess chip(dir, {"--shell", port}, {true, {}, true});
  ASSERT_TRUE(chip.wait_for_text(prompt)) << chip.output();
  std::string transcript = "welcome to chip shell!\n" + prompt;
  const std::vector<std::string> commands = {"+ quiet.chip", "+ quiet.chip", "+ quiet.chip",
                                             "- 2",          "- 1",          "- 3"};
  for (size_t i = 0; i < commands.size(); i++) {
    chip.type(commands[i] + "\n");
    ASSERT_TRUE(chip.wait_for_text(prompt, waiting::kBoundSeconds, static_cast<int>(i) + 2))
        << chip.output();
    const std::string id = i < 3 ? std::to_string(i + 1) : commands[i].substr(2);
    transcript += std::string("[chip](VM): ") + (i < 3 ? "sporking incoming shred: " : "removing shred: ") +
                  id + " (quiet.chip)...\n" + prompt;
  }
  chip.type("exit\n");
  std::string out = chip.finish();
  EXPECT_EQ(chip.exit_status(), 0) << out;
  const std::string note = "log directory doesn't exist, creating...\n";
  if (out.rfind(note, 0) == 0) out.erase(0, note.size());
  EXPECT_EQ(out.substr(0, transcript.size()), transcript);
}

// ---------------------------------------------------------------------------
// Quit signals

// Each signal in each mode: the program is running (it has printed its
// line), the signal comes, the program ends with 2 after the note.
TEST(QuitSignals, EndEveryModeWithStatusTwo) {
  const std::string dir = ::testing::TempDir();
  std::ofstream(dir + "endless.chip") << "<<< \"running\" >>>;\nwhile (true) 1::second => now;\n";
  const std::string running = "\"running\" : (string)\n";
  const ReservedPort reserved;
  const std::string port = reserved.option();

  struct Case {
    const char* mode;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string ready;  // printed once the program runs
  };
  const std::vector<Case> cases = {
      {"real time", {"endless.chip"}, {kRealTime}, running},
      {"loop", {"--loop", port, "endless.chip"}, {kRealTime}, running},
      {"silent", {"--silent", "endless.chip"}, {}, running},
      {"blocking", {"--blocking", "endless.chip"}, {kRealTime}, running},
      {"shell", {"--shell", port, "endless.chip"}, {kRealTime}, running},
      {"empty shell", {"--shell", "--empty", port}, {}, "welcome to chip shell!\n"},
  };
  for (const Case& c : cases) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
      SCOPED_TRACE(std::string(c.mode) + ", signal " + std::to_string(sig));
      // The shells read a standard input that stays open.
      ChipProcess chip(dir, c.args, {false, c.env, true});
      ASSERT_TRUE(chip.wait_for_text(c.ready)) << chip.output();
      kill(chip.pid(), sig);
      const std::string& out = chip.finish();
      ASSERT_FALSE(chip.killed_at_deadline()) << out;
      EXPECT_TRUE(chip.exited()) << "ended by signal " << chip.signal() << "\n" << out;
      EXPECT_EQ(chip.exit_status(), 2) << out;
      EXPECT_NE(out.find(std::string(kCleaningUp) + "\n"), std::string::npos) << out;
    }
  }
}

}  // namespace
