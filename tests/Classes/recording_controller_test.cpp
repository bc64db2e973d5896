// The recording controller driven by its messages, with a test presenter
// answering its alerts and the modelled service taking its uploads.
#include "Classes/RecordingController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Classes/FluvanePreferences.h"
#include "Classes/waiting_support.h"
#include "recorder/FluvaneRecorderHost.h"
#include "recorder/FluvaneRecordings.h"
#include "Classes/FluvaneStats.h"
#include "fluvane_service.h"
#include "recording_test_support.h"
#include "platform/AlertPresenter.h"
#include "platform/Paths.h"
#include "platform/RunLoop.h"
#include "platform/UrlOpener.h"
#include "vxu/VXSecrets.h"
#include "vxu/ui/VXUIUtils.h"
#include "vxu/vx_service_support.h"

using platform::RunLoop;

namespace {

class RecordingControllerTest : public ::testing::Test {
 protected:
  // The test presenter and URL opener replace the installed ones, so alerts can be answered and
  // opened links read. Manual uploads count from 0 for the email test's check.
  void SetUp() override {
    previous_ = platform::AlertPresenter::install(presenter_);
    previousOpener_ = platform::UrlOpener::install(opener_);
    FluvaneStats::defaultFluvaneStats().setManualUploads(0);
  }
  void TearDown() override {
    // The controller is destroyed first and the main loop run dry, so work it posted finishes
    // before the previous presenter and opener are restored.
    controller_.reset();
    RunLoop::main().runUntilIdle();
    platform::AlertPresenter::install(previous_);
    platform::UrlOpener::install(previousOpener_);
  }
  std::shared_ptr<platform::TestAlertPresenter> presenter_ =
      std::make_shared<platform::TestAlertPresenter>();
  std::shared_ptr<platform::AlertPresenter> previous_;
  std::shared_ptr<platform::RecordingUrlOpener> opener_ =
      std::make_shared<platform::RecordingUrlOpener>();
  std::shared_ptr<platform::UrlOpener> previousOpener_;
  // Each test gets a fresh controller built with both constructor arguments null.
  std::unique_ptr<RecordingController> controller_ =
      std::make_unique<RecordingController>(nullptr, nullptr);
};

TEST_F(RecordingControllerTest, RecordingsArriveThroughTheMainLoop) {
  EXPECT_FALSE(controller_->buttons().play);
  // Message 4003 toggles recording: the first press starts it and relabels the button to stop, and
  // the second stops it. With no recording yet, play stays off.
  controller_->receiveMsg(4003);
  EXPECT_TRUE(controller_->isRecording());
  EXPECT_EQ(controller_->buttons().recordLabel, "stop");
  EXPECT_FALSE(controller_->buttons().play);
  controller_->receiveMsg(4003);
  EXPECT_FALSE(controller_->isRecording());
  // The upload thread's hand-over, with manual recording chosen: nothing
  // changes until the main loop runs.
  FluvanePreferences& prefs = FluvanePreferences::standardFluvanePreferences();
  int upload = prefs.enableMelodyUpload();
  prefs.setEnableMelodyUpload(2);
  // After installApplicationRecorder, the host's recorded hook is called from a separate thread,
  // as the upload thread would call it.
  installApplicationRecorder();
  std::thread uploadThread([] { FluvaneVCR_host().recorded(aRecording()); });
  uploadThread.join();
  // The preference is put back once the hook has returned. The recording still comes out manual
  // below, so it was read during the hand-over.
  prefs.setEnableMelodyUpload(upload);
  EXPECT_FALSE(controller_->recording());
  // runUntilIdle runs the posted hand-over. After it the recording is present and manual, play and
  // upload are on, and it counts as unsaved.
  RunLoop::main().runUntilIdle();
  ASSERT_TRUE(controller_->recording());
  EXPECT_TRUE(controller_->recording()->manual);
  EXPECT_TRUE(controller_->buttons().play);
  EXPECT_TRUE(controller_->buttons().upload);
  EXPECT_TRUE(controller_->hasUnsavedRecording());
}

TEST_F(RecordingControllerTest, TheRecordingsTextFormForDiagnostics) {
  // With no recording yet, nothing is written.
  EXPECT_FALSE(controller_->writeSnippet());
  controller_->recordedSnipet(aRecording());
  // The text file lands at Documents/snippet.txt and loads back with aRecording's two snapshots.
  ASSERT_TRUE(controller_->writeSnippet());
  FluvaneSnippet back;
  EXPECT_TRUE(loadSnippet(back, platform::Paths::join(platform::Paths::documents(),
                                                      "snippet.txt")));
  EXPECT_EQ(back.snapshots.size(), 2u);
}

TEST_F(RecordingControllerTest, RecordOverAnUnuploadedRecordingAsksFirst) {
  controller_->recordedSnipet(aRecording());
  // With an unuploaded recording, 4003 does not start recording. It raises the erase warning
  // instead, with Cancel at index 0 and Erase at index 1.
  controller_->receiveMsg(4003);
  EXPECT_FALSE(controller_->isRecording());
  EXPECT_EQ(controller_->alertState(), RecordingController::kEraseWarning);
  ASSERT_EQ(presenter_->alerts().size(), 1u);
  EXPECT_EQ(presenter_->alerts()[0].title, "Warning !");
  EXPECT_EQ(presenter_->alerts()[0].buttonTitles(), (std::vector<std::string>{"Cancel", "Erase"}));
  // Cancel keeps it.
  presenter_->answer(0);
  EXPECT_EQ(controller_->alertState(), RecordingController::kNone);
  EXPECT_TRUE(controller_->recording());
  // Erase frees it and records at once.
  controller_->receiveMsg(4003);
  presenter_->answer(1);
  EXPECT_FALSE(controller_->recording());
  EXPECT_TRUE(controller_->isRecording());
}

TEST_F(RecordingControllerTest, AfterPlaybackThreeRipplesAreSkipped) {
  controller_->recordedSnipet(aRecording());
  // 4004 plays the recording, and upload is off while it plays.
  controller_->receiveMsg(4004);
  EXPECT_TRUE(controller_->isPlaying());
  EXPECT_FALSE(controller_->buttons().upload);
  controller_->receiveMsg(4002);  // ignored while playing
  controller_->snippetPlabackEnded();
  EXPECT_FALSE(controller_->isPlaying());
  // The first three 4002 presses after playback leave the bar unfaded, the fourth fades it, and
  // 4007 clears it.
  for (int i = 0; i < 3; i++) {
    controller_->receiveMsg(4002);
    EXPECT_FALSE(controller_->fadedBar()) << i;
  }
  controller_->receiveMsg(4002);
  EXPECT_TRUE(controller_->fadedBar());
  controller_->receiveMsg(4007);
  EXPECT_FALSE(controller_->fadedBar());
}

TEST_F(RecordingControllerTest, EmailBeforeUploadUploadsThenOffersTheMail) {
  // ConfiguredService points the controller at a stub server, and the model answers uploads as the
  // service would, numbering the first melody 1.
  ConfiguredService service;
  stub::FluvaneService model(service.stub, SHA_HASH_SECRET);
  controller_->recordedSnipet(aRecording());
  // 4006 with nothing uploaded uploads first. The mail offer follows once the reply is handled on
  // the main loop.
  controller_->receiveMsg(4006);
  EXPECT_TRUE(controller_->isUploading());
  ASSERT_TRUE(waiting::servingMainLoop([&] { return !controller_->isUploading(); }));
  EXPECT_TRUE(controller_->hasUploadedMelody());
  EXPECT_FALSE(controller_->buttons().upload);
  EXPECT_EQ(controller_->emailSubject(), "Your melody #1");
  EXPECT_EQ(controller_->alertState(), RecordingController::kEmailOffer);
  ASSERT_EQ(model.snippets().size(), 1u);
  // The mode reaches the service as text.
  EXPECT_EQ(model.snippets()[0].mode, "1");
  // The mails kept before (a test program may have sent others).
  const std::string mail = platform::Paths::join(platform::Paths::documents(), "mail");
  // Lists the file names under Documents/mail, or none if the folder does not exist yet, so the
  // new mail can be found by difference.
  auto mails = [&] {
    std::vector<std::string> names;
    if (!std::filesystem::is_directory(mail)) return names;
    for (const auto& entry : std::filesystem::directory_iterator(mail)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  };
  const std::vector<std::string> before = mails();
  // Yes: the mail opens with subject and body, and the upload is counted.
  presenter_->answer(1);
  ASSERT_EQ(opener_->urls().size(), 1u);
  // Spaces, #, colons, slashes and the newline are percent-encoded, and the link names no
  // recipient.
  EXPECT_EQ(opener_->urls()[0],
            "mailto:?subject=Your%20melody%20%231%20&body=Listen%20to%20it%20at%20https%3A%2F%2F"
            "fluvane.org%2Fs%2F1%0A");
  EXPECT_EQ(FluvaneStats::defaultFluvaneStats().manualUploads(), 1u);
  // The mail is kept under Documents/mail, as every mail is, for the
  // player to choose whom it goes to.
  std::vector<std::string> kept;
  for (const std::string& name : mails()) {
    if (std::find(before.begin(), before.end(), name) == before.end()) kept.push_back(name);
  }
  ASSERT_EQ(kept.size(), 1u);
  // The kept file's name starts with melody-. It has no To header and uses CRLF line ends, with a
  // blank line before the body.
  EXPECT_EQ(kept[0].rfind("melody-", 0), 0u);
  const std::string eml = platform::Paths::readFile(platform::Paths::join(mail, kept[0])).value_or("");
  EXPECT_EQ(eml.find("To:"), std::string::npos);
  EXPECT_NE(eml.find("Subject: Your melody #1 \r\n"), std::string::npos) << eml;
  EXPECT_NE(eml.find("\r\n\r\nListen to it at https://fluvane.org/s/1\r\n"), std::string::npos)
      << eml;
}

TEST_F(RecordingControllerTest, PressesDuringAnUploadWaitForIt) {
  ConfiguredService service;
  stub::FluvaneService model(service.stub, SHA_HASH_SECRET);
  // hold keeps the stub from answering until release(), so the presses below arrive while the
  // first upload is in flight.
  stub::Reply held = stub::Reply::text("Your melody\nhttp://example.org/1");
  held.hold = true;
  service.stub.on("/fluvane/uploadsnippet/", held);
  controller_->recordedSnipet(aRecording());
  controller_->receiveMsg(4005);
  // Waiting for the request ensures the first upload has been sent before the next presses.
  ASSERT_TRUE(service.stub.waitForRequests(1, waiting::kBoundSeconds));
  controller_->receiveMsg(4005);
  controller_->receiveMsg(4006);  // mail once it is up
  service.stub.release();
  ASSERT_TRUE(waiting::servingMainLoop([&] { return !controller_->isUploading(); }));
  // The reply read is the first upload's own.
  EXPECT_TRUE(controller_->hasUploadedMelody());
  // The subject is taken from the reply's first line.
  EXPECT_EQ(controller_->emailSubject(), "Your melody");
  EXPECT_EQ(controller_->alertState(), RecordingController::kEmailOffer);
}

TEST_F(RecordingControllerTest, AReplyWithoutANewlineLeavesUploadEnabled) {
  ConfiguredService service;
  // A reply with no newline counts as a failed upload: nothing is marked uploaded, upload stays on
  // and the error alert shows.
  service.stub.on("/fluvane/uploadsnippet/", stub::Reply::text("just one line"));
  controller_->recordedSnipet(aRecording());
  controller_->receiveMsg(4005);
  ASSERT_TRUE(waiting::servingMainLoop([&] { return !controller_->isUploading(); }));
  EXPECT_FALSE(controller_->hasUploadedMelody());
  EXPECT_TRUE(controller_->buttons().upload);
  EXPECT_EQ(controller_->alertState(), RecordingController::kUploadError);
}

TEST_F(RecordingControllerTest, AFailedUploadWaitsInTheOutbox) {
  // With FLUVANE_SERVICE_URL unset, the upload fails at once without entering the uploading state,
  // and the recording is written to the outbox.
  ScopedEnv url("FLUVANE_SERVICE_URL", nullptr);
  size_t before = FluvaneRecordings::outbox().size();
  controller_->recordedSnipet(aRecording());
  controller_->receiveMsg(4005);
  EXPECT_FALSE(controller_->isUploading());
  EXPECT_EQ(controller_->alertState(), RecordingController::kUploadError);
  EXPECT_EQ(FluvaneRecordings::outbox().size(), before + 1);
  EXPECT_TRUE(controller_->buttons().upload);
}

// Upload and then mail while offline: the recording waits in the outbox
// once, and the outbox's drains leave it to the controller. Back online,
// upload sends it once, and nothing of it is left to send again.
TEST_F(RecordingControllerTest, OneRecordingWaitsOnceAndGoesOnce) {
  // Emptying the outbox folder first lets the counts below be exact.
  platform::Paths::remove(FluvaneRecordings::outboxDir());
  controller_->recordedSnipet(aRecording());
  {
    ScopedEnv url("FLUVANE_SERVICE_URL", nullptr);
    // Offline, upload, mail and upload again all fail, yet the outbox holds a single entry, named
    // with -manual.
    controller_->receiveMsg(4005);
    controller_->receiveMsg(4006);
    controller_->receiveMsg(4005);
  }
  std::vector<std::string> waiting = FluvaneRecordings::outbox();
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_NE(waiting[0].find("-manual"), std::string::npos) << waiting[0];
  ConfiguredService service;
  stub::FluvaneService model(service.stub, SHA_HASH_SECRET);
  // While the controller still holds the recording, a drain sends nothing and the model receives
  // nothing.
  EXPECT_EQ(FluvaneRecordings::drainOutbox(FluvaneRecordings::uploadSnippet), 0u);
  EXPECT_TRUE(model.snippets().empty());
  controller_->receiveMsg(4005);
  ASSERT_TRUE(waiting::servingMainLoop([&] { return !controller_->isUploading(); }));
  EXPECT_TRUE(controller_->hasUploadedMelody());
  EXPECT_EQ(model.snippets().size(), 1u);
  // A successful upload takes the entry out of the outbox, so after the controller is gone a drain
  // finds nothing left to send.
  EXPECT_TRUE(FluvaneRecordings::outbox().empty());
  controller_.reset();
  EXPECT_EQ(FluvaneRecordings::drainOutbox(FluvaneRecordings::uploadSnippet), 0u);
  EXPECT_EQ(model.snippets().size(), 1u);
}

// A recording the controller lets go of (here: at its end) is the outbox's
// to send; an erased one is taken out of it.
TEST_F(RecordingControllerTest, TheOutboxSendsWhatTheControllerLetGo) {
  platform::Paths::remove(FluvaneRecordings::outboxDir());
  {
    ScopedEnv url("FLUVANE_SERVICE_URL", nullptr);
    controller_->recordedSnipet(aRecording());
    controller_->receiveMsg(4005);
    ASSERT_EQ(FluvaneRecordings::outbox().size(), 1u);
    // deleteLastSnipet removes the outbox entry along with the recording.
    controller_->deleteLastSnipet();
    EXPECT_TRUE(FluvaneRecordings::outbox().empty());
    controller_->recordedSnipet(aRecording());
    controller_->receiveMsg(4005);
    ASSERT_EQ(FluvaneRecordings::outbox().size(), 1u);
  }
  ConfiguredService service;
  stub::FluvaneService model(service.stub, SHA_HASH_SECRET);
  // Resetting the controller lets go of the second recording, so the drain sends it: one sent, one
  // received.
  controller_.reset();
  EXPECT_EQ(FluvaneRecordings::drainOutbox(FluvaneRecordings::uploadSnippet), 1u);
  EXPECT_EQ(model.snippets().size(), 1u);
}

TEST_F(RecordingControllerTest, TheMaximumLengthStopsAndTells) {
  controller_->receiveMsg(4003);
  // Reaching the maximum length stops recording and shows a Notice alert. Answering it clears the
  // alert state.
  controller_->recordingMaxTimeReached();
  EXPECT_FALSE(controller_->isRecording());
  EXPECT_EQ(controller_->alertState(), RecordingController::kMaxLength);
  EXPECT_EQ(presenter_->alerts().back().title, "Notice");
  presenter_->answer(0);
  EXPECT_EQ(controller_->alertState(), RecordingController::kNone);
}

}  // namespace
