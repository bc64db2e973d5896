/*
 * Checks a web-service base address in one left-to-right pass and puts the first fault found into
 * words. Check holds the whole address and hands each part to a helper as a view into it, so at()
 * can turn an index within a part into an offset within the address. run() splits off the scheme,
 * user part, host (a name or bracketed IPv6), port and path, and stops at the first fault.
 * VXIsServiceAddress only tests whether a fault exists, while VXServiceAddressFault words it and
 * quotes the offending text with VXQuotedAddress.
 */
#include "vxu/VXServiceAddress.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "platform/Utf8.h"

namespace {

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); i++) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool isUnreserved(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// The first fault of an address, and where it is (an index into it).
struct Fault {
  enum class Kind {
    None,
    NotHttp,
    NoHost,
    EmptyHost,
    Character,   // a character not allowed `where`
    Escape,      // a "%" that begins no %XX escape
    EmptyLabel,  // of a host name, before the "." at `at`
    NotUtf8,     // a host name's bytes from `at` on
    Unclosed,    // the "[" at `at`
    NotIpv6,
    EmptyZone,
    LongZone,
    EmptyPort,
    PortRange,
    Query,  // from the "?" at `at`
    Fragment,
  };
  Kind kind = Kind::None;
  // Offset of the fault from the address's first byte, counting from 0; left 0 for kinds that name
  // no place.
  std::size_t at = 0;
  // Words naming the part; set only for Character and appended after "is not allowed".
  const char* where = "";

  // Lets each check be written as if (Fault f = ...) and return the first fault at once.
  explicit operator bool() const { return kind != Kind::None; }
};
using Kind = Fault::Kind;

// The check of one address, which each part of it is a view into (so that
// a part's place in the address is known).
class Check {
 public:
  explicit Check(std::string_view url) : url_(url) {}
  Fault run() const;

 private:
  std::size_t at(std::string_view part, std::size_t i) const {
    return static_cast<std::size_t>(part.data() - url_.data()) + i;
  }
  Fault escapedOr(std::string_view text, const char* allowed, const char* where) const;
  Fault hostName(std::string_view host) const;
  Fault ipLiteral(std::string_view host) const;
  Fault port(std::string_view text) const;

  std::string_view url_;
};

// Text of the characters allowed, where "%" must begin a %XX escape.
Fault Check::escapedOr(std::string_view text, const char* allowed, const char* where) const {
  for (std::size_t i = 0; i < text.size(); i++) {
    const char c = text[i];
    if (c == '%') {
      // Two hex digits must follow the "%", so "%4" and "%4g" fail at the "%" itself; i += 2 then
      // skips the two digits.
      if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) {
        return {Kind::Escape, at(text, i)};
      }
      i += 2;
    } else if (!isUnreserved(c) && (c == '\0' || !std::strchr(allowed, c))) {
      return {Kind::Character, at(text, i), where};
    }
  }
  return {};
}

// A host name (not empty): dot-separated labels of letters, digits, "-" and
// "_" (found in local names), or UTF-8 beyond ASCII (an international name,
// which the HTTP library converts); one final dot allowed.
Fault Check::hostName(std::string_view host) const {
  bool labelStarted = false;
  for (std::size_t i = 0; i < host.size();) {
    const char c = host[i];
    if (c == '.') {
      // A dot with no label before it fails: ".a" at 0, "a..b" at 2. A final dot after a label
      // just ends the loop without a fault.
      if (!labelStarted) return {Kind::EmptyLabel, at(host, i)};
      labelStarted = false;
      i++;
      continue;
    }
    labelStarted = true;
    if (static_cast<unsigned char>(c) >= 0x80) {
      // A multibyte sequence counts as one label character as a whole; a length of 0 is taken as
      // bytes that are not well-formed UTF-8.
      const std::size_t length = platform::utf8Length(host, i);
      if (length == 0) return {Kind::NotUtf8, at(host, i)};
      i += length;
      continue;
    }
    if (!isDigit(c) && !(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z') && c != '-' && c != '_') {
      return {Kind::Character, at(host, i), "in the host"};
    }
    i++;
  }
  return {};
}

// "[" an IPv6 address, optionally "%" and a zone, "]".
Fault Check::ipLiteral(std::string_view host) const {
  // Strips the brackets; run passes the text from "[" through "]" inclusive.
  const std::string_view inside = host.substr(1, host.size() - 2);
  const std::size_t nul = inside.find('\0');  // read below as text
  if (nul != std::string_view::npos) return {Kind::Character, at(inside, nul), "in the host"};
  const std::size_t percent = inside.find('%');
  in6_addr address{};
  // Only the text before "%" must parse as IPv6; with no "%", substr(0, npos) takes all of it.
  if (inet_pton(AF_INET6, std::string(inside.substr(0, percent)).c_str(), &address) != 1) {
    return {Kind::NotIpv6, at(host, 0)};
  }
  if (percent != std::string_view::npos) {
    // A zone: an interface's name or number, at most 15 bytes as the system
    // names interfaces, after "%25" as a URL writes the "%" (or a bare "%").
    std::string_view zone = inside.substr(percent + 1);
    // "fe80::1%25eth0" and "fe80::1%eth0" both give the zone "eth0"; a zone of exactly "25" is
    // kept as it is.
    if (zone.size() > 2 && zone.substr(0, 2) == "25") zone.remove_prefix(2);
    if (zone.empty()) return {Kind::EmptyZone, at(inside, percent)};
    if (zone.size() > 15) return {Kind::LongZone, at(zone, 0)};
    if (Fault fault = escapedOr(zone, "", "in the zone")) return fault;
  }
  return {};
}

// A port: decimal digits, 1 to 65535.
Fault Check::port(std::string_view text) const {
  if (text.empty()) return {Kind::EmptyPort, at(text, 0)};
  for (std::size_t i = 0; i < text.size(); i++) {
    if (!isDigit(text[i])) return {Kind::Character, at(text, i), "in the port"};
  }
  long value = 0;
  for (char c : text) {
    // Checked after each digit, so a long run of digits cannot overflow value; leading zeros are
    // allowed, and "08080" gives 8080.
    value = value * 10 + (c - '0');
    if (value > 65535) return {Kind::PortRange, at(text, 0)};
  }
  // Port 0, or "000", is out of range too.
  return value > 0 ? Fault{} : Fault{Kind::PortRange, at(text, 0)};
}

Fault Check::run() const {
  std::string_view rest;
  if (startsWithNoCase(url_, "http://")) {
    rest = url_.substr(7);
  } else if (startsWithNoCase(url_, "https://")) {
    rest = url_.substr(8);
  } else {
    return {Kind::NotHttp};
  }
  // The authority ends at the first "/", "?" or "#"; path keeps the rest including that character,
  // so a query right after the host is still caught below.
  const std::size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  const std::string_view path = rest.substr(authority.size());
  if (authority.empty()) return {Kind::NoHost, at(authority, 0)};
  // The last "@" splits off the user part, so "a@b@host" has the user "a@b", whose inner "@" is
  // then refused as a character.
  const std::size_t userEnd = authority.rfind('@');
  if (userEnd != std::string_view::npos) {
    const std::string_view user = authority.substr(0, userEnd);
    if (Fault fault = escapedOr(user, "!$&'()*+,;=:", "in the user part")) return fault;
    authority.remove_prefix(userEnd + 1);
  }
  std::string_view portText;
  bool hasPort = false;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    // Only the first "]" counts; anything after it other than ":" and a port is refused.
    if (close == std::string_view::npos) return {Kind::Unclosed, at(authority, 0)};
    if (Fault fault = ipLiteral(authority.substr(0, close + 1))) return fault;
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return {Kind::Character, at(after, 0), "after the host"};
      hasPort = true;
      portText = after.substr(1);
    }
  } else {
    // The first ":" starts the port, so "a:1:2" gives the port text "1:2", which is refused at its
    // ":".
    const std::size_t colon = authority.find(':');
    const std::string_view host = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
      hasPort = true;
      portText = authority.substr(colon + 1);
    }
    // Checked after the port is split off, so ":80" fails here as an empty host.
    if (host.empty()) return {Kind::EmptyHost, at(host, 0)};
    if (Fault fault = hostName(host)) return fault;
  }
  if (hasPort) {
    if (Fault fault = port(portText)) return fault;
  }
  for (std::size_t i = 0; i < path.size(); i++) {
    const char c = path[i];
    const auto b = static_cast<unsigned char>(c);
    if (c == '?') return {Kind::Query, at(path, i)};
    if (c == '#') return {Kind::Fragment, at(path, i)};
    // Bytes above 0x7F pass; only space, control characters and DEL are refused in the path.
    if (b <= 0x20 || b == 0x7F) return {Kind::Character, at(path, i), "in the path"};
  }
  return {};
}

}  // namespace

bool VXIsServiceAddress(std::string_view url) { return !Check(url).run(); }

std::optional<std::string> VXServiceAddressFault(std::string_view url, std::size_t first) {
  const Fault fault = Check(url).run();
  // A lambda, so only kinds that name a place compute it; with first = 1, index 8 reads "byte 9".
  const auto byte = [&] { return "byte " + std::to_string(first + fault.at); };
  switch (fault.kind) {
    case Kind::None:
      return std::nullopt;
    case Kind::NotHttp:
      return "is not an http or https address";
    case Kind::NoHost:
      return "is malformed: no host";
    case Kind::EmptyHost:
      return "is malformed: an empty host";
    case Kind::Character: {
      // The whole character where it is UTF-8, else the one byte.
      const std::size_t length = std::max<std::size_t>(platform::utf8Length(url, fault.at), 1);
      return "is malformed: " + VXQuotedAddress(url.substr(fault.at, length)) + " at " + byte() +
             " is not allowed " + fault.where;
    }
    case Kind::Escape:
      return "is malformed: '%' at " + byte() + " does not begin a %XX escape";
    case Kind::EmptyLabel:
      return "is malformed: the host has an empty label before '.' at " + byte();
    case Kind::NotUtf8:
      return "is malformed: the host is not UTF-8 at " + byte();
    case Kind::Unclosed:
      return "is malformed: '[' at " + byte() + " is not closed";
    case Kind::NotIpv6:
      return "is malformed: the host in brackets is not an IPv6 address";
    case Kind::EmptyZone:
      return "is malformed: the host's zone is empty";
    case Kind::LongZone:
      return "is malformed: the host's zone is longer than 15 bytes";
    case Kind::EmptyPort:
      return "is malformed: an empty port";
    case Kind::PortRange:
      return "is malformed: the port is not 1 to 65535";
    case Kind::Query:
      return "has a query at " + byte() + ", which is not allowed";
    case Kind::Fragment:
      return "has a fragment at " + byte() + ", which is not allowed";
  }
  // Reached only for a kind value outside the enumerators.
  return std::nullopt;
}

std::string VXQuotedAddress(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string quoted = "'";
  quoted.reserve(text.size() + 2);
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    // A well-formed multibyte character is copied unchanged; a malformed lead byte falls through
    // and is escaped as \xHH.
    if (b >= 0x80) {
      if (const std::size_t length = platform::utf8Length(text, i)) {
        quoted.append(text.substr(i, length));
        i += length;
        continue;
      }
    }
    i++;
    switch (b) {
      case '\n':
        quoted += "\\n";
        break;
      case '\t':
        quoted += "\\t";
        break;
      case '\r':
        quoted += "\\r";
        break;
      case '\\':
        quoted += "\\\\";
        break;
      case '\'':
        quoted += "\\'";
        break;
      default:
        // For example, byte 0x1B becomes \x1b, 0x7F becomes \x7f, and a lone 0xC3 becomes \xc3.
        if (b < 0x20 || b >= 0x7F) {
          quoted += "\\x";
          quoted += kHex[b >> 4];
          quoted += kHex[b & 0xF];
        } else {
          quoted += static_cast<char>(b);
        }
    }
  }
  quoted += '\'';
  return quoted;
}
