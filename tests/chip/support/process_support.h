// The built chip program as a running process that a test talks to: it is
// started with its standard output and error on one pipe, the test waits
// for a line it prints (a script prints "listening" once it is ready, and
// the test goes on only then), and collects the rest and the way it ended.
// No sleeping: waits end on the awaited line, on the program's end, or on
// the bound of every wait, a minute (support/waiting.h), that only a fault
// reaches (the program is then killed).
//
// By default the program runs silently ("--silent" goes first) with the
// test's environment and kOtfPatience, and the test's standard input;
// ChipProcessOptions runs it with the arguments alone (real-time audio, say,
// with SDL_AUDIODRIVER=dummy among the extra environment settings) and with
// a pipe to its standard input that type() writes to.
#ifndef TESTS_CHIP_PROCESS_SUPPORT_H
#define TESTS_CHIP_PROCESS_SUPPORT_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "chip_program_support.h"
#include "support/waiting.h"

struct ChipProcessOptions {
  bool silent = true;            // "--silent" before the arguments
  std::vector<std::string> env;  // "NAME=value" settings added to the test's
  bool input = false;            // standard input from type() instead of the test's
};

class ChipProcess {
 public:
  // Runs `chip --silent <args...>` (or as options say) in folder dir.
  ChipProcess(const std::string& dir, const std::vector<std::string>& args,
              const ChipProcessOptions& options = {}) {
    int fds[2];
    int in[2] = {-1, -1};
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    if (options.input && pipe2(in, O_CLOEXEC) != 0) return;
    // Everything the child needs is made before the fork: between fork and
    // exec it only calls what is safe there.
    std::string program = chip_program();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    if (options.silent) argv.push_back(const_cast<char*>("--silent"));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> settings = options.env;
    settings.push_back(kOtfPatience);
    std::vector<char*> envp;
    for (char** e = environ; *e; e++) {
      bool overridden = false;
      for (const std::string& setting : settings) {
        size_t name = setting.find('=') + 1;
        overridden = overridden || std::strncmp(*e, setting.c_str(), name) == 0;
      }
      if (!overridden) envp.push_back(*e);
    }
    for (const std::string& setting : settings) envp.push_back(const_cast<char*>(setting.c_str()));
    envp.push_back(nullptr);
    m_pid = fork();
    if (m_pid == 0) {
      dup2(fds[1], STDOUT_FILENO);
      dup2(fds[1], STDERR_FILENO);
      if (options.input) dup2(in[0], STDIN_FILENO);
      if (chdir(dir.c_str()) != 0) _exit(127);
      execve(program.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    close(fds[1]);
    m_fd = fds[0];
    if (options.input) {
      close(in[0]);
      m_input = in[1];
    }
  }

  ~ChipProcess() {
    if (m_pid > 0 && !m_ended) {
      kill(m_pid, SIGKILL);
      finish();
    }
    if (m_fd >= 0) close(m_fd);
    if (m_input >= 0) close(m_input);
  }

  // Writes text to the program's standard input (options.input).
  void type(const std::string& text) {
    if (m_input < 0) return;
    ssize_t n = write(m_input, text.data(), text.size());
    (void)n;
  }

  // Reads until a line equal to `line` arrived; false when the program
  // ended or the deadline passed first.
  bool wait_for_line(const std::string& line, double seconds = waiting::kBoundSeconds) {
    auto deadline = waiting::deadlineAfter(seconds);
    for (;;) {
      if (has_line(line)) return true;
      if (m_closed) return false;
      const int left = waiting::millisecondsUntil(deadline);
      if (left == 0) return false;
      read_some(left);
    }
  }

  // Reads until text appears anywhere in the output (count times); false
  // when the program ended or the deadline passed first.
  bool wait_for_text(const std::string& text, double seconds = waiting::kBoundSeconds,
                     int count = 1) {
    auto deadline = waiting::deadlineAfter(seconds);
    for (;;) {
      if (occurrences(text) >= count) return true;
      if (m_closed) return false;
      const int left = waiting::millisecondsUntil(deadline);
      if (left == 0) return false;
      read_some(left);
    }
  }

  // Waits for the end (killing the program after the deadline); the whole
  // output.
  const std::string& finish(double seconds = waiting::kBoundSeconds) {
    auto deadline = waiting::deadlineAfter(seconds);
    while (!m_closed) {
      int left = waiting::millisecondsUntil(deadline);
      if (left == 0) {
        kill(m_pid, SIGKILL);
        m_killed = true;
        left = 5000;
      }
      read_some(left);
    }
    if (!m_ended && m_pid > 0) {
      int status = 0;
      while (waitpid(m_pid, &status, 0) < 0) {
      }
      m_status = status;
      m_ended = true;
    }
    return m_output;
  }

  pid_t pid() const { return m_pid; }
  const std::string& output() const { return m_output; }
  bool exited() const { return m_ended && WIFEXITED(m_status); }
  int exit_status() const { return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1; }
  int signal() const { return WIFSIGNALED(m_status) ? WTERMSIG(m_status) : 0; }
  bool killed_at_deadline() const { return m_killed; }

 private:
  int occurrences(const std::string& text) const {
    int n = 0;
    for (size_t at = m_output.find(text); at != std::string::npos;
         at = m_output.find(text, at + text.size())) {
      n++;
    }
    return n;
  }

  bool has_line(const std::string& line) const {
    return m_output.rfind(line + "\n", 0) == 0 ||
           m_output.find("\n" + line + "\n") != std::string::npos;
  }

  void read_some(int timeout_ms) {
    struct pollfd p = {m_fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return;
    char buffer[4096];
    ssize_t n = read(m_fd, buffer, sizeof buffer);
    if (n > 0) {
      m_output.append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      m_closed = true;
    }
  }

  pid_t m_pid = -1;
  int m_fd = -1;
  int m_input = -1;
  bool m_closed = false;
  bool m_ended = false;
  bool m_killed = false;
  int m_status = 0;
  std::string m_output;
};

#endif
