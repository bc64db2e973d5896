// The standard streams of a program that was started with one closed.
//
// A program started with standard input, output or error closed (`>&-`,
// `2>&-`, a parent that closed them) has that descriptor free: the next
// file or socket the program opens takes it (the system hands out the
// lowest free number), and is then written as a console. The log file on
// descriptor 2 gets every console line a second time, undated; a sound
// file or a listener's socket on descriptor 1 gets the program's output.
// openClosedStandardStreams() puts /dev/null on whichever of descriptors
// 0, 1 and 2 is closed (for reading on 0, for writing on 1 and 2), so that
// none of them is free. Call it first thing in main, before anything is
// opened (the signal watcher's signalfd, the log, a socket).
//
// Threads: main thread, before any other starts.
#ifndef PLATFORM_STANDARDSTREAMS_H
#define PLATFORM_STANDARDSTREAMS_H

namespace platform {

// False when a closed one could not be given /dev/null (it stays closed).
bool openClosedStandardStreams();

}  // namespace platform

#endif
