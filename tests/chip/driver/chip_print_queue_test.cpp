// What the chip program prints, seen from the reader's end of its pipes.
//
// A reader that stops reading (a paused pager) holds the program back: the
// program waits for room instead of keeping its lines in memory without
// end, and loses none of them. A quit signal still ends it within about a
// second, whatever its reader does. The reports that belong on standard
// output go there, in their place among the lines on standard error.
//
// The tests wait on the program itself: for its pipe to be full and its
// main thread asleep, for its exit, for the end of its output; each wait is
// bounded by the suite's minute, which only a fault reaches. A quit's
// ending is held to a generous bound, far below what draining the queue
// into a slow reader would take.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "chip_program_support.h"
#include "loopback_port.h"
#include "proc_stat.h"
#include "support/text_lines.h"
#include "support/waiting.h"

namespace {

// The chip program running `--silent <argument>` (or with the arguments
// given) in folder dir, its standard output and standard error on pipes of
// the test's: one for both, or one each; its standard input the test's, or
// a pipe that type() writes to and that stays open.
class Program {
 public:
  Program(const std::string& dir, const std::string& argument, bool onePipe)
      : Program(dir, {"--silent", argument}, onePipe, false) {}

  Program(const std::string& dir, const std::vector<std::string>& args, bool onePipe,
          bool input) {
    int out[2], err[2] = {-1, -1}, in[2] = {-1, -1};
    if (pipe2(out, O_CLOEXEC) != 0) return;
    if (!onePipe && pipe2(err, O_CLOEXEC) != 0) return;
    if (input && pipe2(in, O_CLOEXEC) != 0) return;
    // Everything the child needs is made before the fork.
    const std::string program = chip_program();
    std::vector<const char*> argv = {program.c_str()};
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    // ASan keeps freed blocks resident for a while (its quarantine), which
    // would count as the program's memory; the measure is of the program.
    std::string sanitizer = "ASAN_OPTIONS=";
    std::vector<char*> envp;
    for (char** e = environ; *e; e++) {
      if (std::strncmp(*e, "ASAN_OPTIONS=", 13) == 0) {
        sanitizer += std::string(*e + 13) + ":";
      } else {
        envp.push_back(*e);
      }
    }
    sanitizer += "quarantine_size_mb=0";
    envp.push_back(sanitizer.data());
    envp.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      dup2(onePipe ? out[1] : err[1], STDERR_FILENO);
      if (input) dup2(in[0], STDIN_FILENO);
      if (chdir(dir.c_str()) != 0) _exit(127);
      execve(program.c_str(), const_cast<char* const*>(argv.data()), envp.data());
      _exit(127);
    }
    close(out[1]);
    out_ = out[0];
    if (!onePipe) {
      close(err[1]);
      err_ = err[0];
    }
    if (input) {
      close(in[0]);
      in_ = in[1];
    }
  }

  ~Program() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
    if (in_ >= 0) close(in_);
  }

  pid_t pid() const { return pid_; }
  int out() const { return out_; }

  // Writes text to the program's standard input (a Program with input).
  void type(const std::string& text) const {
    ssize_t n = write(in_, text.data(), text.size());
    (void)n;
  }

  // Whether the program has taken everything typed so far.
  bool tookInput() const {
    int queued = -1;
    return in_ >= 0 && ioctl(in_, FIONREAD, &queued) == 0 && queued == 0;
  }

  // Fills the pipe of standard output up to the last byte it takes (what
  // the program left of its last page, or all of it), through a writer of
  // the test's own on that pipe; answers what the pipe then holds, 0 on a
  // failure.
  int fillOutput() const {
    const int fd = open(("/proc/self/fd/" + std::to_string(out_)).c_str(),
                        O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return 0;
    const std::string filler(4096, '.');
    for (size_t size = filler.size(); size > 0; size /= 2) {
      while (write(fd, filler.data(), size) > 0) {
      }
    }
    const bool full = errno == EAGAIN;
    close(fd);
    int queued = 0;
    return full && ioctl(out_, FIONREAD, &queued) == 0 ? queued : 0;
  }

  // Bytes waiting in the pipe of standard output.
  int unread() const {
    int queued = -1;
    return ioctl(out_, FIONREAD, &queued) == 0 ? queued : -1;
  }

  // Whether every thread of the program is asleep.
  bool allAsleep() const {
    const std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (!dir) return false;
    bool asleep = true, any = false;
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      any = true;
      asleep = asleep && proc_state(tasks + "/" + entry->d_name) == 'S';
    }
    closedir(dir);
    return any && asleep;
  }

  // Whether the signal sent to the program is still waiting to be taken.
  bool signalPending(int sig) const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("ShdPnd:", 0) == 0) {
        return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1;
      }
    }
    return false;
  }

  // Whether the program is held by its unread pipe: the pipe holds at least
  // three quarters of what it can, and the main thread (the shreds' in
  // --silent) is asleep.
  bool heldByPipe() const {
    int capacity = fcntl(out_, F_GETPIPE_SZ);
    int queued = 0;
    if (capacity <= 0 || ioctl(out_, FIONREAD, &queued) != 0) return false;
    return queued >= capacity / 4 * 3 && threadState() == 'S';
  }

  // The program's peak resident memory so far, in kilobytes (VmHWM).
  long peakKilobytes() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
  }

  // Reads both pipes to their end (bounded); false at the deadline.
  bool readAll() {
    const auto deadline = waiting::deadlineAfter(waiting::kBoundSeconds);
    for (;;) {
      std::vector<pollfd> open;
      if (out_ >= 0) open.push_back({out_, POLLIN, 0});
      if (err_ >= 0) open.push_back({err_, POLLIN, 0});
      if (open.empty()) return true;
      const int left = waiting::millisecondsUntil(deadline);
      if (left == 0) return false;
      if (poll(open.data(), open.size(), left) <= 0) continue;
      for (const pollfd& p : open) {
        if (!p.revents) continue;
        const bool isOut = p.fd == out_;
        char buffer[65536];
        const ssize_t n = read(p.fd, buffer, sizeof buffer);
        if (n > 0) {
          (isOut ? outText_ : errText_).append(buffer, static_cast<size_t>(n));
        } else if (n == 0) {
          close(p.fd);
          (isOut ? out_ : err_) = -1;
        }
      }
    }
  }

  // Reads standard output until text has come (bounded); false at the
  // deadline or at the end of the output.
  bool readUntil(const std::string& text) {
    const auto deadline = waiting::deadlineAfter(waiting::kBoundSeconds);
    while (outText_.find(text) == std::string::npos) {
      const int left = waiting::millisecondsUntil(deadline);
      pollfd ready{out_, POLLIN, 0};
      if (left == 0) return false;
      if (poll(&ready, 1, left) <= 0) continue;
      char buffer[4096];
      const ssize_t n = read(out_, buffer, sizeof buffer);
      if (n <= 0) return false;
      outText_.append(buffer, static_cast<size_t>(n));
    }
    return true;
  }

  // Reaps the program once it has ended (bounded); false at the deadline.
  bool waitForExit() {
    return waiting::until([this] {
      if (reaped_) return true;
      int status = 0;
      struct rusage usage {};
      if (wait4(pid_, &status, WNOHANG, &usage) != pid_) return false;
      status_ = status;
      peakAtExit_ = usage.ru_maxrss;
      reaped_ = true;
      return true;
    });
  }

  bool exited() const { return reaped_ && WIFEXITED(status_); }
  int exitStatus() const { return exited() ? WEXITSTATUS(status_) : -1; }
  long peakAtExitKilobytes() const { return peakAtExit_; }
  const std::string& outText() const { return outText_; }
  const std::string& errText() const { return errText_; }

 private:
  // The state letter of the main thread (R running, S asleep, ...).
  char threadState() const {
    return proc_state("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_));
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  int in_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  long peakAtExit_ = -1;
  std::string outText_;
  std::string errText_;
};

// The lines of a run, without a fresh home's first note.
std::vector<std::string> linesOf(std::string text) {
  const std::string note = "log directory doesn't exist, creating...\n";
  if (text.rfind(note, 0) == 0) text.erase(0, note.size());
  return split_lines(text);
}

// A script printing its argument's number of lines, each its number and a
// pad: 200 characters with the print statement's blanks.
const char kLines[] = "lines.chip";
const size_t kPad = 193;

std::string writeLinesScript() {
  const std::string dir = ::testing::TempDir();
  std::ofstream(dir + kLines) << "Std.atoi(me.arg(0)) => int count;\n"
                                 "\"\" => string pad;\n"
                              << "for (0 => int i; i < " << kPad << "; i++) \"x\" +=> pad;\n"
                              << "for (0 => int i; i < count; i++) <<< i, pad >>>;\n";
  return dir;
}

// A reader that stops reading holds the program back in bounded memory:
// 60,000 lines of 200 characters are 12 MB of text, which a program that
// kept what it could not yet write would hold (and more); the program
// waits instead, a little above an empty run's memory. Once read, every
// line has arrived, whole and in order.
TEST(PrintQueue, AnUnreadPipeHoldsTheProgramBackInBoundedMemory) {
  const std::string dir = writeLinesScript();
  Program empty(dir, std::string(kLines) + ":0", true);
  ASSERT_TRUE(empty.readAll());
  ASSERT_TRUE(empty.waitForExit());
  ASSERT_EQ(empty.exitStatus(), 0) << empty.outText();
  const long emptyPeak = empty.peakAtExitKilobytes();
  ASSERT_GT(emptyPeak, 0);

  const int count = 60000;
  Program chip(dir, std::string(kLines) + ":" + std::to_string(count), true);
  ASSERT_TRUE(waiting::until([&] { return chip.heldByPipe(); }));
  const long heldPeak = chip.peakKilobytes();
  // The queue's bound and the log's list of lines, with room to spare; the
  // lines not yet written are twelve times as much.
  EXPECT_LT(heldPeak - emptyPeak, 6 * 1024) << "an empty run's peak: " << emptyPeak << " KB";

  ASSERT_TRUE(chip.readAll());
  ASSERT_TRUE(chip.waitForExit());
  EXPECT_EQ(chip.exitStatus(), 0);
  const std::vector<std::string> lines = linesOf(chip.outText());
  ASSERT_EQ(lines.size(), static_cast<size_t>(count));
  const std::string pad(kPad, 'x');
  for (int i = 0; i < count; i++) {
    ASSERT_EQ(lines[i], std::to_string(i) + " " + pad + " ") << "line " << i;
  }
}

// A quit signal ends the program with 2 while its reader does not read:
// neither its shred, waiting for room, nor its exit, whose flush cannot
// get the queued lines out, waits for ever. The test never reads the pipe.
TEST(PrintQueue, AQuitSignalEndsTheProgramHeldByAnUnreadPipe) {
  const std::string dir = writeLinesScript();
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE("signal " + std::to_string(sig));
    Program chip(dir, std::string(kLines) + ":100000", true);
    ASSERT_TRUE(waiting::until([&] { return chip.heldByPipe(); }));
    kill(chip.pid(), sig);
    ASSERT_TRUE(chip.waitForExit());
    EXPECT_TRUE(chip.exited());
    EXPECT_EQ(chip.exitStatus(), 2);
  }
}

// A reader that is slow but alive does not hold the program's ending
// either. It takes a page of the pipe (4 KB) every 0.3 s, so each of the
// program's writes returns within that: a pager read now and then. At that
// rate the log's queue (256 KB) would take it many seconds. After a quit
// signal the program ends with 2 having written only a little more into
// it, not its queue, and well within the bound.
TEST(PrintQueue, AQuitSignalEndsTheProgramWhoseReaderIsSlow) {
  const std::string dir = writeLinesScript();
  Program chip(dir, std::string(kLines) + ":100000", true);
  ASSERT_TRUE(waiting::until([&] { return chip.heldByPipe(); }));

  // The reader sends the signal after a few pages, noting what it had read
  // and what the pipe held then; it reads at its pace until the program
  // has ended.
  constexpr int kPagesBefore = 8;
  std::atomic<bool> ended{false};
  std::atomic<bool> signalled{false};
  std::chrono::steady_clock::time_point signalTime;
  size_t readBefore = 0, heldAtSignal = 0, readByReader = 0;
  std::thread reader([&] {
    char page[4096];
    int pages = 0;
    while (!ended.load()) {
      pollfd ready{chip.out(), POLLIN, 0};
      if (poll(&ready, 1, 100) <= 0) continue;
      const ssize_t n = read(chip.out(), page, sizeof page);
      if (n <= 0) return;
      readByReader += static_cast<size_t>(n);
      if (++pages == kPagesBefore) {
        int queued = 0;
        ioctl(chip.out(), FIONREAD, &queued);
        heldAtSignal = static_cast<size_t>(queued);
        readBefore = readByReader;
        signalTime = std::chrono::steady_clock::now();
        kill(chip.pid(), SIGINT);
        signalled.store(true);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
  });
  const bool wasSignalled = waiting::until([&] { return signalled.load(); });
  const bool exited = wasSignalled && chip.waitForExit();
  const auto exitTime = std::chrono::steady_clock::now();
  ended.store(true);
  reader.join();
  ASSERT_TRUE(wasSignalled);
  ASSERT_TRUE(exited);
  const auto took = exitTime - signalTime;
  EXPECT_TRUE(chip.exited());
  EXPECT_EQ(chip.exitStatus(), 2);
  EXPECT_LT(took, std::chrono::seconds(20));
  // What the program wrote after the signal: everything read, less what
  // had been read or was in the pipe then. A quarter of the queue is far
  // above the few pages of a second's pace.
  ASSERT_TRUE(chip.readAll());
  const size_t total = readByReader + chip.outText().size();
  EXPECT_LT(total - readBefore - heldAtSignal, size_t{64 * 1024});
}

// Two quit signals while nobody reads the program's output, a pipe full to
// its last byte (a paused pager, a terminal held with Ctrl-S): each mode
// ends with 2 and the pipe still holds all it held, not a byte taken. A
// run, --loop and the shell beside its engine print 256-byte lines (242
// characters in quotes and " : (string)") until the pipe takes no more; the
// empty shell has shown its prompt when the pipe fills, and is answering a
// command. The second signal comes once the first has been taken: its note
// used to be written with a write that waited for the reader, for good.
TEST(PrintQueue, TwoQuitSignalsEndEveryModeWhosePipeIsFullAndUnread) {
  const std::string dir = ::testing::TempDir();
  const char kLongLines[] = "long_lines.chip";
  std::ofstream(dir + kLongLines) << "while (true) <<< \"" << std::string(242, 'x') << "\" >>>;\n";
  const ReservedPort reserved;
  const std::string port = reserved.option();
  struct Mode {
    const char* name;
    std::vector<std::string> args;
    bool prints;  // its lines fill the pipe
  };
  const Mode modes[] = {
      {"run", {"--silent", kLongLines}, true},
      {"loop", {"--silent", "--loop", port, kLongLines}, true},
      {"shell", {"--silent", "--shell", port, kLongLines}, true},
      {"empty shell", {"--shell", "--empty", port}, false},
  };
  for (const Mode& mode : modes) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
      SCOPED_TRACE(std::string(mode.name) + ", signal " + std::to_string(sig));
      Program chip(dir, mode.args, true, true);
      const int capacity = fcntl(chip.out(), F_GETPIPE_SZ);
      ASSERT_GT(capacity, 0);
      if (mode.prints) {
        ASSERT_TRUE(waiting::until([&] { return chip.unread() >= capacity / 2; }));
      } else {
        ASSERT_TRUE(chip.readUntil("chip %> "));
      }
      // Whatever the program's lines left of the last page is filled too.
      const int held = chip.fillOutput();
      ASSERT_GT(held, 0);
      if (!mode.prints) chip.type("no_such_command\n");
      ASSERT_TRUE(waiting::until([&] { return chip.tookInput() && chip.allAsleep(); }));

      kill(chip.pid(), sig);
      ASSERT_TRUE(waiting::until([&] { return !chip.signalPending(sig); }));
      kill(chip.pid(), sig);
      ASSERT_TRUE(chip.waitForExit());
      EXPECT_TRUE(chip.exited());
      EXPECT_EQ(chip.exitStatus(), 2);
      EXPECT_EQ(chip.unread(), held);
    }
  }
}

// The reports that belong on standard output (the machine's status, the
// Open Sound Control writer's type-tag note, the envelopes' corrections) go
// there, the rest to standard error, each stream in the program's order;
// on one pipe the two meet in the order the program made them.
TEST(OutputStreams, StandardOutputTakesItsReportsInProgramOrder) {
  const std::string dir = ::testing::TempDir();
  const char kScript[] = "streams.chip";
  std::ofstream(dir + kScript) << "<<< \"one\" >>>;\n"
                                  "Machine.status();\n"
                                  "<<< \"two\" >>>;\n"
                                  "OscSend xmit;\n"
                                  "xmit.startMsg(\"/a\", \"f\");\n"
                                  "xmit.addInt(1);\n"
                                  "<<< \"three\" >>>;\n"
                                  "Envelope e;\n"
                                  "e.time(-0.5);\n"
                                  "<<< \"four\" >>>;\n"
                                  "ADSR a;\n"
                                  "-1.0 => a.sustainLevel;\n"
                                  "<<< \"five\" >>>;\n";
  struct Line {
    bool out;  // on standard output
    std::string text;
  };
  const Line printed[] = {
      {false, "\"one\" : (string)"},
      {true, "[chip](VM): status (now == 0h0m0s, 0.0 samps) ..."},
      {true, "    [shred id]: 1  [source]: streams.chip  [spork time]: 0.00s ago"},
      {false, "\"two\" : (string)"},
      {true, "* Expected i, string now f"},
      {false, "[chip](via OSC): error writing packet: 9 According to the type tag I expected an "
              "argument of a different type."},
      {false, "\"three\" : (string)"},
      {true, "[chip](via Envelope): negative times not allowed ... correcting!"},
      {false, "\"four\" : (string)"},
      {true, "[chip](via ADSR): sustain level out of range ... correcting!"},
      {false, "\"five\" : (string)"},
  };
  std::vector<std::string> all, out, err;
  for (const Line& line : printed) {
    all.push_back(line.text);
    (line.out ? out : err).push_back(line.text);
  }

  Program apart(dir, kScript, false);
  ASSERT_TRUE(apart.readAll());
  ASSERT_TRUE(apart.waitForExit());
  EXPECT_EQ(apart.exitStatus(), 0);
  EXPECT_EQ(linesOf(apart.outText()), out);
  EXPECT_EQ(linesOf(apart.errText()), err);

  Program together(dir, kScript, true);
  ASSERT_TRUE(together.readAll());
  ASSERT_TRUE(together.waitForExit());
  EXPECT_EQ(together.exitStatus(), 0);
  EXPECT_EQ(linesOf(together.outText()), all);
}

}  // namespace
