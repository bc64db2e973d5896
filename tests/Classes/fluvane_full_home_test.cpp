// The fluvane program, through the process, on a home folder whose disk
// takes no more. The full disk is a file size limit (RLIMIT_FSIZE): writes
// fail with EFBIG ("File too large") where a full disk's fail with ENOSPC,
// through the same calls, for any user, root included, with no file system
// of the test's own.
//
// At the start the engine's scripts cannot be written: the terminal says
// that the home folder cannot be written, where and why, and nothing else
// (the statistics and settings, which nothing changed, are not written),
// and the run ends with 1 (the log cannot be written either, which neither
// crashes the program nor holds it up). At quit a recording that cannot be
// written is said lost, once, and the run ends with 1; one that cannot be
// written in play is said at once, and the quit writes it once the disk
// takes writes again. A recording kept whose upload failed and cannot be
// queued in the outbox is said as that upload (which will not be sent),
// with the file the recording stays in, and the run ends with 1. One more
// recording than may wait lets the oldest go, which is said and ends the
// run with 1 though the quit writes the others. Statistics and settings
// that cannot be written at quit are said, each file with the reason, the
// files there stay as they were, and the run ends with 1.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "Classes/fluvane_process_support.h"
#include "platform/Paths.h"
#include "platform/Plist.h"
#include "service_stub.h"
#include "support/file_size_limit.h"
#include "support/text_lines.h"

using platform::Paths;

namespace {

// The terminal's lines at a quit whose disk takes nothing: the statistics
// and the settings of home could not be written.
std::vector<std::string> settingsNotWrittenLines(const std::string& home) {
  const std::string reason = std::strerror(EFBIG);
  return {"the statistics in " + home + "/Documents/stats.plist could not be written: " + reason,
          "the settings in " + home + "/Preferences.plist could not be written: " + reason};
}

// A picture the script takes into a pipe of one page: the program stops at
// that line (its write blocks once the page is full) until the test has
// read it, so that what the test does meanwhile comes after the script's
// lines before it and before those after it, however fast either side
// runs.
class PictureGate {
 public:
  explicit PictureGate(const std::string& path) {
    if (::mkfifo(path.c_str(), 0600) != 0) return;
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ >= 0) ::fcntl(fd_, F_SETPIPE_SZ, 4096);
  }
  ~PictureGate() {
    if (fd_ >= 0) ::close(fd_);
  }
  PictureGate(const PictureGate&) = delete;
  PictureGate& operator=(const PictureGate&) = delete;

  // Waits until the program has started writing the picture (true) or has
  // ended without it (false).
  bool reached(const FluvaneProcess& run) const {
    const auto end = waiting::deadlineAfter(kProgramSeconds);
    while (std::chrono::steady_clock::now() < end) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {run.pidFd(), POLLIN, 0}};
      if (::poll(fds, 2, waiting::millisecondsUntil(end)) <= 0) continue;
      if (fds[0].revents & POLLIN) return true;
      if (fds[1].revents) return false;
    }
    return false;
  }
  // Reads the picture to its end, which lets the program go on; answers
  // the bytes read (more than the page: the program was held).
  std::size_t open() const {
    std::size_t total = 0;
    char buffer[4096];
    const auto end = waiting::deadlineAfter(kProgramSeconds);
    while (std::chrono::steady_clock::now() < end) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n == 0) break;  // written and closed
      if (n > 0) {
        total += static_cast<std::size_t>(n);
        continue;
      }
      if (errno != EAGAIN && errno != EINTR) break;
      pollfd fd = {fd_, POLLIN, 0};
      ::poll(&fd, 1, waiting::millisecondsUntil(end));
    }
    return total;
  }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// The disk takes nothing from the start: not the engine's scripts (nor the
// log, whose file passes the limit in its first lines), and, on the fuller
// disk, not even a small file. The terminal has the real cause alone, not
// the sound engine's end, a stalled clock, nor the statistics or settings
// that nothing changed (the statistics are not written at all); and no
// script is left behind cut short.
TEST(FluvaneFullHome, AHomeThatCannotBeWrittenEndsTheStartWithItsReason) {
  for (const rlim_t limit : {rlim_t{16}, rlim_t{1024}}) {
    SCOPED_TRACE(limit);
    const std::string folder = folderFor("full-at-start-" + std::to_string(limit));
    const std::string home = Paths::join(folder, "home");
    FluvaneProcess run(folder, {"--automate", writeScript(folder, "wait 0.3\nquit\n")},
                       {{"FLUVANE_HOME", home}}, limit);
    EXPECT_EQ(run.wait(), 1);
    EXPECT_EQ(run.err(), "fluvane: the home folder " + home + " cannot be written: " + home +
                             "/Documents/tmp: " + std::strerror(EFBIG) + "\n");
    EXPECT_TRUE(Paths::listDir(Paths::join(home, "Documents/tmp")).empty());
    EXPECT_FALSE(Paths::exists(Paths::join(home, "Documents/stats.plist")));
  }
}

// The disk fills while a recording runs (the test lowers the running
// program's limit while its script takes a picture): told to quit, the
// program ends the recording and cannot keep it. The terminal says once
// that it could not be written and is lost, with its file and the reason
// (then that the statistics and settings could not be written either);
// nothing claims it (no file, no outbox entry), and the run ends with 1.
TEST(FluvaneFullHome, ARecordingThatCannotBeWrittenAtQuitIsSaidLost) {
  struct Case {
    const char* what;
    bool manual;
    const char* script;
  };
  const Case cases[] = {
      {"manual", true, "msg 4003\nkey E down\nwait 0.4\nkey E up\nwait 0.4\nshot gate.png\nquit\n"},
      {"automatic", false,
       "breath 0.8\nwait 1.3\nkey E down\nwait 0.4\nkey E up\nwait 0.4\nshot gate.png\nquit\n"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = folderFor("full-at-quit-" + std::to_string(n++));
    const std::string home = Paths::join(folder, "home");
    const std::string documents = Paths::join(home, "Documents");
    ASSERT_TRUE(makeRecordingHome(home, c.manual));
    PictureGate gate(Paths::join(folder, "gate.png"));
    ASSERT_TRUE(gate.ok());
    // Its terminal through pipes, which the limit leaves alone.
    FluvaneProcess run(folder, {"--automate", writeScript(folder, c.script)},
                       {{"FLUVANE_HOME", home}}, rlim_t{RLIM_INFINITY});
    ASSERT_TRUE(gate.reached(run)) << run.err();
    ASSERT_TRUE(limitFileSize(run.pid(), 16));
    EXPECT_GT(gate.open(), 4096u);
    EXPECT_EQ(run.wait(), 1) << run.err();
    // One line: the recording's file (its stamp) and the reason; then the
    // statistics and the settings.
    std::vector<std::string> lines = split_lines(run.err());
    ASSERT_EQ(lines.size(), 3u) << run.err();
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()),
              settingsNotWrittenLines(home));
    const std::string err = lines[0];
    const std::string start = "the recording " + documents + "/recordings/";
    const std::string end =
        std::string(" could not be written and is lost: ") + std::strerror(EFBIG);
    ASSERT_GT(err.size(), start.size() + end.size()) << err;
    EXPECT_EQ(err.substr(0, start.size()), start) << err;
    EXPECT_EQ(err.substr(err.size() - end.size()), end) << err;
    const std::string stamp = err.substr(start.size(), err.size() - start.size() - end.size());
    EXPECT_TRUE(std::regex_match(stamp, std::regex("[0-9]{4}(-[0-9]{2}){5}-[0-9]{3}"))) << err;
    EXPECT_TRUE(Paths::listDir(Paths::join(documents, "recordings")).empty());
    EXPECT_TRUE(Paths::listDir(Paths::join(documents, "outbox")).empty());
  }
}

// An automatic recording is kept, its upload fails (the service answers
// 500) and the disk has filled meanwhile (the test lowers the running
// program's limit while the service holds the upload), so that it cannot
// wait in the outbox either. The terminal says the upload could not be
// queued, with the recording's file and the outbox's, and at quit that
// the upload will not be sent while the recording stays where it is (then
// that the statistics and settings could not be written); the recording is
// there, the outbox empty, and the run ends with 1.
TEST(FluvaneFullHome, AnUploadThatCannotBeQueuedIsSaidAsTheUploadNotTheRecording) {
  const std::string folder = folderFor("full-upload");
  const std::string home = Paths::join(folder, "home");
  const std::string documents = Paths::join(home, "Documents");
  ASSERT_TRUE(Paths::mkdirs(documents));
  // One recording of a second, three seconds after the start: the breath
  // stops before a second one could start.
  ASSERT_TRUE(writeRecordingPolicy(documents, 3, 0, 1));
  stub::ServiceStub service;
  ASSERT_TRUE(service.listening());
  stub::Reply refused = stub::Reply::text("server error", 500);
  refused.hold = true;
  service.on("/fluvane/uploadsnippet/", refused);
  PictureGate gate(Paths::join(folder, "gate.png"));
  ASSERT_TRUE(gate.ok());
  const std::string script = "breath 0.8\nwait 4.5\nbreath 0\nshot gate.png\nquit\n";
  FluvaneProcess run(folder, {"--automate", writeScript(folder, script)},
                     {{"FLUVANE_HOME", home},
                      {"FLUVANE_SERVICE_URL", service.baseUrl()},
                      {"FLUVANE_LOCATION", "48.5,2.25"}},
                     rlim_t{RLIM_INFINITY});
  const auto uploads = [&] {
    std::size_t n = 0;
    for (const stub::Request& request : service.requests()) {
      if (request.path == "/fluvane/uploadsnippet/") n++;
    }
    return n;
  };
  // The upload is sent once the recording is kept: the disk fills, then
  // the service answers.
  ASSERT_TRUE(waiting::until([&] { return uploads() > 0; })) << run.err();
  ASSERT_TRUE(limitFileSize(run.pid(), 16));
  service.release();
  const std::string reason = std::strerror(EFBIG);
  ASSERT_TRUE(waiting::until([&] { return !run.err().empty(); })) << run.err();
  ASSERT_TRUE(gate.reached(run)) << run.err();
  EXPECT_GT(gate.open(), 4096u);
  EXPECT_EQ(run.wait(), 1) << run.err();
  EXPECT_EQ(uploads(), 1u);

  const std::vector<std::string> kept = Paths::listDir(Paths::join(documents, "recordings"));
  ASSERT_EQ(kept.size(), 1u) << run.err();
  const std::string recording = Paths::join(documents, "recordings/" + kept[0]);
  const std::string queued = Paths::join(documents, "outbox/" + kept[0]);
  std::vector<std::string> expected = {
      "the upload of the recording " + recording + " could not be queued in " + queued + ": " +
          reason + " (kept in memory, tried again at the next recording and at quit)",
      "the upload of the recording " + recording + " could not be queued in " + queued +
          " and will not be sent: " + reason + " (the recording stays in " + recording +
          ")"};
  for (const std::string& line : settingsNotWrittenLines(home)) expected.push_back(line);
  EXPECT_EQ(split_lines(run.err()), expected);
  EXPECT_TRUE(Paths::listDir(Paths::join(documents, "outbox")).empty());
}

// The disk fills while a manual recording runs and takes nothing when it
// stops: the terminal says so at once, one line with the file and the
// reason. The disk takes writes again before the quit (the program held at
// a second picture until the test has seen the line and raised the
// limit): the quit writes the recording under the stamp the line named,
// says nothing more, and the run ends well.
TEST(FluvaneFullHome, ARecordingThatCannotBeWrittenInPlayIsSaidAndTheQuitWritesIt) {
  const std::string folder = folderFor("full-in-play");
  const std::string home = Paths::join(folder, "home");
  const std::string documents = Paths::join(home, "Documents");
  ASSERT_TRUE(makeRecordingHome(home, true));
  PictureGate full(Paths::join(folder, "full.png"));
  PictureGate room(Paths::join(folder, "room.png"));
  ASSERT_TRUE(full.ok() && room.ok());
  const std::string script =
      "msg 4003\nkey E down\nwait 0.4\nkey E up\nwait 0.4\nshot full.png\nmsg 4003\n"
      "shot room.png\nquit\n";
  FluvaneProcess run(folder, {"--automate", writeScript(folder, script)},
                     {{"FLUVANE_HOME", home}}, rlim_t{RLIM_INFINITY});
  ASSERT_TRUE(full.reached(run)) << run.err();
  ASSERT_TRUE(limitFileSize(run.pid(), 16));
  EXPECT_GT(full.open(), 4096u);
  const std::string start = "the recording " + documents + "/recordings/";
  const std::string end = std::string(" could not be written: ") + std::strerror(EFBIG) +
                          " (kept in memory, tried again at the next recording and at quit)\n";
  ASSERT_TRUE(room.reached(run)) << run.err();
  ASSERT_TRUE(waiting::until([&] {
    const std::string err = run.err();
    return err.size() > end.size() && err.compare(err.size() - end.size(), end.size(), end) == 0;
  })) << run.err();
  ASSERT_TRUE(limitFileSize(run.pid(), RLIM_INFINITY));
  EXPECT_GT(room.open(), 4096u);
  EXPECT_EQ(run.wait(), 0) << run.err();
  const std::string err = run.err();
  ASSERT_GT(err.size(), start.size() + end.size()) << err;
  EXPECT_EQ(err.substr(0, start.size()), start) << err;
  const std::string stamp = err.substr(start.size(), err.size() - start.size() - end.size());
  EXPECT_EQ(Paths::listDir(Paths::join(documents, "recordings")), std::vector<std::string>{stamp});
}

// The disk fills while the instrument plays (the test lowers the running
// program's limit at a picture of its script): at quit neither the
// statistics nor the settings can be written. The terminal says each file
// and the reason, a line each and nothing else; the files there stay as
// they were, a fresh home gets none (nothing half-written either), and the
// run ends with 1.
TEST(FluvaneFullHome, StatisticsAndSettingsThatCannotBeWrittenAtQuitAreSaid) {
  namespace plist = platform::plist;
  struct Case {
    const char* what;
    bool filesThere;
  };
  const Case cases[] = {{"files there", true}, {"fresh home", false}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = folderFor("full-settings-" + std::to_string(n++));
    const std::string home = Paths::join(folder, "home");
    const std::string documents = Paths::join(home, "Documents");
    const std::string stats = Paths::join(documents, "stats.plist");
    const std::string settings = Paths::join(home, "Preferences.plist");
    ASSERT_TRUE(Paths::mkdirs(documents));
    if (c.filesThere) {
      // What the run changes: its launch counts, its root.
      ASSERT_TRUE(plist::writeAtomic(
          stats, plist::Value::dict({{"VXUserStatsAppLaunchesKey", plist::Value::integer(7)}})));
      ASSERT_TRUE(plist::writeAtomic(
          settings, plist::Value::dict({{"FluvanePreferenceRootKey", plist::Value::string("D")}})));
    }
    const std::optional<std::string> statsBefore = Paths::readFile(stats);
    const std::optional<std::string> settingsBefore = Paths::readFile(settings);
    PictureGate gate(Paths::join(folder, "gate.png"));
    ASSERT_TRUE(gate.ok());
    FluvaneProcess run(folder, {"--automate", writeScript(folder, "shot gate.png\nwait 0.3\nquit\n")},
                       {{"FLUVANE_HOME", home}}, rlim_t{RLIM_INFINITY});
    ASSERT_TRUE(gate.reached(run)) << run.err();
    ASSERT_TRUE(limitFileSize(run.pid(), 16));
    EXPECT_GT(gate.open(), 4096u);
    EXPECT_EQ(run.wait(), 1) << run.err();
    EXPECT_EQ(split_lines(run.err()), settingsNotWrittenLines(home)) << run.err();
    EXPECT_EQ(Paths::readFile(stats), statsBefore);
    EXPECT_EQ(Paths::readFile(settings), settingsBefore);
    for (const std::string& name : Paths::listDir(documents)) {
      EXPECT_NE(name.rfind("stats.plist.", 0), 0u) << name;
    }
    for (const std::string& name : Paths::listDir(home)) {
      EXPECT_NE(name.rfind("Preferences.plist.", 0), 0u) << name;
    }
  }
}

// The disk fills before the player breathes, with a policy that records
// one second in every two (the engine's sound paced faster than a sound
// card's, so that the recordings come quickly): they wait in memory, and
// one more than may wait (16) lets the oldest go, which the terminal says.
// The disk takes writes again before the quit (the program held at a second
// picture until the test has seen that line and raised the limit): every
// recording but those let go is written, and the run ends with 1 all the
// same.
TEST(FluvaneFullHome, ARecordingLetGoBecauseTooManyWaitEndsTheRunWithOne) {
  const std::string folder = folderFor("full-too-many");
  const std::string home = Paths::join(folder, "home");
  const std::string documents = Paths::join(home, "Documents");
  ASSERT_TRUE(Paths::mkdirs(documents));
  ASSERT_TRUE(writeRecordingPolicy(documents, 1, 0, 1));
  PictureGate full(Paths::join(folder, "full.png"));
  PictureGate room(Paths::join(folder, "room.png"));
  ASSERT_TRUE(full.ok() && room.ok());
  const std::string script = "shot full.png\nbreath 0.8\nshot room.png\nbreath 0\nquit\n";
  FluvaneProcess run(folder, {"--automate", writeScript(folder, script)},
                     {{"FLUVANE_HOME", home}, {"SDL_DISKAUDIODELAY", "1"}},
                     rlim_t{RLIM_INFINITY});
  ASSERT_TRUE(full.reached(run)) << run.err();
  ASSERT_TRUE(limitFileSize(run.pid(), 16));
  EXPECT_GT(full.open(), 4096u);
  const std::string lost = " is lost: more than 16 recordings wait to be written";
  ASSERT_TRUE(room.reached(run)) << run.err();
  ASSERT_TRUE(waiting::until([&] { return run.err().find(lost) != std::string::npos; }))
      << run.err();
  ASSERT_TRUE(limitFileSize(run.pid(), RLIM_INFINITY));
  EXPECT_GT(room.open(), 4096u);
  EXPECT_EQ(run.wait(), 1) << run.err();

  // Each line: a recording that waits, or one let go (the oldest first).
  const std::string start = "the recording " + documents + "/recordings/";
  const std::string waits = std::string(" could not be written: ") + std::strerror(EFBIG) +
                            " (kept in memory, tried again at the next recording and at quit)";
  std::vector<std::string> waited, letGo;
  for (const std::string& line : split_lines(run.err())) {
    const auto endsWith = [&](const std::string& end) {
      return line.size() > start.size() + end.size() &&
             line.compare(line.size() - end.size(), end.size(), end) == 0;
    };
    ASSERT_EQ(line.rfind(start, 0), 0u) << run.err();
    if (endsWith(waits)) {
      waited.push_back(line.substr(start.size(), line.size() - start.size() - waits.size()));
    } else if (endsWith(lost)) {
      letGo.push_back(line.substr(start.size(), line.size() - start.size() - lost.size()));
    } else {
      ADD_FAILURE() << line;
    }
  }
  ASSERT_FALSE(letGo.empty()) << run.err();
  ASSERT_EQ(waited.size(), letGo.size() + 16) << run.err();
  EXPECT_EQ(letGo, std::vector<std::string>(waited.begin(), waited.begin() + letGo.size()));
  const std::vector<std::string> kept = Paths::listDir(Paths::join(documents, "recordings"));
  for (std::size_t i = 0; i < waited.size(); i++) {
    const bool written = std::find(kept.begin(), kept.end(), waited[i]) != kept.end();
    EXPECT_EQ(written, i >= letGo.size()) << waited[i];
  }
}

}  // namespace
