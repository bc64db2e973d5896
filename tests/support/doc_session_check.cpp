// Runs one terminal session of a document (a ```console block) and compares
// what the commands print with what the document shows.
//
// A session is a block of lines: "$ <command>" runs a command, the lines up
// to the next command are what it prints (standard output and error
// together, as at a terminal). The commands a session may use:
//   chip <args...>        the chip program, waited for
//   chip <args...> &      the chip program in the background: the engine;
//                         what it prints later shows after the commands
//                         that made it print (before their own output)
//   NAME=value chip ...   the same with a variable in its environment
//   chip <args...> 2> /dev/null   the same without its standard error
//   echo $?               the exit status of the last command
// Words are separated by blanks; there is no quoting.
//
// The session runs in the folder where the document's blocks were written,
// so it can add them to an engine. Every port a session names (--port<N>,
// and 8888 for commands that name none) is replaced by a loopback port
// held for the session (ReservedPort), the same one for the same number, so
// that sessions and tests run side by side. After a command, the checker waits (up to a deadline only a
// fault reaches) until the engine has printed as many lines as the document
// shows for it; an engine in the background is first waited for until the
// system lists its port as listening (looked up, never connected to: a
// connection would be one more peer for the engine to serve). Nothing is
// timed: the session goes on when the awaited output has come.
//
// An engine's listener allows a player's machine a second and a half to
// answer a command, and a busy machine can take longer: a session's
// programs run with CHIP_OTF_PATIENCE_MS at 20 seconds, a deadline for
// every answer and packet that only a fault reaches, save in the session
// whose machine is stuck on purpose, where "no answer from the machine"
// comes after it (the client waits for the listener's answer).
//
// The times an engine reports depend on the moment a command arrives: the
// numbers of a status line ("now == 0h0m2s, 88200.0 samps", "[spork time]:
// 1.25s ago") and of the lines of a time report ("now = ... (samp)") are
// compared as "#".
//
// Usage: doc_session_check [--expect-mismatch] <chip program> <session file>
//                          <folder>
// With --expect-mismatch it succeeds only when the session's output differs
// from the document's (the check of the check). With DOC_SESSION_SHOW set in
// the environment it prints the session as it ran, to copy into a document.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "loopback_port.h"
#include "text_lines.h"
#include "waiting.h"

namespace {

constexpr int kDeadlineSeconds = 60;
// The engines' patience: well below the deadline of a command, which a
// session that waits for it on purpose must not reach.
const char kOtfPatience[] = "20000";

struct Step {
  std::string command;
  std::vector<std::string> expected;
  int line = 0;  // of the command in the session file
};

std::vector<std::string> split_words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  std::string word;
  while (in >> word) words.push_back(word);
  return words;
}

// The numbers of a time the engine reports, as "#".
std::string masked(const std::string& line) {
  static const std::regex status(R"(now == [0-9]+h[0-9]+m[0-9]+s, [0-9.]+ samps)");
  static const std::regex spork(R"(\[spork time\]: [0-9.]+s ago)");
  static const std::regex report(R"(^(  now |      )= [0-9.]+ \()");
  std::string out = std::regex_replace(line, status, "now == #h#m#s, # samps");
  out = std::regex_replace(out, spork, "[spork time]: #s ago");
  return std::regex_replace(out, report, "$1= # (");
}

// A program the session runs, its output read from one pipe.
class Process {
 public:
  bool start(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& env, bool no_errors = false) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    m_pid = fork();
    if (m_pid < 0) return false;
    if (m_pid == 0) {
      dup2(fds[1], STDOUT_FILENO);
      dup2(fds[1], STDERR_FILENO);
      int devnull = open("/dev/null", O_RDWR);
      if (devnull >= 0) dup2(devnull, STDIN_FILENO);
      if (devnull >= 0 && no_errors) dup2(devnull, STDERR_FILENO);
      for (const std::string& assignment : env) putenv(const_cast<char*>(assignment.c_str()));
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(program.c_str()));
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      std::fprintf(stderr, "doc_session_check: cannot run '%s': %s\n", program.c_str(),
                   std::strerror(errno));
      _exit(127);
    }
    close(fds[1]);
    m_fd = fds[0];
    return true;
  }

  ~Process() {
    if (m_pid > 0 && !m_ended) {
      kill(m_pid, SIGKILL);
      wait_for_end(5);
    }
    if (m_fd >= 0) close(m_fd);
  }

  // Reads what has come within timeout_ms; false once the pipe is closed.
  bool read_some(int timeout_ms) {
    if (m_closed) return false;
    struct pollfd p = {m_fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return true;
    char buffer[4096];
    ssize_t n = read(m_fd, buffer, sizeof buffer);
    if (n > 0) {
      m_output.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      m_closed = true;
    }
    return !m_closed;
  }

  // Reads until the program has printed `count` whole lines from line
  // `from` on, or it ended, or the deadline passed.
  void wait_for_lines(size_t from, size_t count) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kDeadlineSeconds);
    while (complete_lines() < from + count && !m_closed) {
      const int left = waiting::millisecondsUntil(deadline);
      if (left == 0) return;
      read_some(left);
    }
  }

  // Waits for the end; false when the deadline passed first (it is killed).
  bool wait_for_end(int seconds = kDeadlineSeconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    bool in_time = true;
    while (!m_closed) {
      const int left = waiting::millisecondsUntil(deadline);
      if (left == 0) {
        kill(m_pid, SIGKILL);
        in_time = false;
        deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        continue;
      }
      read_some(left);
    }
    int status = 0;
    while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_ended = true;
    m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return in_time;
  }

  size_t complete_lines() const {
    size_t n = 0;
    for (char c : m_output) n += c == '\n';
    return n;
  }
  std::vector<std::string> lines() const { return split_lines(m_output); }
  bool ended() const { return m_ended; }
  bool closed() const { return m_closed; }
  int status() const { return m_status; }

 private:
  pid_t m_pid = -1;
  int m_fd = -1;
  bool m_closed = false;
  bool m_ended = false;
  int m_status = -1;
  std::string m_output;
};

bool read_session(const std::string& path, std::vector<Step>& steps) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    number++;
    if (line.rfind("$ ", 0) == 0) {
      steps.push_back(Step{line.substr(2), {}, number});
    } else if (!steps.empty()) {
      steps.back().expected.push_back(line);
    }
  }
  return true;
}

class Session {
 public:
  Session(std::string program, std::string session) : m_program(std::move(program)),
                                                      m_session(std::move(session)) {}

  // Runs every step; true when all printed what the document shows.
  bool run(const std::vector<Step>& steps) {
    bool same = true;
    for (const Step& step : steps) {
      std::vector<std::string> got;
      if (!run_step(step, got)) return false;
      if (!compare(step, got)) same = false;
    }
    // A session ends its engine: it must end by itself (before the
    // deadline), with nothing more to say.
    if (m_engine && !m_engine->ended() && !m_engine->wait_for_end()) {
      std::cout << m_session << ": the engine still runs at the end of the session\n";
      return false;
    }
    if (m_engine && m_engine->lines().size() > m_engine_seen) {
      std::cout << m_session << ": the engine printed more after the last command:\n";
      auto lines = m_engine->lines();
      for (size_t i = m_engine_seen; i < lines.size(); i++) std::cout << "  | " << lines[i] << "\n";
      same = false;
    }
    return same;
  }

 private:
  bool run_step(const Step& step, std::vector<std::string>& got) {
    std::vector<std::string> words = split_words(step.command);
    if (words.size() == 2 && words[0] == "echo" && words[1] == "$?") {
      got.push_back(std::to_string(m_last_status));
      return true;
    }
    std::vector<std::string> env;
    while (!words.empty() && words[0].find('=') != std::string::npos && words[0] != "=")
      env.push_back(words[0]), words.erase(words.begin());
    bool background = !words.empty() && words.back() == "&";
    if (background) words.pop_back();
    bool no_errors = words.size() >= 2 && words[words.size() - 2] == "2>" &&
                     words.back() == "/dev/null";
    if (no_errors) words.resize(words.size() - 2);
    if (words.empty() || words[0] != "chip") {
      std::cout << m_session << ":" << step.line << ": not a command a session can run: '"
                << step.command << "'\n";
      return false;
    }
    words.erase(words.begin());
    std::vector<std::string> args = with_ports(words);

    if (background) {
      if (m_engine) {
        std::cout << m_session << ":" << step.line << ": a second engine in the background\n";
        return false;
      }
      m_engine.reset(new Process);
      if (!m_engine->start(m_program, args, env, no_errors)) return false;
      wait_until_listening(args);
      take_engine_lines(step.expected.size(), got);
      return true;
    }
    Process client;
    if (!client.start(m_program, args, env, no_errors)) return false;
    if (!client.wait_for_end()) {
      std::cout << m_session << ":" << step.line << ": '" << step.command
                << "' did not end before the deadline\n";
    }
    m_last_status = client.status();
    std::vector<std::string> own = client.lines();
    if (m_engine) {
      size_t wanted = step.expected.size() > own.size() ? step.expected.size() - own.size() : 0;
      take_engine_lines(wanted, got);
    }
    got.insert(got.end(), own.begin(), own.end());
    return true;
  }

  // The engine's next `count` lines (fewer when it ends first); once it has
  // ended, everything it printed.
  void take_engine_lines(size_t count, std::vector<std::string>& got) {
    m_engine->wait_for_lines(m_engine_seen, count);
    if (m_engine->closed() && !m_engine->ended()) m_engine->wait_for_end();
    std::vector<std::string> lines = m_engine->lines();
    size_t end = m_engine->ended() ? lines.size() : std::min(lines.size(), m_engine_seen + count);
    for (size_t i = m_engine_seen; i < end; i++) got.push_back(lines[i]);
    m_engine_seen = end;
  }

  // Whether a TCP socket of this machine listens on port now, as the system
  // lists them (/proc/net/tcp: local address and port in hex, state 0A).
  static bool port_listens(int port) {
    std::ifstream in("/proc/net/tcp");
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      if (fields >> slot >> local >> remote >> state && state == "0A" && local.size() > 5 &&
          local.compare(local.size() - 5, 5, wanted) == 0) {
        return true;
      }
    }
    return false;
  }

  // An engine started with --loop or --shell takes commands once its port
  // listens.
  void wait_until_listening(const std::vector<std::string>& args) {
    bool listens = false;
    int port = 0;
    for (const std::string& a : args) {
      if (a == "--loop" || a == "--shell") listens = true;
      if (a.rfind("--port", 0) == 0) port = std::atoi(a.c_str() + 6);
    }
    if (!listens || !port) return;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kDeadlineSeconds);
    while (std::chrono::steady_clock::now() < deadline && !port_listens(port)) {
      // Not yet: look at what the engine printed meanwhile (an engine that
      // ended will never listen).
      if (!m_engine->read_some(10)) return;
    }
  }

  // The arguments with every port replaced by a free one; a command that
  // names no port gets the one for 8888, the default.
  std::vector<std::string> with_ports(const std::vector<std::string>& words) {
    std::vector<std::string> args;
    bool named = false;
    for (const std::string& w : words) {
      if (w.rfind("--port", 0) == 0) {
        args.push_back("--port" + std::to_string(port_for(std::atoi(w.c_str() + 6))));
        named = true;
      } else {
        args.push_back(w);
      }
    }
    if (!named) args.insert(args.begin(), "--port" + std::to_string(port_for(8888)));
    return args;
  }

  int port_for(int number) {
    std::unique_ptr<ReservedPort>& held = m_ports[number];
    if (!held) held = std::make_unique<ReservedPort>();
    return held->port();
  }

  bool compare(const Step& step, const std::vector<std::string>& got) {
    if (std::getenv("DOC_SESSION_SHOW")) {
      std::cout << "$ " << step.command << "\n";
      for (const std::string& l : got) std::cout << l << "\n";
    }
    bool same = got.size() == step.expected.size();
    for (size_t i = 0; same && i < got.size(); i++) same = masked(got[i]) == masked(step.expected[i]);
    if (same) return true;
    std::cout << m_session << ":" << step.line << ": $ " << step.command << "\n";
    std::cout << "--- the document shows (" << step.expected.size() << " lines)\n";
    for (const std::string& l : step.expected) std::cout << "  | " << l << "\n";
    std::cout << "--- the command printed (" << got.size() << " lines)\n";
    for (const std::string& l : got) std::cout << "  | " << l << "\n";
    return false;
  }

  std::string m_program;
  std::string m_session;
  std::unique_ptr<Process> m_engine;
  size_t m_engine_seen = 0;
  int m_last_status = 0;
  std::map<int, std::unique_ptr<ReservedPort>> m_ports;
};

}  // namespace

int main(int argc, char** argv) {
  bool expect_mismatch = false;
  int arg = 1;
  if (arg < argc && std::strcmp(argv[arg], "--expect-mismatch") == 0) {
    expect_mismatch = true;
    arg++;
  }
  if (argc - arg != 3) {
    std::cerr << "usage: doc_session_check [--expect-mismatch] <chip program> <session> <folder>\n";
    return 2;
  }
  std::vector<Step> steps;
  if (!read_session(argv[arg + 1], steps)) {
    std::cerr << "doc_session_check: cannot read '" << argv[arg + 1] << "'\n";
    return 2;
  }
  // The program as named from here, before the session's folder is entered.
  char program[PATH_MAX];
  if (!realpath(argv[arg], program)) {
    std::cerr << "doc_session_check: no program '" << argv[arg] << "'\n";
    return 2;
  }
  if (chdir(argv[arg + 2]) != 0) {
    std::cerr << "doc_session_check: cannot enter '" << argv[arg + 2] << "'\n";
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  setenv("CHIP_OTF_PATIENCE_MS", kOtfPatience, 1);
  Session session(program, argv[arg + 1]);
  bool same = session.run(steps);
  if (expect_mismatch) {
    std::cout << (same ? "self-check failed: a wrong session was not reported\n"
                       : "self-check passed: the mismatch was reported\n");
    return same ? 1 : 0;
  }
  return same ? 0 : 1;
}
