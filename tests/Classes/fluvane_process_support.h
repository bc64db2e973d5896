// The fluvane program as a player starts it: a process of its own, in a
// folder of the test's, off screen, with SDL's disk audio driver (sound to
// /dev/null, silence from the microphone), no web service, and no list of
// leak suppressions from the leak checker at its end; what it
// writes to its terminal is kept in the folder (stdout.txt, stderr.txt).
// The test may send it signals and wait for its end and for files it writes,
// on events (inotify, and the process's own descriptor for its end), never
// on time; kProgramSeconds only bounds a program that hangs. It may start
// it with a file size limit (RLIMIT_FSIZE, support/file_size_limit.h): a
// disk that takes no more (from its first write on, or from when the test
// lowers the limit). Its terminal is then a pair of pipes, which no limit
// touches (as a player's terminal), copied into stdout.txt and stderr.txt
// by a thread of the test until the program has ended. Or the test gives
// it a terminal of its own: a descriptor for both its standard output and
// error (a pipe that the test reads, or not). It may also start it with
// one of its standard streams closed.
#ifndef TESTS_CLASSES_FLUVANE_PROCESS_SUPPORT_H
#define TESTS_CLASSES_FLUVANE_PROCESS_SUPPORT_H

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Classes/waiting_support.h"
#include "platform/Paths.h"
#include "platform/Plist.h"
#include "support/file_size_limit.h"

extern char** environ;

// The bound of a program that hangs. A run plays its script in real time
// (the disk driver keeps the pace of a sound card), up to a dozen seconds
// here, and takes several times that on a busy machine under the sanitizers.
inline constexpr double kProgramSeconds = 300.0;

class FluvaneProcess {
 public:
  // Starts FLUVANE_PROGRAM with args in folder (made when missing); env
  // entries are set (an empty value removes the variable) over the test's
  // own environment and the defaults above; with fileSizeLimit, no file it
  // writes grows past that many bytes (RLIM_INFINITY: for now; see
  // limitFileSize); with a terminal (a descriptor), that is its standard
  // output and error; the standard stream `closed` (0, 1 or 2) is closed.
  // Not started: pid() is -1.
  FluvaneProcess(const std::string& folder, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env = {},
                 std::optional<rlim_t> fileSizeLimit = std::nullopt, int terminal = -1,
                 int closed = -1)
      : folder_(folder) {
    platform::Paths::mkdirs(folder);
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; e++) {
      const char* eq = std::strchr(*e, '=');
      if (eq) vars[std::string(*e, static_cast<std::size_t>(eq - *e))] = eq + 1;
    }
    vars["SDL_VIDEODRIVER"] = "offscreen";
    vars["SDL_AUDIODRIVER"] = "disk";
    vars["SDL_DISKAUDIOFILE"] = "/dev/null";
    vars["FLUVANE_SCALE"] = "1";
    vars.erase("SDL_DISKAUDIOFILEIN");
    vars.erase("FLUVANE_SERVICE_URL");
    // Under the leak checker the terminal is the program's alone: the list
    // of suppressions used at exit is not printed on it.
    std::string& leaks = vars["LSAN_OPTIONS"];
    leaks += leaks.empty() ? "print_suppressions=0" : ":print_suppressions=0";
    for (const auto& [name, value] : env) {
      if (value.empty()) {
        vars.erase(name);
      } else {
        vars[name] = value;
      }
    }
    std::vector<std::string> envText;
    for (const auto& [name, value] : vars) envText.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argText = {FLUVANE_PROGRAM};
    argText.insert(argText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argText) argv.push_back(a.data());
    argv.push_back(nullptr);

    if (fileSizeLimit) {
      startLimited(folder, argv, envp, *fileSizeLimit);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (terminal >= 0) {
      posix_spawn_file_actions_adddup2(&actions, terminal, STDOUT_FILENO);
      posix_spawn_file_actions_adddup2(&actions, terminal, STDERR_FILENO);
    } else {
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "stdout.txt",
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "stderr.txt",
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    if (closed >= 0) posix_spawn_file_actions_addclose(&actions, closed);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (pid_ > 0) pidFd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  }
  ~FluvaneProcess() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      wait();
    }
    if (copier_.joinable()) copier_.join();
    if (pidFd_ >= 0) ::close(pidFd_);
  }
  FluvaneProcess(const FluvaneProcess&) = delete;
  FluvaneProcess& operator=(const FluvaneProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Readable once the program has ended (-1 when there is none).
  int pidFd() const { return pidFd_; }
  void signal(int number) const {
    if (pid_ > 0) ::kill(pid_, number);
  }
  // Waits for the program's end: the exit status, 128 + the signal's number
  // when a signal ended it, or kHung when it had not ended after
  // limitSeconds (it is killed then).
  static constexpr int kHung = -2;
  int wait(double limitSeconds = kProgramSeconds) {
    if (status_) return *status_;
    if (pid_ <= 0) return *(status_ = -1);
    if (pidFd_ >= 0) {
      const auto end = waiting::deadlineAfter(limitSeconds);
      pollfd ended = {pidFd_, POLLIN, 0};
      while (::poll(&ended, 1, waiting::millisecondsUntil(end)) <= 0) {
        if (std::chrono::steady_clock::now() >= end) {
          ::kill(pid_, SIGKILL);
          ::waitpid(pid_, nullptr, 0);
          return *(status_ = kHung);
        }
      }
    }
    int raw = 0;
    if (::waitpid(pid_, &raw, 0) != pid_) return *(status_ = -1);
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    // Everything the program wrote to its terminal is in the files.
    if (copier_.joinable()) copier_.join();
    return *status_;
  }
  // Waits until the file folder/name is there and the program does not hold
  // it open for writing any more (true), or the program has ended without
  // it, or limitSeconds have passed (false).
  bool waitForFile(const std::string& name, double limitSeconds = kProgramSeconds) const {
    const std::string path = platform::Paths::join(folder_, name);
    const int watch = ::inotify_init1(IN_CLOEXEC);
    if (watch < 0) return false;
    const std::string directory = path.substr(0, path.rfind('/'));
    ::inotify_add_watch(watch, directory.c_str(), IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO);
    const auto end = waiting::deadlineAfter(limitSeconds);
    bool found = false;
    while (!(found = written(path))) {
      if (std::chrono::steady_clock::now() >= end) break;
      pollfd fds[2] = {{watch, POLLIN, 0}, {pidFd_, POLLIN, 0}};
      if (::poll(fds, pidFd_ >= 0 ? 2 : 1, waiting::millisecondsUntil(end)) <= 0) continue;
      if (fds[1].revents) {
        found = written(path);
        break;  // the program ended
      }
      char events[4096];
      if (::read(watch, events, sizeof events) < 0) break;
    }
    ::close(watch);
    return found;
  }
  std::string text(const std::string& name) const {
    std::ifstream in(platform::Paths::join(folder_, name));
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  std::string err() const { return text("stderr.txt"); }
  std::string out() const { return text("stdout.txt"); }

 private:
  // Starts the program as the constructor does, with the file size limit
  // set in the child before it runs the program (posix_spawn cannot; the
  // child calls nothing but the system between fork and exec) and its
  // terminal through pipes.
  void startLimited(const std::string& folder, const std::vector<char*>& argv,
                    const std::vector<char*>& envp, rlim_t limit) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    if (::pipe2(err, O_CLOEXEC) != 0) {
      ::close(out[0]);
      ::close(out[1]);
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      const int in = ::open("/dev/null", O_RDONLY);
      if (in < 0 || ::chdir(folder.c_str()) != 0 || ::dup2(in, STDIN_FILENO) < 0 ||
          ::dup2(out[1], STDOUT_FILENO) < 0 || ::dup2(err[1], STDERR_FILENO) < 0 ||
          !limitFileSize(0, limit)) {
        ::_exit(127);
      }
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    if (pid_ < 0) {
      ::close(out[0]);
      ::close(err[0]);
      return;
    }
    pidFd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    copier_ = std::thread([out = out[0], err = err[0],
                           outPath = platform::Paths::join(folder, "stdout.txt"),
                           errPath = platform::Paths::join(folder, "stderr.txt")] {
      std::ofstream files[2] = {std::ofstream(outPath, std::ios::binary | std::ios::trunc),
                                std::ofstream(errPath, std::ios::binary | std::ios::trunc)};
      pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
      // Until both ends are closed: the program (and whatever it started)
      // has ended.
      while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        if (::poll(fds, 2, -1) < 0) {
          if (errno == EINTR) continue;
          break;
        }
        for (int i = 0; i < 2; i++) {
          if (fds[i].fd < 0 || !fds[i].revents) continue;
          char buffer[4096];
          const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
          if (n > 0) {
            files[i].write(buffer, n);
            files[i].flush();
          } else if (n == 0 || errno != EINTR) {
            ::close(fds[i].fd);
            fds[i].fd = -1;
          }
        }
      }
    });
  }

  // Whether path is there and none of the program's descriptors is open on
  // it for writing (a picture is written in place, not renamed there).
  bool written(const std::string& path) const {
    if (!platform::Paths::exists(path)) return false;
    const std::string fds = "/proc/" + std::to_string(pid_) + "/fd";
    DIR* dir = ::opendir(fds.c_str());
    if (!dir) return true;  // ended: nothing is held open
    bool open = false;
    while (dirent* entry = ::readdir(dir)) {
      char target[4096];
      const std::string link = fds + "/" + entry->d_name;
      const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
      if (n <= 0 || std::string(target, static_cast<std::size_t>(n)) != path) continue;
      std::ifstream info("/proc/" + std::to_string(pid_) + "/fdinfo/" + entry->d_name);
      std::string key;
      int flags = 0;
      while (info >> key) {
        if (key == "flags:") info >> std::oct >> flags;
      }
      if ((flags & O_ACCMODE) != O_RDONLY) open = true;
    }
    ::closedir(dir);
    return !open;
  }

  std::string folder_;
  pid_t pid_ = -1;
  int pidFd_ = -1;
  std::optional<int> status_;
  std::thread copier_;  // the terminal's pipes into the files (a limited start)
};

// Writes an automation script into the folder; answers its name.
inline std::string writeScript(const std::string& folder, const std::string& text) {
  platform::Paths::mkdirs(folder);
  std::ofstream(platform::Paths::join(folder, "play.fluvane")) << text;
  return "play.fluvane";
}

// A folder of the test's own, empty (the test program's home is temporary).
inline std::string folderFor(const std::string& name) {
  const std::string folder = platform::Paths::join(platform::Paths::home(), name);
  platform::Paths::remove(folder);
  platform::Paths::mkdirs(folder);
  return folder;
}

// Writes the recording policy into the documents folder: a recording
// starts after `frequency` seconds of breath and lasts from `minLength` to
// `maxLength` seconds, in any key and mode. False when it could not be
// written.
inline bool writeRecordingPolicy(const std::string& documents, int frequency, int minLength,
                                 int maxLength) {
  namespace plist = platform::plist;
  return plist::writeAtomic(
      platform::Paths::join(documents, "recordConfig.plist"),
      plist::Value::dict({{"VXRecConfUploadFrequencyKey", plist::Value::integer(frequency)},
                          {"VXRecConfMinlengthKey", plist::Value::integer(minLength)},
                          {"VXRecConfMaxlengthKey", plist::Value::integer(maxLength)},
                          {"VXRecConfRootKey", plist::Value::integer(-1)},
                          {"VXRecConfModeKey", plist::Value::integer(-1)}}));
}

// Makes home a home folder whose player records: by hand (the settings'
// "Melodies" set to manual), or automatically (a recording policy that
// records from the first second of breath on). False when a file could not
// be written.
inline bool makeRecordingHome(const std::string& home, bool manual) {
  namespace plist = platform::plist;
  const std::string documents = platform::Paths::join(home, "Documents");
  platform::Paths::mkdirs(documents);
  if (manual) {
    return plist::writeAtomic(
        platform::Paths::join(home, "Preferences.plist"),
        plist::Value::dict({{"FluvanePreferenceEnableMelodyUploadKey", plist::Value::integer(2)}}));
  }
  return writeRecordingPolicy(documents, 1, 1, 60);
}

#endif
