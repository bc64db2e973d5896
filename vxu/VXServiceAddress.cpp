#include "vxu/VXServiceAddress.h"

#include <arpa/inet.h>

#include <cstring>
#include <string>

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

// Text of the characters allowed, where "%" must begin a %XX escape.
bool onlyEscapedOr(std::string_view text, const char* allowed) {
  for (std::size_t i = 0; i < text.size(); i++) {
    const char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) {
        return false;
      }
      i += 2;
    } else if (!isUnreserved(c) && (c == '\0' || !std::strchr(allowed, c))) {
      return false;
    }
  }
  return true;
}

// Well-formed UTF-8 (shortest forms, no surrogates, at most U+10FFFF).
bool isUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    if (b < 0x80) {
      i++;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      extra = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      extra = 2;
      if (b == 0xE0) low = 0xA0;
      if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      extra = 3;
      if (b == 0xF0) low = 0x90;
      if (b == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; k++) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      if (k == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xBF)) return false;
    }
    i += extra + 1;
  }
  return true;
}

// A host name: dot-separated labels of letters, digits, "-" and "_" (found
// in local names), or UTF-8 beyond ASCII (an international name, which the
// HTTP library converts); one final dot allowed.
bool isHostName(std::string_view host) {
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  if (host.empty() || !isUtf8(host)) return false;
  bool labelStarted = false;
  for (char c : host) {
    if (c == '.') {
      if (!labelStarted) return false;
      labelStarted = false;
      continue;
    }
    labelStarted = true;
    const bool ascii = static_cast<unsigned char>(c) < 0x80;
    if (ascii && !isDigit(c) && !(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z') && c != '-' &&
        c != '_') {
      return false;
    }
  }
  return labelStarted;
}

// "[" an IPv6 address, optionally "%" and a zone, "]".
bool isIpLiteral(std::string_view host) {
  if (host.size() < 2 || host.front() != '[' || host.back() != ']') return false;
  std::string_view inside = host.substr(1, host.size() - 2);
  if (inside.find('\0') != std::string_view::npos) return false;  // read below as text
  const std::size_t percent = inside.find('%');
  if (percent != std::string_view::npos) {
    // A zone: an interface's name or number, at most 15 bytes as the system
    // names interfaces, after "%25" as a URL writes the "%" (or a bare "%").
    std::string_view zone = inside.substr(percent + 1);
    if (zone.size() > 2 && zone.substr(0, 2) == "25") zone.remove_prefix(2);
    if (zone.empty() || zone.size() > 15 || !onlyEscapedOr(zone, "")) return false;
    inside = inside.substr(0, percent);
  }
  in6_addr address{};
  return inet_pton(AF_INET6, std::string(inside).c_str(), &address) == 1;
}

// A port: decimal digits, 1 to 65535.
bool isPort(std::string_view text) {
  if (text.empty()) return false;
  long value = 0;
  for (char c : text) {
    if (!isDigit(c)) return false;
    value = value * 10 + (c - '0');
    if (value > 65535) return false;
  }
  return value > 0;
}

}  // namespace

bool VXIsServiceAddress(std::string_view url) {
  std::string_view rest;
  if (startsWithNoCase(url, "http://")) {
    rest = url.substr(7);
  } else if (startsWithNoCase(url, "https://")) {
    rest = url.substr(8);
  } else {
    return false;
  }
  const std::size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  const std::string_view path = end == std::string_view::npos ? "" : rest.substr(end);
  for (char c : path) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b == 0x7F || c == '?' || c == '#') return false;
  }
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    if (!onlyEscapedOr(authority.substr(0, at), "!$&'()*+,;=:")) return false;
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority, port;
  bool hasPort = false;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return false;
      hasPort = true;
      port = after.substr(1);
    }
    if (!isIpLiteral(host)) return false;
  } else {
    const std::size_t colon = authority.find(':');
    if (colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      hasPort = true;
      port = authority.substr(colon + 1);
    }
    if (!isHostName(host)) return false;
  }
  return !hasPort || isPort(port);
}

