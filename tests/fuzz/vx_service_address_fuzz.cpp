// Web-service addresses from outside (FLUVANE_SERVICE_URL, service.conf)
// -> the address check. Whatever the bytes, an address the check takes is
// one the HTTP library takes too, with the calls' paths added, has a host,
// and asks for the call's path (no query or fragment swallows it): the
// check exists so that no address reaches the client only to fail every
// request.
#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "vxu/VXServiceAddress.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!VXIsServiceAddress(text)) return 0;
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
