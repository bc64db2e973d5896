// Web-service addresses from outside (FLUVANE_SERVICE_URL, service.conf)
// -> the address check. Whatever the bytes, an address the check takes is
// one the HTTP library takes too, with the calls' paths added, and has a
// host: the check exists so that no address reaches the client only to
// fail every request.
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
  const bool taken = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
                     curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK && host &&
                     *host != '\0';
  curl_free(host);
  curl_url_cleanup(parsed);
  if (!taken) std::abort();
  return 0;
}
