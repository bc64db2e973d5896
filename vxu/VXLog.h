// The application log.
//
// Every line goes to three places: the console (standard error, the message
// followed by a newline), the in-memory list logEntries() and the file
// "current.log" in the log directory (Documents/log), where it is written as
// "[yyyy.MM.dd HH:mm:ss.SSS] message". The previous run's file is kept as
// "previous.log", and savePreviousLog() copies it into "log/saved", which
// keeps at most five saved logs. (Programs that run at the same time with
// one log directory each write a file of their own: see Files below.)
//
// Writing happens on the log's own thread: a caller (the audio thread
// included) only formats the message and posts it, and lines reach the
// console and the file in the order they were posted. A synchronous call
// (sync set) writes on the calling thread instead, and syncs the file to disk
// at once; after a quit (see below) it is posted like any line and waited
// for as flushLog() waits, so that it comes after the lines already queued
// and never holds its caller on the console. The log thread syncs the file
// whenever it has nothing left to write; flushLog() waits until every line
// posted before it is written and synced. At normal process exit the shared
// log is flushed, and lines logged after that are written before the call
// returns.
//
// The queue between the callers and the log thread is bounded: it holds at
// most kQueueBytes, each line counted as its length and kLineCost for its
// keeping (a line longer than the bound still goes in alone). A caller that
// finds it full waits until the log thread has written it down to half,
// so a program that prints faster than the console takes its lines (a
// slow terminal, a pager that stopped reading) is held back instead of
// growing without end, and no line is lost. Every caller waits so, the
// audio thread included: its lines are the running program's output too,
// and it is held only as long as the console holds the log thread. A
// waiting caller keeps the locks it holds (the engine's log mutex, say);
// the log thread takes none of them, so the wait ends as soon as the
// console takes lines again. The log thread itself never waits for room
// (it is the one that makes it).
//
// Lines for standard output (logOutput, outputWithCStringArgs, VX_voutf)
// take the same queue, so that on a terminal where both streams meet they
// appear in the order they were made; their console is standard output
// (setOutputSink for a test), and they are kept in the file and the list as
// any line.
//
// A quit (quitting(), when the process is ending on a signal) must end the
// process within about a second, whatever the console's reader does: one
// that is gone or stopped (the log thread then sits in a write that never
// returns) or one that takes a little now and then. From the quit on, the
// log counts the time it spends inside console writes: the writes that end
// after the quit, and the one in progress. Once that sum reaches
// kStallSeconds the console is given up: no line goes to it any more, and
// the log thread writes every line still queued, and every later one, to
// the file and the list alone, which is quick. Waits (callers waiting for
// room, flushLog()) go on while the log thread gets on with that; they end
// at once when the console write in progress has not returned for
// kStallSeconds either (the thread is held in it, maybe for ever). Only time
// in the console counts, not the time the log thread spends syncing the
// file or waiting for its turn on a busy machine, so a console that takes
// lines as they come (a live terminal) gets the lines of the program's
// ending. Lines are lost only after a quit: those the console had not taken
// when it was given up never reach it (the file has them), and while the
// log thread is held in the console, those still queued and those that
// find the queue full reach neither the console nor the file. Lines that
// reached the file stay there.
//
// Two kinds of entry:
//  - log...() take a printf-style format; each call is one message, whatever
//    it contains.
//  - logWithCString...() (and the C functions VX_logf / VX_vlogf) collect
//    text into lines: each "\n" ends a line, and text after the last newline
//    waits for the calling thread's next call. Each thread has its own line
//    buffer, so lines from different threads never mix. A line that grows to
//    kLongestLine bytes without a newline is handed on as it is; text a
//    thread leaves unfinished when it ends is handed on as a last line.
//    When memory is too short to collect or queue the text, it goes straight
//    to the console instead (cut to 1023 bytes).
//
// Details (logDetail, VX_detailf): lines for the record, such as the audio
// layer's configuration, that go to the file and logEntries() but reach the
// console only when setDetailsToConsole(true) asked for them.
//
// Errors (logError): lines a user must see whatever the console
// shows; they also go to the file and logEntries().
//
// A quiet console (setConsoleQuiet(true), for a program whose user is a
// player, not a developer) shows errors only: every other line goes to the
// file and logEntries() alone. quietSharedConsole sets it for the shared
// log, also before it starts, so that not even its first lines show.
//
// The in-memory list is bounded, so that an engine left running for days of
// live coding does not grow by every line it ever printed: it keeps the
// first kEntriesHeadBytes of lines (the start, where the set-up is told) and
// the latest kEntriesTailBytes; when lines between them had to go,
// logEntries() shows one line saying how many, in their place. The file
// keeps every line the disk takes (see below).
//
// The console-only messages of the directory methods (a missing or unusable
// log directory) go straight to the console; a quiet console shows only the
// errors among them. When the directory or the file cannot be used, lines
// still reach the console and logEntries(). A line the file cannot take
// whole (a full disk, a file size limit) is taken back out of it: the file
// holds whole lines only. The lines it does not take are counted, with the
// time and the reason of the first, and once it takes lines again the first
// it gets is their mark: "[time] 37 lines could not be written to this file
// since 2026.12.12 23:40:01.123 (No space left on device)". The mark goes
// in with the next line (both or neither), or alone when the log syncs the
// file (whenever the log thread has nothing left to write, at flushLog(),
// and so at the end of the process). A mark the file does not take whole is
// taken back out as a line is, and the count goes on until one is taken; a
// file that never takes lines again ends with the last line it took.
//
// Files: no program renames, copies or deletes a log file that another
// running program writes. A log holds its file locked (flock) for as long as
// it writes it, and the system drops the lock when the process ends in any
// way, a crash or a kill included. The files come in slots: slot 1 is
// "current.log" with "previous.log", slot n (up to kLogSlots)
// "current-n.log" with "previous-n.log". A start takes the lowest slot whose
// current file no running program holds (the lock decides between starts at
// the same moment) and, when that file holds a finished run's lines, makes
// it the slot's previous file first; so a program that runs alone keeps
// "current.log" and "previous.log". With every slot held the log keeps no
// file and says so on the console. savePreviousLog() copies this log's
// previous file, never one a running program holds, and the purges of the
// saved logs leave a saved log that is still being written (its writer holds
// it too).
//
// The shared log (sharedVXLog) starts on first use, as start() does, in
// Documents/log; after keepSharedLogOffDisk() it keeps no file and touches
// nothing in the directory. It also takes the lines SDL and ALSA would print
// on their own (platform/LibraryMessages.h), as details. Tests build their
// own logs with start() or the constructor, for a directory of their own and
// with a console sink of their own.
//
// Threads: every member may be called from any thread. The console sinks
// are called on one thread at a time, in the console's turn: they must not
// log. A log must not be destroyed while other threads still use it;
// the shared log is never destroyed.
#ifndef VXU_VXLOG_H
#define VXU_VXLOG_H

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Worker.h"

#define VX_PRINTF_LIKE(fmt, first) __attribute__((format(printf, fmt, first)))

class VXLog {
 public:
  // Receives each console line without its newline.
  using ConsoleSink = std::function<void(const std::string& line)>;

  static constexpr std::size_t kLongestLine = 64 * 1024;

  // The process-wide log, in Documents/log; started on first use.
  static VXLog& sharedVXLog();

  // The default console: the line and "\n" on standard error. When the
  // reader of standard error has gone away (a closed pipe: EPIPE), console
  // writing ends for the rest of the process, without SIGPIPE being raised.
  static void printToStderr(const std::string& line);
  // The same for standard output: the console of the output lines.
  static void printToStdout(const std::string& line);

  // Runs whose logs may be written in one directory at once (see Files).
  static constexpr int kLogSlots = 16;

  // The log of a run, in the directory (created when missing, with the
  // console messages of logDirectory(); errors only when quiet): it takes
  // the lowest slot no running program holds, the slot's current file
  // becoming its previous file when it holds a finished run's lines, and
  // writes a new current file. An empty sink means standard error.
  static std::unique_ptr<VXLog> start(const std::string& logDirectory, ConsoleSink console = {},
                                      bool quiet = false);

  // A log writing to the current file of the lowest slot no running program
  // holds, without moving anything: the file is created empty when missing
  // and written from its start. An empty sink means standard error.
  explicit VXLog(std::string logDirectory, ConsoleSink console = {});
  // Flushes, stops the log thread and closes the file.
  ~VXLog();
  VXLog(const VXLog&) = delete;
  VXLog& operator=(const VXLog&) = delete;

  // One message each, formatted with the arguments; asynchronous unless sync.
  void log(const char* format, ...) VX_PRINTF_LIKE(2, 3);
  void logArgs(const char* format, va_list args) VX_PRINTF_LIKE(2, 0);
  void logSync(bool sync, const char* format, ...) VX_PRINTF_LIKE(3, 4);
  void logSyncArgs(bool sync, const char* format, va_list args) VX_PRINTF_LIKE(3, 0);
  // One message, already formatted.
  void logMessage(std::string message, bool sync = false);
  // One detail (see above), formatted with the arguments; asynchronous.
  void logDetail(const char* format, ...) VX_PRINTF_LIKE(2, 3);
  void logDetailArgs(const char* format, va_list args) VX_PRINTF_LIKE(2, 0);
  // Whether details reach the console (off at the start).
  void setDetailsToConsole(bool on) { detailsToConsole_.store(on); }
  // One error (see above), formatted with the arguments; asynchronous.
  void logError(const char* format, ...) VX_PRINTF_LIKE(2, 3);
  // Whether the console shows errors only (off at the start).
  void setConsoleQuiet(bool on) { consoleQuiet_.store(on); }
  // setConsoleQuiet for the shared log, now or when it starts.
  static void quietSharedConsole(bool on);
  // The shared log, when it starts, keeps no file and touches nothing in the
  // log directory: its lines go to the console and logEntries() alone. For
  // a run that only talks to other programs (a command for a running
  // engine) or answers at once: the log files are the running programs'.
  // No effect once the shared log has started.
  static void keepSharedLogOffDisk();

  // Formatted text collected into lines through the calling thread's line
  // buffer; asynchronous unless sync.
  void logWithCString(const char* format, ...) VX_PRINTF_LIKE(2, 3);
  void logWithCStringSync(bool sync, const char* format, ...) VX_PRINTF_LIKE(3, 4);
  void logWithCStringSyncArgs(bool sync, const char* format, va_list args) VX_PRINTF_LIKE(3, 0);

  // Text for standard output (see above): one message, or formatted text
  // collected into lines through the calling thread's output line buffer
  // (apart from its other one); asynchronous.
  void logOutput(std::string message);
  void outputWithCStringArgs(const char* format, va_list args) VX_PRINTF_LIKE(2, 0);
  // Where the output lines go (standard output unless set).
  void setOutputSink(ConsoleSink output);

  // Sets up the calling thread's line buffer for this log now, with room
  // for a line of kPreparedLine bytes, and keeps it: a later line (the report
  // of memory running out, say) finds it ready.
  void prepareThread();
  static constexpr std::size_t kPreparedLine = 1024;

  // Waits until every line posted before the call is on the console and in
  // the file, and the file is synced to disk (after quitting(), see above).
  void flushLog();

  // The bound of the queue (see above): 256 KB holds four full pipes' worth
  // of lines, so a program is held back only by a console that is really
  // behind, in a fraction of a megabyte; kLineCost, about what keeping a
  // queued line costs besides its text, bounds the queue in lines as well
  // (2048 short lines).
  static constexpr std::size_t kQueueBytes = 256 * 1024;
  static constexpr std::size_t kLineCost = 128;

  // The process is ending on a quit signal (see above).
  void quitting();
  // quitting() for the shared log, now or as soon as it has started. Never
  // waits, not even for the shared log's start on another thread (its first
  // console line may be held by a reader that takes nothing): a signal
  // watcher calls it.
  static void sharedQuitting();
  // The time in console writes after a quit at which the console is given
  // up (see above).
  static constexpr double kStallSeconds = 0.5;
  // How long the oldest console write in progress, of any log and on any
  // thread, has lasted: 0 when none is. A thread held in one (a reader that
  // takes nothing) can be freed by nothing the log does; a quit signal's
  // watcher ends the process when its termination steps are held so (a
  // synchronous line, or the shared log's first line while it starts).
  static double consoleHeldSeconds();

  // The dated lines of this log, oldest first, with the middle left out
  // when the list grew past its bounds (see above).
  std::vector<std::string> logEntries() const;
  static constexpr std::size_t kEntriesHeadBytes = 256 * 1024;
  static constexpr std::size_t kEntriesTailBytes = 768 * 1024;

  // The log directory and "saved" in it, created when missing (with console
  // messages); "" when the path is taken by something that is not a
  // directory or cannot be created.
  std::string logDirectory() const;
  std::string savedLogDirectory() const;
  // This log's current and previous files in logDirectory() ("current.log"
  // and "previous.log" in slot 1); "" when it keeps no file.
  std::string currentLogFilePath() const;
  std::string previousLogFilePath() const;

  // When the previous file exists and no running program holds it: purges
  // the oldest saved logs until four are left, then saves it as
  // "saved_<yyyy-MM-dd-HH-mm-ss-SSS>.log", after the header when one is
  // given.
  void savePreviousLog(const std::optional<std::string>& header = std::nullopt);
  // Deletes every saved log (but one still being written).
  void purgeSavedLogs();

 private:
  struct File {
    int fd = -1;
    ~File();
  };

  // A log for the directory, in the slot start() or the constructor takes
  // (moving a finished run's log when rotate is set); no file when the
  // directory is "".
  VXLog(std::string logDirectory, ConsoleSink console, bool rotate, bool quiet);

  enum class Kind { Line, Detail, Error, Output };
  void handOn(std::string message, bool sync, Kind kind = Kind::Line);
  // Room in the queue for a line of that cost, waited for when needed;
  // false when the line is to be left out (the log thread held in the
  // console after a quit).
  bool admit(std::size_t cost);
  // A queued line of that cost is gone: written, or never posted.
  void taken(std::size_t cost, bool written);
  // Waits on `signal` under `lock` until done(): see quitting().
  template <typename Done>
  bool await(std::unique_lock<std::mutex>& lock, std::condition_variable& signal, Done done);
  // logWithCStringSyncArgs and outputWithCStringArgs.
  void collectText(Kind kind, bool sync, const char* format, va_list args) VX_PRINTF_LIKE(4, 0);
  // One formatted message of that kind, a trailing newline dropped.
  void handOnLine(Kind kind, const char* format, va_list args) VX_PRINTF_LIKE(3, 0);
  // printToStderr and printToStdout for `length` bytes of text; allocate
  // nothing.
  static void printTextToStderr(const char* line, std::size_t length);
  static void printTextToStdout(const char* line, std::size_t length);
  // Collects formatted text into the calling thread's line buffer for that
  // kind (Line or Output) and hands on the lines it completes; throws
  // std::bad_alloc when memory is short.
  void collectLines(Kind kind, bool sync, const char* format, va_list args) VX_PRINTF_LIKE(4, 0);
  // Console (when it takes the kind), entries and file: the console's turn
  // is held until the line is in the file too, so that the console and the
  // file get the lines of all threads in one order.
  void writeLine(const std::string& message, bool syncFile, Kind kind);
  // A line dated `now` that the file did not take, for errno `error`:
  // counted for the mark (see above). Under mutex_.
  void noteUnwritten(double now, int error);
  // Writes the mark when one is due and the file takes it, then syncs.
  void syncFile();
  void printToConsole(const std::string& line) const;
  // Takes the console's turn for a line, waiting while another thread has
  // it; false (not taken) when the console is given up, also meanwhile.
  // releaseConsole() ends a turn taken.
  bool takeConsole() const;
  void releaseConsole() const;
  // The console's turn, taken when wanted and the console takes it (true
  // then); it ends when the object goes.
  class ConsoleTurn {
   public:
    ConsoleTurn(const VXLog& log, bool wanted)
        : log_(wanted && log.takeConsole() ? &log : nullptr) {}
    ~ConsoleTurn() {
      if (log_) log_->releaseConsole();
    }
    ConsoleTurn(const ConsoleTurn&) = delete;
    ConsoleTurn& operator=(const ConsoleTurn&) = delete;
    explicit operator bool() const { return log_ != nullptr; }

   private:
    const VXLog* const log_;
  };
  // The line on the sink, in the console's turn, with its time counted
  // (see quitting()).
  void showOnConsole(const ConsoleSink& sink, const std::string& line) const;
  // Whether the console is given up after a quit (see above); decides it
  // once the time in console writes has reached kStallSeconds.
  bool consoleGivenUp() const;
  // Whether, after a quit, the console write in progress has not returned
  // for kStallSeconds: waits end.
  bool heldInConsole() const;
  static void flushSharedAtExit();

  const std::uint64_t serial_;  // names this log in the threads' line buffers
  const std::string directory_;
  const ConsoleSink console_;
  int slot_ = 0;  // the slot whose current file this log writes; 0: none
  // Keeps a line in the bounded list: the head while it has room, then the
  // tail, whose oldest lines go when it passes its bound.
  void keepEntry(std::string line);

  // The console's turn: one thread at a time calls a sink (see writeLine).
  mutable std::mutex consoleMutex_;
  mutable std::condition_variable consoleFree_;
  mutable bool consoleBusy_ = false;           // under consoleMutex_
  ConsoleSink output_{&VXLog::printToStdout};  // set between turns

  mutable std::mutex mutex_;  // entries and file writes
  std::vector<std::string> head_;   // the first lines, up to kEntriesHeadBytes
  std::deque<std::string> tail_;    // the latest lines after the head
  std::size_t headBytes_ = 0;
  std::size_t tailBytes_ = 0;
  bool headFull_ = false;
  std::uint64_t leftOut_ = 0;       // lines dropped between head and tail
  File file_;
  // The lines the file did not take since the last it took (see above):
  // how many, and the time (Clock::now()) and errno of the first.
  std::uint64_t unwritten_ = 0;
  double unwrittenSince_ = 0;
  int unwrittenError_ = 0;

  // The queue's state (see above), under queueMutex_.
  std::mutex queueMutex_;
  std::condition_variable room_;     // the queue went down to half
  std::condition_variable flushed_;  // a flush's turn came
  std::size_t queuedBytes_ = 0;      // of lines posted, not yet written
  std::size_t waiting_ = 0;          // callers waiting for room
  std::uint64_t flushesAsked_ = 0;   // flushLog calls so far
  std::uint64_t flushesDone_ = 0;    // the latest of them whose turn came

  // The quit (see above); any thread reads these. Times are steady clock
  // ticks.
  std::atomic<bool> quitting_{false};  // set under queueMutex_
  mutable std::atomic<bool> consoleGivenUp_{false};
  // When the console write in progress began, 0 when none is.
  mutable std::atomic<std::int64_t> consoleSince_{0};
  // The time in console writes that ended after the quit.
  mutable std::atomic<std::int64_t> consoleSpent_{0};

  std::atomic<bool> waitForEachLine_{false};  // set at process exit
  std::atomic<bool> detailsToConsole_{false};
  std::atomic<bool> consoleQuiet_{false};
  platform::Worker worker_;                // declared last: stops first
};

// The printf-style entries of C code: text into the shared log's line
// buffer, asynchronously.
void VX_logf(const char* format, ...) VX_PRINTF_LIKE(1, 2);
void VX_vlogf(const char* format, va_list args) VX_PRINTF_LIKE(1, 0);
// Text for standard output through the shared log's output line buffer,
// asynchronously (outputWithCStringArgs).
void VX_voutf(const char* format, va_list args) VX_PRINTF_LIKE(1, 0);
// One message of the shared log per call, asynchronously (as log()): the
// sink the framework's hosts give libraries that log whole messages (the
// graphics library).
void VX_vlogMessage(const char* format, va_list args) VX_PRINTF_LIKE(1, 0);
// A detail of the shared log (one line; a trailing newline is dropped).
void VX_detailf(const char* format, ...) VX_PRINTF_LIKE(1, 2);

#endif
