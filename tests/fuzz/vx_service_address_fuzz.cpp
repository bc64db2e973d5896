// Web-service addresses from outside (FLUVANE_SERVICE_URL, service.conf)
// -> the address check and its refusal. Whatever the bytes, an address the
// check takes is one the HTTP library takes too, with the calls' paths
// added, has a host, and asks for the call's path (no query or fragment
// swallows it): the check exists so that no address reaches the client only
// to fail every request. One it refuses has a reason, and its refusal (the
// quote and the reason) is one line, with no byte below 0x20 and no 0x7F,
// whose quote reads back as the address.
#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "vxu/VXServiceAddress.h"

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The text a quote stands for, read by the escapes of its header; none
// when it is not in a quote's form.
std::optional<std::string> unquoted(std::string_view quote) {
  if (quote.size() < 2 || quote.front() != '\'' || quote.back() != '\'') return std::nullopt;
  quote = quote.substr(1, quote.size() - 2);
  std::string text;
  for (std::size_t i = 0; i < quote.size(); i++) {
    const char c = quote[i];
    if (c == '\'') return std::nullopt;
    if (c != '\\') {
      text += c;
      continue;
    }
    if (++i == quote.size()) return std::nullopt;
    switch (quote[i]) {
      case 'n':
        text += '\n';
        break;
      case 't':
        text += '\t';
        break;
      case 'r':
        text += '\r';
        break;
      case '\\':
      case '\'':
        text += quote[i];
        break;
      case 'x': {
        if (i + 2 >= quote.size()) return std::nullopt;
        const int high = hexValue(quote[i + 1]), low = hexValue(quote[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        text += static_cast<char>(high * 16 + low);
        i += 2;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<std::string> fault = VXServiceAddressFault(text);
  if (VXIsServiceAddress(text) == fault.has_value()) std::abort();
  if (fault) {
    const std::string quote = VXQuotedAddress(text);
    for (char c : quote + " " + *fault) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) std::abort();
    }
    if (unquoted(quote) != text) std::abort();
    return 0;
  }
  if (text.find('\0') != std::string_view::npos) std::abort();
  const std::string url = std::string(text) + "/fluvane/motd/";
  CURLU* parsed = curl_url();
  if (!parsed) return 0;
  char* host = nullptr;
  char* path = nullptr;
  char* query = nullptr;
  char* fragment = nullptr;
  const bool taken = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
                     curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK && host &&
                     *host != '\0';
  const std::string_view call = "/fluvane/motd/";
  const bool asksForTheCall =
      curl_url_get(parsed, CURLUPART_PATH, &path, 0) == CURLUE_OK && path &&
      std::string_view(path).size() >= call.size() &&
      std::string_view(path).substr(std::string_view(path).size() - call.size()) == call &&
      curl_url_get(parsed, CURLUPART_QUERY, &query, 0) == CURLUE_NO_QUERY &&
      curl_url_get(parsed, CURLUPART_FRAGMENT, &fragment, 0) == CURLUE_NO_FRAGMENT;
  curl_free(host);
  curl_free(path);
  curl_free(query);
  curl_free(fragment);
  curl_url_cleanup(parsed);
  if (!taken || !asksForTheCall) std::abort();
  return 0;
}
