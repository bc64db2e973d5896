/*
 * Connects the application to its web service. Posts go through platform::HttpClient under
 * process-wide limits, and the service address is read from FLUVANE_SERVICE_URL or from the first
 * line of service.conf in the home directory. Request bodies are url-escaped form fields joined by
 * "&" and closed by a "d=" SHA-1 hash computed over the secret and the field values.
 * VXHttpPostHelper runs one upload on the calling thread and reports progress on the main loop
 * through a shared MainLoopCalls block, so the helper can be destroyed while hooks are still
 * queued.
 */
#include "vxu/VXHttp.h"

#include <cstdlib>
#include <mutex>
#include <set>

#include "platform/DeviceId.h"
#include "platform/Digest.h"
#include "platform/Paths.h"
#include "platform/Reachability.h"
#include "platform/RunLoop.h"
#include "vxu/VXBackgroundThread.h"
#include "vxu/VXConfig.h"
#include "vxu/VXLog.h"
#include "vxu/VXSecrets.h"
#include "vxu/VXServiceAddress.h"
#include "vxu/VXUtils.h"

using platform::Paths;

namespace {

// Guards g_noNetworkHandler, g_limits and g_toldMalformed; it is held only briefly, never across a
// post, a log line or a handler call.
std::mutex g_mutex;
std::function<void()> g_noNetworkHandler;
platform::HttpLimits g_limits;
// The malformed service addresses the terminal was told of.
std::set<std::string> g_toldMalformed;

VXLog& vxlog() { return VXLog::sharedVXLog(); }

std::string trimmed(std::string text) {
  while (!text.empty() && std::string_view(" \t\r\n").find(text.back()) != std::string_view::npos) {
    text.pop_back();
  }
  std::size_t first = text.find_first_not_of(" \t");
  return first == std::string::npos ? std::string() : text.substr(first);
}

}  // namespace

VXHttpPostResult VXHttpPost(const std::string& url, std::string_view body,
                            const std::atomic<bool>* abortFlag) {
  // The limits are read at each call, so VXHttpSetLimits affects only posts begun after it.
  platform::HttpResult reply =
      platform::HttpClient::post(url, body, abortFlag, VXHttpLimits());
  switch (reply.failure) {
    case platform::HttpResult::Failure::Aborted:
      // Through the log, as every other line: a player's quiet console
      // does not show it, the log file and --verbose do.
      vxlog().log("aborting VXHttpPost");
      break;
    case platform::HttpResult::Failure::TooLarge:
      vxlog().log("reply dropped: %s", reply.error.c_str());
      break;
    default:
      break;
  }
  // Only the status, body and deflated flag reach the caller; the failure kind and error text
  // serve only the log lines above.
  VXHttpPostResult result;
  result.status = reply.status;
  result.body = std::move(reply.body);
  result.deflated = reply.deflated;
  return result;
}

void VXHttpSetLimits(const platform::HttpLimits& limits) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_limits = limits;
}

platform::HttpLimits VXHttpLimits() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_limits;
}

std::optional<std::string> VXServiceBase() {
  std::string written, source;  // the value as written, and where it is
  // The environment variable wins when it is set and non-empty; when neither source has a value,
  // written stays empty and the result is nullopt.
  const char* given = std::getenv("FLUVANE_SERVICE_URL");
  if (given && *given) {
    written = given;
    source = "FLUVANE_SERVICE_URL";
  } else {
    const std::string conf = Paths::join(Paths::home(), "service.conf");
    if (auto file = Paths::readFile(conf)) {
      written = file->substr(0, file->find('\n'));
      source = conf;
    }
  }
  // Spaces around the address are no part of it, nor a trailing "/". The
  // check sees the address with its trailing "/"s (path, which it takes
  // anywhere), so that the reason speaks of what was written ("http://"
  // has no host; "http:" would be no http address).
  const std::string address = trimmed(written);
  std::string base = address;
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (base.empty()) return std::nullopt;
  // Its bytes are numbered as written, the spaces before it counted.
  const std::size_t first = written.find_first_not_of(" \t") + 1;
  if (const std::optional<std::string> fault = VXServiceAddressFault(address, first)) {
    // Once per value: the base is asked for at every call. The refusal
    // quotes the value as written, in one line whatever its bytes.
    bool tell = false;
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      // Keyed by source and value together, so the same bad value is reported once for the file
      // and once for the environment; insert's second is false on a repeat.
      tell = g_toldMalformed.insert(source + "\n" + written).second;
    }
    if (tell) {
      vxlog().logError("%s: %s %s; no web service is used", source.c_str(),
                       VXQuotedAddress(written).c_str(), fault->c_str());
    }
    return std::nullopt;
  }
  return base;
}

std::optional<std::string> VXServiceUrl(const std::string& path) {
  std::optional<std::string> base = VXServiceBase();
  if (!base) {
    // Logged at every call, unlike the one-time malformed-address error.
    vxlog().log("no web service configured");
    return std::nullopt;
  }
  return *base + path;
}

std::string VXDeviceIdentifier() { return platform::deviceIdentifier(product_name()); }

bool isVexelReachable() {
  std::optional<std::string> base = VXServiceBase();
  // A missing or malformed address counts as unreachable without any network check.
  return base && platform::Reachability::isReachable(platform::hostOfUrl(*base));
}

std::string base64encode(std::string_view data) { return platform::base64Encode(data); }

std::optional<std::string> base64decode(std::string_view text) {
  return platform::base64Decode(text);
}

std::string VXFormField(std::string_view key, std::string_view value) {
  return platform::escapeValue(key) + "=" + platform::escapeValue(value);
}

// The hash input is the secret followed by the values in the dictionary's iteration order; keys
// are not included.
std::string vexelHashForSharedSecret(const VXDictionary& dictionary, const std::string& secret) {
  std::string input = secret;
  for (const auto& entry : dictionary) input += entry.second;
  return platform::sha1Hex(input);
}

std::string vexelRequestWithHash(const VXDictionary& dictionary, const std::string& hash) {
  std::string body;
  // Each field ends with "&", so the hash always comes last: {a:1} with hash h gives "a=1&d=h".
  for (const auto& [key, value] : dictionary) body += VXFormField(key, value) + "&";
  return body + "d=" + hash;
}

std::string vexelRequestForDevice(const VXDictionary& dictionary, const std::string& device,
                                  const std::string& secret) {
  // Here the hash covers the device, then the secret, then the values, and the device field goes
  // first: "device=D&a=1&d=H".
  std::string input = device + secret;
  for (const auto& entry : dictionary) input += entry.second;
  return VXFormField("device", device) + "&" +
         vexelRequestWithHash(dictionary, platform::sha1Hex(input));
}

std::optional<std::string> VXHttpPostDictionary(const std::string& url,
                                                const VXDictionary& dictionary) {
  vxlog().log("Uploading dictionary");
  std::string body = vexelRequestForDevice(dictionary, VXDeviceIdentifier(), SHA_HASH_SECRET);
  vxlog().log("body data: %s", body.c_str());
  VXHttpPostResult result = VXHttpPost(url, body);
  vxlog().log("Done uploading dictionary to %s, http code: %d", url.c_str(), result.status);
  // A 200 reply without a body counts as a failure.
  if (result.status != 200 || !result.body) return std::nullopt;
  return result.body;
}

void uploadToRelativeUrlInBackground(const VXDictionary& dictionary, const std::string& name) {
  std::optional<std::string> url =
      VXServiceUrl(std::string(APP_SERVER_LOCATION) + "/" + name + "/");
  if (!url) return;
  VXBackgroundThread::sharedBackgroundThread().performSelectorInBackground(
      [dictionary, url = *url] { VXHttpPostDictionary(url, dictionary); });
}

// ---------------------------------------------------------------------------
// VXHttpPostHelper

VXHttpPostHelper::VXHttpPostHelper() : calls_(std::make_shared<MainLoopCalls>()) {
  // This pointer is the only way from queued hooks back to the helper; endMainLoopCalls clears it.
  calls_->helper = this;
}

VXHttpPostHelper::~VXHttpPostHelper() { endMainLoopCalls(); }

void VXHttpPostHelper::endMainLoopCalls() {
  std::lock_guard<std::mutex> lock(calls_->mutex);
  // Once this returns, no hook is running or will call into the helper, because each hook checks
  // helper under this same mutex.
  calls_->helper = nullptr;
}

void VXHttpPostHelper::setNoNetworkHandler(std::function<void()> handler) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_noNetworkHandler = std::move(handler);
}

void VXHttpPostHelper::onMainLoop(void (VXHttpPostHelper::*hook)()) {
  // The upload's thread may end the helper while the main loop runs the
  // hook: the hook holds the mutex that the helper's end takes.
  platform::RunLoop::main().post([calls = calls_, hook] {
    std::lock_guard<std::mutex> lock(calls->mutex);
    if (calls->helper) (calls->helper->*hook)();
  });
}

void VXHttpPostHelper::uploadData() {
  // Without both a URL and data nothing happens, not even the start hook.
  if (!postURL_ || !postData_) return;
  onMainLoop(&VXHttpPostHelper::uploadAboutToBegin);
  // Unreachability only calls the handler on the main loop; the post is attempted regardless.
  if (!isVexelReachable()) {
    std::function<void()> handler;
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      handler = g_noNetworkHandler;
    }
    if (handler) platform::RunLoop::main().post(handler);
  }
  postResult_ = VXHttpPost(*postURL_, *postData_, &shouldAbortPost_);
  // An aborted upload never reports finished, so the listener's last progress stays 0.
  if (shouldAbortPost_) return;
  onMainLoop(&VXHttpPostHelper::uploadFinished);
}

// False until uploadData has stored a result.
bool VXHttpPostHelper::wasSuccessful() const { return postResult_ && postResult_->status == 200; }

std::optional<std::string> VXHttpPostHelper::getServerAnswer() const {
  if (!wasSuccessful()) return std::nullopt;
  // A successful reply without a body answers an empty string, not nullopt.
  return postResult_->body.value_or(std::string());
}

bool VXHttpPostHelper::saveDownloadedDataToFile(const std::string& name) const {
  std::optional<std::string> answer = getServerAnswer();
  if (!answer) return false;
  // Only a single plain path component is accepted, so the file always lands directly in the
  // documents directory.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    vxlog().log("not a file name: '%s'", name.c_str());
    return false;
  }
  Paths::mkdirs(Paths::documents());
  return Paths::writeAtomic(Paths::join(Paths::documents(), name), *answer);
}

void VXHttpPostHelper::uploadAboutToBegin() {
  // 0 and 1 are the only progress values sent; both reach the listener on the main loop through
  // onMainLoop.
  if (listener_) listener_->currentHttpProgress(0.0f);
}

void VXHttpPostHelper::uploadFinished() {
  if (listener_) listener_->currentHttpProgress(1.0f);
}
