// Whether a web-service base address is one the HTTP client can use.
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
// Threads: any; no state.
#ifndef VXU_VXSERVICEADDRESS_H
#define VXU_VXSERVICEADDRESS_H

#include <string_view>

bool VXIsServiceAddress(std::string_view url);

#endif
