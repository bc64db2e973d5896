// Whether a web-service base address is one the HTTP client can use, and
// the words that say why not.
//
// VXIsServiceAddress answers true for "http://" or "https://" (either case)
// followed by an authority and an optional path:
//  - an optional user part before the last "@": letters, digits, "-._~",
//    "!$&'()*+,;=:" and %XX escapes;
//  - a host: a name of dot-separated labels (letters, digits, "-", "_", or
//    well-formed UTF-8 beyond ASCII, which the client converts; no empty
//    label but for one final dot), or "[" an IPv6 address "]" with an
//    optional zone after "%" or "%25" (an interface's name or number: 1 to
//    15 bytes of letters, digits, "-._~" and %XX escapes);
//  - an optional ":" and port, decimal 1 to 65535;
//  - a path (from the first "/") without spaces or control characters.
// Everything else (a space in the host, an unclosed bracket, an empty host
// or port, port 0) is refused: the client would fail every request to it
// without the player knowing why, or reach nothing. So is a query ("?") or
// a fragment ("#"): the calls' own paths are added to the base address, and
// after either one they would end up inside the query (a request for the
// wrong page) or be cut off with the fragment (every call asking for "/").
//
// VXServiceAddressFault says why an address is refused, in the words that
// follow its quote in the refusal: "is not an http or https address",
// "is malformed: " and where (no host, an empty host, a character not
// allowed in a part at byte N, a bad %XX escape, an empty label, a host that
// is not UTF-8, an unclosed "[", an IPv6 host or zone that is not one, an
// empty port or one out of range), or "has a query" / "has a fragment" and
// where it begins. The address is read from left to right and the first
// fault is said. Bytes are numbered from `first` for the address's first
// byte, so that a caller that checks a part of what was written (spaces cut
// from around it) numbers them as written.
//
// VXQuotedAddress puts text between single quotes as one printable line,
// whatever its bytes, and so that the text can be read back exactly: "\n",
// "\t" and "\r" for those three, "\xHH" (two lower-case hex digits) for
// every other byte below 0x20, for 0x7F and for a byte that is no part of
// well-formed UTF-8, "\\" for a backslash and "\'" for a single quote;
// every other byte (well-formed UTF-8 beyond ASCII included) as it is.
//
// Threads: any; no state.
#ifndef VXU_VXSERVICEADDRESS_H
#define VXU_VXSERVICEADDRESS_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

bool VXIsServiceAddress(std::string_view url);

// Why `url` is not a service address; none when it is one.
std::optional<std::string> VXServiceAddressFault(std::string_view url, std::size_t first = 1);

// `text` quoted: one line, its quotes included.
std::string VXQuotedAddress(std::string_view text);

#endif
