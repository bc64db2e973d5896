/*
 * Implements the client calls to the web service and the snippet upload helper. Each call builds a
 * form body, resolves its endpoint from APP_SERVER_LOCATION plus a path through VXServiceUrl, and
 * posts with VXHttpPost. When no URL resolves, a default-constructed result is used instead.
 * Replies go to the parse functions declared alongside. The only shared state is the three hooks
 * set by SnippetUploadHelper's static setters, guarded by one mutex; the location source and
 * upload counter are copied under the lock and called after it, while the name source is called
 * with the lock held.
 */
#include "recorder/FluvaneWebCalls.h"

#include <atomic>
#include <mutex>

#include "platform/Digest.h"
#include "vxu/VXConfig.h"
#include "vxu/VXLocation.h"
#include "vxu/VXLog.h"
#include "vxu/VXSecrets.h"

namespace {

VXLog& vxlog() { return VXLog::sharedVXLog(); }

// Yields none when VXServiceUrl does, and callers then skip the post.
std::optional<std::string> endpoint(const char* path) {
  return VXServiceUrl(std::string(APP_SERVER_LOCATION) + path);
}

VXHttpPostResult post(const char* path, const std::string& body,
                      const std::atomic<bool>* abortFlag = nullptr) {
  std::optional<std::string> url = endpoint(path);
  if (!url) return VXHttpPostResult{};
  return VXHttpPost(*url, body, abortFlag);
}

std::mutex g_hooksMutex;
std::function<std::string()> g_nameSource;
std::function<void()> g_uploadCounter;
SnippetUploadHelper::LocationSource g_locationSource;

}  // namespace

// ---------------------------------------------------------------------------
// The calls

VXHttpPostResult uploadFluvaneStats(const std::string& deviceId, const FluvaneStatsReport& s) {
  vxlog().log("Uploading Fluvane stats");
  VXDictionary fields{{"applaunch", std::to_string(s.applaunch)},
                      {"apptime", std::to_string(s.apptime)},
                      {"model", s.model},
                      {"sysv", s.sysv},
                      {"name", s.name},
                      {"appv", s.appv},
                      {"globeviews", std::to_string(s.globeviews)},
                      {"snippets_listened", std::to_string(s.snippetsListened)},
                      {"snippets_uploaded", std::to_string(s.snippetsUploaded)},
                      {"hardware", std::to_string(s.hardware)}};
  // The full result is returned so the caller decides what the status means; here it is only
  // logged.
  VXHttpPostResult result =
      post("/fluvanestats/", vexelRequestForDevice(fields, deviceId, SHA_HASH_SECRET));
  vxlog().log("Done uploading Fluvane stats, http code: %d", result.status);
  return result;
}

void uploadVote(int snippetId, bool vote) {
  vxlog().log("uploading vote for snippet");
  std::string body = "sid=" + std::to_string(snippetId) + "&vote=" + (vote ? "1" : "0") + "&" +
                     VXFormField("device", VXDeviceIdentifier());
  // The result is used only for the log line.
  VXHttpPostResult result = post("/vote/", body);
  vxlog().log("done uploading vote, http code: %d", result.status);
}

int getFluvanePreference(VXFluvanePref* pref) {
  vxlog().log("requesting fluvane preference");
  VXHttpPostResult result = post("/getpreference1.2/", VXFormField("device", VXDeviceIdentifier()));
  // Any status but 200 returns early with pref untouched; a 200 reply without a body is parsed as
  // empty text.
  if (result.status != 200) return kPolicyFailed;
  return parseFluvanePreference(result.body.value_or(""), pref);
}

std::unique_ptr<FluvaneSnippetInfo> getFluvaneSnippet(int mode, double latitude, double longitude,
                                                      double radius,
                                                      const std::atomic<bool>* abortFlag,
                                                      bool* failed) {
  // Cleared first so every return path leaves a defined value.
  if (failed) *failed = false;
  vxlog().log("requesting fluvane snippet");
  std::string body = VXFormField("device", VXDeviceIdentifier()) +
                     "&mode=" + std::to_string(mode) + "&lat=" + formatFixed6(latitude) +
                     "&long=" + formatFixed6(longitude) + "&radius=" + formatFixed6(radius);
  const std::optional<std::string> url = endpoint("/getsnippet/");
  VXHttpPostResult result = url ? VXHttpPost(*url, body, abortFlag) : VXHttpPostResult{};
  // Read after the post, so a request cut short by exit is never reported as a failure.
  const bool aborted = abortFlag && *abortFlag;
  std::unique_ptr<FluvaneSnippetInfo> info;
  // The url check keeps an unconfigured service from being reported as failed.
  if (url && !aborted && result.status == -1) {
    vxlog().log("fluvane snippet: no reply from the service");
    if (failed) *failed = true;
  } else if (result.status == 200 && result.body) {
    if (std::optional<FluvaneSnippetInfo> parsed = parseFluvaneSnippet(*result.body)) {
      info = std::make_unique<FluvaneSnippetInfo>(std::move(*parsed));
    } else {
      vxlog().log("fluvane snippet reply refused");
      // A blank 200 body means the service has no snippet, not a failure.
      const bool blank = result.body->find_first_not_of(" \t\r\n") == std::string::npos;
      if (failed && !blank) *failed = true;
    }
  }
  vxlog().log("Received fluvane snippet, http code: %d", result.status);
  return info;
}

std::vector<FluvaneLightPoint> getFluvaneMap(int* count, int* value,
                                             const std::atomic<bool>* abortFlag) {
  vxlog().log("requesting light map");
  // count is read and then zeroed, so the early return below reports no points.
  int asked = count ? *count : 0;
  if (count) *count = 0;
  std::string body =
      "count=" + std::to_string(asked) + "&" + VXFormField("device", VXDeviceIdentifier());
  VXHttpPostResult result = post("/fluvanemapcolor/", body, abortFlag);
  // A -1 status with no body means there was no reply at all.
  if (result.status == -1 && !result.body) {
    vxlog().log("VXHttpPostResult returned nil. No lightmap data available.");
    return {};
  }
  std::vector<FluvaneLightPoint> points;
  // Only a 200 reply is parsed; parseFluvaneMap fills value.
  if (result.status == 200) points = parseFluvaneMap(result.body.value_or(""), value);
  if (count) *count = static_cast<int>(points.size());
  vxlog().log("Received lighter map, http code: %d", result.status);
  return points;
}

// ---------------------------------------------------------------------------
// SnippetUploadHelper

void SnippetUploadHelper::setPlayerNameSource(std::function<std::string()> source) {
  std::lock_guard<std::mutex> lock(g_hooksMutex);
  g_nameSource = std::move(source);
}

void SnippetUploadHelper::setUploadCounter(std::function<void()> counter) {
  std::lock_guard<std::mutex> lock(g_hooksMutex);
  g_uploadCounter = std::move(counter);
}

// The digest covers the unescaped texts in a fixed order (lat, lon, secret, device, Base64
// snippet, name, flag), which differs from the order of the fields in the body.
std::string SnippetUploadHelper::uploadBody(const std::string& device, double latitude,
                                            double longitude, std::string_view packet,
                                            const std::string& name, bool manual) {
  std::string snippet = base64encode(packet);
  std::string lat = formatFixed6(latitude);
  std::string lon = formatFixed6(longitude);
  std::string flag = manual ? "1" : "0";
  std::string digest =
      platform::sha1Hex(lat + lon + SHA_HASH_SECRET + device + snippet + name + flag);
  return VXFormField("device", device) + "&latitude=" + lat + "&longitude=" + lon +
         "&d=" + digest + "&" + VXFormField("snippet", snippet) + "&" +
         VXFormField("fluvaneName", name) + "&mode=" + flag;
}

void SnippetUploadHelper::setLocationSource(LocationSource source) {
  std::lock_guard<std::mutex> lock(g_hooksMutex);
  g_locationSource = std::move(source);
}

bool SnippetUploadHelper::prepareSnippetUpload(const FluvaneSnippet& snippet, bool needLocation,
                                               bool manualRecording) {
  LocationSource source;
  {
    std::lock_guard<std::mutex> lock(g_hooksMutex);
    source = g_locationSource;
  }
  // The source is copied under the lock and called outside it, so a slow fix never blocks the
  // setters. A fix is asked for even when it is not needed; without one, the coordinates sent are
  // 0, 0.
  std::optional<platform::LocationFix> fix =
      source ? source() : vexelLocation::sharedInstance().getLocation(3000);
  vxlog().log("preparing snippet upload of size: %zu", snippet.packet.size());
  if (needLocation && !fix) {
    vxlog().log("no gps, no upload...");
    return false;
  }
  double latitude = fix ? fix->latitude : 0.0;
  double longitude = fix ? fix->longitude : 0.0;
  std::string name;
  {
    std::lock_guard<std::mutex> lock(g_hooksMutex);
    if (g_nameSource) name = g_nameSource();
  }
  // An empty or unset name is sent as "(Anonymous)".
  if (name.empty()) name = "(Anonymous)";
  std::optional<std::string> url = endpoint("/uploadsnippet/");
  if (!url) return false;
  // URL and body are set only after every check has passed, so a false return leaves the helper
  // unchanged.
  setPostData(uploadBody(VXDeviceIdentifier(), latitude, longitude, snippet.packet, name,
                         manualRecording));
  setPostURL(*url);
  return true;
}

bool SnippetUploadHelper::uploadNow() {
  // uploadData runs first; postResult is empty when it produced no result, and that counts as
  // failure.
  uploadData();
  const std::optional<VXHttpPostResult>& result = postResult();
  if (!result) return false;
  bool ok = result->status == 200;
  if (ok) {
    std::function<void()> counter;
    {
      std::lock_guard<std::mutex> lock(g_hooksMutex);
      // Copied under the lock and called outside it, so the counter can take time without holding
      // the hooks mutex.
      counter = g_uploadCounter;
    }
    if (counter) counter();
  }
  vxlog().log("Done uploading Fluvane snippet, http code: %d", result->status);
  return ok;
}

// Only the base class's finishing work runs.
void SnippetUploadHelper::uploadFinished() { VXHttpPostHelper::uploadFinished(); }
