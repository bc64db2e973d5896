/*
 * Keeps the instrument's settings as named values in the integration store and carries events
 * between the engine and the main thread. The constructor writes each key's start value and
 * registers the max-recording callback. launchEngine then writes out the scripts, sets the audio
 * buffers, installs the recorder and starts the engine, while the setters only write keys. Tune
 * notes arrive on the audio thread through relayTune and are posted to the main loop. There a
 * shared Listeners object, held weakly by each posted call, decides whether the current listener
 * still hears them. The destructor stops the engine before undoing the registrations.
 */
#include "Classes/FluvaneChipBridge.h"

#include <map>

#include "Classes/FluvanePreferences.h"
#include "recorder/FluvaneRecorderHost.h"
#include "platform/RunLoop.h"
#include "vxu/VXLog.h"
#include "vxu/VXOB_File.h"
#include "vxu/VXUtils.h"
#include "vxu/vxall.h"
#include "vxu/vxign.h"

// The names of the store's values; every setter below writes by these exact strings, spaces and
// colon included.
const std::string VXIGN_FINGER_STATE_KEY = "Fluvane: Finger state";
const std::string VXIGN_ECHO_KEY = "Fluvane: echo";
const std::string VXIGN_VIBRATO_RATE_KEY = "Fluvane: vibratoRate";
const std::string VXIGN_VIBRATO_DEPTH_KEY = "Fluvane: vibratoDepth";
const std::string VXIGN_VIBRATO_ENABLE_KEY = "Fluvane: vibrato enable";
const std::string VXIGN_MODE_KEY = "Fluvane: mode";
const std::string VXIGN_ROOT_KEY = "Fluvane: root";
const std::string VXIGN_BREATH_SENSITIVITY_KEY = "Fluvane: breath sensitivity";
const std::string VXIGN_APPSTATE_KEY = "Fluvane: App state";
const std::string VXIGN_ENABLE_SNIPPET_UPLOAD_KEY = "Fluvane: enable snippet upload";
const std::string VXIGN_ENABLE_TOUCH_MODE_KEY = "Fluvane: enable touch mode";
const std::string VXIGN_MANUAL_RECORD_COMMAND_KEY = "Fluvane: manual record command";
const std::string VXIGN_MAX_RECORDING_REACHED_KEY = "Fluvane: max recording reached";
const std::string VXIGN_UPLOAD_FREQUENCY_KEY = "Fluvane: snippet upload frequency";
const std::string VXIGN_UPLOAD_MIN_LENGTH_KEY = "Fluvane: snippet upload min length";
const std::string VXIGN_UPLOAD_MAX_LENGTH_KEY = "Fluvane: snippet upload max length";
const std::string VXIGN_UPLOAD_PREFERRED_ROOT_KEY = "Fluvane: snippet preferred root";
const std::string VXIGN_UPLOAD_PREFERRED_MODE_KEY = "Fluvane: snippet preferred mode";
const std::string VXIGN_MAX_MANUAL_RECORD_TIME_KEY = "Fluvane: max manual record time";

namespace {

Vexel_Integration& store() { return Vexel_Integration::instance(); }

}  // namespace

// What the main loop's relayed calls reach; lives as long as the last call
// posted for it.
struct FluvaneChipBridge::Listeners {
  // The current tune listener's handle (0: none). Read on the audio thread.
  std::atomic<std::uint64_t> tuneHandle{0};
  // Main thread only.
  std::uint64_t nextHandle = 1;
  // Holds at most one entry, because playTune clears the map before adding the new tune's
  // listener. The listener is held weakly, so the bridge never keeps it alive.
  std::map<std::uint64_t, std::weak_ptr<FluvaneChipBridgeCallback>> tunes;
  std::function<void()> maxRecordingHandler;
};

// A function-local static, so the returned reference stays valid. launchEngine writes these files
// and hands the same list, in this order, to startChipWithScripts.
const std::vector<std::string>& FluvaneChipBridge::scriptNames() {
  static const std::vector<std::string> names = {"iPhone.chip", "Razede.chip", "Fluvane.chip",
                                                 "driver.chip"};
  return names;
}

FluvaneChipBridge::FluvaneChipBridge() : listeners_(std::make_shared<Listeners>()) {
  Vexel_Integration& s = store();
  // The flag is cleared before its callback is registered. The recorder's maxRecordingReached hook
  // later sets it to 1, which goes through maxRecordingReached.
  s.set_int(VXIGN_MAX_RECORDING_REACHED_KEY, 0);
  s.register_set_callback(VXIGN_MAX_RECORDING_REACHED_KEY, {&maxRecordingReached, this});
  s.set_int(VXIGN_FINGER_STATE_KEY, 0);
  s.set_int(VXIGN_ROOT_KEY, 60);
  s.set_int(VXIGN_MODE_KEY, 4);
  s.set_float(VXIGN_ECHO_KEY, 0.2);
  s.set_float(VXIGN_VIBRATO_RATE_KEY, 0.0);
  s.set_float(VXIGN_VIBRATO_DEPTH_KEY, 0.0);
  s.set_int(VXIGN_APPSTATE_KEY, 0);
  s.set_int(VXIGN_ENABLE_SNIPPET_UPLOAD_KEY, 1);
  s.set_int(VXIGN_ENABLE_TOUCH_MODE_KEY, 0);
  s.set_int(VXIGN_MANUAL_RECORD_COMMAND_KEY, 0);
  s.set_int(VXIGN_UPLOAD_FREQUENCY_KEY, 5);
  s.set_int(VXIGN_UPLOAD_MIN_LENGTH_KEY, 8);
  s.set_int(VXIGN_UPLOAD_MAX_LENGTH_KEY, 30);
  s.set_int(VXIGN_UPLOAD_PREFERRED_ROOT_KEY, -1);
  s.set_int(VXIGN_UPLOAD_PREFERRED_MODE_KEY, -1);
  // The graphics reach the bridge through this link; the destructor clears it.
  FluvaneGfx::setChipBridge(this);
}

namespace {

// The bridge that hears the played tune's notes: the player's callback is a
// plain function, run on the audio thread.
std::atomic<FluvaneChipBridge*> g_tuneBridge{nullptr};

void relayTune(int value) {
  if (FluvaneChipBridge* bridge = g_tuneBridge.load()) bridge->tuneCallback(value);
}

}  // namespace

FluvaneChipBridge::~FluvaneChipBridge() {
  // Stop the engine while this object is still whole: its callbacks reach it.
  shutdownChip();
  // The engine has ended: the recorder's upload thread goes, and what it had
  // not handed on waits in the outbox.
  shutdownRecorder();
  FluvaneChipBridge* self = this;
  // Cleared only if it still names this bridge, so a bridge made later that is playing a tune
  // keeps it.
  g_tuneBridge.compare_exchange_strong(self, nullptr);
  store().register_set_callback(VXIGN_MAX_RECORDING_REACHED_KEY, {nullptr, nullptr});
  FluvaneGfx::setChipBridge(nullptr);
  // tuneCallback then reads 0 and posts nothing more. Calls already posted hold Listeners only
  // weakly.
  listeners_->tuneHandle = 0;
}

bool FluvaneChipBridge::launchEngine(std::string* error) {
  // The engine's thread asks for the same files and gets these paths.
  for (const std::string& name : scriptNames()) {
    VXOB_File* file = VXOB_File::get_file_with_filename(name.c_str());
    if (!file) continue;  // the engine's thread says so
    std::string reason;
    file->write_to_tmpfile(&reason);
    // A write reports failure only through reason, so an empty reason means success. On the first
    // failure the reason goes to *error when it is asked for, and the engine is never started.
    if (!reason.empty()) {
      if (error) *error = reason;
      VXOB_cleanUpTempfiles();
      return false;
    }
  }
  setBufferSize(256);
  setNumberOfBuffers(6);
  setSampleRate(16000);
  setAdaptiveBufferSize(256);
  // The recorder: the scripts' VCR class, finished recordings kept and
  // uploaded (or handed to the recording controller), played states shown
  // on the holes, a recording stopped at its snapshot limit reported as at
  // the maximum time.
  FluvaneVCRHost hooks;
  hooks.playbackState = [](int state) { FluvaneGfx::gfxPlaybackStateChangedCallback(state); };
  // Setting the store key routes the limit to the main thread through maxRecordingReached.
  hooks.maxRecordingReached = [] { store().set_int(VXIGN_MAX_RECORDING_REACHED_KEY, 1); };
  installApplicationRecorder(std::move(hooks));
  startChipWithScripts(scriptNames());
  // Returns true even when a script file was not found; the engine's thread reports that case.
  return true;
}

void FluvaneChipBridge::setState(int mask) { store().set_int(VXIGN_FINGER_STATE_KEY, mask); }
void FluvaneChipBridge::setEcho(float echo) { store().set_float(VXIGN_ECHO_KEY, echo); }
void FluvaneChipBridge::setVibratoRate(float rate) {
  store().set_float(VXIGN_VIBRATO_RATE_KEY, rate);
}
void FluvaneChipBridge::setVibratoDepth(float depth) {
  store().set_float(VXIGN_VIBRATO_DEPTH_KEY, depth);
}
void FluvaneChipBridge::setEnableVibrato(bool on) {
  store().set_int(VXIGN_VIBRATO_ENABLE_KEY, on ? 1 : 0);
}
void FluvaneChipBridge::setBreathSensitivity(float sensitivity) {
  store().set_float(VXIGN_BREATH_SENSITIVITY_KEY, sensitivity);
}
void FluvaneChipBridge::setEnableSnippetUpload(bool on) {
  store().set_int(VXIGN_ENABLE_SNIPPET_UPLOAD_KEY, on ? 1 : 0);
}
void FluvaneChipBridge::setEnableTouchMode(bool on) {
  store().set_int(VXIGN_ENABLE_TOUCH_MODE_KEY, on ? 1 : 0);
}
void FluvaneChipBridge::sendManualRecordingCommand(int command) {
  store().set_int(VXIGN_MANUAL_RECORD_COMMAND_KEY, command);
}

void FluvaneChipBridge::setRoot(const std::string& rootName) {
  store().set_int(VXIGN_ROOT_KEY, FluvanePreferences::rootIndexForRootName(rootName));
}

void FluvaneChipBridge::setMode(const std::string& modeName) {
  store().set_int(VXIGN_MODE_KEY, FluvanePreferences::modeIndexForModeName(modeName));
}

void FluvaneChipBridge::setFluvaneMode(int mode) {
  // Only the first-generation phone cannot play and record on its speaker.
  if (hardware_id() == 1) {
    // Mode 2 turns full duplex off on the default output, and mode 1 turns it on through the
    // speaker. Any other mode leaves the audio route as it was, and the app state key takes the
    // mode on every device.
    if (mode == 2) {
      VXALL::setFullDuplex(false);
      VXALL::setAudioOutput(kVXAudioOutputDefault);
    } else if (mode == 1) {
      VXALL::setFullDuplex(true);
      VXALL::setAudioOutput(kVXAudioOutputSpeaker);
    }
  }
  store().set_int(VXIGN_APPSTATE_KEY, mode);
}

// policy is read by position: upload frequency, minimum length, maximum length, preferred root,
// preferred mode, then the maximum manual record time.
void FluvaneChipBridge::setFluvaneRecordingConfiguration(const std::array<int, 6>& policy) {
  VXLog::sharedVXLog().log("Setting Chip Snipets Params");
  Vexel_Integration& s = store();
  s.set_int(VXIGN_UPLOAD_FREQUENCY_KEY, policy[0]);
  s.set_int(VXIGN_UPLOAD_MIN_LENGTH_KEY, policy[1]);
  s.set_int(VXIGN_UPLOAD_MAX_LENGTH_KEY, policy[2]);
  s.set_int(VXIGN_UPLOAD_PREFERRED_ROOT_KEY, policy[3]);
  s.set_int(VXIGN_UPLOAD_PREFERRED_MODE_KEY, policy[4]);
  s.set_int(VXIGN_MAX_MANUAL_RECORD_TIME_KEY, policy[5]);
}

void FluvaneChipBridge::micPower(float power) { FluvaneGfx::breathControl(power); }

void FluvaneChipBridge::playTune(const std::vector<std::uint8_t>& packet,
                                 const std::shared_ptr<FluvaneChipBridgeCallback>& callback) {
  Listeners& l = *listeners_;
  // Every call takes a new handle, so notes posted for an earlier tune carry a handle that is no
  // longer in the map and are dropped.
  const std::uint64_t handle = l.nextHandle++;
  l.tunes.clear();
  if (callback) l.tunes[handle] = callback;
  // A null callback stores handle 0, which makes tuneCallback post nothing for this tune.
  l.tuneHandle = callback ? handle : 0;
  g_tuneBridge = this;
  // relayTune is passed as the note callback. It reaches this bridge through g_tuneBridge, set
  // just above.
  downloadSnippet(std::string_view(reinterpret_cast<const char*>(packet.data()), packet.size()),
                  relayTune);
}

void FluvaneChipBridge::stopTune() { stopCurrentSnippet(); }

// Runs on the audio thread, where only the atomic handle is read. The map and the listener are
// touched only on the main thread, in the posted call.
void FluvaneChipBridge::tuneCallback(int value) {
  const std::uint64_t handle = listeners_->tuneHandle.load();
  if (handle == 0) return;
  platform::RunLoop::main().post(
      [weak = std::weak_ptr<Listeners>(listeners_), handle, value] {
        // Three checks in turn: the bridge's Listeners still exist, this handle still belongs to
        // the current tune, and its listener is still alive. Failing any of them drops the call.
        std::shared_ptr<Listeners> l = weak.lock();
        if (!l) return;
        auto found = l->tunes.find(handle);
        if (found == l->tunes.end()) return;
        std::shared_ptr<FluvaneChipBridgeCallback> listener = found->second.lock();
        if (!listener) return;
        // A negative value marks the tune's end; zero and above are notes.
        if (value < 0) {
          listener->finishedPlayingTune();
        } else {
          listener->playedNote(value);
        }
      });
}

void FluvaneChipBridge::setRecordingMaxTimeReachedHandler(std::function<void()> handler) {
  listeners_->maxRecordingHandler = std::move(handler);
}

// The store's callback runs on whatever thread set the key. user is the bridge registered in the
// constructor, and only a weak link to its Listeners goes to the main loop, so a bridge destroyed
// by then is never reached.
void FluvaneChipBridge::maxRecordingReached(void* user, const char*) {
  auto* bridge = static_cast<FluvaneChipBridge*>(user);
  platform::RunLoop::main().post([weak = std::weak_ptr<Listeners>(bridge->listeners_)] {
    std::shared_ptr<Listeners> l = weak.lock();
    if (l && l->maxRecordingHandler) l->maxRecordingHandler();
  });
}
