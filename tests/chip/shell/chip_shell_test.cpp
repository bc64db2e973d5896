// The command shell: the tokenizer, the line executor and every command in
// process (shred commands reach a recording VM), then the shell of the chip
// program against its own engine through a pipe and a pseudo-terminal.
#include "chip/shell/chip_shell.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "chip_program_support.h"
#include "log_capture.h"
#include "loopback_port.h"
#include "process_support.h"
#include "support/waiting.h"

namespace {

using Words = std::vector<std::string>;

TEST(TokenizeString, SplitsQuotesAndEscapes) {
  struct Case {
    const char* line;
    Words words;
  } cases[] = {
      {"", {}},
      {"  \t ", {}},
      {"a b  c", {"a", "b", "c"}},
      {"ab\"c d\"e", {"abc de"}},
      {"'it\\'s'", {"it's"}},
      {"abc 'de", {"abc"}},
      {"a '' b", {"a", "", "b"}},
      {"a ''", {"a"}},
      {"\"it's\"", {"it's"}},
      {"'say \"hi\"'", {"say \"hi\""}},
      {"back\\slash", {"back\\slash"}},
      {"x\r\ny", {"x", "y"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Words words{"kept"};
    tokenize_string(c.line, words);
    Words expected{"kept"};
    expected.insert(expected.end(), c.words.begin(), c.words.end());
    EXPECT_EQ(words, expected);
  }
}

// Shred commands go here: each call is recorded as one line.
class Recording_VM : public Chip_Shell_VM {
 public:
  explicit Recording_VM(std::vector<std::string>* log, bool ok = true) : m_log(log), m_ok(ok) {}
  Chip_Shell_VM* copy() override { return new Recording_VM(m_log, m_ok); }
  t_CPBOOL add_shred(const Words& a, std::string& out) override { return call("add", a, out); }
  t_CPBOOL remove_shred(const Words& a, std::string& out) override {
    return call("remove", a, out);
  }
  t_CPBOOL remove_all(std::string& out) override { return call("removeall", {}, out); }
  t_CPBOOL remove_last(std::string& out) override { return call("removelast", {}, out); }
  t_CPBOOL replace_shred(const Words& a, std::string& out) override {
    return call("replace", a, out);
  }
  t_CPBOOL status(std::string& out) override { return call("status", {}, out); }
  t_CPBOOL kill(std::string& out) override { return call("kill", {}, out); }
  std::string fullname() override { return "recording:1"; }

 private:
  t_CPBOOL call(const std::string& what, const Words& args, std::string& out) {
    std::string line = what;
    for (const std::string& a : args) line += " " + a;
    // An added file's text, for blocks (their temporary file is gone after).
    if (what == "add" && !args.empty()) {
      std::ifstream in(args[0]);
      if (in) line += " <" + std::string(std::istreambuf_iterator<char>(in), {}) + ">";
    }
    m_log->push_back(line);
    if (!m_ok) out += what + ": error: command failed\n";
    // As a quit signal does while this call waits for its engine.
    if (m_log->size() == quit_at_call) io_interrupt();
    return m_ok;
  }
  std::vector<std::string>* m_log;
  bool m_ok;

 public:
  // The call (counted in the log) during which the program quits; 0: none.
  size_t quit_at_call = 0;
};

class Silent_UI : public Chip_Shell_UI {
 public:
  t_CPINT next_command(const std::string&, std::string&) override { return 0; }
  void next_result(const std::string&) override {}
};

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(shell.init(nullptr, new Silent_UI));
    delete shell.current_vm;
    shell.current_vm = new Recording_VM(&calls);
    dir = ::testing::TempDir();
  }

  // Runs line; the reply text (and the result in *ok).
  std::string run(const std::string& line, bool* ok = nullptr) {
    std::string out = "stale";
    bool result = shell.execute(line, out);
    if (ok) *ok = result;
    return out;
  }

  Chip_Shell shell;
  std::vector<std::string> calls;
  std::string dir;
};

// The lines and replies of one session, in order; each line's result and
// the calls it made on the VM.
TEST_F(ShellTest, LinesAndReplies) {
  struct Case {
    const char* line;
    const char* reply;
    bool ok;
    Words calls;
  } cases[] = {
      {"", "", true, {}},
      {"   ", "", true, {}},
      {"frob x", "frob: command not found\n", false, {}},
      {"+", "usage: add file ...\n", false, {}},
      {"-", "usage: remove shred_number ...\n", false, {}},
      {"+ a.chip b.chip:1", "", true, {"add a.chip b.chip:1"}},
      {"add c.chip", "", true, {"add c.chip"}},
      {"- 1 2", "", true, {"remove 1 2"}},
      {"status 1", "usage: status\n", false, {}},
      {"^", "", true, {"status"}},
      {"removeall x", "usage removeall\n", false, {}},
      {"removeall", "", true, {"removeall"}},
      {"-- 3", "removelast: warning: ignoring excess arguments...\n", true, {"removelast"}},
      {"= 1 a.chip", "", true, {"replace 1 a.chip"}},
      {"kill now", "kill: warning: ignoring excess arguments...\n", true, {"kill"}},
      {"alias st=status", "", true, {}},
      {"st", "", true, {"status"}},
      {"alias addtwo='+ one.chip'", "", true, {}},
      {"addtwo two.chip", "", true, {"add one.chip two.chip"}},
      {"alias x=", "", true, {}},
      {"alias x", "alias x=''\n", true, {}},
      {"x", "", true, {}},
      {"alias nope", "alias: error: alias nope not found\n", true, {}},
      {"unalias nope", "error: alias nope not found\n", true, {}},
      {"alias", "alias addtwo='+ one.chip'\nalias st='status'\nalias x=''\n", true, {}},
      {"alias loop1=loop2 loop2=loop1", "", true, {}},
      {"loop1", "error: alias loop1 expands too deeply (a cycle?)\n", false, {}},
      {"unalias loop1 loop2 x", "", true, {}},
      {"vm", "usage: vm [command] [args] ...\n", true, {}},
      {"vm frob", "error: vm frob: command not found\n", true, {}},
      {"vm -1", "error: vm -1: command not found\n", true, {}},
      {"vms", "current VM: recording:1\nVM 0: 127.0.0.1:8888\n", true, {}},
      {"vm +", "recording:1 saved as VM 1\n", true, {}},
      {"vm + extra", "recording:1 saved as VM 2\nwarning: ignoring excess arguments...\n",
       true, {}},
      {"vm - 1", "", true, {}},
      {"vm - 1 x", "error: invalid VM id: 1\nerror: invalid VM id: x\n", true, {}},
      {"vm list", "current VM: recording:1\nVM 0: 127.0.0.1:8888\nVM 2: recording:1\n", true,
       {}},
      {"vm < 9", "error: invalid VM: 9\n", true, {}},
      {"vm < -1", "error: invalid VM: -1\n", true, {}},
      {"vm <", "error: too few arguments...\n", true, {}},
      {"vm < 2 x", "current VM is now recording:1\nwarning: ignoring excess arguments...\n", true,
       {}},
      {"vm @ host:", "error: invalid port ''\nerror: unable to attach to host:\n", true, {}},
      {"vm @ host:abc", "error: invalid port 'abc'\nerror: unable to attach to host:abc\n", true,
       {}},
      {"vm @ host:70000", "error: invalid port '70000'\nerror: unable to attach to host:70000\n",
       true, {}},
      {"vm @+ host:0", "error: invalid port '0'\nerror: unable to attach to host:0\n", true, {}},
      {"vm @ host", "host:8888 is now current VM\n", true, {}},
      {"vm @ host:9000 more",
       "host:9000 is now current VM\nwarning: ignoring excess arguments...\n", true, {}},
      {"vm @+ other:9001", "other:9001 is now current VM\nother:9001 saved as VM 3\n", true, {}},
      {"vm @", "127.0.0.1:8888 is now current VM\n", true, {}},
      {"vm +", "127.0.0.1:8888 saved as VM 4\n", true, {}},
      {"code", "usage: code [command] [args] ...\n", true, {}},
      {"code frob", "error: code frob: command not found\n", true, {}},
      {"code save early", "error: no code to save\n", true, {}},
      {"code print", "error: no code to print\n", true, {}},
      {"code add", "error: no code to add\n", true, {}},
      {"code delete", "error: specify the code to delete\n", true, {}},
      {"code write", "error: insufficient arguments...\n", true, {}},
      {"code read", "error: insufficient arguments...\n", true, {}},
      {"code list", "", true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    calls.clear();
    bool ok = false;
    EXPECT_EQ(run(c.line, &ok), c.reply);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(calls, c.calls);
  }
}

// A block goes to the VM as one file; the word after its closing brace
// saves it, and the reply keeps what the addition said.
TEST_F(ShellTest, BlocksAreAddedAndSaved) {
  shell.current_vm = (delete shell.current_vm, new Recording_VM(&calls, false));
  EXPECT_EQ(shell.prompt, "chip %> ");
  EXPECT_EQ(run("{"), "");
  EXPECT_EQ(shell.prompt, "code  1> ");
  EXPECT_EQ(run("1::second => now;"), "");
  EXPECT_EQ(run("} beep"), "add: error: command failed\n");
  EXPECT_EQ(shell.prompt, "chip %> ");
  EXPECT_EQ(shell.code, "\n1::second => now;\n");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].substr(calls[0].find(" <")), " <\n1::second => now;\n>");
  EXPECT_EQ(run("code print beep"), "beep:\n\n1::second => now;\n\n");
  // A line changes the depth by one at most each way: with both braces it
  // is a complete block.
  run("{ { }");
  EXPECT_FALSE(shell.code_entry);
  EXPECT_EQ(shell.code, " { ");
  // A block on one line.
  calls.clear();
  run("{ <<< 1 >>>; }");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].substr(calls[0].find(" <")), " < <<< 1 >>>; >");
}

TEST_F(ShellTest, CodeCommands) {
  run("{ a; }");
  run("code save b");
  run("code save B");
  run("code save ab extra");
  run("{ b; }");
  run("code save b");
  EXPECT_EQ(run("code list"), "B\nab\nb\n");
  EXPECT_EQ(run("code print b B nope"), "b:\n b; \nB:\n a; \nerror: code nope not found\n");
  const std::string song = dir + "shell_song";
  EXPECT_EQ(run("code write b " + song + ".chip"), "");
  std::ifstream in(song + ".chip");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), " b; ");
  EXPECT_EQ(run("code write nope"), "error: code nope not found\n");
  EXPECT_EQ(run("code write b /no/such/dir/x.chip"),
            "error: unable to open /no/such/dir/x.chip for writing\n");
  // Reading: the name is the file's up to its last dot.
  EXPECT_EQ(run("code read " + song + ".chip"), "");
  EXPECT_EQ(shell.saved_code[song], " b; ");
  std::string long_line(300, 'x');
  std::ofstream(dir + "shell_notes") << long_line << "\n";
  EXPECT_EQ(run("code read " + dir + "shell_notes n1"), "");
  EXPECT_EQ(shell.saved_code["n1"], long_line + "\n");
  std::ofstream(dir + "shell_empty.chip").flush();
  shell.saved_code["kept"] = "old";
  EXPECT_EQ(run("code read " + dir + "shell_empty.chip kept"),
            "error: unable to read " + dir + "shell_empty.chip, or file is empty\n");
  EXPECT_EQ(shell.saved_code["kept"], "old");
  EXPECT_EQ(run("code read /no/such/file"), "error: unable to open /no/such/file for reading\n");
  // Adding a missing and an existing name: both messages stay.
  shell.current_vm = (delete shell.current_vm, new Recording_VM(&calls, false));
  calls.clear();
  EXPECT_EQ(run("code add nope b"), "error: code nope not found\nadd: error: command failed\n");
  EXPECT_EQ(calls.size(), 1u);
  EXPECT_EQ(run("code delete b nope"), "error: code nope not found\n");
  EXPECT_EQ(shell.saved_code.count("b"), 0u);
}

TEST_F(ShellTest, FilesAndSourcing) {
  const std::string sub = dir + "shell_ls";
  mkdir(sub.c_str(), 0700);
  std::ofstream(sub + "/only").flush();
  std::string listing = run("ls " + sub);
  EXPECT_NE(listing.find("only\n"), std::string::npos);
  EXPECT_NE(listing.find(".\n"), std::string::npos);
  std::string two = run("ls " + sub + " /no/such " + sub);
  EXPECT_EQ(two.rfind(sub + ":\n", 0), 0u);
  EXPECT_NE(two.find("ls: error: unable to open directory /no/such\n"), std::string::npos);
  EXPECT_EQ(two.substr(two.size() - 2), "\n\n");

  // A file that sources itself stops at the nesting limit.
  const std::string self = dir + "shell_self.txt";
  std::ofstream(self) << "^\nsource " << self << "\n";
  calls.clear();
  std::string reply = run("source " + self + " /no/such/file");
  EXPECT_EQ(calls.size(), static_cast<size_t>(SHELL_MAX_SOURCE_DEPTH));
  EXPECT_NE(reply.find("nests files too deeply"), std::string::npos);
  const std::string missing = "error: unable to open file /no/such/file";
  ASSERT_GE(reply.size(), missing.size());
  EXPECT_EQ(reply.substr(reply.size() - missing.size()), missing);

  // A sourced line longer than any buffer is one line.
  const std::string long_lines = dir + "shell_long.txt";
  const std::string name(300, 'z');
  std::ofstream(long_lines) << "alias " << name << "=status\n" << name << "\n";
  calls.clear();
  EXPECT_EQ(run("source " + long_lines), "");
  EXPECT_EQ(calls, Words{"status"});

  char* home = std::getenv("HOME");
  std::string saved = home ? home : "";
  unsetenv("HOME");
  EXPECT_EQ(run("cd"), "cd: error: command failed\n");
  if (home) setenv("HOME", saved.c_str(), 1);
  std::string before = run("pwd x");
  EXPECT_EQ(before.substr(before.find('\n') + 1), "pwd: warning: ignoring excess arguments...\n");
}

// Without a VM every shred command says so and fails.
TEST_F(ShellTest, ShredCommandsWithoutAVmFail) {
  delete shell.current_vm;
  shell.current_vm = nullptr;
  const struct {
    const char* line;
    const char* reply;
  } cases[] = {
      {"add 1", "add: error: not attached to a VM\n"},
      {"remove 1", "remove: error: not attached to a VM\n"},
      {"status 1", "status: error: not attached to a VM\n"},
      {"removeall 1", "removeall: error: not attached to a VM\n"},
      {"-- 1",
       "removelast: error: not attached to a VM\n"
       "removelast: warning: ignoring excess arguments...\n"},
      {"replace 1", "replace: error: not attached to a VM\n"},
  };
  for (const auto& c : cases) {
    bool ok = true;
    EXPECT_EQ(run(c.line, &ok), c.reply);
    EXPECT_FALSE(ok) << c.line;
  }
  EXPECT_TRUE(calls.empty());
}

// The network VM checks replace's arguments itself: too few send nothing;
// every word beyond the id and the source is reported, an even number of
// them too. (Nothing listens on the port: the request itself fails.)
TEST(ShellNetworkVm, ReplaceReportsMissingAndSurplusWords) {
  ReservedPort nothing_listens;
  Chip_Shell_Network_VM vm("127.0.0.1", nothing_listens.port());
  struct Case {
    Words args;
    const char* out;
  } cases[] = {
      {{"3"}, "replace: error: insufficient arguments...\n"},
      {{"1", "/no/such/file.chip", "x"},
       "replace: error: command failed\nrepalce: warning: ignoring excess arguments\n"},
      {{"1", "/no/such/file.chip", "x", "y"},
       "replace: error: command failed\nrepalce: warning: ignoring excess arguments\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.size());
    std::string out;
    printed_lines([&] { EXPECT_FALSE(vm.replace_shred(c.args, out)); });
    EXPECT_EQ(out, c.out);
  }
}

TEST_F(ShellTest, CloseAndExitStopTheShell) {
  bool ok = false;
  EXPECT_EQ(run("close foo", &ok),
            "closing chip shell...  bye!\nclose: warning: ignoring excess arguments...\n");
  EXPECT_TRUE(ok);
  EXPECT_TRUE(shell.stop);
  shell.stop = FALSE;
  EXPECT_EQ(run("quit", &ok), "");
  EXPECT_TRUE(ok);
  EXPECT_TRUE(shell.stop);
  // init again changes nothing.
  size_t commands = shell.commands.size();
  EXPECT_TRUE(shell.init(nullptr, nullptr));
  EXPECT_EQ(shell.commands.size(), commands);
}

// ---------------------------------------------------------------------------
// Quitting (io_interrupt, as the driver calls it on a quit signal)

// Lines handed to the shell one at a time; what it read and showed.
class Scripted_UI : public Chip_Shell_UI {
 public:
  explicit Scripted_UI(Words lines) : m_lines(std::move(lines)) {}
  t_CPINT next_command(const std::string&, std::string& line) override {
    if (read == m_lines.size()) return 0;
    line = m_lines[read++];
    return 1;
  }
  void next_result(const std::string& result) override { shown.push_back(result); }
  size_t read = 0;
  Words shown;

 private:
  Words m_lines;
};

class ShellInterrupt : public ShellTest {
 protected:
  void TearDown() override { io_reset(); }
};

// The program quits while the second status request waits for its engine:
// that line ends (its reply is still shown), and no further line runs,
// wherever it waits: in the input, in a sourced file, in a file that file
// sources. Afterwards no line runs at all, a block included, until the
// shell is reset.
TEST_F(ShellInterrupt, NoLineRunsAfterTheProgramQuits) {
  const std::string inner = dir + "shell_quit_inner.txt";
  std::ofstream(inner) << "^\n^\n^\n^\n^\n";
  const std::string outer = dir + "shell_quit_outer.txt";
  std::ofstream(outer) << "source " << inner << "\n^\n^\n";
  struct Case {
    const char* how;
    Words lines;
    size_t read;  // lines the shell took from its input
  } cases[] = {
      {"typed lines", {"^", "^", "^", "^", "^"}, 2},
      {"a sourced file", {"source " + inner, "^", "^"}, 1},
      {"a file a sourced file sources", {"source " + outer, "^", "^"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    calls.clear();
    static_cast<Recording_VM*>(shell.current_vm)->quit_at_call = 2;
    auto* ui = new Scripted_UI(c.lines);
    delete shell.ui;
    shell.ui = ui;
    shell.run();
    EXPECT_EQ(calls, (Words{"status", "status"}));
    EXPECT_EQ(ui->read, c.read);
    EXPECT_EQ(ui->shown.size(), 1 + c.read);  // the welcome and each line's reply

    bool ok = true;
    EXPECT_EQ(run("^", &ok), "");
    EXPECT_FALSE(ok);
    EXPECT_EQ(run("{ <<< 1 >>>; }", &ok), "");
    EXPECT_EQ(calls.size(), 2u);

    io_reset();
    static_cast<Recording_VM*>(shell.current_vm)->quit_at_call = 0;
    EXPECT_EQ(run("^", &ok), "");
    EXPECT_TRUE(ok);
    EXPECT_EQ(calls.size(), 3u);
  }
}

// Stands where an engine's listener would, one request at a time: it
// takes a status request (the status and the done packet) and answers it
// or keeps it unanswered, or relays any request to a real engine and its
// reply back; and it tells whether another connection came.
class Request_Gate {
 public:
  Request_Gate() : m_fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    m_port = bind_loopback(m_fd);
    if (listen(m_fd, 64) != 0) m_port = 0;
  }
  ~Request_Gate() {
    if (m_held >= 0) close(m_held);
    close(m_fd);
  }
  Request_Gate(const Request_Gate&) = delete;
  Request_Gate& operator=(const Request_Gate&) = delete;

  int port() const { return m_port; }

  // Takes the next status request and keeps it unanswered; true when all
  // of it arrived.
  bool hold() { return take_status(); }

  // Takes the next status request and answers "done"; true when it went.
  bool answer() {
    if (!take_status()) return false;
    Net_Msg reply = net_msg(OTF_DONE, 1);
    otf_hton(&reply);
    return write(m_held, &reply, sizeof reply) == static_cast<ssize_t>(sizeof reply);
  }

  // Passes the next request to the engine on engine_port and its reply
  // back; true when the engine replied and closed.
  bool relay(int engine_port) {
    auto deadline = std::chrono::steady_clock::now() + waiting::kBound;
    const int client = accept_next(deadline);
    if (client < 0) return false;
    const int engine = connect_loopback(engine_port);
    size_t replied = 0;
    bool client_open = true;
    while (engine >= 0) {
      struct pollfd p[2] = {{engine, POLLIN, 0}, {client_open ? client : -1, POLLIN, 0}};
      if (poll(p, 2, waiting::millisecondsUntil(deadline)) <= 0) break;
      char buffer[4096];
      if (p[1].revents) {
        ssize_t n = read(client, buffer, sizeof buffer);
        if (n > 0 && write(engine, buffer, static_cast<size_t>(n)) != n) break;
        if (n <= 0) {
          shutdown(engine, SHUT_WR);
          client_open = false;
        }
      }
      if (p[0].revents) {
        ssize_t n = read(engine, buffer, sizeof buffer);
        if (n <= 0) break;
        replied += static_cast<size_t>(n);
        if (write(client, buffer, static_cast<size_t>(n)) != n) break;
      }
    }
    if (engine >= 0) close(engine);
    close(client);
    return replied >= sizeof(Net_Msg);
  }

  // Whether another connection waits to be accepted (one that came and
  // went waits too).
  bool another_came() {
    struct pollfd p = {m_fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
  }

  // Whether the client closed the held request's connection (waits for it).
  bool held_closed() {
    auto deadline = std::chrono::steady_clock::now() + waiting::kBound;
    struct pollfd r = {m_held, POLLIN, 0};
    char byte = 0;
    return poll(&r, 1, waiting::millisecondsUntil(deadline)) == 1 && read(m_held, &byte, 1) == 0;
  }

 private:
  int accept_next(std::chrono::steady_clock::time_point deadline) {
    struct pollfd p = {m_fd, POLLIN, 0};
    if (poll(&p, 1, waiting::millisecondsUntil(deadline)) != 1) return -1;
    return accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
  }

  bool take_status() {
    auto deadline = std::chrono::steady_clock::now() + waiting::kBound;
    if (m_held >= 0) close(m_held);
    m_held = accept_next(deadline);
    size_t got = 0;
    char buffer[2 * sizeof(Net_Msg)];
    while (m_held >= 0 && got < sizeof buffer) {
      struct pollfd r = {m_held, POLLIN, 0};
      if (poll(&r, 1, waiting::millisecondsUntil(deadline)) != 1) return false;
      ssize_t n = read(m_held, buffer + got, sizeof buffer - got);
      if (n <= 0) return false;
      got += static_cast<size_t>(n);
    }
    return got == sizeof buffer;
  }

  int m_fd;
  int m_port = 0;
  int m_held = -1;
};

// A network VM's request waits for an engine that does not answer; the
// program quits (from another thread, as the driver's watcher does). The
// request is abandoned at once and quietly, its connection closed, and the
// next one is not sent: no second connection reaches the engine. After a
// reset requests go out again.
TEST_F(ShellInterrupt, AbandonsTheRequestInFlightAndSendsNoOther) {
  Request_Gate engine;
  ASSERT_GT(engine.port(), 0);
  Chip_Shell_Network_VM vm("127.0.0.1", engine.port());

  bool held = false;
  std::thread quitter([&] {
    held = engine.hold();
    io_interrupt();
  });
  std::string out;
  t_CPBOOL delivered = TRUE;
  const Words printed = printed_lines([&] { delivered = vm.status(out); });
  quitter.join();
  ASSERT_TRUE(held);
  EXPECT_FALSE(delivered);
  EXPECT_EQ(out, "");
  EXPECT_EQ(printed, Words{});
  EXPECT_TRUE(engine.held_closed());

  EXPECT_FALSE(vm.status(out));
  EXPECT_EQ(out, "");
  EXPECT_FALSE(engine.another_came()) << "a request was sent after the quit";

  io_reset();
  bool answered = false;
  std::thread server([&] { answered = engine.answer(); });
  EXPECT_TRUE(vm.status(out));
  server.join();
  EXPECT_TRUE(answered);
  EXPECT_EQ(out, "");
}

// ---------------------------------------------------------------------------
// The chip program's shell, beside its own engine.

class ShellProcess {
 public:
  ShellProcess(const std::string& dir, const std::vector<std::string>& args, bool terminal) {
    std::string program = chip_program();
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The test's environment, and the engine's listener's bound (kOtfPatience).
    std::vector<char*> envp;
    for (char** e = environ; *e; e++) envp.push_back(*e);
    envp.push_back(const_cast<char*>(kOtfPatience.c_str()));
    envp.push_back(nullptr);
    if (terminal) {
      m_pid = forkpty(&m_in, nullptr, nullptr, nullptr);
      if (m_pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
      }
      m_out = m_in;
      return;
    }
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    m_pid = fork();
    if (m_pid == 0) {
      dup2(in[0], STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
      dup2(out[1], STDERR_FILENO);
      if (chdir(dir.c_str()) != 0) _exit(127);
      execve(program.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    m_in = in[1];
    m_out = out[0];
  }
  ~ShellProcess() {
    if (m_pid > 0 && !m_ended) {
      kill(m_pid, SIGKILL);
      wait_end();
    }
    if (m_in >= 0) close(m_in);
    if (m_out >= 0 && m_out != m_in) close(m_out);
  }
  void type(const std::string& text) {
    ssize_t n = write(m_in, text.data(), text.size());
    (void)n;
  }
  // Reads until text appears after what an earlier wait found; false when
  // the output ended or the deadline passed first.
  bool wait_for(const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + waiting::kBound;
    while (output.find(text, m_seen) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= deadline || !read_some(100)) return false;
    }
    m_seen = output.find(text, m_seen) + text.size();
    return true;
  }
  // Waits for the end; the exit status (-1 if it did not end in time).
  int wait_end() {
    auto deadline = std::chrono::steady_clock::now() + waiting::kBound;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      pid_t r = waitpid(m_pid, &status, WNOHANG);
      if (r == m_pid) {
        m_ended = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      // Once the output has ended the program is only waited for.
      if (!read_some(50)) usleep(1000);
    }
    return -1;
  }
  pid_t pid() const { return m_pid; }
  std::string output;

 private:
  // Reads what came within ms; false once the output has ended.
  bool read_some(int ms) {
    if (m_closed) return false;
    struct pollfd p = {m_out, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return true;
    char buffer[4096];
    ssize_t n = read(m_out, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) return true;
    if (n <= 0) {
      m_closed = true;
      return false;
    }
    output.append(buffer, static_cast<size_t>(n));
    return true;
  }
  pid_t m_pid = -1;
  int m_in = -1;
  int m_out = -1;
  bool m_ended = false;
  bool m_closed = false;
  size_t m_seen = 0;
};

TEST(ShellProgram, DrivesItsEngineThroughStandardInput) {
  const std::string dir = ::testing::TempDir();
  std::ofstream(dir + "shell_child.chip")
      << "<<< \"child\", me.arg(0) >>>;\nwhile (true) 1::second => now;\n";
  ReservedPort reserved;
  const int port = reserved.port();
  ShellProcess p(dir, {"--silent", "--shell", reserved.option()}, false);
  ASSERT_TRUE(p.wait_for("welcome to chip shell!\n")) << p.output;
  p.type("+ shell_child.chip:first\n");
  EXPECT_TRUE(p.wait_for("child first")) << p.output;
  p.type("vms\n");
  EXPECT_TRUE(p.wait_for("VM 0: 127.0.0.1:" + std::to_string(port) + "\n")) << p.output;
  // A line far longer than any buffer is one line.
  p.type("alias " + std::string(300, 'z') + "=status\n" + std::string(300, 'z') + "\n");
  EXPECT_TRUE(p.wait_for("[shred id]: 1  [source]: shell_child.chip")) << p.output;
  p.type("{\n<<< \"from a block\" >>>;\n}\n");
  EXPECT_TRUE(p.wait_for("\"from a block\" : (string)")) << p.output;
  p.type("- 42\n");
  EXPECT_TRUE(p.wait_for("(reason:  no shred with id 42)")) << p.output;
  p.type("exit\n");
  EXPECT_EQ(p.wait_end(), 0) << p.output;
}

// On a terminal: an interrupt while the shell waits for a line ends the
// program with 2 (the shell is woken and joined). The shell's read has no
// timeout of its own: a shell that is not woken keeps the program running
// until the deadline.
TEST(ShellProgram, AnInterruptDuringAReadEndsIt) {
  const std::string dir = ::testing::TempDir();
  ReservedPort port;
  ShellProcess p(dir, {"--silent", "--shell", port.option()}, true);
  ASSERT_TRUE(p.wait_for("chip %> ")) << p.output;
  p.type("pwd\n");
  ASSERT_TRUE(p.wait_for(dir.substr(0, dir.size() - 1))) << p.output;
  ASSERT_TRUE(p.wait_for("chip %> ")) << p.output;
  kill(p.pid(), SIGINT);
  EXPECT_EQ(p.wait_end(), 2) << p.output;
}

// A quit signal ends the shell with 2 at once, beside its own engine and
// driving another ("--empty"), whatever it still has to read or waits
// for. Its input, a pipe the test keeps open, holds a line that points the
// shell at a gate, an add of an endless script and 2,000 status lines. The
// gate passes the add on to the engine; once the engine runs the script,
// the gate keeps the first status request unanswered, and the signal comes
// while the shell waits for that reply. The shell abandons it and sends
// nothing more: no other connection reaches the gate.
TEST(ShellProgram, AQuitSignalEndsItWithCommandsStillQueued) {
  const std::string dir = ::testing::TempDir();
  std::ofstream(dir + "shell_endless.chip")
      << "<<< \"running\" >>>;\nwhile (true) 1::second => now;\n";
  std::ofstream(dir + "shell_engine_ready.chip") << "<<< \"listening\" >>>;\n";
  const std::string running = "\"running\" : (string)\n";
  const ChipProcessOptions audio{false, {"SDL_AUDIODRIVER=dummy"}, false};
  ChipProcessOptions shell_options = audio;
  shell_options.input = true;
  for (const bool empty : {false, true}) {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
      SCOPED_TRACE(std::string(empty ? "--shell --empty" : "--shell") + ", signal " +
                   std::to_string(sig));
      ReservedPort engine_port;
      Request_Gate gate;
      ASSERT_GT(gate.port(), 0);
      // The engine: the shell's own, or one the empty shell drives.
      std::unique_ptr<ChipProcess> driven;
      if (empty) {
        const std::vector<std::string> engine_args = {"--loop", engine_port.option(),
                                                      "shell_engine_ready.chip"};
        driven = std::make_unique<ChipProcess>(dir, engine_args, audio);
        ASSERT_TRUE(driven->wait_for_text("\"listening\" : (string)\n")) << driven->output();
      }
      const std::vector<std::string> args =
          empty ? std::vector<std::string>{"--shell", "--empty"}
                : std::vector<std::string>{"--shell", engine_port.option()};
      ChipProcess shell(dir, args, shell_options);
      std::string input = "vm @ 127.0.0.1:" + std::to_string(gate.port()) + "\n";
      input += "+ shell_endless.chip\n";
      for (int i = 0; i < 2000; i++) input += "^\n";
      shell.type(input);

      ASSERT_TRUE(gate.relay(engine_port.port())) << shell.output();
      ChipProcess& engine = empty ? *driven : shell;
      ASSERT_TRUE(engine.wait_for_text(running)) << engine.output();
      ASSERT_TRUE(gate.hold()) << shell.output();

      kill(shell.pid(), sig);
      const std::string& out = shell.finish();
      ASSERT_FALSE(shell.killed_at_deadline()) << out;
      EXPECT_TRUE(shell.exited()) << "ended by signal " << shell.signal() << "\n" << out;
      EXPECT_EQ(shell.exit_status(), 2) << out;
      EXPECT_NE(out.find("[chip]: cleaning up...\n"), std::string::npos) << out;
      EXPECT_TRUE(gate.held_closed());
      EXPECT_FALSE(gate.another_came()) << "a command was sent after the signal\n" << out;
    }
  }
}

// "--shell --empty": a shell without an engine; end of input ends it.
TEST(ShellProgram, AnEmptyShellEndsWithItsInput) {
  const std::string dir = ::testing::TempDir();
  ReservedPort port;
  ShellProcess p(dir, {"--shell", "--empty", port.option()}, false);
  ASSERT_TRUE(p.wait_for("welcome to chip shell!\n")) << p.output;
  p.type("^\n");
  EXPECT_TRUE(p.wait_for("status: error: command failed\n")) << p.output;
  p.type("close\n");
  EXPECT_TRUE(p.wait_for("closing chip shell...  bye!\n")) << p.output;
  EXPECT_EQ(p.wait_end(), 0) << p.output;
}

}  // namespace
