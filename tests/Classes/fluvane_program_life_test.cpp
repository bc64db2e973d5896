// The fluvane program's life as a player meets it, through the process:
// where its files go when the home is given as a relative name, what its
// terminal shows, one instance per home, the files it cannot read at start,
// a picture asked for in a folder that does not exist, and a recording
// still running when it is told to quit (by a signal or by the script),
// which is kept like a stop.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "recorder/FluvaneSnippet.h"
#include "Classes/fluvane_process_support.h"
#include "platform/InstanceLock.h"
#include "platform/Paths.h"
#include "platform/Plist.h"
#include "support/waiting.h"

using platform::Paths;
namespace plist = platform::plist;

namespace {


std::vector<std::string> entries(const std::string& dir) { return Paths::listDir(dir); }

// With the home given relative to the folder the program starts in, every
// file of the run lands in that one home: the preferences, the log, the
// statistics, and the engine's temporary scripts (found, so the engine plays,
// and purged at the end); a picture's relative name is the start folder's;
// nothing is written into the installed resources.
TEST(FluvaneProgramLife, ARelativeHomeKeepsTheRunsFilesTogether) {
  const std::string folder = folderFor("relative-home");
  Paths::mkdirs(Paths::join(folder, "pics"));
  FluvaneProcess run(folder, {"--automate", writeScript(folder, "wait 0.5\nshot pics/a.png\n")},
                     {{"FLUVANE_HOME", "home"}});
  ASSERT_EQ(run.wait(), 0) << run.err();
  const std::string home = Paths::join(folder, "home");
  EXPECT_TRUE(Paths::exists(Paths::join(home, "Preferences.plist")));
  EXPECT_TRUE(Paths::exists(Paths::join(home, "Documents/log/current.log")));
  EXPECT_TRUE(Paths::exists(Paths::join(home, "Documents/stats.plist")));
  EXPECT_TRUE(entries(Paths::join(home, "Documents/tmp")).empty());
  EXPECT_TRUE(Paths::exists(Paths::join(folder, "pics/a.png")));
  // Found there, it is taken away again (the next run starts clean).
  EXPECT_FALSE(Paths::remove(Paths::join(Paths::resources(), "home")));
}

// The terminal stays quiet for a player; the log file has every line, and
// --verbose shows them too.
TEST(FluvaneProgramLife, TheTerminalShowsOnlyWhatAPlayerNeeds) {
  const std::string folder = folderFor("quiet");
  const std::string script = writeScript(folder, "wait 0.3\nquit\n");
  const std::string home = Paths::join(folder, "home");
  {
    FluvaneProcess run(folder, {"--automate", script}, {{"FLUVANE_HOME", home}});
    ASSERT_EQ(run.wait(), 0) << run.err();
    EXPECT_EQ(run.err(), "");
    EXPECT_EQ(run.out(), "");
    const std::string log = *Paths::readFile(Paths::join(home, "Documents/log/current.log"));
    EXPECT_NE(log.find("product: Fluvane"), std::string::npos);
  }
  FluvaneProcess verbose(folder, {"--verbose", "--automate", script}, {{"FLUVANE_HOME", home}});
  ASSERT_EQ(verbose.wait(), 0) << verbose.err();
  EXPECT_NE(verbose.err().find("product: Fluvane"), std::string::npos) << verbose.err();
}

// A service address that is not an http or https one, or is malformed (a
// space in its host, an unclosed IPv6 bracket, no host, a query or a
// fragment), counts as none, and the terminal and the log say so once, in
// one line that quotes it as written (a newline in it escaped) and says
// why, whether it comes from the environment or from service.conf.
TEST(FluvaneProgramLife, AServiceAddressThatIsNotOneIsSaidOnce) {
  const std::string folder = folderFor("bad-service");
  const std::string home = Paths::join(folder, "home");
  Paths::mkdirs(home);
  Paths::writeAtomic(Paths::join(home, "service.conf"), "localhost:8080\n");
  const std::string script = writeScript(folder, "wait 0.3\nmsg 1010\nwait 0.3\nquit\n");
  struct Case {
    std::string url;  // FLUVANE_SERVICE_URL ("": service.conf is read)
    std::string line;
  };
  const Case cases[] = {
      {"ftp://example.org/fluvane",
       "FLUVANE_SERVICE_URL: 'ftp://example.org/fluvane' is not an http or https address; no web "
       "service is used"},
      {"", Paths::join(home, "service.conf") +
               ": 'localhost:8080' is not an http or https address; no web service is used"},
      {"http:// bad host/",
       "FLUVANE_SERVICE_URL: 'http:// bad host/' is malformed: ' ' at byte 8 is not allowed in "
       "the host; no web service is used"},
      {"http://ser\nvice.example",
       "FLUVANE_SERVICE_URL: 'http://ser\\nvice.example' is malformed: '\\n' at byte 11 is not "
       "allowed in the host; no web service is used"},
      {"http://", "FLUVANE_SERVICE_URL: 'http://' is malformed: no host; no web service is used"},
      {"http://127.0.0.1:18080/?x=1",
       "FLUVANE_SERVICE_URL: 'http://127.0.0.1:18080/?x=1' has a query at byte 24, which is not "
       "allowed; no web service is used"},
      {"http://127.0.0.1:18080/#frag",
       "FLUVANE_SERVICE_URL: 'http://127.0.0.1:18080/#frag' has a fragment at byte 24, which is "
       "not allowed; no web service is used"},
      {"https://[::1",
       "FLUVANE_SERVICE_URL: 'https://[::1' is malformed: '[' at byte 9 is not closed; no web "
       "service is used"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    FluvaneProcess run(folder, {"--automate", script},
                       {{"FLUVANE_HOME", home}, {"FLUVANE_SERVICE_URL", c.url}});
    ASSERT_EQ(run.wait(), 0) << run.err();
    EXPECT_EQ(run.err(), c.line + "\n");
    // The log has it as one dated line too.
    const std::string log = *Paths::readFile(Paths::join(home, "Documents/log/current.log"));
    std::vector<std::string> said;
    for (std::size_t from = 0; from < log.size();) {
      const std::size_t end = std::min(log.find('\n', from), log.size());
      const std::string line = log.substr(from, end - from);
      if (line.find("no web service is used") != std::string::npos) said.push_back(line);
      from = end + 1;
    }
    ASSERT_EQ(said.size(), 1u) << log;
    EXPECT_EQ(said[0].substr(said[0].find("] ") + 2), c.line);
  }
}

// A picture into a folder that does not exist is an error of its line; no
// folder is made for it.
TEST(FluvaneProgramLife, APictureIntoAMissingFolderFailsAtItsLine) {
  const std::string folder = folderFor("missing-folder");
  FluvaneProcess run(folder,
                     {"--automate", writeScript(folder, "wait 0.2\nshot nowhere/deeper/x.png\n")},
                     {{"FLUVANE_HOME", Paths::join(folder, "home")}});
  EXPECT_EQ(run.wait(), 1) << run.err();
  EXPECT_NE(run.err().find("fluvane: line 2: cannot write nowhere/deeper/x.png: no such folder"),
            std::string::npos)
      << run.err();
  EXPECT_FALSE(Paths::exists(Paths::join(folder, "nowhere")));
}

// While one instance holds the home, a second one says so and leaves at
// once, before touching anything (its log is not even started).
TEST(FluvaneProgramLife, ASecondInstanceSaysOneIsRunning) {
  const std::string folder = folderFor("second");
  const std::string home = Paths::join(folder, "home");
  Paths::mkdirs(home);
  platform::InstanceLock first;
  ASSERT_EQ(first.acquire(Paths::join(home, "fluvane.lock")),
            platform::InstanceLock::Result::Acquired);
  FluvaneProcess second(folder, {"--automate", writeScript(folder, "quit\n")},
                        {{"FLUVANE_HOME", home}});
  EXPECT_EQ(second.wait(), 1);
  EXPECT_EQ(second.err(), "fluvane: Fluvane is already running as process " +
                              std::to_string(::getpid()) + " (its folder: " + home + ")\n");
  EXPECT_FALSE(Paths::exists(Paths::join(home, "Documents")));
  first.release();
  FluvaneProcess again(folder, {"--automate", writeScript(folder, "quit\n")},
                       {{"FLUVANE_HOME", home}});
  EXPECT_EQ(again.wait(), 0) << again.err();
}

// Files the program cannot read at its start (preferences cut short,
// statistics and the recording policy nested 20,000 deep) neither crash it
// nor vanish: each is set aside as it was, the player is told, and the run
// goes on with defaults and writes good files.
TEST(FluvaneProgramLife, UnreadableFilesAreSetAsideAndTheRunGoesOn) {
  const std::string folder = folderFor("unreadable");
  const std::string home = Paths::join(folder, "home");
  const std::string documents = Paths::join(home, "Documents");
  Paths::mkdirs(documents);
  const std::string preferences = Paths::join(home, "Preferences.plist");
  ASSERT_TRUE(plist::writeAtomic(
      preferences, plist::Value::dict({{"FluvanePreferenceRootKey", plist::Value::string("D")}})));
  const std::string full = *Paths::readFile(preferences);
  const std::string cut = full.substr(0, full.size() / 2);
  std::string deep = "<plist version=\"1.0\">";
  for (int i = 0; i < 20000; i++) deep += "<array>";
  struct File {
    std::string path, bytes;
  };
  const File files[] = {{preferences, cut},
                        {Paths::join(documents, "stats.plist"), deep},
                        {Paths::join(documents, "recordConfig.plist"), deep}};
  for (const File& f : files) ASSERT_TRUE(Paths::writeAtomic(f.path, f.bytes));

  FluvaneProcess run(folder, {"--automate", writeScript(folder, "wait 0.3\nquit\n")},
                     {{"FLUVANE_HOME", home}});
  ASSERT_EQ(run.wait(), 0) << run.err();
  for (const File& f : files) {
    EXPECT_EQ(Paths::readFile(f.path + ".bad"), f.bytes) << f.path;
    EXPECT_NE(run.err().find(f.path), std::string::npos) << run.err();
  }
  EXPECT_NE(run.err().find("kept as " + preferences + ".bad"), std::string::npos) << run.err();
  std::optional<plist::Value> written = plist::read(preferences);
  EXPECT_TRUE(written && written->asDict());
  EXPECT_TRUE(plist::read(Paths::join(documents, "stats.plist")));
}

// A recording still running when the program is told to quit is ended and
// kept like a stop: under Documents/recordings, and, made automatically, in
// the outbox, under the same stamp, to be sent later (a manual one is the
// player's to send).
TEST(FluvaneProgramLife, AQuitKeepsTheRecordingThatRuns) {
  const std::string manualScript =
      "msg 4003\nkey E down\nwait 0.4\nkey E up\nwait 0.4\nshot recording.png\n";
  const std::string automaticScript =
      "breath 0.8\nwait 1.3\nkey E down\nwait 0.4\nkey E up\nwait 0.4\nshot recording.png\n";
  struct Case {
    const char* what;
    bool manual;
    int signal;  // 0: the script's quit
  };
  const Case cases[] = {{"manual, SIGTERM", true, SIGTERM},
                        {"automatic, SIGINT", false, SIGINT},
                        {"manual, the script's quit", true, 0},
                        {"automatic, SIGHUP", false, SIGHUP}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = folderFor("quit-" + std::to_string(n++));
    const std::string home = Paths::join(folder, "home");
    const std::string documents = Paths::join(home, "Documents");
    ASSERT_TRUE(makeRecordingHome(home, c.manual));
    std::string script = c.manual ? manualScript : automaticScript;
    script += c.signal ? "wait 600\n" : "quit\n";
    FluvaneProcess run(folder, {"--automate", writeScript(folder, script)},
                       {{"FLUVANE_HOME", home}});
    if (c.signal) {
      ASSERT_TRUE(run.waitForFile("recording.png")) << run.err();
      run.signal(c.signal);
    }
    EXPECT_EQ(run.wait(), c.signal ? 128 + c.signal : 0) << run.err();
    const std::vector<std::string> kept = entries(Paths::join(documents, "recordings"));
    ASSERT_EQ(kept.size(), 1u);
    std::optional<std::string> packet =
        Paths::readFile(Paths::join(documents, "recordings/" + kept[0]));
    ASSERT_TRUE(packet);
    std::optional<FluvaneSnippet> recording = snippetFromPacket(*packet);
    ASSERT_TRUE(recording);
    EXPECT_GE(recording->duration, 0.7f * 16000) << recording->duration;
    const std::vector<std::string> waiting = entries(Paths::join(documents, "outbox"));
    // The one queued carries the stamp of the one kept.
    EXPECT_EQ(waiting, c.manual ? std::vector<std::string>{} : kept);
  }
}

// The log's lines with their dates taken off, in order; a line without a
// date is kept as it is. The count of frames drawn, which depends on how
// long the run took, is left out.
std::vector<std::string> undatedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("[20", 0) == 0 && line.find("] ") == 24) line.erase(0, 26);
    if (line.rfind("frames drawn: ", 0) != 0) lines.push_back(line);
  }
  return lines;
}

// Whether the log holds the lines of the launch's requests to the web
// service, each ended (with none configured): the statistics' upload, the
// preference and the recording policy, each refused with "no web service
// configured" as the request at the start is (four such lines). They run
// on threads of their own, so a quit before them leaves them out of the
// log.
bool launchRequestsEnded(const std::string& log) {
  std::size_t refused = 0;
  for (std::size_t at = log.find("no web service configured\n"); at != std::string::npos;
       at = log.find("no web service configured\n", at + 1)) {
    refused++;
  }
  return log.find("Done uploading Fluvane stats") != std::string::npos &&
         log.find("downloadRecordConfig failed") != std::string::npos && refused >= 4;
}

// A run started with standard input, output or error closed has /dev/null
// there while it plays, not the first descriptor it opened (its signal
// watcher's, or the log file, which was then written as its terminal), and
// keeps the same log as one with all three open (--verbose: every line on
// the terminal too): each line once, dated. The lines of the program's
// threads may come in another order from run to run; the same lines must
// be there, so each run is ended once the launch's requests have ended.
TEST(FluvaneProgramLife, AClosedStandardStreamLeavesTheLogAsItIs) {
  const std::string folder = folderFor("closed-stream");
  const std::string script = writeScript(folder, "wait 0.3\nshot ready.png\nwait 600\n");
  const std::string home = Paths::join(folder, "home");
  auto logOfARun = [&](int closed) {
    Paths::remove(home);
    Paths::remove(Paths::join(folder, "ready.png"));
    FluvaneProcess run(folder, {"--verbose", "--automate", script}, {{"FLUVANE_HOME", home}},
                       std::nullopt, -1, closed);
    EXPECT_TRUE(run.waitForFile("ready.png"));
    const std::string log = Paths::join(home, "Documents/log/current.log");
    EXPECT_TRUE(waiting::until(
        [&] { return launchRequestsEnded(Paths::readFile(log).value_or("")); }))
        << Paths::readFile(log).value_or("");
    if (closed >= 0) {
      char target[256] = {};
      const std::string link =
          "/proc/" + std::to_string(run.pid()) + "/fd/" + std::to_string(closed);
      EXPECT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
      EXPECT_EQ(std::string(target), "/dev/null");
    }
    run.signal(SIGTERM);
    EXPECT_EQ(run.wait(), 128 + SIGTERM) << run.err();
    std::vector<std::string> lines = undatedLines(Paths::readFile(log).value_or(""));
    std::sort(lines.begin(), lines.end());
    std::string sorted;
    for (const std::string& line : lines) sorted += line + "\n";
    return sorted;
  };
  const std::string open = logOfARun(-1);
  ASSERT_NE(open.find("product: Fluvane\n"), std::string::npos) << open;
  for (int closed : {0, 1, 2}) {
    SCOPED_TRACE("descriptor " + std::to_string(closed) + " closed");
    EXPECT_EQ(logOfARun(closed), open);
  }
}

// Whether the signal sent to the process is still waiting to be taken.
bool signalPending(pid_t pid, int sig) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("ShdPnd:", 0) == 0) {
      return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1;
    }
  }
  return false;
}

// Whether the process's main thread waits to write into a pipe.
bool writingIntoPipe(pid_t pid) {
  std::ifstream wchan("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/wchan");
  std::string where;
  wchan >> where;
  return where.find("pipe_write") != std::string::npos;
}

// A quit signal, or one and a further one, while nobody reads the
// program's terminal, a pipe full to its last byte (a paused pager under
// --verbose, a terminal held with Ctrl-S), end the program with the first
// one's usual status and not a byte read: when the pipe was full from the
// start, before the home's first line could be shown (the program holds in
// that write, which the first signal's watch finds held), and when it fills
// while the program plays (the termination steps end by themselves). The
// further signal comes once the first has been taken. The signal watcher
// used to wait for good for the log's start, which that first line held,
// and no further signal was taken; and a single one left the program held.
TEST(FluvaneProgramLife, AQuitSignalEndsTheProgramWhoseTerminalTakesNothing) {
  struct Case {
    const char* what;
    bool fullAtStart;
    int signal;
    bool further;  // a second signal after the first
  };
  const Case cases[] = {{"full at the start, SIGINT twice", true, SIGINT, true},
                        {"full at the start, SIGTERM twice", true, SIGTERM, true},
                        {"full at the start, SIGHUP twice", true, SIGHUP, true},
                        {"full at the start, SIGINT once", true, SIGINT, false},
                        {"full at the start, SIGHUP once", true, SIGHUP, false},
                        {"filled while it plays, SIGTERM twice", false, SIGTERM, true},
                        {"filled while it plays, SIGINT once", false, SIGINT, false}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = folderFor("terminal-full-" + std::to_string(n++));
    int terminal[2];
    ASSERT_EQ(::pipe2(terminal, O_CLOEXEC), 0);
    // The pipe filled to the last byte by a writer of the test's.
    auto fill = [&terminal] {
      const int writer = ::open(("/proc/self/fd/" + std::to_string(terminal[0])).c_str(),
                                O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      const std::string filler(4096, '.');
      for (std::size_t size = filler.size(); writer >= 0 && size > 0; size /= 2) {
        while (::write(writer, filler.data(), size) > 0) {
        }
      }
      const bool full = writer >= 0 && errno == EAGAIN;
      if (writer >= 0) ::close(writer);
      int held = 0;
      return full && ::ioctl(terminal[0], FIONREAD, &held) == 0 ? held : 0;
    };
    int held = c.fullAtStart ? fill() : 0;
    FluvaneProcess run(folder,
                       {"--verbose", "--automate", writeScript(folder, "shot ready.png\nwait 600\n")},
                       {{"FLUVANE_HOME", Paths::join(folder, "home")}}, std::nullopt, terminal[1]);
    ::close(terminal[1]);
    if (c.fullAtStart) {
      ASSERT_TRUE(waiting::until([&] { return writingIntoPipe(run.pid()); }));
    } else {
      ASSERT_TRUE(run.waitForFile("ready.png"));
      held = fill();
    }
    ASSERT_GT(held, 0);
    run.signal(c.signal);
    if (c.further) {
      ASSERT_TRUE(waiting::until([&] { return !signalPending(run.pid(), c.signal); }));
      run.signal(c.signal);
    }
    EXPECT_EQ(run.wait(waiting::kBoundSeconds), 128 + c.signal);
    int unread = -1;
    EXPECT_EQ(::ioctl(terminal[0], FIONREAD, &unread), 0);
    EXPECT_EQ(unread, held);
    ::close(terminal[0]);
  }
}

}  // namespace
