#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <latch>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "chip_program_support.h"
#include "log_test_support.h"
#include "proc_stat.h"
#include "platform/Clock.h"
#include "platform/DateFormat.h"
#include "platform/Paths.h"
#include "support/file_size_limit.h"
#include "support/waiting.h"
#include "vxu/VXLog.h"

namespace {

using logtest::Console;
using logtest::messagesOf;
using logtest::TempDir;
using platform::Paths;
namespace fs = std::filesystem;

class VXLogTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir.path().empty()); }

  std::unique_ptr<VXLog> startLog(const std::string& logDirectory) {
    return VXLog::start(logDirectory, console.sink());
  }
  std::vector<std::string> fileLinesOf(const std::string& path) {
    return logtest::fileLines(Paths::readFile(path).value_or("(unreadable)"));
  }

  TempDir dir;
  Console console;
};

// ---- lines from C-string pieces ----

TEST_F(VXLogTest, CStringPiecesBecomeLines) {
  struct Case {
    std::vector<std::string> pieces;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {{"abc", "def\n"}, {"abcdef"}},
      {{"one\ntwo\n"}, {"one", "two"}},
      {{"x\n\ny\n"}, {"x", "", "y"}},
      {{"\n"}, {""}},
      {{"head ", "", "tail\nwaits"}, {"head tail"}},  // "waits" has no newline yet
      {{"no newline at all"}, {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("case " + std::to_string(n));
    console.clear();
    auto log = startLog(dir / ("case" + std::to_string(n++)));
    console.clear();  // forget the directory creation
    for (const std::string& piece : c.pieces) log->logWithCString("%s", piece.c_str());
    log->flushLog();
    EXPECT_EQ(console.lines(), c.lines);
    EXPECT_EQ(messagesOf(log->logEntries()), c.lines);
    EXPECT_EQ(messagesOf(fileLinesOf(log->currentLogFilePath())), c.lines);
  }
}

TEST_F(VXLogTest, CStringFormattingAndSyncVariants) {
  auto log = startLog(dir.path());
  log->logWithCString("%d-%s|%5.2f|%%", 7, "x", 3.14159);
  log->logWithCStringSync(true, "%s\n", " and more");  // the synchronous call ends the line
  // Written before the call returned, without a flush.
  EXPECT_EQ(messagesOf(log->logEntries()), std::vector<std::string>{"7-x| 3.14|% and more"});
  EXPECT_EQ(messagesOf(fileLinesOf(log->currentLogFilePath())),
            std::vector<std::string>{"7-x| 3.14|% and more"});

  log->logSync(true, "object %s\nwith two lines", "message");  // one message, as it is
  log->log("%03d", 5);
  log->logMessage("plain");
  log->flushLog();
  EXPECT_EQ(messagesOf(log->logEntries()),
            (std::vector<std::string>{"7-x| 3.14|% and more", "object message\nwith two lines", "005",
                                      "plain"}));
}

TEST_F(VXLogTest, LongLinesAreNeverCut) {
  auto log = startLog(dir.path());
  const size_t bound = VXLog::kLongestLine;
  std::string thousand(1000, 'k');
  std::string full(bound, 'f');
  std::string over(bound + 10, 'o');

  log->logWithCString("%s\n", thousand.c_str());
  log->logWithCString("%s", full.c_str());  // exactly at the bound, then its newline
  log->logWithCString("\n");
  log->logWithCString("%s", over.c_str());  // past the bound: handed on, the rest goes on
  log->logWithCString("!\n");
  log->log("%s", over.c_str());  // a whole message is one line, whatever its length
  log->flushLog();

  std::vector<std::string> expected = {thousand, full, std::string(bound, 'o'), "oooooooooo!", over};
  EXPECT_EQ(console.lines(), expected);
  EXPECT_EQ(messagesOf(log->logEntries()), expected);
  EXPECT_EQ(messagesOf(fileLinesOf(log->currentLogFilePath())), expected);
}

TEST_F(VXLogTest, ManyThreadsNeverTearALine) {
  auto log = startLog(dir.path());
  constexpr int kThreads = 8, kLines = 500;
  std::latch start(kThreads);  // all threads write at the same time
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&log, &start, t] {
      start.arrive_and_wait();
      for (int i = 0; i < kLines; i++) {
        log->logWithCString("thread %d ", t);
        log->logWithCString("line %d", i);
        log->logWithCString(" of %d", kLines);
        log->logWithCString(" end\n");
      }
    });
  }
  for (std::thread& t : threads) t.join();
  log->flushLog();

  std::vector<std::string> messages = messagesOf(log->logEntries());
  ASSERT_EQ(messages.size(), static_cast<size_t>(kThreads * kLines));
  std::vector<int> next(kThreads, 0);
  for (const std::string& m : messages) {
    int t = -1, i = -1, of = -1, used = 0;
    ASSERT_EQ(std::sscanf(m.c_str(), "thread %d line %d of %d end%n", &t, &i, &of, &used), 3) << m;
    ASSERT_EQ(static_cast<size_t>(used), m.size()) << m;
    ASSERT_TRUE(t >= 0 && t < kThreads) << m;
    ASSERT_EQ(i, next[t]) << "out of order: " << m;
    next[t]++;
  }
  // The console and the file saw the same lines in the same order.
  EXPECT_EQ(console.lines(), messages);
  EXPECT_EQ(fileLinesOf(log->currentLogFilePath()), log->logEntries());
}

// ---- file, dates and flushing ----

TEST_F(VXLogTest, FileLinesAreDated) {
  const double t = 1245069296.789;
  platform::Clock::Override fixed(t);
  auto log = startLog(dir.path());
  log->log("hello");
  log->logWithCString("wor%s\n", "ld");
  log->logMessage("bad \xff byte");
  log->flushLog();

  const std::string stamp = "[" + platform::formatDate(platform::kDateLogLine, t) + "] ";
  EXPECT_EQ(log->logEntries(),
            (std::vector<std::string>{stamp + "hello", stamp + "world", stamp + "bad \xff byte"}));
  // The file is UTF-8: bytes that are not become U+FFFD there.
  EXPECT_EQ(Paths::readFile(log->currentLogFilePath()),
            stamp + "hello\n" + stamp + "world\n" + stamp + "bad \xEF\xBF\xBD byte\n");
  EXPECT_EQ(console.lines(), (std::vector<std::string>{"hello", "world", "bad \xff byte"}));
}

// A disk that refuses lines (a file size limit, passed part way through a
// line) and then takes them again, or never does. The file holds whole
// lines only: those it took, then, once it takes lines again, one mark
// saying how many it refused, since the first one's time, and why, then
// the lines after. The mark goes in with the next line, or alone at the
// log's last flush when no line follows. A mark the disk cannot take whole
// (room for a line alone, not for the mark with it) leaves nothing, and the
// lines refused meanwhile join its count. The console and the list have
// every line.
TEST_F(VXLogTest, LinesTheDiskRefusesLeaveOneMarkOnceItTakesLinesAgain) {
  const double t0 = 1245069296.789;
  std::atomic<double> now{t0};
  platform::Clock::Override clock([&now] { return now.load(); });
  auto date = [&](int second) { return platform::formatDate(platform::kDateLogLine, t0 + second); };
  auto stamp = [&](int second) { return "[" + date(second) + "] "; };
  auto line = [](int i) { return "line " + std::to_string(100 + i) + " " + std::string(60, 'd'); };
  auto mark = [&](int second, int lines, int since) {
    return stamp(second) + std::to_string(lines) + (lines == 1 ? " line" : " lines") +
           " could not be written to this file since " + date(since) + " (" +
           std::strerror(EFBIG) + ")\n";
  };
  const size_t lineBytes = stamp(0).size() + line(0).size() + 1;
  ASSERT_GT(mark(0, 10, 0).size(), lineBytes);

  struct Case {
    const char* what;
    int count;          // lines while ten and a half fit
    bool roomForALine;  // then room for one line alone, not for the mark
    bool lifted;        // then room again
    bool lineAfter;     // then a line; else only the log's end
    int refused;        // the count of the mark
  };
  const Case cases[] = {
      {"room again", 20, false, true, true, 10},
      {"one line refused", 11, false, true, true, 1},
      {"the mark fits only later", 20, true, true, true, 15},
      {"room again at the end", 20, false, true, false, 10},
      {"never room again", 20, false, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    console.clear();
    const std::string logDir = dir / c.what;
    ASSERT_TRUE(Paths::mkdirs(logDir));
    auto log = startLog(logDir);
    // Each line at its own second: line i at t0 + i.
    auto write = [&](int i, const std::string& text) {
      now.store(t0 + i);
      log->log("%s", text.c_str());
      log->flushLog();
    };
    size_t entries = 0;
    auto end = [&] {
      entries = log->logEntries().size();
      now.store(t0 + 40);
      log.reset();
    };
    {
      // Room for ten lines and a half: the eleventh is cut by the limit.
      ScopedFileSizeLimit limit(10 * lineBytes + lineBytes / 2);
      ASSERT_TRUE(limit.held());
      for (int i = 0; i < c.count; i++) write(i, line(i));
      if (c.roomForALine) {
        ScopedFileSizeLimit more(11 * lineBytes);
        ASSERT_TRUE(more.held());
        for (int i = 20; i < 25; i++) write(i, line(i));
      }
      if (!c.lifted) end();
    }
    if (c.lineAfter) write(30, "after");
    if (log) end();

    std::string expected;
    for (int i = 0; i < 10; i++) expected += stamp(i) + line(i) + "\n";
    if (c.lineAfter) {
      expected += mark(30, c.refused, 10) + stamp(30) + "after\n";
    } else if (c.lifted) {
      expected += mark(40, c.refused, 10);
    }
    EXPECT_EQ(Paths::readFile(logDir + "/current.log"), expected);
    const size_t lines =
        static_cast<size_t>(c.count + (c.roomForALine ? 5 : 0) + (c.lineAfter ? 1 : 0));
    EXPECT_EQ(console.lines().size(), lines);
    EXPECT_EQ(entries, lines);
  }
}

TEST_F(VXLogTest, FlushWaitsForEveryPostedLine) {
  auto log = startLog(dir.path());
  constexpr size_t kCount = 2000;
  for (size_t i = 0; i < kCount; i++) log->log("line %zu", i);
  log->flushLog();
  EXPECT_EQ(log->logEntries().size(), kCount);
  EXPECT_EQ(console.lines().size(), kCount);
  std::vector<std::string> file = fileLinesOf(log->currentLogFilePath());
  ASSERT_EQ(file.size(), kCount);
  EXPECT_EQ(logtest::messageOf(file.back()), "line 1999");
}

// ---- the bounded queue ----

// A console that holds the log thread at the first line it gets once held
// (as a terminal nobody reads would) until it is opened; it records every
// line, tagged with its stream. Given a time per line, it takes at least
// that long over each (a reader that takes a little now and then).
class HeldConsole {
 public:
  VXLog::ConsoleSink sink(const std::string& tag = "", double secondsPerLine = 0) {
    return [this, tag, secondsPerLine](const std::string& line) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        if (holding_) {
          held_ = true;
          changed_.notify_all();
          changed_.wait(lock, [this] { return !holding_; });
        }
        lines_.push_back(tag + line);
      }
      if (secondsPerLine > 0) {
        std::this_thread::sleep_for(std::chrono::duration<double>(secondsPerLine));
      }
    };
  }
  void hold() {
    std::lock_guard<std::mutex> lock(mutex_);
    holding_ = true;
  }
  bool waitUntilHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, waiting::kBound, [this] { return held_; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    holding_ = false;
    changed_.notify_all();
  }
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

  // Opens the console when it goes, also when a test ends early: declared
  // after the log and its writers, it goes first, so that they can end.
  struct OpenAtEnd {
    HeldConsole& console;
    ~OpenAtEnd() { console.open(); }
  };

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool holding_ = false;
  bool held_ = false;
  std::vector<std::string> lines_;
};

// The state letter of a thread of this process (R running, S asleep, ...).
char threadState(pid_t tid) { return proc_state("/proc/self/task/" + std::to_string(tid)); }

// A thread that logs its lines of kPad characters each through log(), and
// tells how far it got.
struct Writer {
  static constexpr int kLines = 1000;
  static constexpr size_t kPad = 1000;
  static std::string line(int writer, int i) {
    return "writer " + std::to_string(writer) + " line " + std::to_string(i) + " " +
           std::string(kPad, 'w');
  }
  // What a line takes of the queue.
  static size_t cost(int writer, int i) { return line(writer, i).size() + VXLog::kLineCost; }

  Writer(VXLog& log, int id) : thread([this, &log, id] {
    tid.store(static_cast<pid_t>(gettid()));
    for (int i = 0; i < kLines; i++) {
      log.log("%s", line(id, i).c_str());
      posted.store(i + 1);
    }
    done.store(true);
  }) {}
  ~Writer() {
    if (thread.joinable()) thread.join();
  }

  std::atomic<pid_t> tid{0};
  std::atomic<int> posted{0};
  std::atomic<bool> done{false};
  std::thread thread;
};

// Writers that outrun a console which takes nothing wait for room once the
// queue holds its bound, instead of growing it; when the console takes
// lines again every line arrives, each writer's in its order. The lines
// are four times the bound per writer.
TEST_F(VXLogTest, WritersOutrunningAHeldConsoleWaitAndLoseNothing) {
  for (int writers : {1, 4}) {
    SCOPED_TRACE(std::to_string(writers) + " writers");
    const std::string logDir = dir / ("writers" + std::to_string(writers));
    ASSERT_TRUE(Paths::mkdirs(logDir));  // no note of making it
    HeldConsole held;
    auto log = VXLog::start(logDir, held.sink());
    held.hold();
    std::vector<std::unique_ptr<Writer>> threads;
    HeldConsole::OpenAtEnd opener{held};
    for (int w = 0; w < writers; w++) threads.push_back(std::make_unique<Writer>(*log, w));
    ASSERT_TRUE(held.waitUntilHeld());

    // Held: each writer has finished or is asleep, and together they have
    // posted as much as the queue takes (a next line, at most the longest,
    // would not fit).
    const size_t longest = Writer::cost(writers - 1, Writer::kLines - 1);
    auto postedCost = [&] {
      size_t cost = 0;
      for (int w = 0; w < writers; w++) {
        for (int i = 0; i < threads[w]->posted.load(); i++) cost += Writer::cost(w, i);
      }
      return cost;
    };
    ASSERT_TRUE(waiting::until([&] {
      bool allDone = true, allAsleep = true;
      for (auto& t : threads) {
        allDone = allDone && t->done.load();
        allAsleep = allAsleep && (t->done.load() ||
                                  (t->tid.load() > 0 && threadState(t->tid.load()) == 'S'));
      }
      return allDone || (allAsleep && postedCost() + longest > VXLog::kQueueBytes);
    }));
    for (auto& t : threads) EXPECT_FALSE(t->done.load()) << "a writer went through";
    EXPECT_LE(postedCost(), VXLog::kQueueBytes);

    held.open();
    threads.clear();  // joined
    log->flushLog();
    const std::vector<std::string> lines = held.lines();
    ASSERT_EQ(lines.size(), static_cast<size_t>(writers * Writer::kLines));
    std::vector<int> next(writers, 0);
    for (const std::string& line : lines) {
      int w = -1;
      ASSERT_EQ(std::sscanf(line.c_str(), "writer %d", &w), 1) << line.substr(0, 40);
      ASSERT_TRUE(w >= 0 && w < writers);
      ASSERT_EQ(line, Writer::line(w, next[w])) << "out of order or cut";
      next[w]++;
    }
    EXPECT_EQ(messagesOf(fileLinesOf(log->currentLogFilePath())), lines);
  }
}

// After a quit a console that takes nothing is given up: the writer waiting
// for room and a flush return, and lines are lost, where before they would
// wait for ever. Once the console lets the log thread go, the lines still
// queued and every later one reach the file, not the console.
TEST_F(VXLogTest, AfterAQuitAStalledConsoleHoldsNobodyAndIsGivenUp) {
  ASSERT_TRUE(Paths::mkdirs(dir / "quit"));
  HeldConsole held;
  auto log = VXLog::start(dir / "quit", held.sink());
  held.hold();
  Writer writer(*log, 0);
  HeldConsole::OpenAtEnd opener{held};
  ASSERT_TRUE(held.waitUntilHeld());
  ASSERT_TRUE(waiting::until([&] {
    return writer.done.load() || (writer.tid.load() > 0 && threadState(writer.tid.load()) == 'S');
  }));
  ASSERT_FALSE(writer.done.load());

  log->quitting();
  ASSERT_TRUE(waiting::until([&] { return writer.done.load(); }));
  std::atomic<bool> flushed{false};
  std::thread flusher([&] {
    log->flushLog();
    flushed.store(true);
  });
  const bool flushEnded = waiting::until([&] { return flushed.load(); });
  held.open();
  flusher.join();
  EXPECT_TRUE(flushEnded);
  // Once the log thread is out of the console (the file gets lines again),
  // waits wait for it as before.
  ASSERT_TRUE(waiting::until(
      [&] { return !fileLinesOf(log->currentLogFilePath()).empty(); }));
  log->log("after the console let go");
  log->flushLog();
  // What did get out is a start of the writer's lines, in order; the file
  // has more of them (what the queue held), then the later line.
  const std::vector<std::string> lines = held.lines();
  EXPECT_LT(lines.size(), static_cast<size_t>(Writer::kLines));
  for (size_t i = 0; i < lines.size(); i++) {
    ASSERT_EQ(lines[i], Writer::line(0, static_cast<int>(i)));
  }
  std::vector<std::string> file = messagesOf(fileLinesOf(log->currentLogFilePath()));
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(file.back(), "after the console let go");
  file.pop_back();
  EXPECT_GT(file.size(), lines.size());
  for (size_t i = 0; i < file.size(); i++) {
    ASSERT_EQ(file[i], Writer::line(0, static_cast<int>(i)));
  }
}

// A console that takes every line, but slowly (a pager read a little now
// and then), holds nobody after a quit either: once the log has spent
// kStallSeconds in it, it is given up, the flush ends, and the lines it had
// not taken, and later ones, reach the file alone; the queue is not
// drained into it line by line. The first line waits until the quit, so
// that whatever the machine's pace no line is taken before it.
TEST_F(VXLogTest, AfterAQuitASlowConsoleIsGivenUpAndTheFileGetsTheLines) {
  // Each line takes a fifth of kStallSeconds (or longer, on a busy
  // machine): the console is given up after a handful of lines.
  ASSERT_TRUE(Paths::mkdirs(dir / "slow"));
  HeldConsole slow;
  slow.hold();
  auto log = VXLog::start(dir / "slow", slow.sink("", VXLog::kStallSeconds / 5));
  HeldConsole::OpenAtEnd opener{slow};
  constexpr int kCount = 100;
  auto line = [](int i) { return "slow line " + std::to_string(i); };
  for (int i = 0; i < kCount; i++) log->log("%s", line(i).c_str());
  ASSERT_TRUE(slow.waitUntilHeld());

  log->quitting();
  slow.open();
  std::atomic<bool> flushed{false};
  std::thread flusher([&] {
    log->flushLog();
    flushed.store(true);
  });
  EXPECT_TRUE(waiting::until([&] { return flushed.load(); }));
  flusher.join();
  // Every line reaches the file (the flush may end before, when one line
  // took the console kStallSeconds on a busy machine).
  std::vector<std::string> expected;
  for (int i = 0; i < kCount; i++) expected.push_back(line(i));
  EXPECT_TRUE(waiting::until(
      [&] { return messagesOf(fileLinesOf(log->currentLogFilePath())) == expected; }));
  log->log("after the quit");
  log->flushLog();
  expected.push_back("after the quit");
  EXPECT_EQ(messagesOf(fileLinesOf(log->currentLogFilePath())), expected);

  // The console got a start of the lines, far from all of them.
  const std::vector<std::string> shown = slow.lines();
  EXPECT_GE(shown.size(), 1u);
  EXPECT_LT(shown.size(), static_cast<size_t>(kCount / 2));
  for (size_t i = 0; i < shown.size(); i++) {
    ASSERT_EQ(shown[i], line(static_cast<int>(i)));
  }
}

// ---- lines for standard output ----

void output(VXLog& log, const char* format, ...) VX_PRINTF_LIKE(2, 3);
void output(VXLog& log, const char* format, ...) {
  va_list args;
  va_start(args, format);
  log.outputWithCStringArgs(format, args);
  va_end(args);
}

// Lines for standard output reach their own console in the order of all
// lines, each stream's unfinished text waiting for its own newline; the
// file and the list keep both.
TEST_F(VXLogTest, OutputLinesTakeTheirOwnConsoleInTheOrderOfAll) {
  ASSERT_TRUE(Paths::mkdirs(dir / "out"));
  HeldConsole both;  // never held: it records the two streams in one list
  auto log = VXLog::start(dir / "out", both.sink("err: "));
  log->setOutputSink(both.sink("out: "));
  log->logWithCString("a\n");
  output(*log, "b\n");
  log->logWithCString("c ");
  output(*log, "d ");
  output(*log, "e\n");
  log->logWithCString("f\n");
  log->logOutput("g");
  log->flushLog();
  EXPECT_EQ(both.lines(),
            (std::vector<std::string>{"err: a", "out: b", "out: d e", "err: c f", "out: g"}));
  const std::vector<std::string> all = {"a", "b", "d e", "c f", "g"};
  EXPECT_EQ(messagesOf(log->logEntries()), all);
  EXPECT_EQ(messagesOf(fileLinesOf(log->currentLogFilePath())), all);
}

// A log that runs for days keeps its start and its latest lines in memory,
// with a note of how many went between them; the file keeps them all.
TEST_F(VXLogTest, TheListKeepsItsStartAndItsLatestLinesWithinItsBounds) {
  auto log = startLog(dir.path());
  const std::string padding(200, '.');
  const std::size_t bound = VXLog::kEntriesHeadBytes + VXLog::kEntriesTailBytes;
  const std::size_t count = 3 * bound / padding.size();
  for (std::size_t i = 0; i < count; i++) log->log("line %zu %s", i, padding.c_str());
  log->flushLog();

  const std::vector<std::string> entries = log->logEntries();
  std::size_t bytes = 0;
  std::size_t kept = 0;
  std::size_t note = 0;
  std::uint64_t leftOut = 0;
  for (std::size_t i = 0; i < entries.size(); i++) {
    unsigned long long n = 0;
    if (std::sscanf(entries[i].c_str(), "(%llu lines left out here", &n) == 1) {
      note = i;
      leftOut = n;
    } else {
      bytes += entries[i].size();
      kept++;
    }
  }
  EXPECT_LE(bytes, bound);
  EXPECT_GT(bytes, bound - 2 * (padding.size() + 64));
  ASSERT_GT(note, 0u);
  EXPECT_EQ(kept + leftOut, count);
  EXPECT_EQ(logtest::messageOf(entries.front()), "line 0 " + padding);
  EXPECT_EQ(logtest::messageOf(entries.back()), "line " + std::to_string(count - 1) + " " + padding);
  // Around the note the lines run on from the head and into the tail.
  const std::string before = logtest::messageOf(entries[note - 1]);
  const std::string after = logtest::messageOf(entries[note + 1]);
  const std::size_t last_of_head = std::stoul(before.substr(5));
  EXPECT_EQ(std::stoul(after.substr(5)), last_of_head + 1 + leftOut);
  EXPECT_EQ(fileLinesOf(log->currentLogFilePath()).size(), count);
}

TEST_F(VXLogTest, UnusableDirectoryStillLogsToConsoleAndEntries) {
  ASSERT_TRUE(Paths::writeAtomic(dir / "taken", "a file"));
  auto log = startLog(dir / "taken");
  console.clear();
  log->log("still here");
  log->logWithCString("and %s\n", "here");
  log->flushLog();
  EXPECT_EQ(console.lines(), (std::vector<std::string>{"still here", "and here"}));
  EXPECT_EQ(messagesOf(log->logEntries()), (std::vector<std::string>{"still here", "and here"}));
  EXPECT_EQ(Paths::readFile(dir / "taken"), "a file");
}

// A quiet console (a player's terminal) shows the errors only; every line,
// whatever its kind, still reaches the file and the entries. Loud, the
// console shows lines and errors, and details when asked for.
TEST_F(VXLogTest, AQuietConsoleShowsErrorsOnly) {
  struct Case {
    bool quiet, details;
    std::vector<std::string> console;
  };
  const Case cases[] = {
      {true, false, {"no sound"}},
      {true, true, {"no sound"}},
      {false, false, {"a line", "no sound"}},
      {false, true, {"a line", "a detail", "no sound"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("case " + std::to_string(n));
    const std::string logDir = dir / ("quiet" + std::to_string(n++));
    ASSERT_TRUE(Paths::mkdirs(logDir));
    console.clear();
    auto log = VXLog::start(logDir, console.sink(), c.quiet);
    log->setDetailsToConsole(c.details);
    log->log("a line");
    log->logDetail("a detail\n");
    log->logError("no sound\n");
    log->flushLog();
    EXPECT_EQ(console.lines(), c.console);
    const std::vector<std::string> all = {"a line", "a detail", "no sound"};
    EXPECT_EQ(messagesOf(log->logEntries()), all);
    EXPECT_EQ(messagesOf(fileLinesOf(logDir + "/current.log")), all);
  }
  // Quiet from its start, a log says nothing of making its directory, but
  // still reports one it cannot use.
  console.clear();
  VXLog::start(dir / "fresh/log", console.sink(), true)->flushLog();
  EXPECT_TRUE(console.lines().empty());
  ASSERT_TRUE(Paths::writeAtomic(dir / "blocked", "x"));
  VXLog::start(dir / "blocked", console.sink(), true)->flushLog();
  ASSERT_FALSE(console.lines().empty());
  EXPECT_EQ(console.lines()[0].rfind("error: ", 0), 0u) << console.lines()[0];
}

// ---- start, directories, saved logs ----

TEST_F(VXLogTest, StartMovesCurrentLogToPrevious) {
  struct Case {
    std::optional<std::string> current, previous;  // before the start
    std::optional<std::string> previousAfter;
  };
  const Case cases[] = {
      {"this run\n", "run before\n", "this run\n"},
      {"this run\n", std::nullopt, "this run\n"},
      {std::nullopt, "run before\n", "run before\n"},
      {std::nullopt, std::nullopt, std::nullopt},
      {"", "run before\n", "run before\n"},  // nothing of an empty one's to keep
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("case " + std::to_string(n));
    std::string logDir = dir / ("case" + std::to_string(n++));
    ASSERT_TRUE(Paths::mkdirs(logDir));
    if (c.current) {
      ASSERT_TRUE(Paths::writeAtomic(logDir + "/current.log", *c.current));
    }
    if (c.previous) {
      ASSERT_TRUE(Paths::writeAtomic(logDir + "/previous.log", *c.previous));
    }
    auto log = startLog(logDir);
    EXPECT_EQ(Paths::readFile(logDir + "/previous.log"), c.previousAfter);
    EXPECT_EQ(Paths::readFile(logDir + "/current.log"), "");
    EXPECT_EQ(log->currentLogFilePath(), logDir + "/current.log");
    EXPECT_EQ(log->previousLogFilePath(), logDir + "/previous.log");
  }
  EXPECT_TRUE(console.lines().empty());
}

TEST_F(VXLogTest, DirectoryMethodsReportOnTheConsoleOnly) {
  ASSERT_TRUE(Paths::writeAtomic(dir / "file", "x"));
  ASSERT_TRUE(Paths::mkdirs(dir / "withfile"));
  ASSERT_TRUE(Paths::writeAtomic(dir / "withfile/saved", "x"));
  struct Case {
    std::string logDir;
    bool removeFirst;  // take away what the log's start created
    bool saved;        // savedLogDirectory() instead of logDirectory()
    std::string answer;
    std::vector<std::string> console;
  };
  const std::string missing = dir / "missing/log";
  const Case cases[] = {
      {missing, true, false, missing, {"log directory doesn't exist, creating..."}},
      {missing, false, false, missing, {}},  // now there
      {missing, false, true, missing + "/saved", {"saved log directory doesn't exist, creating..."}},
      {missing, false, true, missing + "/saved", {}},
      {dir / "file", false, false, "",
       {"error: preexisting file at log directory path not a directory (" + dir / "file" + ")"}},
      {dir / "withfile", false, true, "",
       {"error: preexisting file at saved log directory path not a directory (" + dir / "withfile/saved" +
        ")"}},
      {dir / "file/log", false, false, "",
       {"log directory doesn't exist, creating...",
        "error: unable to create log directory at '" + dir / "file/log" + "'"}},
      {dir / "file", false, true, "",
       {"saved log directory doesn't exist, creating...",
        "error: unable to create saved log directory at '" + dir / "file/saved" + "'"}},
  };
  auto logFor = [&](const std::string& logDir) {
    console.clear();
    auto log = std::make_unique<VXLog>(logDir, console.sink());
    console.clear();
    return log;
  };
  std::map<std::string, std::unique_ptr<VXLog>> logs;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("case " + std::to_string(n++));
    if (!logs.count(c.logDir)) logs[c.logDir] = logFor(c.logDir);
    VXLog& log = *logs[c.logDir];
    if (c.removeFirst) {
      ASSERT_TRUE(Paths::remove(c.logDir));
    }
    console.clear();
    EXPECT_EQ(c.saved ? log.savedLogDirectory() : log.logDirectory(), c.answer);
    EXPECT_EQ(console.lines(), c.console);
    if (!c.answer.empty()) {
      EXPECT_TRUE(Paths::isDirectory(c.answer));
    }
    log.flushLog();
    EXPECT_TRUE(log.logEntries().empty());  // nothing went to the log itself
  }
}

class SavedLogsTest : public VXLogTest {
 protected:
  void SetUp() override {
    VXLogTest::SetUp();
    logDir = dir / "log";
    savedDir = logDir + "/saved";
    ASSERT_TRUE(Paths::mkdirs(savedDir));
    ASSERT_TRUE(Paths::writeAtomic(logDir + "/current.log", "the run before\n"));
    log = startLog(logDir);  // makes it previous.log
  }
  // A saved log whose modification time is hoursAgo before the test began
  // (equal hours give equal times).
  void addSaved(const std::string& name, int hoursAgo) {
    std::string path = savedDir + "/" + name;
    ASSERT_TRUE(Paths::writeAtomic(path, name));
    fs::last_write_time(path, began - std::chrono::hours(hoursAgo));
  }

  const fs::file_time_type began = fs::file_time_type::clock::now();
  std::string logDir, savedDir;
  std::unique_ptr<VXLog> log;
};

TEST_F(SavedLogsTest, SaveKeepsAtMostFiveAndPurgesTheOldest) {
  const double t = 1245069296.789;
  platform::Clock::Override fixed(t);
  // Oldest first: B and C tie (B comes first), then E.
  const std::pair<const char*, int> existing[] = {{"A", 5}, {"B", 9}, {"C", 9}, {"D", 1},
                                                  {"E", 8}, {"F", 2}, {"G", 7}};
  for (auto [name, hoursAgo] : existing) addSaved(name, hoursAgo);

  log->savePreviousLog();
  log->flushLog();

  const std::string saved = savedDir + "/saved_" + platform::formatDate(platform::kDateFileStamp, t) + ".log";
  EXPECT_EQ(Paths::listDir(savedDir),
            (std::vector<std::string>{"A", "D", "F", "G", "saved_" +
                                      platform::formatDate(platform::kDateFileStamp, t) + ".log"}));
  EXPECT_EQ(Paths::readFile(saved), "the run before\n");
  EXPECT_EQ(messagesOf(log->logEntries()),
            (std::vector<std::string>{"purging old log file '" + savedDir + "/B'",
                                      "purging old log file '" + savedDir + "/C'",
                                      "purging old log file '" + savedDir + "/E'",
                                      "saving previous log to '" + saved + "'"}));
}

TEST_F(SavedLogsTest, SaveWithHeaderAndWithoutPreviousLog) {
  const double t = 1245069296.789;
  platform::Clock::Override fixed(t);
  log->savePreviousLog(std::string("crash report\n"));
  const std::string saved = savedDir + "/saved_" + platform::formatDate(platform::kDateFileStamp, t) + ".log";
  EXPECT_EQ(Paths::readFile(saved), "crash report\nthe run before\n");

  // Saving again under the same name fails and says so.
  log->savePreviousLog();
  log->flushLog();
  EXPECT_EQ(messagesOf(log->logEntries()),
            (std::vector<std::string>{"saving previous log to '" + saved + "'",
                                      "saving previous log to '" + saved + "'",
                                      "error: unable to save previous log to '" + saved + "'"}));

  // Without previous.log nothing happens.
  ASSERT_TRUE(Paths::remove(logDir + "/previous.log"));
  log->savePreviousLog();
  log->flushLog();
  EXPECT_EQ(log->logEntries().size(), 3u);
  EXPECT_EQ(Paths::listDir(savedDir).size(), 1u);
}

TEST_F(SavedLogsTest, PurgeDeletesEverySavedLog) {
  for (const char* name : {"x", "y", "z"}) addSaved(name, 1);
  log->purgeSavedLogs();
  log->flushLog();
  EXPECT_TRUE(Paths::listDir(savedDir).empty());
  EXPECT_EQ(messagesOf(log->logEntries()),
            (std::vector<std::string>{"purging old log file '" + savedDir + "/x'",
                                      "purging old log file '" + savedDir + "/y'",
                                      "purging old log file '" + savedDir + "/z'"}));
  EXPECT_EQ(console.lines().size(), 3u);
}

// ---- logs of runs at the same time ----

// A file held as a running program holds its log: open and locked, until
// the object goes.
class HeldFile {
 public:
  explicit HeldFile(const std::string& path) : fd_(::open(path.c_str(), O_WRONLY | O_CLOEXEC)) {
    locked_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
  }
  ~HeldFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  bool locked() const { return locked_; }

 private:
  int fd_;
  bool locked_ = false;
};

ino_t inodeOf(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// A log that is being written keeps its file under its name: a start beside
// it takes the next slot (and rotates only that slot's file); once a log
// has ended, the next start in its slot makes its file the previous one.
TEST_F(VXLogTest, AStartBesideALiveLogTakesASlotOfItsOwn) {
  const std::string logDir = dir.path();
  ASSERT_TRUE(Paths::writeAtomic(logDir + "/current.log", "finished run\n"));
  ASSERT_TRUE(Paths::writeAtomic(logDir + "/current-2.log", "finished second\n"));
  auto first = startLog(logDir);
  EXPECT_EQ(first->currentLogFilePath(), logDir + "/current.log");
  EXPECT_EQ(Paths::readFile(logDir + "/previous.log"), "finished run\n");
  first->log("first");
  first->flushLog();
  const ino_t firstFile = inodeOf(logDir + "/current.log");

  auto second = startLog(logDir);
  EXPECT_EQ(second->currentLogFilePath(), logDir + "/current-2.log");
  EXPECT_EQ(second->previousLogFilePath(), logDir + "/previous-2.log");
  EXPECT_EQ(Paths::readFile(logDir + "/previous-2.log"), "finished second\n");
  second->log("second");
  second->flushLog();
  first->log("first again");
  first->flushLog();
  EXPECT_EQ(inodeOf(logDir + "/current.log"), firstFile);
  EXPECT_EQ(Paths::readFile(logDir + "/previous.log"), "finished run\n");
  EXPECT_EQ(messagesOf(fileLinesOf(logDir + "/current.log")),
            (std::vector<std::string>{"first", "first again"}));
  EXPECT_EQ(messagesOf(fileLinesOf(logDir + "/current-2.log")), std::vector<std::string>{"second"});

  second.reset();
  auto third = startLog(logDir);
  EXPECT_EQ(third->currentLogFilePath(), logDir + "/current-2.log");
  EXPECT_EQ(messagesOf(fileLinesOf(logDir + "/previous-2.log")),
            std::vector<std::string>{"second"});
  EXPECT_EQ(inodeOf(logDir + "/current.log"), firstFile);

  first.reset();
  auto fourth = startLog(logDir);
  EXPECT_EQ(fourth->currentLogFilePath(), logDir + "/current.log");
  EXPECT_EQ(inodeOf(logDir + "/previous.log"), firstFile);
  EXPECT_EQ(Paths::readFile(logDir + "/current.log"), "");
  // The starts said nothing.
  EXPECT_EQ(console.lines(), (std::vector<std::string>{"first", "second", "first again"}));
}

// Starts at the same moment, with a finished run's log in the folder: each
// takes a file of its own, and the finished log is moved once.
TEST_F(VXLogTest, StartsAtTheSameMomentNeverShareAFile) {
  const std::string logDir = dir.path();
  ASSERT_TRUE(Paths::writeAtomic(logDir + "/current.log", "finished run\n"));
  constexpr int kStarts = 8;
  std::vector<std::unique_ptr<VXLog>> logs(kStarts);
  {
    std::latch together(kStarts);
    std::vector<std::thread> threads;
    for (int i = 0; i < kStarts; i++) {
      threads.emplace_back([&, i] {
        together.arrive_and_wait();
        logs[static_cast<size_t>(i)] = VXLog::start(logDir, console.sink());
      });
    }
    for (std::thread& t : threads) t.join();
  }
  EXPECT_EQ(console.lines(), std::vector<std::string>{});
  std::vector<std::string> files;
  for (int i = 0; i < kStarts; i++) {
    VXLog& log = *logs[static_cast<size_t>(i)];
    log.log("log %d", i);
    log.flushLog();
    files.push_back(log.currentLogFilePath());
  }
  std::vector<std::string> distinct = files;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kStarts));
  for (int i = 0; i < kStarts; i++) {
    EXPECT_EQ(messagesOf(fileLinesOf(files[static_cast<size_t>(i)])),
              std::vector<std::string>{"log " + std::to_string(i)});
  }
  EXPECT_EQ(Paths::readFile(logDir + "/previous.log"), "finished run\n");
}

// When every slot is held the log keeps no file and says so; lines still
// reach the console and the entries, and the folder holds no more files.
TEST_F(VXLogTest, WithEverySlotHeldALogKeepsNoFile) {
  const std::string logDir = dir.path();
  std::vector<std::unique_ptr<VXLog>> holders;
  for (int i = 0; i < VXLog::kLogSlots; i++) holders.push_back(startLog(logDir));
  console.clear();
  auto extra = startLog(logDir);
  EXPECT_EQ(extra->currentLogFilePath(), "");
  EXPECT_EQ(console.lines(),
            std::vector<std::string>{"error: no log file for this run: " +
                                     std::to_string(VXLog::kLogSlots) +
                                     " running programs write their logs in '" + logDir + "'"});
  console.clear();
  extra->log("only here");
  extra->flushLog();
  EXPECT_EQ(console.lines(), std::vector<std::string>{"only here"});
  EXPECT_EQ(messagesOf(extra->logEntries()), std::vector<std::string>{"only here"});
  EXPECT_EQ(Paths::listDir(logDir).size(), static_cast<size_t>(VXLog::kLogSlots));
}

// A previous log that a running program still holds (renamed under it by a
// start that did not look) is not copied; a saved log that is still being
// written is not purged, neither to make room nor by a purge of them all.
TEST_F(SavedLogsTest, AFileARunningProgramWritesIsNeitherCopiedNorPurged) {
  const double t = 1245069296.789;
  platform::Clock::Override fixed(t);
  const std::string previous = logDir + "/previous.log";
  {
    HeldFile writer(previous);
    ASSERT_TRUE(writer.locked());
    log->savePreviousLog();
    log->flushLog();
    EXPECT_TRUE(Paths::listDir(savedDir).empty());
  }
  // Oldest first: A (being written), then B.
  const std::pair<const char*, int> existing[] = {{"A", 9}, {"B", 8}, {"C", 7}, {"D", 6}, {"E", 5}};
  for (auto [name, hoursAgo] : existing) addSaved(name, hoursAgo);
  HeldFile beingWritten(savedDir + "/A");
  ASSERT_TRUE(beingWritten.locked());
  log->savePreviousLog();
  const std::string name = "saved_" + platform::formatDate(platform::kDateFileStamp, t) + ".log";
  EXPECT_EQ(Paths::listDir(savedDir), (std::vector<std::string>{"A", "C", "D", "E", name}));
  EXPECT_EQ(Paths::readFile(savedDir + "/" + name), "the run before\n");

  log->purgeSavedLogs();
  log->flushLog();
  EXPECT_EQ(Paths::listDir(savedDir), std::vector<std::string>{"A"});
  const std::string purging = "purging old log file '" + savedDir + "/";
  EXPECT_EQ(messagesOf(log->logEntries()),
            (std::vector<std::string>{
                "not saving previous log '" + previous + "': a running program is writing it",
                purging + "B'", "saving previous log to '" + savedDir + "/" + name + "'",
                "not purging old log file '" + savedDir + "/A': a running program is writing it",
                purging + "C'", purging + "D'", purging + "E'", purging + name + "'"}));
}

// ---- the shared log and the C entries ----

TEST(SharedVXLog, CEntriesReachTheSharedLogPerThread) {
  VXLog& shared = VXLog::sharedVXLog();
  EXPECT_EQ(&shared, &VXLog::sharedVXLog());
  EXPECT_EQ(shared.logDirectory(), Paths::join(Paths::documents(), "log"));

  const std::string tag = "c-entry-" + std::to_string(platform::Clock::now());
  std::thread other([&] {
    VX_logf("%s other ", tag.c_str());
    VX_logf("line\n");
    VX_logf("%s unfinished", tag.c_str());  // handed on when the thread ends
  });
  VX_logf("%s main ", tag.c_str());
  other.join();
  VX_logf("line\n");
  shared.flushLog();

  std::vector<std::string> mine;
  for (const std::string& m : messagesOf(shared.logEntries())) {
    if (m.rfind(tag, 0) == 0) mine.push_back(m);
  }
  std::sort(mine.begin(), mine.end());
  EXPECT_EQ(mine, (std::vector<std::string>{tag + " main line", tag + " other line", tag + " unfinished"}));
  std::string file = Paths::readFile(shared.currentLogFilePath()).value_or("");
  EXPECT_NE(file.find("] " + tag + " main line\n"), std::string::npos);
}

// ---- a console whose reader has gone away ----

// Writing to standard error after its reader closed the pipe raises no
// SIGPIPE (which by default would end the process, and which a handler that
// reports on the console would only raise again): the write fails quietly
// and console writing ends.
TEST(VXLogConsole, AClosedPipeEndsConsoleWritingWithoutSigpipe) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int fds[2];
    if (pipe(fds) != 0) _exit(2);
    close(fds[0]);
    dup2(fds[1], STDERR_FILENO);
    close(fds[1]);
    signal(SIGPIPE, SIG_DFL);
    VXLog::printToStderr("nobody reads this");
    VXLog::printToStderr("nor this");
    _exit(7);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal "
                                 << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  if (WIFEXITED(status)) {
    EXPECT_EQ(WEXITSTATUS(status), 7);
  }
}

// The chip program whose console reader goes away after the first line (as
// with `| head -1`) finishes its script instead of spinning for ever.
TEST(VXLogConsole, TheChipProgramFinishesWhenItsConsoleReaderLeaves) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string script = Paths::join(dir.path(), "many_lines.chip");
  ASSERT_TRUE(Paths::writeAtomic(script, "repeat (20000) { <<< \"line\", now >>>; }\n"));
  // A first run makes the log directory, so that its note is not the first
  // line of the run under test.
  run_command("'" + chip_program() + "' --silent '" + script + "' >/dev/null 2>&1");
  CommandRun run = run_command("timeout 60 sh -c \"'" + chip_program() + "' --silent '" + script +
                               "' 2>&1 | head -1\"");
  EXPECT_EQ(run.status, 0);  // 124: the timeout ended it
  EXPECT_EQ(run.out, "line 0.000000 \n");
}

}  // namespace
