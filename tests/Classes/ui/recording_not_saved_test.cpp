// The whole instrument with the real engine, its disk taking nothing while
// the player records (a file size limit on this process: the writes fail
// as on a full disk, "File too large" in place of "No space left on
// device"). A recording that cannot be written is told to the player (one
// alert at a time) and on the terminal (one error line each, with the file
// and the reason), is kept nowhere, and waits in memory: the next recording
// once the disk takes it again, or the quit, writes it. One more than may
// wait lets the oldest go: said lost to the player and on the terminal, and
// counted as the run's loss. A recording kept whose upload cannot be queued
// in the outbox is told as that upload, in the same places, with the file
// the recording stays in.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Classes/FluvaneGfx.h"
#include "Classes/FluvanePreferences.h"
#include "Classes/RecordingController.h"
#include "Classes/running_instrument_support.h"
#include "Classes/ui/launched_instrument_support.h"
#include "Classes/waiting_support.h"
#include "platform/Paths.h"
#include "recorder/FluvaneRecordings.h"
#include "support/file_size_limit.h"
#include "support/scoped_env.h"
#include "vxu/VXLog.h"

using platform::Paths;

namespace {

class RecordingNotSavedTest : public LaunchedInstrumentTest {
 protected:
  // Packets are larger; the engine's scripts are written before it holds.
  static constexpr rlim_t kLimit = 16;

  void SetUp() override {
    LaunchedInstrumentTest::SetUp();
    std::filesystem::remove_all(FluvaneRecordings::recordingsDir());
    std::filesystem::remove_all(FluvaneRecordings::outboxDir());
    // Manual recording: each recording is kept, then goes to the controller.
    FluvanePreferences::standardFluvanePreferences().setEnableMelodyUpload(2);
    ASSERT_NO_FATAL_FAILURE(launchUntilReady());
    delegate->chipBridge()->setEnableTouchMode(true);
  }

  // A short phrase between the manual record commands; returns once the
  // recording controller holds it (it was kept, or failed to be, before).
  void recordPhrase() {
    const FluvaneSnippet* before = delegate->recordingController->recording();
    delegate->chipBridge()->sendManualRecordingCommand(1);
    for (int mask : {15, 7, 3}) {
      finger(mask | 16);
      ASSERT_NO_FATAL_FAILURE(play(0.1));
    }
    delegate->chipBridge()->sendManualRecordingCommand(2);
    ASSERT_NO_FATAL_FAILURE(play(0.05));
    finger(0);
    ASSERT_TRUE(waiting::servingMainLoop(
        [&] { return delegate->recordingController->recording() != before; }));
  }

  // The log's lines about a recording that end with the reason given.
  static std::vector<std::string> recordingLines(const std::string& reason) {
    VXLog::sharedVXLog().flushLog();
    const std::string start = "the recording " + FluvaneRecordings::recordingsDir() + "/";
    std::vector<std::string> lines;
    for (const std::string& entry : VXLog::sharedVXLog().logEntries()) {
      const std::string line = entry.substr(entry.find("] ") + 2);
      if (line.rfind(start, 0) == 0 && line.size() > reason.size() &&
          line.compare(line.size() - reason.size(), reason.size(), reason) == 0) {
        lines.push_back(line);
      }
    }
    return lines;
  }

  // The log's error lines that say a recording could not be written.
  static std::vector<std::string> notWrittenLines() {
    return recordingLines(std::string(" could not be written: ") + std::strerror(EFBIG) +
                          " (kept in memory, tried again at the next recording and at quit)");
  }

  // The log's error lines that say a recording was let go.
  static std::vector<std::string> lostLines() {
    return recordingLines(" is lost: more than " + std::to_string(FluvaneRecordings::kWaitingCap) +
                          " recordings wait to be written");
  }

  // The log's error lines about the upload of the recording kept as file.
  static std::vector<std::string> uploadLines(const std::string& file) {
    VXLog::sharedVXLog().flushLog();
    const std::string start = "the upload of the recording " + file + " ";
    std::vector<std::string> lines;
    for (const std::string& entry : VXLog::sharedVXLog().logEntries()) {
      const std::string line = entry.substr(entry.find("] ") + 2);
      if (line.rfind(start, 0) == 0) lines.push_back(line);
    }
    return lines;
  }

  static std::vector<std::string> kept() {
    return Paths::listDir(FluvaneRecordings::recordingsDir());
  }
};

TEST_F(RecordingNotSavedTest, TheDiskTakesNothingThePlayerIsToldAndTheNextSaveWritesIt) {
  {
    ScopedFileSizeLimit limit(kLimit);
    ASSERT_TRUE(limit.held());
    ASSERT_NO_FATAL_FAILURE(recordPhrase());
    ASSERT_TRUE(waiting::servingMainLoop([&] { return !ui->alerts().empty(); }));
    const std::vector<platform::ui::AlertInfo> alerts = ui->alerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].title, "Recording not saved");
    EXPECT_EQ(alerts[0].message, std::string("Your recording could not be written to the disk (") +
                                     std::strerror(EFBIG) +
                                     "). Fluvane keeps it and tries again with the next "
                                     "recording and when it quits.");
    EXPECT_EQ(alerts[0].buttons, std::vector<std::string>{"Ok"});
    EXPECT_EQ(notWrittenLines().size(), 1u);
    EXPECT_TRUE(kept().empty());
    EXPECT_EQ(FluvaneRecordings::waiting(), 1u);
    // The player keeps it to play and to upload.
    EXPECT_TRUE(delegate->recordingController->buttons().play);

    // A second one while the alert shows: its own line, no second alert.
    ASSERT_NO_FATAL_FAILURE(recordPhrase());
    EXPECT_EQ(FluvaneRecordings::waiting(), 2u);
    EXPECT_EQ(notWrittenLines().size(), 2u);
    EXPECT_EQ(ui->alerts().size(), 1u);
    EXPECT_TRUE(ui->answer(0));
    EXPECT_TRUE(ui->alerts().empty());
  }
  // The disk takes them again: the next recording writes the two first.
  ASSERT_NO_FATAL_FAILURE(recordPhrase());
  EXPECT_EQ(kept().size(), 3u);
  EXPECT_EQ(FluvaneRecordings::waiting(), 0u);
  EXPECT_EQ(notWrittenLines().size(), 2u);
  ui->advance(0);
  EXPECT_TRUE(ui->alerts().empty());
  app->terminate();
  EXPECT_EQ(delegate->recordingsLost(), 0u);
}

TEST_F(RecordingNotSavedTest, TheQuitWritesWhatWaits) {
  {
    ScopedFileSizeLimit limit(kLimit);
    ASSERT_NO_FATAL_FAILURE(recordPhrase());
    EXPECT_EQ(FluvaneRecordings::waiting(), 1u);
  }
  EXPECT_TRUE(kept().empty());
  app->terminate();
  EXPECT_EQ(kept().size(), 1u);
  EXPECT_EQ(FluvaneRecordings::waiting(), 0u);
  EXPECT_EQ(delegate->recordingsLost(), 0u);
}

// The disk takes nothing while the player records one more than may wait:
// the oldest is let go. The player is told it is lost (beside the alert
// that recordings wait, still up; one such alert at a time), the terminal
// says each one, and once the disk takes writes again the quit writes those
// that waited and the run counts the lost ones.
TEST_F(RecordingNotSavedTest, OneMoreThanMayWaitIsToldLostAndCounted) {
  const std::size_t cap = FluvaneRecordings::kWaitingCap;
  {
    ScopedFileSizeLimit limit(kLimit);
    ASSERT_TRUE(limit.held());
    for (std::size_t i = 0; i < cap; i++) ASSERT_NO_FATAL_FAILURE(recordPhrase());
    EXPECT_EQ(FluvaneRecordings::waiting(), cap);
    ASSERT_TRUE(waiting::servingMainLoop([&] { return !ui->alerts().empty(); }));
    EXPECT_TRUE(lostLines().empty());

    ASSERT_NO_FATAL_FAILURE(recordPhrase());
    EXPECT_EQ(FluvaneRecordings::waiting(), cap);
    EXPECT_EQ(lostLines().size(), 1u);
    ASSERT_TRUE(waiting::servingMainLoop([&] { return ui->alerts().size() == 2; }));
    std::vector<platform::ui::AlertInfo> alerts = ui->alerts();
    EXPECT_EQ(alerts[0].title, "Recording not saved");
    EXPECT_EQ(alerts[1].title, "Recording lost");
    EXPECT_EQ(alerts[1].message, std::string("Your recordings could not be written to the disk (") +
                                     std::strerror(EFBIG) +
                                     "), and Fluvane keeps no more than 16 waiting: the oldest "
                                     "one is lost.");
    EXPECT_EQ(alerts[1].buttons, std::vector<std::string>{"Ok"});

    // Another while it shows: said on the terminal, no second alert.
    ASSERT_NO_FATAL_FAILURE(recordPhrase());
    EXPECT_EQ(lostLines().size(), 2u);
    platform::RunLoop::main().runUntilIdle();
    EXPECT_EQ(ui->alerts().size(), 2u);
  }
  app->terminate();
  EXPECT_EQ(kept().size(), cap);
  EXPECT_EQ(FluvaneRecordings::waiting(), 0u);
  EXPECT_EQ(delegate->recordingsLost(), 2u);
}

// A manual recording is kept; the player uploads it with no service, and
// the disk takes nothing: its outbox entry waits in memory. The player is
// told that the upload (not the recording) could not be saved, and the
// terminal names the recording and the outbox file. Sixteen more
// recordings that the disk does not take let that upload go, the oldest:
// the player is told an upload will not be sent and the recording is
// saved, the terminal says so with the recording's file, and the run
// counts it lost; the quit writes the sixteen once the disk takes them.
TEST_F(RecordingNotSavedTest, AnUploadThatCannotBeQueuedIsToldAsTheUpload) {
  ScopedEnv offline("FLUVANE_SERVICE_URL", nullptr);
  ASSERT_NO_FATAL_FAILURE(recordPhrase());
  ASSERT_EQ(kept().size(), 1u);
  const std::string file = Paths::join(FluvaneRecordings::recordingsDir(), kept()[0]);
  const std::string queued = Paths::join(FluvaneRecordings::outboxDir(), kept()[0] + "-manual");
  const std::string reason = std::strerror(EFBIG);
  const std::size_t notWrittenBefore = notWrittenLines().size();
  const std::size_t lostBefore = lostLines().size();
  {
    ScopedFileSizeLimit limit(kLimit);
    ASSERT_TRUE(limit.held());
    // The recording controller's own alert says the upload failed; the
    // delegate's, after it, what became of it.
    delegate->recordingController->receiveMsg(kFluvaneMsgUpload);
    ASSERT_TRUE(waiting::servingMainLoop([&] { return ui->alerts().size() == 2; }));
    std::vector<platform::ui::AlertInfo> alerts = ui->alerts();
    EXPECT_EQ(alerts[0].title, "Melody upload error");
    EXPECT_EQ(alerts[1].title, "Upload not saved");
    EXPECT_EQ(alerts[1].message, "Your recording is saved, but its upload could not be written "
                                 "to the disk (" + reason + "). Fluvane keeps the upload and "
                                 "tries again with the next recording and when it quits.");
    EXPECT_EQ(uploadLines(file),
              std::vector<std::string>{"the upload of the recording " + file +
                                       " could not be queued in " + queued + ": " + reason +
                                       " (kept in memory, tried again at the next recording and "
                                       "at quit)"});
    EXPECT_EQ(notWrittenLines().size(), notWrittenBefore);
    EXPECT_EQ(FluvaneRecordings::waiting(), 1u);

    for (std::size_t i = 0; i < FluvaneRecordings::kWaitingCap; i++) {
      ASSERT_NO_FATAL_FAILURE(recordPhrase());
    }
    ASSERT_TRUE(waiting::servingMainLoop([&] { return ui->alerts().size() == 3; }));
    alerts = ui->alerts();
    EXPECT_EQ(alerts[2].title, "Upload lost");
    EXPECT_EQ(alerts[2].message, "Your recordings could not be written to the disk (" + reason +
                                     "), and Fluvane keeps no more than 16 waiting: the oldest "
                                     "one, an upload, will not be sent (its recording is "
                                     "saved).");
    EXPECT_EQ(uploadLines(file).size(), 2u);
    EXPECT_EQ(uploadLines(file).back(),
              "the upload of the recording " + file +
                  " will not be sent: more than 16 recordings wait to be written (the recording "
                  "stays in " + file + ")");
    EXPECT_EQ(lostLines().size(), lostBefore);
    EXPECT_EQ(notWrittenLines().size(), notWrittenBefore + FluvaneRecordings::kWaitingCap);
  }
  app->terminate();
  EXPECT_EQ(kept().size(), 1 + FluvaneRecordings::kWaitingCap);
  EXPECT_TRUE(Paths::exists(file));
  EXPECT_TRUE(FluvaneRecordings::outbox().empty());
  EXPECT_EQ(delegate->recordingsLost(), 1u);
}

}  // namespace
