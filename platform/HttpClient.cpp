/*
 * Sends one HTTP/1.1 POST through libcurl's multi interface, so the calling thread can check abort
 * flags and a stall clock between short polls. post sets up an easy handle with fixed options and
 * points both callbacks at an Exchange on its stack, which collects the reply. It then drives the
 * transfer until it ends, stalls or is aborted, and reads libcurl's completion message. The order
 * of the checks after the loop decides which Failure is reported when several apply. A
 * process-wide atomic flag, set by abortAll, is read before and during every post.
 */
#include "platform/HttpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace platform {

namespace {

// curl_global_init is not thread-safe, and post may run on several threads at once; call_once runs
// it a single time and makes concurrent callers wait until it has finished.
void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

// Narrows the view without copying, so the result points into the caller's buffer; readHeader
// copies it into a string before the buffer goes away.
std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  return text;
}

using SteadyClock = std::chrono::steady_clock;

// State shared by the two callbacks and the poll loop of one post. It lives on post's stack and is
// handed to libcurl by address.
struct Exchange {
  // Refreshed by both callbacks, so header bytes count as progress just as body bytes do.
  SteadyClock::time_point lastByte = SteadyClock::now();
  std::string body;
  std::size_t maxBody = 0;
  // Tells post that the write error came from the size cap rather than from the network.
  bool tooLarge = false;
  // Trimmed value of the last Content-Encoding header of the latest response; empty when there is
  // none.
  std::string contentEncoding;
};

size_t writeBody(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  size_t bytes = size * count;
  exchange->lastByte = SteadyClock::now();
  // Checks before appending, so the body never passes maxBody. With maxBody 10 and 8 bytes held, a
  // 3-byte chunk is refused whole rather than cut to 2.
  if (exchange->body.size() + bytes > exchange->maxBody) {
    exchange->tooLarge = true;
    return 0;  // ends the transfer with a write error
  }
  exchange->body.append(data, bytes);
  return bytes;
}

size_t readHeader(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  exchange->lastByte = SteadyClock::now();
  std::string_view line(data, size * count);
  // Every response, interim ones included, begins with its status line; clearing here keeps only
  // the final response's encoding.
  if (startsWithNoCase(line, "HTTP/")) {
    exchange->contentEncoding.clear();  // a new response's headers begin
  } else if (startsWithNoCase(line, "content-encoding:")) {
    // 17 is the length of "content-encoding:". The rest is trimmed of spaces and CRLF, so
    // "Content-Encoding: deflate\r\n" gives "deflate".
    exchange->contentEncoding = std::string(trim(line.substr(17)));
  }
  // Any count other than the one given would make libcurl end the transfer.
  return size * count;
}

// These let unique_ptr release the libcurl objects on every return path of post.
struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// status stays -1 and body stays empty from HttpResult's defaults.
HttpResult failure(HttpResult::Failure kind, std::string reason) {
  HttpResult result;
  result.failure = kind;
  result.error = std::move(reason);
  return result;
}

}  // namespace

bool isHttpUrl(std::string_view url) {
  return startsWithNoCase(url, "http://") || startsWithNoCase(url, "https://");
}

namespace {
// Atomic because abortAll may be called from any thread while posts read it without a lock.
std::atomic<bool> g_abortAll{false};
}  // namespace

void HttpClient::abortAll(bool on) { g_abortAll.store(on); }

HttpResult HttpClient::post(const std::string& url, std::string_view body,
                            const std::atomic<bool>* abortFlag, const HttpLimits& limits) {
  if (!isHttpUrl(url)) return failure(HttpResult::Failure::BadUrl, "not an http or https URL");
  if (g_abortAll.load()) return failure(HttpResult::Failure::Aborted, "aborted");
  initCurlOnce();

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) return failure(HttpResult::Failure::Transport, "cannot create a transfer");

  Exchange exchange;
  exchange.maxBody = limits.maxBody;
  // libcurl writes a failure message here; post prefers it to the generic text of the result code.
  char errorText[CURL_ERROR_SIZE] = "";

  // Only Host and Content-Length go out: the headers libcurl would add on
  // its own are removed by naming them without a value.
  curl_slist* headers = nullptr;
  for (const char* header : {"Accept:", "Content-Type:", "Expect:"}) {
    headers = curl_slist_append(headers, header);
  }
  // Owned from here, so the list is freed on every return once the handle no longer uses it.
  std::unique_ptr<curl_slist, ListDeleter> headerList(headers);

  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(e, CURLOPT_POST, 1L);
  // POSTFIELDS keeps the pointer without copying, so body must stay alive until post returns. An
  // empty view may have a null data pointer, hence the empty literal.
  curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.empty() ? "" : body.data());
  // The explicit size sends a body holding zero bytes whole, instead of measuring it with strlen.
  curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headerList.get());
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  const char* caFile = std::getenv("FLUVANE_CA_FILE");
  // An empty variable counts as unset; the system folder is named only when an extra file is
  // given.
  if (caFile && *caFile) {
    // The extra certificate, and the system's certificates beside it.
    curl_easy_setopt(e, CURLOPT_CAINFO, caFile);
    curl_easy_setopt(e, CURLOPT_CAPATH, "/etc/ssl/certs");
  }
  // Seconds become milliseconds, floored at 1 ms because 0 would select libcurl's default: 0.0005
  // s gives 1 ms and 10.0 s gives 10000 ms.
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::max(0.001, limits.connectTimeout) * 1000.0));
  // libcurl's own stall check (whole seconds, at 1 byte a second) backs up
  // the finer one of the loop below.
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // Rounded up to whole seconds, at least 1: a stallTimeout of 0.2 gives 1 s and 30 gives 30 s.
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME,
                   static_cast<long>(std::max(1.0, std::ceil(limits.stallTimeout))));
  // Keeps libcurl from using signals for its time-outs, which transfers running on several threads
  // require.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, writeBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, readHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorText);

  if (curl_multi_add_handle(multi.get(), e) != CURLM_OK) {
    return failure(HttpResult::Failure::Transport, "cannot start the transfer");
  }
  bool aborted = false;
  bool stalled = false;
  // A negative stallTimeout clamps to 0, so any pass without a fresh byte counts as a stall.
  const auto stallTicks = std::chrono::duration_cast<SteadyClock::duration>(
      std::chrono::duration<double>(std::max(0.0, limits.stallTimeout)));
  // Restarted here so that time spent setting options does not count toward a stall.
  exchange.lastByte = SteadyClock::now();
  int running = 1;
  for (;;) {
    // Abort is checked before stall on each pass, so either is noticed at most one poll interval
    // late.
    if ((abortFlag && abortFlag->load()) || g_abortAll.load()) {
      aborted = true;
      break;
    }
    if (SteadyClock::now() - exchange.lastByte > stallTicks) {
      stalled = true;
      break;
    }
    // perform advances the transfer and runs the callbacks on this thread; running drops to 0 when
    // the transfer has ended.
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK || running == 0) break;
    // Waits for socket activity or for pollMilliseconds, whichever comes first.
    curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(limits.pollMilliseconds), nullptr);
  }

  CURLcode code = CURLE_OK;
  bool done = false;
  int queued = 0;
  // Drains the whole queue, and only the DONE message for this handle carries the result. done
  // stays false when an abort or stall ended the loop early.
  while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == e) {
      code = message->data.result;
      done = true;
    }
  }
  // Detached before the unique_ptrs clean up the easy and multi handles.
  curl_multi_remove_handle(multi.get(), e);

  if (aborted) return failure(HttpResult::Failure::Aborted, "aborted");
  if (stalled) return failure(HttpResult::Failure::Transport, "the server stalled");
  // Checked before the result code, because the cap ends the transfer with a write error that
  // would otherwise read as a transport failure.
  if (exchange.tooLarge) {
    return failure(HttpResult::Failure::TooLarge,
                   "reply larger than " + std::to_string(limits.maxBody) + " bytes");
  }
  if (!done) return failure(HttpResult::Failure::Transport, "transfer did not complete");
  if (code != CURLE_OK) {
    std::string reason = errorText[0] ? errorText : curl_easy_strerror(code);
    return failure(HttpResult::Failure::Transport, reason);
  }
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  // A completed transfer with status 0 never saw an HTTP status line.
  if (status <= 0) return failure(HttpResult::Failure::Transport, "no response header");

  HttpResult result;
  result.status = static_cast<int>(status);
  result.body = std::move(exchange.body);
  // The comparison is exact and case-sensitive: "Deflate" or "gzip, deflate" give false. The body
  // is passed on still compressed.
  result.deflated = exchange.contentEncoding == "deflate";
  return result;
}

}  // namespace platform
