#include "recorder/FluvaneRecordings.h"

#include <algorithm>
#include <deque>
#include <iterator>
#include <mutex>
#include <set>

#include "recorder/FluvaneWebCalls.h"
#include "platform/Clock.h"
#include "platform/DateFormat.h"
#include "platform/Paths.h"
#include "vxu/VXLog.h"

using platform::Clock;
using platform::Paths;

namespace {

using WriteFailure = FluvaneRecordings::WriteFailure;

// A recording that could not be written everywhere it belongs.
struct Waiting {
  FluvaneSnippet snippet;  // its packet, kind and stamp (keptName), no snapshots
  bool keep = false;       // not yet in recordings/
  bool outbox = false;     // not yet in the outbox
  // The recording's file in recordings/ once it is there (kept before its
  // outbox entry waited, or written since), else "".
  std::string kept;
  bool keptLate = false;  // written there while it waited
  // The outbox entry is this place's (while it is not released).
  std::shared_ptr<FluvaneRecordings::Held> held;
  WriteFailure failure;  // the last one
};

// The outbox, g_held, g_waiting, g_lost and the Held places' fields; the
// writes of recordings and of outbox entries happen under it.
std::mutex g_mutex;
std::atomic<bool> g_draining{false};
std::set<std::string> g_held;   // outbox paths the drains pass over
std::deque<Waiting> g_waiting;  // oldest first, at most kWaitingCap
size_t g_lost = 0;              // let go at the cap

std::mutex g_listenerMutex;
FluvaneRecordings::FailureListener g_listener;

std::mutex g_uploadMutex;
SnippetUploadHelper* g_upload = nullptr;
bool g_uploadsStopped = false;  // under g_uploadMutex

constexpr const char* kManualSuffix = "-manual";

VXLog& vxlog() { return VXLog::sharedVXLog(); }

bool isManualName(const std::string& name) {
  return name.size() > 7 && name.compare(name.size() - 7, 7, kManualSuffix) == 0;
}

// stamp + suffix in dir, or when that is taken stamp-1 + suffix, stamp-2 +
// suffix, ...: the first name free there.
std::string freeName(const std::string& dir, const std::string& stamp, const std::string& suffix) {
  std::string name = stamp + suffix;
  for (int i = 1; Paths::exists(Paths::join(dir, name)); i++) {
    name = stamp + "-" + std::to_string(i) + suffix;
  }
  return name;
}

// Whether no recording, no outbox entry (of either kind) and no waiting
// recording has the stamp; with g_mutex held.
bool stampFree(const std::string& stamp) {
  if (Paths::exists(Paths::join(FluvaneRecordings::recordingsDir(), stamp))) return false;
  const std::string outbox = FluvaneRecordings::outboxDir();
  if (Paths::exists(Paths::join(outbox, stamp)) ||
      Paths::exists(Paths::join(outbox, stamp + kManualSuffix))) {
    return false;
  }
  for (const Waiting& w : g_waiting) {
    if (w.snippet.keptName == stamp) return false;
  }
  return true;
}

// A free stamp for the current time; with g_mutex held.
std::string newStamp() {
  const std::string base = platform::formatDate(platform::kDateFileStamp, Clock::now());
  std::string stamp = base;
  for (int i = 1; !stampFree(stamp); i++) stamp = base + "-" + std::to_string(i);
  return stamp;
}

// Writes the packet to dir/name; false, with the file and the reason in
// failure, when it cannot (a folder that cannot be made is named in the
// reason). Each try that fails is a detail of the log: the recording's
// first failure is told once, by the listener.
bool writePacket(const std::string& dir, const std::string& name, const std::string& packet,
                 WriteFailure& failure) {
  failure = WriteFailure{Paths::join(dir, name), "", false, ""};
  std::string reason;
  if (!Paths::mkdirs(dir, &reason)) {
    failure.reason = "the folder " + dir + " cannot be made: " + reason;
    vxlog().logDetail("cannot make %s: %s", dir.c_str(), reason.c_str());
    return false;
  }
  if (!Paths::writeAtomic(failure.path, packet, &failure.reason)) {
    vxlog().logDetail("cannot write %s: %s", failure.path.c_str(), failure.reason.c_str());
    return false;
  }
  return true;
}

// Outbox names, oldest first (the stamps sort by time).
std::vector<std::string> outboxNames() {
  std::vector<std::string> names;
  for (std::string& name : Paths::listDir(FluvaneRecordings::outboxDir())) {
    if (name.empty() || name.find('.') != std::string::npos) continue;
    names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Writes the snippet to the outbox under the stamp ("-1", "-2", ... when
// the recording is queued there already), then trims the outbox to the
// cap; with g_mutex held.
std::optional<std::string> writeOutbox(const FluvaneSnippet& snippet, const std::string& stamp,
                                       WriteFailure& failure) {
  const std::string dir = FluvaneRecordings::outboxDir();
  const std::string name = freeName(dir, stamp, snippet.manual ? kManualSuffix : "");
  if (!writePacket(dir, name, snippet.packet, failure)) return std::nullopt;
  std::vector<std::string> names = outboxNames();
  for (size_t i = 0; names.size() - i > FluvaneRecordings::kOutboxCap; i++) {
    vxlog().log("outbox full: dropping %s", names[i].c_str());
    std::string dropped = Paths::join(dir, names[i]);
    Paths::remove(dropped);
    g_held.erase(dropped);
  }
  return failure.path;
}

// The waiting recording of that stamp, or null; with g_mutex held.
Waiting* waitingWithStamp(const std::string& stamp) {
  if (stamp.empty()) return nullptr;
  for (Waiting& w : g_waiting) {
    if (w.snippet.keptName == stamp) return &w;
  }
  return nullptr;
}

// What the listener hears of a waiting recording: its last failure, with
// the recording kept when only its upload waits.
WriteFailure failureOf(const Waiting& w, bool lost) {
  WriteFailure failure = w.failure;
  failure.lost = lost;
  failure.kept = w.kept;
  return failure;
}

// A recording whose write failed waits from now on, as little of it as its
// writes need (kept: its file in recordings/, when it is there already);
// with g_mutex held. The failure goes into told, for the listener, and so
// does the oldest recording's when more than the cap wait and it goes.
void addWaiting(const FluvaneSnippet& snippet, const std::string& stamp, bool keep, bool outbox,
                std::string kept, std::shared_ptr<FluvaneRecordings::Held> held,
                const WriteFailure& failure, std::vector<WriteFailure>& told) {
  Waiting w;
  w.snippet.packet = snippet.packet;
  w.snippet.manual = snippet.manual;
  w.snippet.keptName = stamp;
  w.keep = keep;
  w.outbox = outbox;
  w.kept = std::move(kept);
  w.held = std::move(held);
  w.failure = failure;
  told.push_back(failureOf(w, false));
  g_waiting.push_back(std::move(w));
  vxlog().logDetail("recording %s waits in memory to be written (%zu waiting)", stamp.c_str(),
                    g_waiting.size());
  if (g_waiting.size() <= FluvaneRecordings::kWaitingCap) return;
  vxlog().logDetail("more than %zu recordings wait to be written: %s is lost",
                    FluvaneRecordings::kWaitingCap, g_waiting.front().snippet.keptName.c_str());
  told.push_back(failureOf(g_waiting.front(), true));
  g_waiting.pop_front();
  g_lost++;
}

// writeOutbox under the snippet's kept name (a new stamp when it has none),
// the snippet waiting (held by holder, if any) when it cannot be written;
// with g_mutex held.
std::optional<std::string> writeOutboxOrWait(const FluvaneSnippet& snippet,
                                             std::shared_ptr<FluvaneRecordings::Held> holder,
                                             std::vector<WriteFailure>& told) {
  const std::string stamp = snippet.keptName.empty() ? newStamp() : snippet.keptName;
  WriteFailure failure;
  std::optional<std::string> path = writeOutbox(snippet, stamp, failure);
  if (!path) {
    // Its recording, when kept, stays: only the upload waits.
    std::string kept;
    if (!snippet.keptName.empty()) {
      kept = Paths::join(FluvaneRecordings::recordingsDir(), snippet.keptName);
      if (!Paths::exists(kept)) kept.clear();
    }
    addWaiting(snippet, stamp, false, true, std::move(kept), std::move(holder), failure, told);
  }
  return path;
}

// Tells the listener, outside the lock.
void tell(const std::vector<WriteFailure>& failures) {
  if (failures.empty()) return;
  FluvaneRecordings::FailureListener listener;
  {
    std::lock_guard<std::mutex> lock(g_listenerMutex);
    listener = g_listener;
  }
  if (!listener) return;
  for (const WriteFailure& failure : failures) listener(failure);
}

}  // namespace

std::string FluvaneRecordings::recordingsDir() {
  return Paths::join(Paths::documents(), "recordings");
}

std::string FluvaneRecordings::outboxDir() { return Paths::join(Paths::documents(), "outbox"); }

// Tries the waiting recordings again, oldest first: recordings/ before the
// outbox, and nothing more of a recording whose write fails again; with
// g_mutex held. A recording done waiting is logged once, saying where it
// went.
void FluvaneRecordings::writeWaitingLocked() {
  for (auto it = g_waiting.begin(); it != g_waiting.end();) {
    Waiting& w = *it;
    if (w.keep) {
      const std::string dir = recordingsDir();
      const std::string name = freeName(dir, w.snippet.keptName, "");
      if (!writePacket(dir, name, w.snippet.packet, w.failure)) {
        ++it;
        continue;
      }
      w.kept = w.failure.path;
      w.keptLate = true;
      w.keep = false;
    }
    std::string queued;
    if (w.outbox) {
      Held* held = w.held && !w.held->released_ ? w.held.get() : nullptr;
      if (held && !held->path_.empty() && Paths::exists(held->path_)) {
        queued = held->path_;
      } else {
        std::optional<std::string> path = writeOutbox(w.snippet, w.snippet.keptName, w.failure);
        if (!path) {
          ++it;
          continue;
        }
        queued = *path;
        if (held) {
          held->path_ = *path;
          g_held.insert(*path);
        }
      }
      w.outbox = false;
    }
    if (w.keptLate && queued.empty()) {
      vxlog().log("the recording %s was written after all", w.kept.c_str());
    } else if (w.keptLate) {
      vxlog().log("the recording %s was written after all, and its upload queued in %s",
                  w.kept.c_str(), queued.c_str());
    } else if (!w.kept.empty()) {
      vxlog().log("the upload of the recording %s was queued in %s after all", w.kept.c_str(),
                  queued.c_str());
    } else {
      // Queued without being kept: the outbox holds the recording itself.
      vxlog().log("the recording %s was written after all", queued.c_str());
    }
    it = g_waiting.erase(it);
  }
}

std::optional<std::string> FluvaneRecordings::keep(FluvaneSnippet& snippet) {
  std::vector<WriteFailure> told;
  std::optional<std::string> kept;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    writeWaitingLocked();
    snippet.keptName = newStamp();
    WriteFailure failure;
    if (writePacket(recordingsDir(), snippet.keptName, snippet.packet, failure)) {
      kept = failure.path;
    } else {
      addWaiting(snippet, snippet.keptName, true, false, "", nullptr, failure, told);
    }
  }
  tell(told);
  return kept;
}

std::optional<std::string> FluvaneRecordings::addToOutbox(const FluvaneSnippet& snippet) {
  std::vector<WriteFailure> told;
  std::optional<std::string> path;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    writeWaitingLocked();
    if (Waiting* w = waitingWithStamp(snippet.keptName)) {
      w->outbox = true;  // its failure was told already
      return std::nullopt;
    }
    path = writeOutboxOrWait(snippet, nullptr, told);
  }
  tell(told);
  return path;
}

std::string FluvaneRecordings::Held::path() const {
  std::lock_guard<std::mutex> lock(g_mutex);
  return path_;
}

std::optional<std::string> FluvaneRecordings::putHeld(const FluvaneSnippet& snippet,
                                                      const std::shared_ptr<Held>& held) {
  std::vector<WriteFailure> told;
  std::optional<std::string> path;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    writeWaitingLocked();
    if (!held->path_.empty() && Paths::exists(held->path_)) return held->path_;
    std::shared_ptr<Held> holder = held->released_ ? nullptr : held;
    for (const Waiting& w : g_waiting) {
      if (w.outbox && w.held == held) return std::nullopt;  // waits already
    }
    if (Waiting* w = waitingWithStamp(snippet.keptName)) {
      w->outbox = true;  // its failure was told already
      w->held = holder;
      return std::nullopt;
    }
    path = writeOutboxOrWait(snippet, holder, told);
    if (path && holder) {
      held->path_ = *path;
      g_held.insert(*path);
    }
  }
  tell(told);
  return path;
}

bool FluvaneRecordings::takeBack(Held& held) {
  std::lock_guard<std::mutex> lock(g_mutex);
  bool waited = false;
  for (auto it = g_waiting.begin(); it != g_waiting.end();) {
    if (it->held.get() != &held) {
      ++it;
      continue;
    }
    waited = waited || it->outbox;
    it->outbox = false;
    it->held.reset();
    it = it->keep ? std::next(it) : g_waiting.erase(it);
  }
  if (held.path_.empty()) return waited;
  g_held.erase(held.path_);
  const bool removed = Paths::remove(held.path_);
  held.path_.clear();
  return removed || waited;
}

void FluvaneRecordings::release(Held& held) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!held.path_.empty()) g_held.erase(held.path_);
  held.path_.clear();
  held.released_ = true;
}

std::vector<std::string> FluvaneRecordings::outbox() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return outboxNames();
}

void FluvaneRecordings::setFailureListener(FailureListener listener) {
  std::lock_guard<std::mutex> lock(g_listenerMutex);
  g_listener = std::move(listener);
}

size_t FluvaneRecordings::waiting() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_waiting.size();
}

size_t FluvaneRecordings::lost() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_lost;
}

std::vector<FluvaneRecordings::WriteFailure> FluvaneRecordings::writeWaiting() {
  std::lock_guard<std::mutex> lock(g_mutex);
  writeWaitingLocked();
  std::vector<WriteFailure> still;
  for (const Waiting& w : g_waiting) still.push_back(failureOf(w, false));
  return still;
}

size_t FluvaneRecordings::drainOutbox(const Sender& send) {
  if (g_draining.exchange(true)) return 0;
  size_t sent = 0;
  for (const std::string& name : outbox()) {
    std::string path = Paths::join(outboxDir(), name);
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      if (g_held.count(path)) continue;  // its owner may still send it
    }
    std::optional<std::string> packet = Paths::readFile(path);
    if (!packet) continue;  // gone meanwhile (the cap)
    std::optional<FluvaneSnippet> snippet = snippetFromPacket(*packet);
    if (!snippet) {
      VXLog::sharedVXLog().log("outbox: %s is not a snippet packet; set aside", name.c_str());
      std::lock_guard<std::mutex> lock(g_mutex);
      Paths::move(path, path + ".bad");
      continue;
    }
    snippet->manual = isManualName(name);
    if (!send(*snippet)) break;
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      Paths::remove(path);
    }
    sent++;
  }
  g_draining = false;
  return sent;
}

bool FluvaneRecordings::uploadSnippet(const FluvaneSnippet& snippet) {
  SnippetUploadHelper helper;
  if (!helper.prepareSnippetUpload(snippet, !snippet.manual, snippet.manual)) return false;
  {
    std::lock_guard<std::mutex> lock(g_uploadMutex);
    if (g_uploadsStopped) return false;
    g_upload = &helper;
  }
  bool ok = helper.uploadNow();
  std::lock_guard<std::mutex> lock(g_uploadMutex);
  g_upload = nullptr;
  return ok;
}

void FluvaneRecordings::abortUpload() {
  std::lock_guard<std::mutex> lock(g_uploadMutex);
  g_uploadsStopped = true;
  if (g_upload) g_upload->abort();
}

void FluvaneRecordings::allowUploads() {
  std::lock_guard<std::mutex> lock(g_uploadMutex);
  g_uploadsStopped = false;
}

std::optional<std::string> FluvaneRecordings::handleRecorded(
    std::unique_ptr<FluvaneSnippet> snippet, const Sender& send) {
  if (!snippet) return std::nullopt;
  if (snippet->packet.empty() && !prepare(*snippet)) return std::nullopt;
  std::optional<std::string> kept = keep(*snippet);
  if (!send(*snippet)) {
    addToOutbox(*snippet);
    return kept;
  }
  drainOutbox(send);
  return kept;
}
