#include "vxu/VXLog.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>
#include <utility>

#include "platform/Clock.h"
#include "platform/DateFormat.h"
#include "platform/LibraryMessages.h"
#include "platform/Paths.h"
#include "platform/Utf8.h"

using platform::Paths;

namespace {

std::atomic<std::uint64_t> g_nextSerial{1};
std::atomic<VXLog*> g_shared{nullptr};
std::atomic<std::uint64_t> g_sharedSerial{0};

// The unfinished lines of one thread, one per log and stream that has any
// (standard output's apart: its pieces never join a console line).
struct ThreadLines {
  struct Pending {
    std::uint64_t serial;
    bool output;
    std::string text;
    bool prepared;  // set up ahead of need (VXLog::prepareThread): kept
  };
  std::vector<Pending> pending;

  std::string& forLog(std::uint64_t serial, bool output = false, bool prepare = false) {
    for (Pending& p : pending) {
      if (p.serial == serial && p.output == output) {
        p.prepared = p.prepared || prepare;
        return p.text;
      }
    }
    pending.push_back({serial, output, std::string(), prepare});
    return pending.back().text;
  }

  // Forgets empty buffers so that a thread keeps none for logs long gone
  // (a prepared one stays, with its room).
  void prune() {
    for (size_t i = pending.size(); i-- > 0;) {
      if (pending[i].text.empty() && !pending[i].prepared) {
        pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }

  // A thread that ends in the middle of a line still gets it out, when it is
  // the shared log's (other logs may already be gone).
  ~ThreadLines() {
    VXLog* shared = g_shared.load();
    if (!shared) return;
    for (Pending& p : pending) {
      if (p.text.empty() || p.serial != g_sharedSerial.load()) continue;
      if (p.output) {
        shared->logOutput(std::move(p.text));
      } else {
        shared->logMessage(std::move(p.text));
      }
    }
  }
};

thread_local ThreadLines t_lines;

std::string formatText(const char* format, va_list args) {
  if (!format) return std::string();
  char small[512];
  va_list copy;
  va_copy(copy, args);
  int length = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (length <= 0) return std::string();
  if (static_cast<size_t>(length) < sizeof small) return std::string(small, static_cast<size_t>(length));
  std::string text(static_cast<size_t>(length), '\0');
  va_copy(copy, args);
  std::vsnprintf(text.data(), text.size() + 1, format, copy);
  va_end(copy);
  return text;
}

// The text with every byte sequence that is not UTF-8 replaced by U+FFFD.
std::string validUtf8(std::string_view text) {
  static const char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (const size_t length = platform::utf8Length(text, i)) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      out += kReplacement;
      i++;
    }
  }
  return out;
}


// The directory, created when missing; "" when it cannot serve. Reports
// to the console only: the log cannot log about its own directories.
// With quiet set, only the errors among them.
std::string ensureDirectory(const std::string& path, bool saved, const VXLog::ConsoleSink& console,
                            bool quiet) {
  if (path.empty()) return std::string();  // a log that keeps no file
  const std::string what = saved ? "saved log directory" : "log directory";
  if (Paths::exists(path)) {
    if (Paths::isDirectory(path)) return path;
    console("error: preexisting file at " + what + " path not a directory (" + path + ")");
    return std::string();
  }
  if (!quiet) console(what + " doesn't exist, creating...");
  if (!Paths::mkdirs(path)) {
    console("error: unable to create " + what + " at '" + path + "'");
    return std::string();
  }
  return path;
}

VXLog::ConsoleSink orStderr(VXLog::ConsoleSink console) {
  return console ? std::move(console) : VXLog::ConsoleSink(&VXLog::printToStderr);
}

// ---- files that running programs hold ----
//
// A program holds a log file it writes locked (flock, exclusive) for as long
// as it writes it; a saved log is held the same way while it is written. The
// system drops the lock when the process ends in any way, so a file that
// nobody holds belongs to no running program and may be moved, copied or
// deleted.

// flock without waiting, tried again after an interruption; errno tells
// why it failed (EWOULDBLOCK: another holds it).
bool lockNow(int fd, int operation) {
  int result;
  do {
    result = ::flock(fd, operation | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

// Whether a running program holds the file at path (false when nothing is
// there, or it cannot be asked).
bool heldByRunningProgram(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  const bool held = !lockNow(fd, LOCK_SH) && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

// Whether path names the file open on fd.
bool namesFile(const std::string& path, int fd) {
  struct stat opened {}, named {};
  return ::fstat(fd, &opened) == 0 && ::stat(path.c_str(), &named) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// A slot's file: "current.log" and "previous.log" for slot 1, then
// "current-2.log", "previous-2.log" and so on.
std::string slotFile(const std::string& directory, const char* stem, int slot) {
  std::string name = stem;
  if (slot > 1) name += "-" + std::to_string(slot);
  return Paths::join(directory, name + ".log");
}

enum class SlotAttempt { Taken, Held, Again, Failed };

// One attempt at the slot whose files are current and previous. Taken: fd
// is its current file, open for writing from its start and locked. Held: a
// running program holds it. Again: the files changed meanwhile (another
// start made, took or moved the file), or this attempt moved a finished
// run's log to previous: look again. Failed: error says why.
SlotAttempt attemptSlot(const std::string& current, const std::string& previous, bool rotate,
                        int& fd, std::string& error) {
  bool created = false;
  fd = ::open(current.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    fd = ::open(current.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno == EEXIST) return SlotAttempt::Again;
    created = true;
  }
  if (fd < 0) {
    error = std::strerror(errno);
    return SlotAttempt::Failed;
  }
  auto letGo = [&fd](SlotAttempt result) {
    ::close(fd);
    fd = -1;
    return result;
  };
  if (!lockNow(fd, LOCK_EX)) {
    if (errno == EWOULDBLOCK) return letGo(SlotAttempt::Held);
    error = std::strerror(errno);
    return letGo(SlotAttempt::Failed);
  }
  // Between the open and the lock another start may have moved this file
  // to previous: the lock is then on a finished log under another name.
  if (!namesFile(current, fd)) return letGo(SlotAttempt::Again);
  struct stat info {};
  if (created || !rotate || (::fstat(fd, &info) == 0 && info.st_size == 0)) {
    return SlotAttempt::Taken;
  }
  // A finished run's lines: they become the slot's previous log. Renamed
  // while this start holds the file, so no other start moves it too; an
  // empty file is taken as it is instead, so that a start that only made
  // the file (and has not locked it yet) never sees it moved. A previous
  // file that a running program still holds is never replaced.
  if (heldByRunningProgram(previous)) return letGo(SlotAttempt::Held);
  if (::rename(current.c_str(), previous.c_str()) != 0) {
    error = std::strerror(errno);
    return letGo(SlotAttempt::Failed);
  }
  return letGo(SlotAttempt::Again);
}

// Takes the lowest slot of the directory that no running program holds
// (rotating it first when asked) and answers its number, with fd its open
// and locked current file; 0, after saying why on the console, when there
// is none.
int takeSlot(const std::string& directory, bool rotate, int& fd,
             const VXLog::ConsoleSink& console) {
  // Starts that keep changing one slot's files under each other move on.
  constexpr int kAttempts = 8;
  for (int slot = 1; slot <= VXLog::kLogSlots; slot++) {
    const std::string current = slotFile(directory, "current", slot);
    const std::string previous = slotFile(directory, "previous", slot);
    SlotAttempt result = SlotAttempt::Again;
    std::string error;
    for (int i = 0; i < kAttempts && result == SlotAttempt::Again; i++) {
      result = attemptSlot(current, previous, rotate, fd, error);
    }
    if (result == SlotAttempt::Taken) return slot;
    if (result == SlotAttempt::Failed) {
      console("error: unable to open log file '" + current + "' (" + error + ")");
      return 0;
    }
  }
  console("error: no log file for this run: " + std::to_string(VXLog::kLogSlots) +
          " running programs write their logs in '" + directory + "'");
  return 0;
}

// Writes the header (when given) and then everything from `from` into a
// new file at to (never over one that is there), holding it while it is
// written so that no purge takes it; false when it was not written whole
// or was taken away before it was held.
bool saveCopy(int from, const std::string& to, const std::optional<std::string>& header) {
  const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool written = lockNow(fd, LOCK_EX) && (!header || Paths::writeAll(fd, *header));
  char buffer[64 * 1024];
  while (written) {
    const ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      written = n == 0;
      break;
    }
    written = Paths::writeAll(fd, std::string_view(buffer, static_cast<size_t>(n)));
  }
  written = written && ::fsync(fd) == 0;
  const bool there = namesFile(to, fd);
  if (!written && there) ::unlink(to.c_str());
  ::close(fd);
  return written && there;
}

}  // namespace

// ---- start and shared log ----

namespace {

// Set once standard error's (standard output's) reader has gone away (a
// closed pipe).
std::atomic<bool> g_stderrClosed{false};
std::atomic<bool> g_stdoutClosed{false};

// Writes the line and a newline on fd without allocating (a report of
// memory running out goes this way too); false when it failed.
bool writeLineTo(int fd, const char* line, size_t length) {
  struct iovec parts[2];
  parts[0].iov_base = const_cast<char*>(line);
  parts[0].iov_len = length;
  parts[1].iov_base = const_cast<char*>("\n");
  parts[1].iov_len = 1;
  int first = 0;
  while (first < 2) {
    ssize_t n = ::writev(fd, parts + first, 2 - first);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    size_t done = static_cast<size_t>(n);
    while (first < 2 && done >= parts[first].iov_len) done -= parts[first++].iov_len;
    if (first < 2) {
      parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + done;
      parts[first].iov_len -= done;
    }
  }
  return true;
}

// Writes bytes at the file's offset, whole or not at all: a write that fails
// part way (a full disk, ENOSPC; a file size limit, EFBIG) is taken back, so
// that no start of a line is left for the next line to continue. False when
// it was not written, with errno the write's.
bool writeWhole(int fd, std::string_view bytes) {
  const off_t before = ::lseek(fd, 0, SEEK_CUR);
  if (Paths::writeAll(fd, bytes)) return true;
  const int error = errno;
  if (before >= 0 && ::ftruncate(fd, before) == 0) ::lseek(fd, before, SEEK_SET);
  errno = error;
  return false;
}

// The mark that stands in the file for the lines it did not take (see the
// header), dated at `now`, with its newline.
std::string unwrittenMark(double now, std::uint64_t lines, double since, int error) {
  return "[" + platform::formatDate(platform::kDateLogLine, now) + "] " + std::to_string(lines) +
         (lines == 1 ? " line" : " lines") + " could not be written to this file since " +
         platform::formatDate(platform::kDateLogLine, since) + " (" + std::strerror(error) + ")\n";
}

// The line and a newline on fd, which ends for the rest of the process
// (closed set) once its reader has gone away.
void printText(int fd, std::atomic<bool>& closed, const char* line, size_t length) {
  if (closed.load(std::memory_order_relaxed)) return;
  // A write to a pipe whose reader is gone raises SIGPIPE on this thread;
  // blocked here, the write fails with EPIPE instead, and the signal it left
  // pending is taken back before the mask is restored. From then on nothing
  // more is written to that stream: every later line would fail the same
  // way, and a handler that itself reports on the console would only raise
  // the signal again. The file and the entries still get every line.
  sigset_t pipeSignal, previous;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
  if (!writeLineTo(fd, line, length) && errno == EPIPE) {
    closed.store(true);
    if (!sigismember(&previous, SIGPIPE)) {
      struct timespec noWait {};
      while (sigtimedwait(&pipeSignal, nullptr, &noWait) == SIGPIPE) {
      }
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace

void VXLog::printToStderr(const std::string& line) { printTextToStderr(line.data(), line.size()); }

void VXLog::printToStdout(const std::string& line) { printTextToStdout(line.data(), line.size()); }

void VXLog::printTextToStderr(const char* line, size_t length) {
  printText(STDERR_FILENO, g_stderrClosed, line, length);
}

void VXLog::printTextToStdout(const char* line, size_t length) {
  printText(STDOUT_FILENO, g_stdoutClosed, line, length);
}

std::unique_ptr<VXLog> VXLog::start(const std::string& logDirectory, ConsoleSink console,
                                    bool quiet) {
  return std::unique_ptr<VXLog>(new VXLog(logDirectory, std::move(console), true, quiet));
}

namespace {
// Whether the shared log's console is quiet (quietSharedConsole).
std::atomic<bool> g_sharedQuiet{false};
// Whether the shared log keeps no file (keepSharedLogOffDisk).
std::atomic<bool> g_sharedOffDisk{false};
// Whether the process is quitting (sharedQuitting), for a shared log that
// starts after it.
std::atomic<bool> g_sharedQuitting{false};
}  // namespace

void VXLog::quietSharedConsole(bool on) {
  g_sharedQuiet.store(on);
  if (VXLog* shared = g_shared.load()) shared->setConsoleQuiet(on);
}

void VXLog::keepSharedLogOffDisk() { g_sharedOffDisk.store(true); }

void VXLog::sharedQuitting() {
  // The flag first, the log after: a start that has not stored the log yet
  // sees the flag (see sharedVXLog).
  g_sharedQuitting.store(true);
  if (VXLog* shared = g_shared.load()) shared->quitting();
}

VXLog& VXLog::sharedVXLog() {
  // Never destroyed: any thread may log until the process ends.
  static VXLog* shared = [] {
    const bool quiet = g_sharedQuiet.load();
    VXLog* log = g_sharedOffDisk.load()
                     ? new VXLog(std::string(), {}, false, quiet)
                     : start(Paths::join(Paths::documents(), "log"), {}, quiet).release();
    g_sharedSerial.store(log->serial_);
    g_shared.store(log);
    if (g_sharedQuitting.load()) log->quitting();
    std::atexit(&VXLog::flushSharedAtExit);
    platform::routeLibraryMessages(
        [](const std::string& line) { VX_detailf("%s", line.c_str()); });
    return log;
  }();
  return *shared;
}

void VXLog::flushSharedAtExit() {
  VXLog* shared = g_shared.load();
  if (!shared) return;
  // From now on each line is waited for, so nothing is left in the queue
  // when the process ends.
  shared->waitForEachLine_.store(true);
  shared->flushLog();
}

// ---- life ----

VXLog::File::~File() {
  if (fd >= 0) ::close(fd);
}

VXLog::VXLog(std::string logDirectory, ConsoleSink console)
    : VXLog(std::move(logDirectory), std::move(console), false, false) {}

VXLog::VXLog(std::string logDirectory, ConsoleSink console, bool rotate, bool quiet)
    : serial_(g_nextSerial.fetch_add(1)),
      directory_(std::move(logDirectory)),
      console_(orStderr(std::move(console))),
      worker_("VXLog") {
  consoleQuiet_.store(quiet);
  std::string directory = this->logDirectory();
  if (!directory.empty()) {
    slot_ = takeSlot(directory, rotate, file_.fd,
                     [this](const std::string& line) { printToConsole(line); });
  }
}

VXLog::~VXLog() { flushLog(); }

// ---- messages ----

void VXLog::log(const char* format, ...) {
  va_list args;
  va_start(args, format);
  logSyncArgs(false, format, args);
  va_end(args);
}

void VXLog::logArgs(const char* format, va_list args) { logSyncArgs(false, format, args); }

void VXLog::logSync(bool sync, const char* format, ...) {
  va_list args;
  va_start(args, format);
  logSyncArgs(sync, format, args);
  va_end(args);
}

void VXLog::logSyncArgs(bool sync, const char* format, va_list args) {
  handOn(formatText(format, args), sync);
}

void VXLog::logMessage(std::string message, bool sync) { handOn(std::move(message), sync); }

void VXLog::logDetail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  logDetailArgs(format, args);
  va_end(args);
}

void VXLog::logDetailArgs(const char* format, va_list args) {
  handOnLine(Kind::Detail, format, args);
}

void VXLog::logError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  handOnLine(Kind::Error, format, args);
  va_end(args);
}

void VXLog::handOnLine(Kind kind, const char* format, va_list args) {
  std::string text = formatText(format, args);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  handOn(std::move(text), false, kind);
}

void VXLog::logWithCString(const char* format, ...) {
  va_list args;
  va_start(args, format);
  logWithCStringSyncArgs(false, format, args);
  va_end(args);
}

void VXLog::logWithCStringSync(bool sync, const char* format, ...) {
  va_list args;
  va_start(args, format);
  logWithCStringSyncArgs(sync, format, args);
  va_end(args);
}

void VXLog::logWithCStringSyncArgs(bool sync, const char* format, va_list args) {
  collectText(Kind::Line, sync, format, args);
}

void VXLog::logOutput(std::string message) { handOn(std::move(message), false, Kind::Output); }

void VXLog::outputWithCStringArgs(const char* format, va_list args) {
  collectText(Kind::Output, false, format, args);
}

void VXLog::setOutputSink(ConsoleSink output) {
  std::unique_lock<std::mutex> lock(consoleMutex_);
  consoleFree_.wait(lock, [this] { return !consoleBusy_; });
  output_ = output ? std::move(output) : ConsoleSink(&VXLog::printToStdout);
}

void VXLog::collectText(Kind kind, bool sync, const char* format, va_list args) {
  try {
    collectLines(kind, sync, format, args);
  } catch (const std::bad_alloc&) {
    // No memory to collect or queue the text: it goes straight to the
    // console, cut to a fixed buffer (lines still queued may follow it).
    char text[1024];
    va_list copy;
    va_copy(copy, args);
    int length = format ? std::vsnprintf(text, sizeof text, format, copy) : 0;
    va_end(copy);
    if (length <= 0) return;
    size_t size = std::min(static_cast<size_t>(length), sizeof text - 1);
    if (text[size - 1] == '\n') size--;
    if (kind == Kind::Output) {
      printTextToStdout(text, size);
    } else {
      printTextToStderr(text, size);
    }
  }
}

void VXLog::prepareThread() {
  std::string& line = t_lines.forLog(serial_, false, true);
  line.reserve(kPreparedLine);
}

void VXLog::collectLines(Kind kind, bool sync, const char* format, va_list args) {
  std::string text = formatText(format, args);
  if (text.empty()) return;
  std::vector<std::string> lines;
  {
    std::string& line = t_lines.forLog(serial_, kind == Kind::Output);
    size_t at = 0;
    while (at < text.size()) {
      size_t newline = text.find('\n', at);
      size_t end = newline == std::string::npos ? text.size() : newline;
      while (at < end) {
        if (line.size() >= kLongestLine) lines.push_back(std::exchange(line, std::string()));
        size_t take = std::min(kLongestLine - line.size(), end - at);
        line.append(text, at, take);
        at += take;
      }
      if (newline != std::string::npos) {
        lines.push_back(std::exchange(line, std::string()));
        at = newline + 1;
      }
    }
    if (line.empty()) t_lines.prune();
  }
  // Handed on after the buffer is settled, so that nothing here depends on
  // what writing a line does.
  for (std::string& l : lines) handOn(std::move(l), sync, kind);
}

void VXLog::handOn(std::string message, bool sync, Kind kind) {
  if (sync && !quitting_.load()) {
    writeLine(message, true, kind);
    return;
  }
  const std::size_t cost = message.size() + kLineCost;
  if (!admit(cost)) return;  // held in the console after a quit
  try {
    worker_.perform([this, message = std::move(message), kind, cost] {
      writeLine(message, false, kind);
      taken(cost, true);
    });
  } catch (...) {
    taken(cost, false);  // never queued (memory ran short)
    throw;
  }
  if (sync || waitForEachLine_.load()) flushLog();
}

bool VXLog::admit(std::size_t cost) {
  std::unique_lock<std::mutex> lock(queueMutex_);
  auto fits = [&] { return queuedBytes_ == 0 || queuedBytes_ + cost <= kQueueBytes; };
  // The log thread makes the room: it never waits for it (it logs only
  // now and then, so it cannot fill the queue by itself).
  if (!fits() && !worker_.isCurrent()) {
    waiting_++;
    const bool room = await(lock, room_, fits);
    waiting_--;
    if (!room) return false;
  }
  queuedBytes_ += cost;
  return true;
}

void VXLog::taken(std::size_t cost, bool written) {
  bool idle;
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    queuedBytes_ -= cost;
    idle = queuedBytes_ == 0;  // every line costs at least kLineCost
    // The waiting callers go on once half the queue is free, so that they
    // and the log thread take turns in long stretches rather than line by
    // line.
    if (waiting_ > 0 && queuedBytes_ <= kQueueBytes / 2) room_.notify_all();
  }
  if (idle && written) syncFile();  // idle: make it durable
}

namespace {

using ConsoleClock = std::chrono::steady_clock;

std::int64_t consoleNow() { return ConsoleClock::now().time_since_epoch().count(); }

// kStallSeconds in the clock's ticks.
constexpr std::int64_t kStallTicks =
    std::chrono::duration_cast<ConsoleClock::duration>(
        std::chrono::duration<double>(VXLog::kStallSeconds))
        .count();

// How often a wait after a quit looks at the console.
constexpr auto kQuitLook = std::chrono::duration_cast<ConsoleClock::duration>(
    std::chrono::duration<double>(VXLog::kStallSeconds / 10));

// The console writes in progress in the process, one slot each (its start,
// 0 when free): one per log at most (a log writes its console in turns),
// so a write that finds every slot taken, by more logs than slots, goes
// uncounted.
std::array<std::atomic<std::int64_t>, 8> g_consoleWrites{};

}  // namespace

double VXLog::consoleHeldSeconds() {
  const std::int64_t now = consoleNow();
  std::int64_t oldest = now;
  for (const std::atomic<std::int64_t>& write : g_consoleWrites) {
    const std::int64_t start = write.load();
    if (start != 0 && start < oldest) oldest = start;
  }
  return std::chrono::duration<double>(ConsoleClock::duration(now - oldest)).count();
}

template <typename Done>
bool VXLog::await(std::unique_lock<std::mutex>& lock, std::condition_variable& signal, Done done) {
  if (!quitting_.load()) signal.wait(lock, [&] { return done() || quitting_.load(); });
  // After a quit, only while the log thread is not held in the console (see
  // heldInConsole): nothing signals that, so it is looked at now and then.
  while (!done()) {
    if (heldInConsole()) return false;
    signal.wait_for(lock, kQuitLook);
  }
  return true;
}

void VXLog::quitting() {
  std::lock_guard<std::mutex> lock(queueMutex_);
  quitting_.store(true);
  room_.notify_all();
  flushed_.notify_all();
}

bool VXLog::consoleGivenUp() const {
  if (consoleGivenUp_.load()) return true;
  if (!quitting_.load()) return false;
  // The ended writes first: a write that ends between the two loads is then
  // counted once at most, never twice.
  std::int64_t spent = consoleSpent_.load();
  const std::int64_t since = consoleSince_.load();
  if (since != 0) spent += consoleNow() - since;
  if (spent < kStallTicks) return false;
  consoleGivenUp_.store(true);
  return true;
}

bool VXLog::heldInConsole() const {
  if (!quitting_.load()) return false;
  const std::int64_t since = consoleSince_.load();
  return since != 0 && consoleNow() - since >= kStallTicks;
}

bool VXLog::takeConsole() const {
  std::unique_lock<std::mutex> lock(consoleMutex_);
  // Another thread's turn may last for ever (a sync line, or a directory
  // message, behind the log thread held by the console): after a quit the
  // wait ends once the console is given up.
  while (consoleBusy_) {
    if (consoleGivenUp()) return false;
    consoleFree_.wait_for(lock, kQuitLook);
  }
  if (consoleGivenUp()) return false;
  consoleBusy_ = true;
  return true;
}

void VXLog::releaseConsole() const {
  {
    std::lock_guard<std::mutex> lock(consoleMutex_);
    consoleBusy_ = false;
  }
  consoleFree_.notify_all();
}

void VXLog::showOnConsole(const ConsoleSink& sink, const std::string& line) const {
  // Marked while it runs, and its time counted after a quit (see quitting()).
  // The process's slots count it too (consoleHeldSeconds).
  struct Mark {
    const VXLog& log;
    const std::int64_t start = consoleNow();
    std::atomic<std::int64_t>* slot = nullptr;
    explicit Mark(const VXLog& owner) : log(owner) {
      for (std::atomic<std::int64_t>& write : g_consoleWrites) {
        std::int64_t free = 0;
        if (write.compare_exchange_strong(free, start)) {
          slot = &write;
          break;
        }
      }
    }
    ~Mark() {
      const std::int64_t spent = consoleNow() - start;
      if (log.quitting_.load()) log.consoleSpent_.fetch_add(spent);
      log.consoleSince_.store(0);
      if (slot) slot->store(0);
    }
  } mark{*this};
  consoleSince_.store(mark.start);
  sink(line);
}

void VXLog::writeLine(const std::string& message, bool syncNow, Kind kind) {
  // The console first: the default one needs no memory, so a line still gets
  // out when memory has run short. The dated line for the file and the list
  // does; when it cannot be made the line is left out of both (it must not
  // end the log's thread, nor the caller).
  const bool shown = kind == Kind::Error ||
                     (!consoleQuiet_.load() &&
                      (kind == Kind::Line || kind == Kind::Output || detailsToConsole_.load()));
  const ConsoleTurn turn(*this, shown);
  try {
    if (turn) showOnConsole(kind == Kind::Output ? output_ : console_, message);
  } catch (const std::bad_alloc&) {
    // A sink that ran short of memory: the file and the list still try.
  }
  std::lock_guard<std::mutex> lock(mutex_);
  try {
    const double now = platform::Clock::now();
    std::string line = "[" + platform::formatDate(platform::kDateLogLine, now) + "] " + message;
    if (file_.fd >= 0) {
      std::string bytes = validUtf8(line);
      bytes += '\n';
      // After lines the file did not take, their mark goes in before the
      // line, in one write: both or neither.
      if (unwritten_ > 0) {
        bytes.insert(0, unwrittenMark(now, unwritten_, unwrittenSince_, unwrittenError_));
      }
      // A line that cannot be written is still on the console and in the list.
      if (writeWhole(file_.fd, bytes)) {
        unwritten_ = 0;
        if (syncNow) ::fdatasync(file_.fd);
      } else {
        noteUnwritten(now, errno);
      }
    }
    keepEntry(std::move(line));
  } catch (const std::bad_alloc&) {
    // Left out of the file and the list (see above).
  }
}

void VXLog::noteUnwritten(double now, int error) {
  if (unwritten_++ == 0) {
    unwrittenSince_ = now;
    unwrittenError_ = error;
  }
}

void VXLog::syncFile() {
  if (file_.fd < 0) return;
  {
    // The mark of lines the file did not take, when it takes it now: the
    // file says so without waiting for a next line (the last one of the
    // process, say).
    std::lock_guard<std::mutex> lock(mutex_);
    if (unwritten_ > 0) {
      try {
        if (writeWhole(file_.fd, unwrittenMark(platform::Clock::now(), unwritten_,
                                               unwrittenSince_, unwrittenError_))) {
          unwritten_ = 0;
        }
      } catch (const std::bad_alloc&) {
        // The mark waits for the next line.
      }
    }
  }
  ::fdatasync(file_.fd);
}

void VXLog::flushLog() {
  if (worker_.isCurrent()) {
    syncFile();
    return;
  }
  std::uint64_t ticket;
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    ticket = ++flushesAsked_;
  }
  // Every line posted before the ticket was taken is written when its turn
  // comes (or a later ticket's: calls run in the order they were posted).
  worker_.perform([this, ticket] {
    syncFile();
    std::lock_guard<std::mutex> lock(queueMutex_);
    flushesDone_ = std::max(flushesDone_, ticket);
    flushed_.notify_all();
  });
  std::unique_lock<std::mutex> lock(queueMutex_);
  await(lock, flushed_, [&] { return flushesDone_ >= ticket; });
}

void VXLog::keepEntry(std::string line) {
  if (!headFull_ && headBytes_ + line.size() <= kEntriesHeadBytes) {
    headBytes_ += line.size();
    head_.push_back(std::move(line));
    return;
  }
  // Once a line has gone to the tail the head takes no more, so the list
  // stays in the order the lines were written.
  headFull_ = true;
  tailBytes_ += line.size();
  tail_.push_back(std::move(line));
  while (tailBytes_ > kEntriesTailBytes && tail_.size() > 1) {
    tailBytes_ -= tail_.front().size();
    tail_.pop_front();
    leftOut_++;
  }
}

std::vector<std::string> VXLog::logEntries() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> entries;
  entries.reserve(head_.size() + tail_.size() + 1);
  entries.insert(entries.end(), head_.begin(), head_.end());
  if (leftOut_ > 0) {
    entries.push_back("(" + std::to_string(leftOut_) +
                      " lines left out here; the log file has them)");
  }
  entries.insert(entries.end(), tail_.begin(), tail_.end());
  return entries;
}

void VXLog::printToConsole(const std::string& line) const {
  const ConsoleTurn turn(*this, true);
  if (turn) showOnConsole(console_, line);
}

// ---- files ----

std::string VXLog::logDirectory() const {
  return ensureDirectory(
      directory_, false, [this](const std::string& line) { printToConsole(line); },
      consoleQuiet_.load());
}

std::string VXLog::savedLogDirectory() const {
  if (directory_.empty()) return std::string();
  return ensureDirectory(
      Paths::join(directory_, "saved"), true,
      [this](const std::string& line) { printToConsole(line); }, consoleQuiet_.load());
}

std::string VXLog::currentLogFilePath() const {
  if (slot_ == 0) return std::string();
  std::string directory = logDirectory();
  return directory.empty() ? directory : slotFile(directory, "current", slot_);
}

std::string VXLog::previousLogFilePath() const {
  if (slot_ == 0) return std::string();
  std::string directory = logDirectory();
  return directory.empty() ? directory : slotFile(directory, "previous", slot_);
}

void VXLog::savePreviousLog(const std::optional<std::string>& header) {
  std::string previous = previousLogFilePath();
  if (previous.empty() || !Paths::exists(previous)) return;
  std::string savedDirectory = savedLogDirectory();
  if (savedDirectory.empty()) return;
  // Copied from this descriptor, and only when no running program holds the
  // file (one whose log a careless start renamed under it).
  File source;
  source.fd = ::open(previous.c_str(), O_RDONLY | O_CLOEXEC);
  if (source.fd < 0) return;
  if (!lockNow(source.fd, LOCK_SH) && errno == EWOULDBLOCK) {
    log("not saving previous log '%s': a running program is writing it", previous.c_str());
    return;
  }

  // Make room: four older logs stay beside the new one. A saved log that is
  // still being written is left to its writer.
  for (;;) {
    std::vector<std::string> names = Paths::listDir(savedDirectory);
    if (names.size() <= 4) break;
    std::string oldest;
    double oldestTime = std::numeric_limits<double>::infinity();
    for (const std::string& name : names) {
      std::string path = Paths::join(savedDirectory, name);
      std::optional<double> time = Paths::mtime(path);
      // strict: the first of equals wins
      if (time && *time < oldestTime && !heldByRunningProgram(path)) {
        oldest = path;
        oldestTime = *time;
      }
    }
    if (oldest.empty()) break;
    log("purging old log file '%s'", oldest.c_str());
    std::string error;
    if (!Paths::remove(oldest, &error)) {
      log("error: unable to purge old log file '%s' (%s)", oldest.c_str(), error.c_str());
      break;  // it would be the oldest again and again
    }
  }

  std::string saved = savedDirectory + "/saved_" +
                      platform::formatDate(platform::kDateFileStamp, platform::Clock::now()) + ".log";
  log("saving previous log to '%s'", saved.c_str());
  if (!saveCopy(source.fd, saved, header)) {
    log("error: unable to save previous log to '%s'", saved.c_str());
  }
}

void VXLog::purgeSavedLogs() {
  std::string savedDirectory = savedLogDirectory();
  if (savedDirectory.empty()) return;
  for (const std::string& name : Paths::listDir(savedDirectory)) {
    std::string path = Paths::join(savedDirectory, name);
    if (heldByRunningProgram(path)) {
      log("not purging old log file '%s': a running program is writing it", path.c_str());
      continue;
    }
    log("purging old log file '%s'", path.c_str());
    std::string error;
    if (!Paths::remove(path, &error)) {
      log("error: unable to purge old log file '%s' (%s)", path.c_str(), error.c_str());
    }
  }
}

// ---- C entries ----

void VX_vlogf(const char* format, va_list args) {
  VXLog::sharedVXLog().logWithCStringSyncArgs(false, format, args);
}

void VX_voutf(const char* format, va_list args) {
  VXLog::sharedVXLog().outputWithCStringArgs(format, args);
}

void VX_vlogMessage(const char* format, va_list args) {
  VXLog::sharedVXLog().logArgs(format, args);
}

void VX_logf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  VX_vlogf(format, args);
  va_end(args);
}

void VX_detailf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  VXLog::sharedVXLog().logDetailArgs(format, args);
  va_end(args);
}
