/*
 * Wires the recorder module into the engine and decides where each finished recording goes. The
 * command-line setup keeps every recording and plays it back at once. The application setup hands
 * a recording to a registered controller when it wants one, or else to the keep, upload and outbox
 * path of FluvaneRecordings. Controller hooks sit in a global guarded by a mutex, and each use
 * works on a copy. Write failures reported by FluvaneRecordings become error logs here.
 */
#include "recorder/FluvaneRecorderHost.h"

#include <mutex>

#include "recorder/FluvaneRecordings.h"
#include "chip/chip.h"
#include "vxu/VXLog.h"

void installRecorderModule() { chip_provide_module("VCR", fluvaneVCR_query); }

void tellRecordingWriteFailure(const FluvaneRecordings::WriteFailure& failure) {
  VXLog& log = VXLog::sharedVXLog();
  const char* path = failure.path.c_str();
  const char* kept = failure.kept.c_str();
  // The branch follows lost and kept: a non-empty kept means path is an outbox entry, so only the
  // upload is affected while the kept file stays.
  if (failure.lost && !failure.kept.empty()) {
    log.logError(
        "the upload of the recording %s will not be sent: more than %zu recordings wait to be "
        "written (the recording stays in %s)",
        kept, FluvaneRecordings::kWaitingCap, kept);
  } else if (failure.lost) {
    log.logError("the recording %s is lost: more than %zu recordings wait to be written", path,
                 FluvaneRecordings::kWaitingCap);
  } else if (!failure.kept.empty()) {
    log.logError(
        "the upload of the recording %s could not be queued in %s: %s (kept in memory, tried "
        "again at the next recording and at quit)",
        kept, path, failure.reason.c_str());
  } else {
    log.logError(
        "the recording %s could not be written: %s (kept in memory, tried again at the next "
        "recording and at quit)",
        path, failure.reason.c_str());
  }
}

size_t writeWaitingRecordingsAtEnd() {
  // This is the last retry, so every recording still waiting is reported as lost; the count leaves
  // out those already dropped at kWaitingCap.
  const std::vector<FluvaneRecordings::WriteFailure> lost = FluvaneRecordings::writeWaiting();
  VXLog& log = VXLog::sharedVXLog();
  for (const FluvaneRecordings::WriteFailure& failure : lost) {
    if (failure.kept.empty()) {
      log.logError("the recording %s could not be written and is lost: %s", failure.path.c_str(),
                   failure.reason.c_str());
    } else {
      // The recording is kept: only its upload goes.
      log.logError(
          "the upload of the recording %s could not be queued in %s and will not be sent: %s "
          "(the recording stays in %s)",
          failure.kept.c_str(), failure.path.c_str(), failure.reason.c_str(),
          failure.kept.c_str());
    }
  }
  return lost.size();
}

void installCommandLineRecorder() {
  installRecorderModule();
  FluvaneRecordings::allowUploads();
  FluvaneRecordings::setFailureListener(tellRecordingWriteFailure);
  FluvaneVCRHost host;
  // keep runs before the move into playback, so it gives the snippet its keptName while it is
  // still owned here.
  host.recorded = [](std::unique_ptr<FluvaneSnippet> snippet) {
    FluvaneRecordings::keep(*snippet);
    playSnipetNow(std::move(snippet));
  };
  host.unsent = [](std::unique_ptr<FluvaneSnippet> snippet) {
    FluvaneRecordings::keep(*snippet);
  };
  FluvaneVCR_setHost(std::move(host));
}

namespace {

std::mutex g_controllerMutex;
RecordingControllerHooks g_controller;

// Returning a copy means hooks run without g_controllerMutex held, so a hook that re-registers the
// controller cannot deadlock.
RecordingControllerHooks controller() {
  std::lock_guard<std::mutex> lock(g_controllerMutex);
  return g_controller;
}

}  // namespace

void VCR_SetRecordingController(RecordingControllerHooks hooks) {
  std::lock_guard<std::mutex> lock(g_controllerMutex);
  g_controller = std::move(hooks);
}

void installApplicationRecorder(FluvaneVCRHost hooks) {
  installRecorderModule();
  FluvaneRecordings::allowUploads();
  FluvaneVCRHost host = std::move(hooks);
  host.recorded = [](std::unique_ptr<FluvaneSnippet> snippet) {
    RecordingControllerHooks c = controller();
    // Both functions must be non-empty, and wantsRecordedSnipets is called last, so an empty
    // std::function is never invoked.
    if (c.wantsRecordedSnipets && c.recordedSnipet && c.wantsRecordedSnipets()) {
      VX_logf("giving snipet to controller\n");
      // The flag is set before keep, so a recording left waiting in memory carries it, and any
      // later outbox entry gets the "-manual" suffix.
      snippet->manual = true;
      FluvaneRecordings::keep(*snippet);
      c.recordedSnipet(std::move(snippet));
      return;
    }
    FluvaneRecordings::handleRecorded(std::move(snippet));
  };
  // The abort also refuses later uploads; both installers call allowUploads to re-enable them.
  host.abortRecorded = [] { FluvaneRecordings::abortUpload(); };
  host.unsent = [](std::unique_ptr<FluvaneSnippet> snippet) {
    // A manual recording is the player's to upload: kept, not queued.
    RecordingControllerHooks c = controller();
    // The flag is recomputed from the controller at this moment, overwriting the snippet's own
    // value.
    snippet->manual = c.wantsRecordedSnipets && c.wantsRecordedSnipets();
    FluvaneRecordings::keep(*snippet);
    if (!snippet->manual) FluvaneRecordings::addToOutbox(*snippet);
  };
  host.playbackEnded = [] {
    // Audio thread, once per tune: the controller posts to its main thread.
    RecordingControllerHooks c = controller();
    if (c.snippetPlabackEnded) c.snippetPlabackEnded();
  };
  FluvaneVCR_setHost(std::move(host));
}

void shutdownRecorder() { FluvaneVCR_shutdown(); }
