/*
 * Turns an automation script's text into commands and plays them against a target.
 * parseFluvaneAutomation splits the text at newlines, trims each piece, skips blank and '#' lines,
 * and hands the rest to parseLine, which checks the verb, the argument count and each value's
 * range. The first bad line refuses the whole script. FluvaneAutomationRunner then walks the
 * commands with step(), called once per turn of the main loop. Each call issues commands until it
 * reaches a wait the engine's clock has not yet passed, a failure, quit or the end, and keeps the
 * exit status and report lines in its own state.
 */
#include "Classes/FluvaneAutomation.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <sstream>

namespace {

using Command = FluvaneAutomationCommand;

// The bounds parseLine checks: a wait's seconds, a tilt's size on each axis in g, a touch's point
// on the screen, and the longest raw line accepted, in characters, before trimming.
constexpr double kMaxWait = 3600.0;
constexpr double kMaxTilt = 4.0;
constexpr double kScreenWidth = 320.0;
constexpr double kScreenHeight = 480.0;
constexpr std::size_t kMaxLine = 4096;

// The names a key command accepts, compared exactly, so case matters: 'space' is refused.
const char* const kKeys[] = {"E", "D", "I", "K", "Space", "Left", "Right", "Up", "Down"};

// A string of nothing but these characters becomes empty. Newlines never reach here, since the
// script is split at them first.
std::string trim(const std::string& text) {
  const char* space = " \t\r\v\f";
  std::size_t start = text.find_first_not_of(space);
  if (start == std::string::npos) return "";
  std::size_t end = text.find_last_not_of(space);
  return text.substr(start, end - start + 1);
}

std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string word;
  while (in >> word) out.push_back(word);
  return out;
}

// A whole finite number, or none.
std::optional<double> number(const std::string& text) {
  // strtod stops at the first character it cannot read, so the end pointer must reach the string's
  // end: '2s' and '1e' are refused, and so are an overflow (errno), inf and nan.
  if (text.empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// Base 10 only, and the whole text must be read. A value outside the signed 32-bit range is
// refused rather than cut down by the cast, e.g. 2147483648 gives none.
std::optional<int> integer(const std::string& text) {
  if (text.empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  long long value = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || end != text.c_str() + text.size() ||
      value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<int>(value);
}

// Parses one line (not blank, not a comment) into command; the reason on failure.
bool parseLine(const std::string& line, Command& command, std::string& why) {
  // Most commands use these words, but expect and shot read the line itself again, so a key or a
  // path may hold spaces.
  std::vector<std::string> w = words(line);
  if (w.empty()) {
    why = "not a line of text";
    return false;
  }
  const std::string& verb = w[0];
  // Counts the arguments after the verb: arity(2) holds only for exactly three words. Otherwise it
  // sets a reason such as "'key' takes 2 arguments".
  auto arity = [&](std::size_t n) {
    if (w.size() == n + 1) return true;
    why = "'" + verb + "' takes " + std::to_string(n) + " argument" + (n == 1 ? "" : "s");
    return false;
  };
  if (verb == "wait") {
    if (!arity(1)) return false;
    std::optional<double> s = number(w[1]);
    // A wait of 0 is allowed; it passes within the same step, since the engine's clock is not
    // below where it stood.
    if (!s || *s < 0 || *s > kMaxWait) {
      why = "wait needs seconds from 0 to 3600";
      return false;
    }
    command.kind = Command::Kind::Wait;
    command.seconds = *s;
    return true;
  }
  if (verb == "key") {
    if (!arity(2)) return false;
    bool known = false;
    for (const char* k : kKeys) known = known || w[1] == k;
    if (!known) {
      why = "unknown key '" + w[1] + "'";
      return false;
    }
    if (w[2] != "down" && w[2] != "up") {
      why = "key needs down or up";
      return false;
    }
    command.kind = Command::Kind::Key;
    command.name = w[1];
    command.down = w[2] == "down";
    return true;
  }
  if (verb == "touch") {
    if (!arity(3)) return false;
    std::optional<double> x = number(w[1]), y = number(w[2]);
    if (!x || !y || *x < 0 || *x > kScreenWidth || *y < 0 || *y > kScreenHeight) {
      why = "touch needs a point within 320 x 480";
      return false;
    }
    if (w[3] == "down") {
      command.phase = Command::Phase::Down;
    } else if (w[3] == "move") {
      command.phase = Command::Phase::Move;
    } else if (w[3] == "up") {
      command.phase = Command::Phase::Up;
    } else {
      why = "touch needs down, move or up";
      return false;
    }
    command.kind = Command::Kind::Touch;
    command.x = *x;
    command.y = *y;
    return true;
  }
  if (verb == "breath") {
    if (!arity(1)) return false;
    std::optional<double> level = number(w[1]);
    if (!level || *level < 0 || *level > 1) {
      why = "breath needs a level from 0 to 1";
      return false;
    }
    command.kind = Command::Kind::Breath;
    command.level = *level;
    return true;
  }
  if (verb == "tilt") {
    if (!arity(2)) return false;
    std::optional<double> x = number(w[1]), y = number(w[2]);
    // Each axis is bounded alone, so (4, -4) is accepted.
    if (!x || !y || std::fabs(*x) > kMaxTilt || std::fabs(*y) > kMaxTilt) {
      why = "tilt needs x and y from -4 to 4 g";
      return false;
    }
    command.kind = Command::Kind::Tilt;
    command.x = *x;
    command.y = *y;
    return true;
  }
  if (verb == "msg") {
    if (!arity(1)) return false;
    // integer rather than number, so 1004.0 is refused as a message code.
    std::optional<int> code = integer(w[1]);
    if (!code) {
      why = "msg needs an integer code";
      return false;
    }
    command.kind = Command::Kind::Msg;
    command.code = *code;
    return true;
  }
  if (verb == "expect") {
    // expect int|float KEY VALUE; KEY may hold spaces, or be quoted.
    std::string rest = trim(line.substr(line.find("expect") + 6));
    std::size_t typeEnd = rest.find_first_of(" \t");
    if (typeEnd == std::string::npos) {
      why = "expect needs a type, a key and a value";
      return false;
    }
    const std::string type = rest.substr(0, typeEnd);
    if (type != "int" && type != "float") {
      why = "expect needs int or float";
      return false;
    }
    rest = trim(rest.substr(typeEnd));
    std::string key, valueText;
    // A quoted key runs to the next quote, and the value follows it: expect int "Fluvane: mode" 4
    // gives the key Fluvane: mode and the value 4.
    if (!rest.empty() && rest[0] == '"') {
      std::size_t close = rest.find('"', 1);
      if (close == std::string::npos) {
        why = "expect's key has no closing quote";
        return false;
      }
      key = rest.substr(1, close - 1);
      valueText = trim(rest.substr(close + 1));
    } else {
      // Unquoted, the value is the last word and the key is everything before it: expect float
      // Fluvane: echo 0.2 gives the key 'Fluvane: echo' and the value 0.2.
      std::size_t split = rest.find_last_of(" \t");
      if (split == std::string::npos) {
        why = "expect needs a type, a key and a value";
        return false;
      }
      key = trim(rest.substr(0, split));
      valueText = rest.substr(split + 1);
    }
    if (key.empty()) {
      why = "expect needs a key";
      return false;
    }
    command.kind = Command::Kind::Expect;
    command.name = key;
    command.isInt = type == "int";
    if (command.isInt) {
      std::optional<int> v = integer(valueText);
      if (!v) {
        why = "expect int needs an integer value";
        return false;
      }
      command.value = *v;
    } else {
      std::optional<double> v = number(valueText);
      if (!v) {
        why = "expect float needs a finite value";
        return false;
      }
      command.value = *v;
    }
    return true;
  }
  if (verb == "shot") {
    // The path is the rest of the line after the verb, trimmed, so it may hold spaces.
    std::string path = trim(line.substr(line.find("shot") + 4));
    if (path.empty()) {
      why = "shot needs a file name";
      return false;
    }
    command.kind = Command::Kind::Shot;
    command.name = path;
    return true;
  }
  if (verb == "quit") {
    if (!arity(0)) return false;
    command.kind = Command::Kind::Quit;
    return true;
  }
  why = "unknown command '" + verb + "'";
  return false;
}

}  // namespace

std::optional<std::vector<FluvaneAutomationCommand>> parseFluvaneAutomation(
    const std::string& text, std::string* error) {
  std::vector<Command> commands;
  std::size_t start = 0;
  int number = 0;
  // The test uses <= so that the piece after a final newline is read too. That piece is blank and
  // skipped, and an empty text gives no commands rather than an error.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string raw = text.substr(start, end - start);
    start = end + 1;
    // The count takes in every piece, blank and comment lines included, so an error names the line
    // as it stands in the file.
    number++;
    // Checked on the raw piece, before trimming: a NUL byte or more than 4096 characters refuses
    // the script.
    if (raw.find('\0') != std::string::npos || raw.size() > kMaxLine) {
      if (error) *error = "line " + std::to_string(number) + ": not a line of text";
      return std::nullopt;
    }
    std::string line = trim(raw);
    if (line.empty() || line[0] == '#') continue;
    Command command;
    command.line = number;
    std::string why;
    if (!parseLine(line, command, why)) {
      if (error) *error = "line " + std::to_string(number) + ": " + why;
      return std::nullopt;
    }
    commands.push_back(std::move(command));
  }
  return commands;
}

FluvaneAutomationRunner::FluvaneAutomationRunner(std::vector<FluvaneAutomationCommand> commands,
                                                 FluvaneAutomationTarget& target,
                                                 std::function<double()> now)
    : commands_(std::move(commands)), target_(target), now_(std::move(now)) {
  lastProgress_ = now_();
}

std::optional<int> FluvaneAutomationRunner::step() {
  // Once the run is over, each call answers the same status without touching the target.
  if (status_) return status_;
  while (!status_) {
    // For a pending wait, lastProgress_ moves only when the engine's clock changes. The stall
    // guard therefore measures real time since the engine last advanced, not since the wait began.
    if (waiting_) {
      const double engine = target_.engineSeconds();
      if (engine != lastEngine_) {
        lastEngine_ = engine;
        lastProgress_ = now_();
      }
      if (engine < waitUntil_) {
        // Example: the engine stays at 12.5 while now_ runs from 100 to 110.1. The run then ends
        // with status 1 and one report line, and pausedWithoutFocus picks which line.
        if (now_() - lastProgress_ > kStallSeconds) {
          messages_.push_back(target_.pausedWithoutFocus()
                                  ? "the window lost focus and the instrument is paused"
                                  : "the engine's clock stands still: is audio running?");
          status_ = 1;
        }
        // Still waiting: the answer is nullopt, and the caller comes back on the next turn.
        return status_;
      }
      waiting_ = false;
    }
    if (next_ >= commands_.size()) {
      status_ = 0;
      break;
    }
    // next_ moves on before the command runs, so a failing command is never tried again.
    const Command& c = commands_[next_++];
    const std::string where = "line " + std::to_string(c.line) + ": ";
    switch (c.kind) {
      case Command::Kind::Wait:
        waiting_ = true;
        lastEngine_ = target_.engineSeconds();
        lastProgress_ = now_();
        // Measured from the engine's clock now: at 12.5 s, wait 2 ends once the engine reports
        // 14.5 or more.
        waitUntil_ = lastEngine_ + c.seconds;
        break;
      case Command::Kind::Key:
        target_.key(c.name, c.down);
        break;
      case Command::Kind::Touch:
        target_.touch(c.x, c.y, c.phase);
        break;
      case Command::Kind::Breath:
        target_.breath(c.level);
        break;
      case Command::Kind::Tilt:
        target_.tilt(c.x, c.y);
        break;
      case Command::Kind::Msg:
        target_.message(c.code);
        break;
      case Command::Kind::Expect: {
        char text[128];
        if (c.isInt) {
          std::optional<std::int32_t> v = target_.integer(c.name);
          // The expected value is cast back to 32 bits. A key the target does not have reads as
          // nothing and fails.
          if (!v || *v != static_cast<std::int32_t>(c.value)) {
            std::snprintf(text, sizeof text, "expected %d, found %s", static_cast<int>(c.value),
                          v ? std::to_string(*v).c_str() : "nothing");
            messages_.push_back(where + "'" + c.name + "': " + text);
            status_ = 1;
          }
        } else {
          std::optional<double> v = target_.real(c.name);
          // A relative tolerance with a floor: expecting 440 accepts values within 0.00044,
          // expecting 0.5 within 0.000001. The test is written as !(<=) so that a NaN read fails.
          const double tolerance = 1e-6 * std::max(1.0, std::fabs(c.value));
          if (!v || !(std::fabs(*v - c.value) <= tolerance)) {
            std::snprintf(text, sizeof text, "expected %.9g, found %s", c.value,
                          v ? std::to_string(*v).c_str() : "nothing");
            messages_.push_back(where + "'" + c.name + "': " + text);
            status_ = 1;
          }
        }
        break;
      }
      case Command::Kind::Shot: {
        std::string why;
        if (!target_.shot(c.name, &why)) {
          messages_.push_back(where + "cannot write " + c.name + ": " + why);
          status_ = 1;
        }
        break;
      }
      // Setting the status ends the loop, so commands after quit never run.
      case Command::Kind::Quit:
        status_ = 0;
        break;
    }
  }
  return status_;
}
