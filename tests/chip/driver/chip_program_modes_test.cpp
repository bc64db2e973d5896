// The chip program in each of the ways a user runs it. The shell beside its
// engine writes its prompt after what the engine printed on the command
// before it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>

#include <fstream>
#include <string>
#include <vector>

#include "loopback_port.h"
#include "process_support.h"

namespace {

// ---------------------------------------------------------------------------
// The order of the console

// The shell writes its prompt after the engine's words on the command
// before it: the transcript of adding three shreds and removing them reads
// as a terminal shows it, each message before the next prompt.
TEST(ConsoleOrder, TheShellsPromptFollowsTheEnginesReply) {
  const std::string dir = ::testing::TempDir();
  std::ofstream(dir + "quiet.chip") << "while (true) 1::second => now;\n";
  const std::string prompt = "chip %> ";
  const std::string port = "--port" + std::to_string(free_loopback_port(SOCK_STREAM));
  ChipProcess chip(dir, {"--shell", port}, {true, {}, true});
  ASSERT_TRUE(chip.wait_for_text(prompt, 60)) << chip.output();
  std::string transcript = "welcome to chip shell!\n" + prompt;
  const std::vector<std::string> commands = {"+ quiet.chip", "+ quiet.chip", "+ quiet.chip",
                                             "- 2",          "- 1",          "- 3"};
  for (size_t i = 0; i < commands.size(); i++) {
    chip.type(commands[i] + "\n");
    ASSERT_TRUE(chip.wait_for_text(prompt, 60, static_cast<int>(i) + 2)) << chip.output();
    const std::string id = i < 3 ? std::to_string(i + 1) : commands[i].substr(2);
    transcript += std::string("[chip](VM): ") + (i < 3 ? "sporking incoming shred: " : "removing shred: ") +
                  id + " (quiet.chip)...\n" + prompt;
  }
  chip.type("exit\n");
  std::string out = chip.finish(60);
  EXPECT_EQ(chip.exit_status(), 0) << out;
  const std::string note = "log directory doesn't exist, creating...\n";
  if (out.rfind(note, 0) == 0) out.erase(0, note.size());
  EXPECT_EQ(out.substr(0, transcript.size()), transcript);
}

}  // namespace
