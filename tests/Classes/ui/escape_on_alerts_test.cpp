// Escape on the launched instrument's one-button alerts, pressed as the
// window system delivers it (through the desktop's input, then the host):
// the globe's "Network Error", the recording's "Notice", "Melody uploaded"
// and "Melody upload error" each have only an "Ok" and no cancel button,
// and Escape once left them up. Escape answers each (the alert is gone, its
// owner heard the button) without ending the program; with no alert up,
// Escape quits.
#include <gtest/gtest.h>

#include <SDL.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Classes/EAGLView.h"
#include "Classes/FluvanePreferences.h"
#include "Classes/FluvaneStats.h"
#include "Classes/RecordingController.h"
#include "Classes/recording_test_support.h"
#include "Classes/ui/launched_instrument_support.h"
#include "Classes/ui/player_input_support.h"
#include "Classes/waiting_support.h"
#include "fluvane_service.h"
#include "vxu/VXSecrets.h"
#include "vxu/vx_service_support.h"

namespace {

class EscapeOnAlerts : public PlayedInstrumentTest {
 protected:
  void escape() {
    player->key(SDLK_ESCAPE, true);
    player->key(SDLK_ESCAPE, false);
  }
  // Plays frame by frame until an alert is up; a download the globe's
  // thread started in a frame ends before the next frame. False when none
  // came within the wait's limit (a real failure).
  bool playUntilAnAlert() {
    FlameGlobe& globe = delegate->glView->flameGlobe();
    const auto end = waiting::deadlineAfter(waiting::kBoundSeconds);
    while (ui->alerts().empty()) {
      if (std::chrono::steady_clock::now() > end) return false;
      play(1.0 / 30);
      if (!waiting::until([&] { return !globe.downloadingInProgress(); })) return false;
    }
    return true;
  }
  // Serves the main loop, where the upload's reply lands, until an alert
  // is up.
  bool untilAnAlert() {
    return waiting::until([&] {
      ui->advance(0);
      return !ui->alerts().empty();
    });
  }

  ConfiguredService service;
  stub::FluvaneService model{service.stub, SHA_HASH_SECRET};
};

TEST_F(EscapeOnAlerts, EscapeAnswersAOneButtonAlertAndQuitsOnlyWithNoneUp) {
  FluvanePreferences& prefs = FluvanePreferences::standardFluvanePreferences();
  const int upload = prefs.enableMelodyUpload();
  prefs.setEnableMelodyUpload(2);  // manual recording: the recording toolbar
  ASSERT_NO_FATAL_FAILURE(launchUntilReady());
  FluvaneStats::defaultFluvaneStats().setManualUploads(0);  // the first upload is told
  EAGLView& screen = *delegate->glView;
  RecordingController& recorder = *delegate->recordingController;
  using State = RecordingController::AlertState;

  struct Case {
    const char* title;
    std::function<bool()> show;  // puts the alert up; false when it did not come
    State state;                 // the recorder's while its alert is up
  };
  const Case cases[] = {
      {"Network Error",
       [&] {
         // The globe's service answers what is not a melody.
         service.stub.on("/fluvane/getsnippet/", stub::Reply::text("<html>Sign in</html>"));
         screen.receiveMsg(1002);  // the toolbar's Globe
         return playUntilAnAlert();
       },
       RecordingController::kNone},
      {"Notice",
       [&] {
         recorder.receiveMsg(4003);  // record
         recorder.recordingMaxTimeReached();
         return untilAnAlert();
       },
       RecordingController::kMaxLength},
      {"Melody uploaded",
       [&] {
         recorder.recordedSnipet(aRecording());
         recorder.receiveMsg(4005);  // upload, answered by the service's model
         return untilAnAlert();
       },
       RecordingController::kUploaded},
      {"Melody upload error",
       [&] {
         service.stub.on("/fluvane/uploadsnippet/", stub::Reply::text("no", 500));
         recorder.recordedSnipet(aRecording());
         recorder.receiveMsg(4005);
         return untilAnAlert();
       },
       RecordingController::kUploadError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    ASSERT_TRUE(c.show()) << "the alert did not come";
    ASSERT_EQ(ui->alerts().size(), 1u);
    EXPECT_EQ(ui->alerts()[0].title, c.title);
    EXPECT_EQ(ui->alerts()[0].buttons, std::vector<std::string>{"Ok"});
    EXPECT_EQ(ui->alerts()[0].cancelIndex, -1);
    EXPECT_EQ(recorder.alertState(), c.state);
    escape();
    EXPECT_TRUE(ui->alerts().empty()) << "Escape left the alert up";
    EXPECT_EQ(recorder.alertState(), RecordingController::kNone) << "the button was not heard";
    EXPECT_FALSE(app->terminated()) << "the Escape that answered the alert quit too";
    if (screen.currentAppState() == EAGLView::kStateGlobe) {
      // Back to the instrument, once the globe's download has ended.
      ASSERT_TRUE(waiting::until([&] { return !screen.flameGlobe().downloadingInProgress(); }));
      screen.receiveMsg(1001);
    }
  }
  ASSERT_TRUE(waiting::sharedThreadDrained());
  ui->advance(1.0);
  ASSERT_TRUE(ui->alerts().empty());
  EXPECT_FALSE(app->terminated());
  prefs.setEnableMelodyUpload(upload);
  escape();
  EXPECT_TRUE(app->terminated());
}

}  // namespace
