/*
 * Runs the melody recording toolbar (record/stop, play/stop, upload, mail) and a rounded upload
 * panel with a spinner and Cancel over the EAGLView. Record and stop go to the chip bridge as
 * manual recording commands. Finished snippets and playback ends come from the VCR through hooks
 * set in the constructor and are posted to the main loop, where a weak reference to self_ drops
 * them once the controller is gone. An upload copies the recording and runs it on a background
 * thread; progress at 1.0 closes the panel and reads the server's two-line answer into the mail
 * subject and body. Each alert stores its question in alertState_, which tells alertView what its
 * button means.
 */
#include "Classes/RecordingController.h"

#include "Classes/EAGLView.h"
#include "Classes/FluvaneChipBridge.h"
#include "Classes/FluvaneGfx.h"
#include "Classes/FluvaneMessages.h"
#include "Classes/FluvanePreferences.h"
#include "recorder/FluvaneRecorderHost.h"
#include "recorder/FluvaneRecordings.h"
#include "Classes/FluvaneStats.h"
#include "recorder/FluvaneVCR.h"
#include "platform/AlertPresenter.h"
#include "platform/MailComposer.h"
#include "platform/Paths.h"
#include "platform/RunLoop.h"
#include "platform/ui/ActivityIndicator.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Canvas.h"
#include "vxu/VXLog.h"
#include "vxu/ui/VXScreens.h"
#include "vxu/ui/VXTransparentButton.h"
#include "vxu/ui/VXUIUtils.h"
#include "vxu/vxall.h"

namespace {

VXLog& vxlog() { return VXLog::sharedVXLog(); }

// Runs call on the main loop with the controller, unless it has gone.
void onMain(const std::shared_ptr<RecordingController*>& self,
            std::function<void(RecordingController&)> call) {
  // The posted task holds only a weak reference, so it calls nothing once no shared owner of the
  // pointer is left; the destructor drops the controller's own by resetting self_.
  platform::RunLoop::main().post(
      [weak = std::weak_ptr<RecordingController*>(self), call = std::move(call)] {
        if (std::shared_ptr<RecordingController*> c = weak.lock()) call(**c);
      });
}

// The upload panel's ground: dark, with rounded corners.
class UploadPanel : public platform::ui::View {
 public:
  using View::View;
  // Returning true lets the panel paint its own ground in drawRect below.
  bool drawsContent() const override { return true; }
  void drawRect(platform::ui::Canvas& canvas, const platform::ui::Rect& bounds) override {
    canvas.setFillColor(platform::ui::Color{0, 0, 0, 0.78});
    canvas.beginPath();
    canvas.addRoundedRect(bounds, 10);
    canvas.drawPath(platform::ui::PathMode::Fill);
  }
};

}  // namespace

void RecordingController::makeViews() {
  using namespace platform::ui;
  // The bar is 320 points wide, the same as the panel's 8 + 304 + 8 just below.
  constexpr double kWidth = 320, kBarHeight = 44, kLabelHeight = 14;
  // The toolbar is as tall as its bar and the captions under it, so that
  // collapsing at the top edge takes both out of sight.
  recordBar_ = std::make_shared<VXMainToolbar>(Rect(0, 0, kWidth, kBarHeight + kLabelHeight));
  // Each item carries the message code that receiveMsg switches on.
  auto toolbar = makeToolbarBar(recordBar_.get(), Rect(0, 0, kWidth, kBarHeight),
                                {{"Record", kFluvaneMsgRecord},
                                 {"Play", kFluvaneMsgPlay},
                                 {"Upload", kFluvaneMsgUpload},
                                 {"Mail", kFluvaneMsgMail}});
  toolbar->setTintColor(Color{0.1, 0.1, 0.12, 1});  // opaque over the screen's title
  // Record and play take their images from updateToolbarIcons.
  updateUIBarItem(toolbar.get(), kFluvaneMsgUpload, true, "upload_tool.png");
  updateUIBarItem(toolbar.get(), kFluvaneMsgMail, true, "mail_tool.png");
  std::shared_ptr<View> holder = turnedBackForTopEdge(toolbar);
  // The captions under the record and play items (a quarter of the width
  // each).
  auto labels = std::make_shared<View>(Rect(0, 0, kWidth, kLabelHeight));
  labels->setUserInteractionEnabled(false);
  // Each caption is a quarter of the width: x 0 sits under Record, x 80 (320 / 4) under Play.
  auto caption = [&](double x) {
    auto label = std::make_shared<Label>(Rect(x, 0, kWidth / 4, kLabelHeight));
    label->setFont(Font::systemFont(11));
    label->setTextColor(Color::white(0.85));
    label->setTextAlignment(TextAlignment::Center);
    label->setUserInteractionEnabled(false);
    labels->addSubview(label);
    return label;
  };
  recordLabel_ = caption(0);
  playLabel_ = caption(kWidth / 4);
  recordBar_->expandedToolBar = holder;
  recordBar_->labels = labels;
  recordBar_->addSubview(holder);
  recordBar_->addSubview(labels);
  recordBar_->awakeFromNib();
  // Toolbar taps reach receiveMsg through this; the destructor sets it back to null.
  recordBar_->msgDelegate = this;

  // The upload panel: a rounded strip just above the main toolbar, below
  // the lowest holes of either layout, so it crosses none: the indicator,
  // a caption and Cancel in a row.
  uploadView_ = std::make_shared<UploadPanel>(Rect(8, 394, 304, 40));
  // A 37-point spinner at y 1.5 is centred in the 40-point panel: (40 - 37) / 2 = 1.5.
  uploadIndicator_ = std::make_shared<ActivityIndicator>(Rect(4, 1.5, 37, 37));
  uploadView_->addSubview(uploadIndicator_);
  // The caption starts 5 points past the spinner (4 + 37 = 41) and ends at 202. Cancel then spans
  // 206 to 298, inside the panel's 304.
  auto title = std::make_shared<Label>(Rect(46, 0, 156, 40));
  title->setText("Uploading melody");
  title->setFont(Font::boldSystemFont(14));
  title->setTextColor(Color::white());
  title->setUserInteractionEnabled(false);
  uploadView_->addSubview(title);
  auto cancel = std::make_shared<VXTransparentButton>(Rect(206, 4, 92, 32));
  cancel->setTitle(std::string("Cancel"));
  cancel->setFont(Font::boldSystemFont(14));
  // The button keeps only a weak reference, so a tap after the controller is gone does nothing.
  cancel->addTarget(
      [weak = std::weak_ptr<RecordingController*>(self_)](Control&) {
        if (std::shared_ptr<RecordingController*> c = weak.lock()) (*c)->cancelButtonPressed();
      },
      kTouchUpInside);
  uploadView_->addSubview(cancel);
}

RecordingController::RecordingController(FluvaneChipBridge* bridge, EAGLView* view,
                                         MessageHandlerDelegate* msgDelegate)
    : bridge_(bridge),
      view_(view),
      msgDelegate_(msgDelegate),
      self_(std::make_shared<RecordingController*>(this)) {
  RecordingControllerHooks hooks;
  hooks.wantsRecordedSnipets = [] { return wantsRecordedSnipets(); };
  // std::function needs a copyable callable, so the move-only snippet is held in a shared_ptr
  // until it reaches the main loop.
  hooks.recordedSnipet = [self = self_](std::unique_ptr<FluvaneSnippet> snippet) {
    std::shared_ptr<FluvaneSnippet> shared(std::move(snippet));
    onMain(self, [shared](RecordingController& c) {
      // On the main loop the snippet is moved out again into the unique_ptr that recordedSnipet
      // takes.
      c.recordedSnipet(std::make_unique<FluvaneSnippet>(std::move(*shared)));
    });
  };
  hooks.snippetPlabackEnded = [self = self_] {
    onMain(self, [](RecordingController& c) { c.snippetPlabackEnded(); });
  };
  VCR_SetRecordingController(std::move(hooks));
  makeViews();
  // Sets the first images and enabled states; with no recording, only Record is enabled.
  updateToolbarIcons();
}

RecordingController::~RecordingController() {
  // The hooks are cleared first, so the VCR gets no further way to post to this controller.
  // Resetting self_ then makes pending tasks and callbacks find it gone.
  VCR_SetRecordingController({});
  self_.reset();
  // The views may outlive the controller in the screen: nothing of theirs
  // reaches it any more.
  recordBar_->msgDelegate = nullptr;
  recordBar_->removeFromSuperview();
  uploadIndicator_->stopAnimating();
  uploadView_->removeFromSuperview();
  // The upload is aborted before the thread is reset, so the join does not wait out a full
  // transfer.
  if (upload_) upload_->abort();
  uploadThread_.reset();  // joins: the aborted upload has ended
  FluvaneRecordings::release(*outboxEntry_);
}

bool RecordingController::wantsRecordedSnipets() {
  // Only the value 2 enables delivery; any other value makes the hook answer false.
  return FluvanePreferences::standardFluvanePreferences().enableMelodyUpload() == 2;
}

void RecordingController::recordedSnipet(std::unique_ptr<FluvaneSnippet> snippet) {
  vxlog().log("recordedSnipet");
  // A new recording replaces the last. The old outbox entry is released and a fresh one made, so
  // this recording's upload has an entry of its own.
  FluvaneRecordings::release(*outboxEntry_);
  outboxEntry_ = std::make_shared<FluvaneRecordings::Held>();
  recording_ = std::move(snippet);
  // The new recording is not uploaded yet, which enables the Upload button again (see
  // updateToolbarIcons).
  hasUploadedMelody_ = false;
  updateToolbarIcons();
}

void RecordingController::showAlert(AlertState state, const std::string& title,
                                    const std::string& message, const char* cancel,
                                    const char* other) {
  // The state is stored even when no presenter is installed. In that case alertView is never
  // called, and the state stays until the next alert.
  alertState_ = state;
  std::shared_ptr<platform::AlertPresenter> presenter = platform::AlertPresenter::installed();
  if (!presenter) return;
  platform::Alert alert;
  alert.title = title;
  alert.message = message;
  if (cancel) alert.cancelButton = cancel;
  if (other) alert.otherButtons.push_back(other);
  presenter->present(alert, [weak = std::weak_ptr<RecordingController*>(self_)](int index) {
    if (std::shared_ptr<RecordingController*> c = weak.lock()) (*c)->alertView(index);
  });
}

void RecordingController::startRecording() {
  if (isRecording_) return;
  // On Erase, alertView deletes the recording and calls this method again.
  if (hasUnsavedRecording()) {
    showAlert(kEraseWarning, "Warning !",
              "Your last recording has not been uploaded. Do you really want to erase it ?",
              "Cancel", "Erase");
    return;
  }
  // Playback stops first, so the instrument never plays and records at once.
  stopPlayback();
  // Command 1 starts manual recording; stopRecording sends 2 to end it.
  if (bridge_) bridge_->sendManualRecordingCommand(1);
  isRecording_ = true;
  hasUploadedMelody_ = false;
  if (view_) view_->setRecording(true);
}

void RecordingController::stopRecording() {
  if (!isRecording_) return;
  if (bridge_) bridge_->sendManualRecordingCommand(2);
  isRecording_ = false;
  if (view_) view_->setRecording(false);
}

void RecordingController::recordingMaxTimeReached() {
  if (!isRecording_) return;
  vxlog().log("max recording reached");
  // The toolbar is refreshed before the alert so it already shows Record rather than Stop.
  VXALL::vibrate();
  stopRecording();
  updateToolbarIcons();
  showAlert(kMaxLength, "Notice", "The maximum recording length was reached", nullptr, "Ok");
}

void RecordingController::startPlayback(const FluvaneSnippet* snippet) {
  if (!snippet || isPlaying_) return;
  vxlog().log("startPlayback");
  isPlaying_ = true;
  // The help tune is recognised by pointer identity with helpSnippet_.
  isPlayingHelpSnipet_ = snippet == helpSnippet_.get();
  if (view_) view_->setPlayback(true);
  // Mode 2 lasts for playback; stopPlayback and snippetPlabackEnded set mode 1 again.
  if (bridge_) bridge_->setFluvaneMode(2);
  // A copy is played, so the stored snippet stays as it was.
  playSnipetNow(CopySnipet(*snippet));
}

void RecordingController::stopPlayback() {
  if (!isPlaying_) return;
  vxlog().log("stopPlayback");
  stopCurrentSnippet();
  if (bridge_) bridge_->setFluvaneMode(1);
  FluvaneGfx::gfxPlaybackStateChangedCallback(-1);
  isPlaying_ = isPlayingHelpSnipet_ = false;
  if (view_) view_->setPlayback(false);
  // The next three breath ripples are ignored and the fourth fades the toolbar: 3, 2, 1, 0, then
  // fade (see receiveMsg).
  ripplesToSkip_ = 3;
}

void RecordingController::snippetPlabackEnded() {
  if (!isPlaying_) return;
  // Read before the flags are cleared below, because it decides the message sent at the end.
  bool help = isPlayingHelpSnipet_;
  if (bridge_) bridge_->setFluvaneMode(1);
  FluvaneGfx::gfxPlaybackStateChangedCallback(-1);
  isPlaying_ = isPlayingHelpSnipet_ = false;
  if (view_) view_->setPlayback(false);
  ripplesToSkip_ = 3;
  updateToolbarIcons();
  if (help && msgDelegate_) msgDelegate_->receiveMsg(kFluvaneMsgHelpTuneEnded);
}

void RecordingController::playHelpTune() {
  // The tune is loaded once, on first use. A failed load leaves helpSnippet_ null, so the next
  // call tries again.
  if (!helpSnippet_) {
    auto tune = std::make_unique<FluvaneSnippet>();
    if (!loadSnippet(*tune, platform::Paths::join(platform::Paths::resources(), "tutorial.txt"))) {
      return;
    }
    helpSnippet_ = std::move(tune);
  }
  startPlayback(helpSnippet_.get());
}

bool RecordingController::writeSnippet() const {
  if (!recording_) return false;
  // The Documents folder is made first so the save does not fail for want of it; with no recording
  // nothing is written.
  platform::Paths::mkdirs(platform::Paths::documents());
  return saveSnippet(*recording_,
                     platform::Paths::join(platform::Paths::documents(), "snippet.txt"));
}

void RecordingController::uploadRecordedSnippet() {
  // One upload at a time: a second would take the place of the first,
  // whose reply would then be read from the second (none yet: an error).
  if (!recording_ || isUploadingMelody_) return;
  isUploadingMelody_ = true;
  auto helper = std::make_shared<SnippetUploadHelper>();
  helper->setHttpProgressListener(this);
  upload_ = helper;
  // The upload works on a copy marked manual, so the recording itself stays untouched while the
  // thread runs.
  std::shared_ptr<FluvaneSnippet> copy = CopySnipet(*recording_);
  if (copy) copy->manual = true;
  // Sent from here, or back in the outbox once should it fail again (or be
  // cancelled after waiting there).
  std::shared_ptr<FluvaneRecordings::Held> entry = outboxEntry_;
  // Records whether the entry was taken back from the outbox, which decides if it goes back there
  // when the post yields no result.
  const bool waited = copy && FluvaneRecordings::takeBack(*entry);
  if (!copy || !helper->prepareSnippetUpload(*copy, false, true)) {
    if (copy) FluvaneRecordings::putHeld(*copy, entry);
    isUploadingMelody_ = false;
    // A failed prepare is reported the same way a finished upload is.
    getEmailDataForUploadedSnippet();
    updateToolbarIcons();
    return;
  }
  openUploadView();
  // The thread is made once and reused by later uploads.
  if (!uploadThread_) uploadThread_ = std::make_unique<VXBackgroundThread>("SnippetUpload");
  // The task captures only copies and never the controller. Completion reaches the controller
  // through the helper's progress listener.
  uploadThread_->performSelectorInBackground([helper, copy, entry, waited] {
    bool ok = helper->uploadNow();
    // With no post result at all, the snippet goes back to the outbox only if it had been waiting
    // there.
    if (!ok && !helper->postResult().has_value()) {
      if (waited) FluvaneRecordings::putHeld(*copy, entry);
      return;
    }
    // A failed upload waits in the outbox; a successful one lets it drain.
    if (!ok) {
      FluvaneRecordings::putHeld(*copy, entry);
    } else {
      FluvaneRecordings::drainOutbox(FluvaneRecordings::uploadSnippet);
    }
  });
}

void RecordingController::currentHttpProgress(float progress) {
  // Only completion matters; intermediate progress is ignored.
  if (progress != 1.0f) return;
  closeUploadView();
  isUploadingMelody_ = false;
  getEmailDataForUploadedSnippet();
  vxlog().log("upload completed");
  updateToolbarIcons();
}

void RecordingController::cancelSnippetUpload() {
  if (!isUploadingMelody_) return;
  closeUploadView();
  // No alert follows a cancel, unlike a completed upload.
  if (upload_) upload_->abort();
  isUploadingMelody_ = false;
  updateToolbarIcons();
}

void RecordingController::getEmailDataForUploadedSnippet() {
  // The answer is trimmed of leading and trailing CR and LF, then split at its first newline. For
  // example, "\nSubj\nLink line\r\n" gives the subject "Subj" and the body "Link line".
  std::optional<std::string> answer = upload_ ? upload_->getServerAnswer() : std::nullopt;
  if (answer) {
    std::string_view text = *answer;
    while (!text.empty() && (text.front() == '\n' || text.front() == '\r')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    size_t newline = text.find('\n');
    if (newline == std::string_view::npos) {
      // A one-line answer leaves hasUploadedMelody_ as it was, so a fresh upload falls through to
      // the error alert below.
      vxlog().log("needs more lines");
    } else {
      emailSubject_ = std::string(text.substr(0, newline));
      emailBody_ = std::string(text.substr(newline + 1));
      hasUploadedMelody_ = true;
    }
  }
  if (hasUploadedMelody_ && emailWhenUploaded_) {
    // A mail asked for before the upload goes straight to the mail offer.
    emailWhenUploaded_ = false;
    emailSnippet();
  } else if (hasUploadedMelody_) {
    // The reminder shows only while the manual upload count is at most 1; accepting a mail offer
    // raises that count.
    if (FluvaneStats::defaultFluvaneStats().manualUploads() <= 1) {
      showAlert(kUploaded, "Melody uploaded",
                "Don't forget to tap the mail icon to send you and your friends a link to this "
                "recording",
                nullptr, "Ok");
    }
  } else {
    showAlert(kUploadError, "Melody upload error", "Please check your network settings.",
              nullptr, "Ok");
  }
}

void RecordingController::emailSnippet() {
  // Nothing can be mailed until an upload has filled in the subject and body.
  if (!hasUploadedMelody_) return;
  showAlert(kEmailOffer, "email a friend",
            "Launch Mail to email a friend a link of your last recording ?", "Cancel", "Yes");
}

void RecordingController::deleteLastSnipet() {
  FluvaneRecordings::takeBack(*outboxEntry_);
  recording_.reset();
  hasUploadedMelody_ = false;
}

void RecordingController::alertView(int buttonIndex) {
  AlertState state = alertState_;
  // The state is cleared before acting, so an alert raised from below stores its own state.
  alertState_ = kNone;
  // The cancel button is 0 when there is one; the alerts without one have
  // nothing to do.
  if (buttonIndex != 1) return;
  if (state == kEmailOffer) {
    FluvaneStats::defaultFluvaneStats().incrementManualUploads();
    // Kept under Documents/mail as every mail is; the player chooses whom
    // the link goes to in the mail program.
    platform::MailMessage message{"melody", "", emailSubject_ + " ", emailBody_ + "\n"};
    platform::ComposedMail composed;
    std::string problem;
    // A failure is only logged; the player sees no alert.
    const bool sent = platform::MailComposer::send(message, &composed, &problem);
    if (!composed.emlPath.empty()) vxlog().log("mail kept as %s", composed.emlPath.c_str());
    if (!sent) vxlog().log("cannot hand the mail on: %s", problem.c_str());
  } else if (state == kEraseWarning) {
    deleteLastSnipet();
    startRecording();
    updateToolbarIcons();
  }
}

void RecordingController::openUploadView() {
  // Without a view the panel is not shown, but the spinner still starts.
  if (view_) openSubView(uploadView_, view_, nullptr, true);
  uploadIndicator_->startAnimating();
}

void RecordingController::closeUploadView() {
  uploadIndicator_->stopAnimating();
  // The panel is not shown, so there is nothing to animate away.
  if (!uploadView_->superview()) return;
  closeSubView(uploadView_.get(), [weak = std::weak_ptr<RecordingController*>(self_)](
                                      const std::string&, bool finished, void* context) {
    if (std::shared_ptr<RecordingController*> c = weak.lock()) {
      (*c)->animationDidStop(static_cast<platform::ui::View*>(context), finished);
    }
  });
}

void RecordingController::animationDidStop(platform::ui::View* view, bool) {
  if (view && view->alpha() == 0) view->removeFromSuperview();
}

void RecordingController::insertViewsInside(EAGLView* view, const platform::ui::View* sibling) {
  view_ = view;
  if (!view) return;
  // The bar goes below the sibling only when the sibling is a direct child of the view; otherwise
  // it goes on top.
  if (sibling && sibling->superview() == view) {
    view->insertSubviewBelow(recordBar_, sibling);
  } else {
    view->addSubview(recordBar_);
  }
  recordBar_->setUILocation(1);
  // The bar starts expanded, matching fadedBar_ being false.
  recordBar_->receiveMsg(kVXMsgExpandToolbar);
  fadedBar_ = false;
  updateToolbarIcons();
}

void RecordingController::hideViews() {
  stopRecording();
  recordBar_->removeFromSuperview();
  // isRecording_ is false here either way, since stopRecording has run.
  if (view_) view_->setRecording(isRecording_);
  updateToolbarIcons();
}

void RecordingController::fadeToolbar(bool fade) {
  recordBar_->receiveMsg(fade ? kVXMsgCollapseToolbar : kVXMsgExpandToolbar);
}

void RecordingController::updateToolbarIcons() {
  const bool has = recording_ != nullptr;
  const Buttons before = buttons_;
  // For example, while recording with an earlier snippet present, Record stays enabled with the
  // stop image, and Play, Upload and Mail are all disabled.
  buttons_.record = !isPlaying_ && !isUploadingMelody_;
  buttons_.play = !isRecording_ && has;
  buttons_.upload = !isRecording_ && !isPlaying_ && has && !hasUploadedMelody_;
  buttons_.email = !isRecording_ && !isPlaying_ && has;
  buttons_.recordImage = isRecording_ ? "stop_tool.png" : "recording_tool.png";
  buttons_.playImage = isPlaying_ ? "stop_tool.png" : "play_tool.png";
  buttons_.recordLabel = isRecording_ ? "stop" : "record";
  buttons_.playLabel = isPlaying_ ? "stop" : "play";
  platform::ui::View* bar = recordBar_.get();
  // An image is read from the resources only when it changes (the
  // controller updates on every breath ripple).
  auto changed = [this](const std::string& was, const std::string& now) {
    // The first call, before any image is shown, always passes both images on.
    return imagesShown_ && was == now ? std::nullopt : std::optional<std::string>(now);
  };
  updateUIBarItem(bar, kFluvaneMsgRecord, buttons_.record, changed(before.recordImage, buttons_.recordImage));
  updateUIBarItem(bar, kFluvaneMsgPlay, buttons_.play, changed(before.playImage, buttons_.playImage));
  imagesShown_ = true;
  updateUIBarItem(bar, kFluvaneMsgUpload, buttons_.upload);
  updateUIBarItem(bar, kFluvaneMsgMail, buttons_.email);
  recordLabel_->setText(buttons_.recordLabel);
  playLabel_->setText(buttons_.playLabel);
  bar->setNeedsDisplay();
}

void RecordingController::receiveMsg(int code) {
  switch (code) {
    case kFluvaneMsgBreathRipple:
      // Ripples do nothing while the bar is already faded or a snippet is playing.
      if (fadedBar_ || isPlaying_) break;
      if (ripplesToSkip_ > 0) {
        ripplesToSkip_--;
      } else {
        fadedBar_ = true;
        fadeToolbar(true);
      }
      break;
    case kFluvaneMsgRecord:
      if (isRecording_) {
        stopRecording();
      } else {
        startRecording();
      }
      break;
    case kFluvaneMsgPlay:
      if (isPlaying_) {
        stopPlayback();
      } else {
        startPlayback(recording_.get());
      }
      break;
    case kFluvaneMsgUpload:
      uploadRecordedSnippet();
      break;
    case kFluvaneMsgMail:
      // Mail before upload sets the flag and starts the upload. emailSnippet then returns at once,
      // and the offer comes from getEmailDataForUploadedSnippet once the answer arrives.
      if (!hasUploadedMelody_) {
        emailWhenUploaded_ = true;
        uploadRecordedSnippet();
      }
      emailSnippet();
      break;
    case kFluvaneMsgBreathRanDown:
      // A breath that runs down brings the faded bar back.
      if (fadedBar_) {
        fadedBar_ = false;
        fadeToolbar(false);
      }
      break;
    default:
      break;
  }
  // Every message refreshes the icons, breath ripples included; unchanged images are not reloaded.
  updateToolbarIcons();
}
