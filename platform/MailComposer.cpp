/*
 * Writes a mail as a .eml file under the documents folder and builds a mailto URL for the same
 * message. compose checks the address, writes the file, then forms the URL, cutting the body when
 * the URL would pass UrlOpener::kMaxUrlBytes. send composes and hands the URL to the installed
 * UrlOpener. The file holds the whole body with CRLF line ends and header values on one line. The
 * URL carries the escaped subject and body, plus a closing line naming the file when the body was
 * cut.
 */
#include "platform/MailComposer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/Clock.h"
#include "platform/DateFormat.h"
#include "platform/Digest.h"
#include "platform/Paths.h"
#include "platform/UrlOpener.h"

namespace platform {

namespace {

// Returns false so callers can record a reason and fail in one statement; problem may be null.
bool refuse(std::string* problem, const std::string& reason) {
  if (problem) *problem = reason;
  return false;
}

// An address is used as it is: letters, digits and the few marks of an
// ordinary address, nothing that could start a URL field.
bool plainAddress(const std::string& to) {
  if (to.empty() || to.find('@') == std::string::npos) return false;
  for (char c : to) {
    bool ok = std::isalnum(static_cast<unsigned char>(c)) || std::strchr("@.-_+", c);
    if (!ok) return false;
  }
  return true;
}

// Line breaks become spaces so a value cannot add header lines. Any byte of 0x80 or above turns
// the whole value into an RFC 2047 base64 encoded word.
std::string headerValue(const std::string& text) {
  std::string value;
  for (char c : text) value += (c == '\r' || c == '\n') ? ' ' : c;
  bool ascii = true;
  for (char c : value) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  return ascii ? value : "=?UTF-8?B?" + base64Encode(value) + "?=";
}

// "Tue, 01 Jan 2030 12:00:00 +0100", local time.
std::string mailDate(double time) {
  // Fractions of a second are dropped.
  std::time_t seconds = static_cast<std::time_t>(time);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S %z", &local);
  return text;
}

// Adds a CR before each LF that lacks one, so "a\nb\r\nc" becomes "a\r\nb\r\nc"; lone CRs are left
// as they are.
std::string withCrlf(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

// Creates dir/name.eml (or name-2.eml, ...) with mode 0600 and writes text.
std::optional<std::string> writeNewFile(const std::string& dir, const std::string& name,
                                        const std::string& text, std::string* problem) {
  // O_EXCL makes creation fail on an existing name, so no earlier mail is overwritten; the loop
  // tries name.eml, then name-2.eml, up to name-999.eml.
  for (int n = 1; n < 1000; ++n) {
    std::string path = Paths::join(dir, name + (n == 1 ? "" : "-" + std::to_string(n)) + ".eml");
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      refuse(problem, "cannot create " + path + ": " + std::strerror(errno));
      return std::nullopt;
    }
    // The data is flushed to disk before close, and a failed write removes the partial file.
    bool ok = Paths::writeAll(fd, text) && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) {
      ::unlink(path.c_str());
      refuse(problem, "cannot write " + path);
      return std::nullopt;
    }
    return path;
  }
  refuse(problem, "too many mails of one second");
  return std::nullopt;
}

}  // namespace

std::string MailComposer::mailtoUrl(const std::string& to, const std::string& subject,
                                    const std::string& body) {
  // The address is not escaped, so it relies on plainAddress having limited its characters.
  return "mailto:" + to + "?subject=" + escapeValue(subject) + "&body=" + escapeValue(body);
}

std::optional<ComposedMail> MailComposer::compose(const MailMessage& message,
                                                  std::string* problem) {
  // An empty address is allowed: the file then has no To header and the URL an empty recipient.
  if (!message.to.empty() && !plainAddress(message.to)) {
    refuse(problem, "not a plain address: '" + message.to + "'");
    return std::nullopt;
  }
  std::string dir = Paths::join(Paths::documents(), "mail");
  std::string error;
  if (!Paths::mkdirs(dir, &error)) {
    refuse(problem, "cannot create " + dir + ": " + error);
    return std::nullopt;
  }
  ::chmod(dir.c_str(), 0700);

  double now = Clock::now();
  std::string text = (message.to.empty() ? "" : "To: " + headerValue(message.to) + "\r\n") +
                     "Subject: " + headerValue(message.subject) + "\r\n" +
                     "Date: " + mailDate(now) + "\r\n" + "MIME-Version: 1.0\r\n" +
                     "Content-Type: text/plain; charset=UTF-8\r\n" +
                     "Content-Transfer-Encoding: 8bit\r\n\r\n" + withCrlf(message.body);
  // Any character outside letters, digits, '-' and '_' becomes '_': "weekly report" gives
  // "weekly_report".
  std::string kind = message.kind.empty() ? "mail" : message.kind;
  for (char& c : kind) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') c = '_';
  }
  // The name has one-second resolution; mails written in the same second are told apart by
  // writeNewFile's numbering.
  std::optional<std::string> path =
      writeNewFile(dir, kind + "-" + formatDate("yyyy-MM-dd-HH-mm-ss", now), text, problem);
  if (!path) return std::nullopt;

  ComposedMail composed;
  composed.emlPath = *path;
  composed.url = mailtoUrl(message.to, message.subject, message.body);
  if (composed.url.size() <= UrlOpener::kMaxUrlBytes) return composed;

  // Too long for one argument: whole lines from the start, then where the
  // rest is.
  composed.bodyCut = true;
  const std::string tail = "Full report: " + *path + "\n";
  std::string head = "mailto:" + message.to + "?subject=" + escapeValue(message.subject) + "&body=";
  // room is the budget for escaped body lines once the head and the escaped tail are set aside.
  std::size_t room = UrlOpener::kMaxUrlBytes - head.size() - escapeValue(tail).size();
  std::string kept;
  std::size_t used = 0;
  std::size_t at = 0;
  while (at < message.body.size()) {
    std::size_t end = message.body.find('\n', at);
    std::size_t next = end == std::string::npos ? message.body.size() : end + 1;
    std::string line = escapeValue(std::string_view(message.body).substr(at, next - at));
    // Only whole escaped lines are kept, so no escape sequence is split. With room 100 and lines
    // of 60 and 50 bytes, only the first line fits; a first line longer than room leaves just the
    // tail.
    if (used + line.size() > room) break;
    used += line.size();
    kept += line;
    at = next;
  }
  composed.url = head + kept + escapeValue(tail);
  return composed;
}

bool MailComposer::send(const MailMessage& message, ComposedMail* composed, std::string* problem) {
  std::optional<ComposedMail> mail = compose(message, problem);
  if (!mail) return false;
  // composed is filled before the URL is opened, so the caller has the file path even if opening
  // fails.
  if (composed) *composed = *mail;
  return UrlOpener::installed()->open(mail->url, problem);
}

}  // namespace platform
