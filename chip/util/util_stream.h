// Standard output and standard error written without waiting for their
// reader.
//
// A program that is quitting must not wait for a console whose reader is
// stopped (a paused pager, a terminal held with Ctrl-S) or gone: a blocking
// write into a full pipe returns only once the reader reads again, maybe
// never. Stream_Out is a stream made ready, before it is needed, for writes
// that take what the stream accepts at once and never wait for the rest:
//  - a terminal, a pipe or a FIFO (any stream but a file or a socket): the
//    same file opened anew through /proc/self/fd, non-blocking. Its own
//    description is the one set non-blocking: the stream's, which it shares
//    with the shell that started the program and with whatever else writes
//    it, stays as it was;
//  - a socket: send() without waiting;
//  - a regular file (or a block device): a plain write, which no reader
//    holds up.
// A stream that cannot be made ready so (closed, or the file cannot be
// opened anew) is Way::none: stream_write_now writes nothing to it.
//
// stream_write_now is async-signal-safe: a signal handler may write its note
// with it. stream_write_all is for a thread that wants its text out (a
// shell's prompt): it waits for room as a blocking write would, but gives
// up when another descriptor becomes readable (the thread's wake-up pipe,
// written when the program quits); on a Way::none stream it is a blocking
// write, as before.
//
// Threads: stream_prepare_stdout and stream_prepare_stderr prepare each
// stream once for the life of the process (the first call, before any
// handler may use it); the functions that write may be called from any
// thread.
#ifndef CHIP_UTIL_STREAM_H
#define CHIP_UTIL_STREAM_H

#include <sys/types.h>

#include <cstddef>

struct Stream_Out {
  enum class Way { none, plain, socket, nonblocking };
  Way way = Way::none;
  int fd = -1;  // what is written: the stream, or its non-blocking twin
};

// The stream, made ready on the first call (see above).
const Stream_Out& stream_prepare_stdout();
const Stream_Out& stream_prepare_stderr();

// Writes what the stream takes at once of the text: the count written, or
// -1 (errno EAGAIN: no room now; nothing at all for Way::none).
// Async-signal-safe; never raises SIGPIPE on a socket (on a pipe whose
// reader is gone it does, as any write).
ssize_t stream_write_now(const Stream_Out& out, const char* text, size_t length);

// Writes all of the text, waiting for room while `wake` (a descriptor, -1
// for none) is not readable; false when it gave up (wake became readable,
// or the stream failed). Text the stream did not take is dropped.
bool stream_write_all(const Stream_Out& out, const char* text, size_t length, int wake);

#endif
