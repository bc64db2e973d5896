/*
 * Drives the application's one GL view. A run-loop timer calls drawView, which feeds smoothed tilt
 * to the instrument graphics and steps either FluvaneGfx or the owned FlameGlobe; the host later
 * calls drawGL to paint whichever state is current. Each touch event first goes through
 * touchesTest, which keeps the fingers_ map and turns it into covered holes. In the globe state it
 * also goes through globeTouches, which turns it into rotation, flick, pinch and double-tap calls
 * on the globe. The transitions set currentAppState_, the timer interval and the bridge's mode
 * together, and receiveMsg routes toolbar messages to them.
 */
#include "Classes/EAGLView.h"

#include <GLES/gl.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "Classes/FluvaneChipBridge.h"
#include "Classes/FluvaneStats.h"
#include "platform/gfx/GLHost.h"
#include "platform/ui/AlertView.h"

using platform::ui::Point;
using platform::ui::Rect;
using platform::ui::Touch;
using platform::ui::TouchPhase;
using platform::ui::Touches;

// Hears the played tune for the globe (the bridge keeps it weakly).
class EAGLView::TuneListener : public FluvaneChipBridgeCallback {
 public:
  explicit TuneListener(FlameGlobe* globe) : globe_(globe) {}
  void finishedPlayingTune() override {
    if (globe_) globe_->finishedPlayingTune();
  }
  void playedNote(int note) override {
    if (globe_) globe_->playedNote(note);
  }
  // Cleared by the view's destructor before the globe is destroyed, so a callback the bridge
  // delivers later reaches nothing.
  FlameGlobe* globe_;
};

EAGLView::EAGLView(const Rect& frame) : VXMainView(frame) {
  setMultipleTouchEnabled(true);
  // Graphics are set up only when the host already has a context current; the globe gets the same
  // flag, so without one it skips textures and drawing but still updates.
  const bool gl = platform::gfx::hasCurrentContext();
  if (gl) FluvaneGfx::initialize();
  FlameGlobeServices services = FlameGlobeServices::standard();
  // Both tune services act only when the bridge is a FluvaneChipBridge; with any other bridge, or
  // none, a snippet plays silently.
  services.playTune = [this](const std::string& packet) {
    if (auto* bridge = dynamic_cast<FluvaneChipBridge*>(chipBridge_)) {
      bridge->playTune(std::vector<std::uint8_t>(packet.begin(), packet.end()), tuneListener_);
    }
  };
  services.stopTune = [this] {
    if (auto* bridge = dynamic_cast<FluvaneChipBridge*>(chipBridge_)) bridge->stopTune();
  };
  services.snippetListened = [] {
    FluvaneStats::defaultFluvaneStats().incrementSnippetsListened();
  };
  flameGlobe_ = std::make_unique<FlameGlobe>(std::move(services), gl);
  tuneListener_ = std::make_shared<TuneListener>(flameGlobe_.get());
  flameGlobe_->setUnreachableHandler([] {
    auto alert = std::make_shared<platform::ui::AlertView>(
        platform::ui::AlertStyle::Alert, "Network Error",
        "Unable to connect to the Fluvane Globe. Please check your network settings.",
        std::nullopt, std::vector<std::string>{"Ok"}, [](int) {});
    alert->show();
  });
  snippetViewController_ = std::make_unique<SnippetGlobeViewController>();
}

// Order matters: the timer stops first so no drawView runs on a half-destroyed view, and the
// listener lets go of the globe before the globe, with its download thread, is destroyed.
EAGLView::~EAGLView() {
  stopAnimation();
  removeGlobeOverlay();
  tuneListener_->globe_ = nullptr;
  flameGlobe_.reset();
}

void EAGLView::setChipBridge(FluvaneGfxBridge* bridge) {
  chipBridge_ = bridge;
  // Setting a bridge tells it the current state at once: mode 2 in the globe, 1 otherwise; a null
  // bridge is simply stored.
  if (chipBridge_) chipBridge_->setFluvaneMode(currentAppState_ == kStateGlobe ? 2 : 1);
}

void EAGLView::setPlayback(bool playing) {
  isPlaying_ = playing;
  FluvaneGfx::gfxSetIsPlaying(playing);
}

void EAGLView::setRecording(bool recording) { FluvaneGfx::setShowRecordingIndicator(recording); }

// --- Frames ---

void EAGLView::setAnimationInterval(double seconds) {
  animationInterval_ = seconds;
  if (timer_) {
    stopAnimation();
    startAnimation();
  }
}

void EAGLView::startAnimation() {
  stopAnimation();
  // The view outlives its timer: the destructor stops it.
  timer_ = platform::RunLoop::main().addTimer(animationInterval_, true, [this] { drawView(); });
}

void EAGLView::stopAnimation() {
  if (timer_) platform::RunLoop::main().cancel(timer_);
  timer_ = 0;
}

void EAGLView::accelerometer(float x, float y, float z) {
  const float sample[3] = {x, y, z};
  for (int i = 0; i < 3; i++) {
    // A non-finite reading counts as 0, so one NaN cannot poison the running average for good.
    // From rest, two readings of 1 give 0.25 and then 0.4375.
    float s = std::isfinite(sample[i]) ? sample[i] : 0.0f;
    accel_[static_cast<std::size_t>(i)] = 0.75f * accel_[static_cast<std::size_t>(i)] + 0.25f * s;
  }
  FluvaneGfx::setAccelerometer(accel_[0], accel_[1], accel_[2]);
}

void EAGLView::drawView() {
  if (accelerometerSource_) {
    const std::array<float, 3> a = accelerometerSource_();
    accelerometer(a[0], a[1], a[2]);
  }
  bool changed = false;
  if (currentAppState_ == kStateInstrument) changed = FluvaneGfx::advanceFrame();
  if (currentAppState_ == kStateGlobe) {
    // The argument only scales how fast the snippet fade-out runs down (f/60 per frame), so a
    // finished tune's fade of 1.0 takes about 60 ticks while drawing and about 2 while drawing is
    // off. Changes made with drawing off never ask for a picture.
    changed = flameGlobe_->update(enableRender_ ? 1.0f : 30.0f) && enableRender_;
  }
  if (changed) platform::ui::View::markScreenChanged();
}

void EAGLView::drawGL() {
  if (currentAppState_ == kStateGlobe) {
    if (!enableRender_) return;
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glFrontFace(GL_CCW);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glDisable(GL_ALPHA_TEST);
    flameGlobe_->render();
    // The kit composites its views after this frame in its own state.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_LIGHTING);
    return;
  }
  if (currentAppState_ != kStateInstrument) return;
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  // The instrument's matrices are pushed and later popped, so the host's projection and modelview
  // come back unchanged after drawFrame; the 2 by 3 box matches the 2:3 shape of a 320 by 480
  // frame.
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  glOrthof(-1, 1, -1.5f, 1.5f, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_LIGHTING);
  glDisable(GL_CULL_FACE);
  glDisableClientState(GL_NORMAL_ARRAY);
  glDisableClientState(GL_COLOR_ARRAY);
  FluvaneGfx::drawFrame();
  glShadeModel(GL_SMOOTH);
  glDisable(GL_BLEND);
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
}

// --- States ---

void EAGLView::transitionToEarth() {
  platform::ui::View::markScreenChanged();
  if (msgDelegate) msgDelegate->receiveMsg(kVXMsgCollapseToolbar);
  flameGlobe_->startZoomOut();
  // The overlay is wired to the globe in both directions before it is shown, and added only when
  // it is not already a subview, so entering twice does not stack two copies.
  snippetViewController_->setGlobe(flameGlobe_.get());
  flameGlobe_->setSnippetViewController(snippetViewController_.get());
  if (snippetViewController_->view()->superview() != this) {
    addSubview(snippetViewController_->view());
  }
  currentAppState_ = kStateGlobe;
  setAnimationInterval(1.0 / 30);
  FluvaneStats& stats = FluvaneStats::defaultFluvaneStats();
  stats.setGlobeViews(stats.globeViews() + 1);
  if (chipBridge_) chipBridge_->setFluvaneMode(2);
}

void EAGLView::removeGlobeOverlay() {
  if (snippetViewController_ && snippetViewController_->viewIfLoaded()) {
    snippetViewController_->viewIfLoaded()->removeFromSuperview();
  }
}

void EAGLView::transitionFromEarth() {
  platform::ui::View::markScreenChanged();
  removeGlobeOverlay();
  if (msgDelegate) msgDelegate->receiveMsg(kVXMsgCollapseToolbar);
  flameGlobe_->globeExit();
  currentAppState_ = kStateInstrument;
  setAnimationInterval(1.0 / 30);
  if (chipBridge_) chipBridge_->setFluvaneMode(1);
}

void EAGLView::ToFluvaneView() {
  platform::ui::View::markScreenChanged();
  removeGlobeOverlay();
  flameGlobe_->globeExit();
  currentAppState_ = kStateInstrument;
  if (chipBridge_) chipBridge_->setFluvaneMode(1);
}

void EAGLView::scrollWheel(double notches) {
  if (currentAppState_ != kStateGlobe || !std::isfinite(notches)) return;
  // One notch changes the zoom factor by 1 × 20 × 0.002 = 0.04, the same as two pinching fingers
  // spreading 20 points; the globe clamps the result to 0..0.93.
  flameGlobe_->scaleGlobe(static_cast<float>(notches * kPointsPerWheelNotch * kPinchScale));
}

void EAGLView::followDrag(const Touch& touch) {
  if (touch.id != dragTouch_) {
    dragTouch_ = touch.id;
    dragTrail_.clear();
  }
  dragTrail_.push_back({touch.timestamp, touch.location});
  // Points older than kFlickWindow before this touch are dropped, but the newest always stays, so
  // the trail is never empty after a push.
  while (dragTrail_.size() > 1 && dragTrail_.front().first < touch.timestamp - kFlickWindow) {
    dragTrail_.pop_front();
  }
}

Point EAGLView::flickMovement(const Touch& release) {
  followDrag(release);
  const auto& [since, from] = dragTrail_.front();
  // Example: the oldest point at 1.00 s at (100, 200) and the release at 1.05 s at (130, 200) give
  // a span of 0.05, a share of (1/60)/0.05 = 1/3 and a flick of (-10, 0). At zoom 0 the globe
  // makes that a rotation speed of -3 per frame. A span under 1/60 is raised to 1/60, which bounds
  // the speed.
  const double span = std::max(release.timestamp - since, kTouchInterval);
  const double share = kTouchInterval / span;
  dragTouch_ = -1;
  dragTrail_.clear();
  return {(from.x - release.location.x) * share, (from.y - release.location.y) * share};
}

void EAGLView::globeTouches(const Touches& touches, TouchPhase phase) {
  if (touches.empty()) return;
  const Touch* t = touches.front();
  // Only the first touch's movement is used, as previous minus current, the same sign as a
  // flick's.
  const float dx = static_cast<float>(t->previousLocation.x - t->location.x);
  const float dy = static_cast<float>(t->previousLocation.y - t->location.y);
  if (touches.size() != 1) {
    // Two fingers pinch; neither drags.
    dragTouch_ = -1;
    dragTrail_.clear();
  }
  switch (phase) {
    case TouchPhase::Began:
      // Any touch down stops a spin and, through the globe, pauses auto-follow for 5 seconds.
      flameGlobe_->setRotationSpeedX(0, 0);
      dragTouch_ = -1;  // a new drag, whichever touch makes it
      if (touches.size() == 1) followDrag(*t);
      if (touches.size() == 1 && t->tapCount == 2) {
        flameGlobe_->doubleTapEventAt(static_cast<float>(t->location.x),
                                      static_cast<float>(t->location.y));
      }
      break;
    case TouchPhase::Moved:
      if (touches.size() == 1) {
        followDrag(*t);
        flameGlobe_->setRotationSpeedX(0, 0);
        flameGlobe_->rotateX(dx, dy);
      } else if (touches.size() == 2) {
        const Touch* u = touches[1];
        const double now = std::hypot(t->location.x - u->location.x, t->location.y - u->location.y);
        const double before = std::hypot(t->previousLocation.x - u->previousLocation.x,
                                         t->previousLocation.y - u->previousLocation.y);
        // Example: fingers 100 points apart moving to 110 add 10 × 0.002 = 0.02 to the zoom.
        flameGlobe_->scaleGlobe(static_cast<float>((now - before) * kPinchScale));
      }
      break;
    case TouchPhase::Ended:
      if (touches.size() == 1) {
        const Point flick = flickMovement(*t);
        flameGlobe_->setRotationSpeedX(static_cast<float>(flick.x), static_cast<float>(flick.y));
      }
      break;
    default:
      break;
  }
}

void EAGLView::receiveMsg(int code) {
  switch (code) {
    case 0:
      return;
    case kVXMsgLeaveGlobe:
      transitionFromEarth();
      if (msgDelegate) msgDelegate->receiveMsg(kFluvaneMsgCloseSettings);
      if (msgDelegate) msgDelegate->receiveMsg(kVXMsgLeaveGlobe);
      return;
    case kMsgToggleGlobe:
      // The toggle is resolved by state and sent back through this switch, so it does exactly what
      // the explicit leave or go message does, delegate messages included.
      receiveMsg(currentAppState_ == kStateGlobe ? kVXMsgLeaveGlobe : kVXMsgGoToGlobe);
      return;
    case kVXMsgGoToGlobe:
      transitionToEarth();
      if (msgDelegate) msgDelegate->receiveMsg(kFluvaneMsgCloseSettings);
      if (msgDelegate) msgDelegate->receiveMsg(kVXMsgGoToGlobe);
      return;
    default:
      if (msgDelegate) msgDelegate->receiveMsg(code);
  }
}

const char* EAGLView::touchName(TouchPhase phase) {
  switch (phase) {
    case TouchPhase::Began: return "Began";
    case TouchPhase::Moved: return "Moved";
    case TouchPhase::Stationary: return "Stat";
    case TouchPhase::Ended: return "Ended";
    case TouchPhase::Cancelled: return "Cancel";
  }
  return "???";
}

// --- Touches ---

void EAGLView::touchesTest(const Touches& touches) {
  // The finger map is kept in every state and during playback, so on returning to the instrument
  // the holes match the fingers actually down.
  for (const Touch* t : touches) {
    if (t->phase == TouchPhase::Ended || t->phase == TouchPhase::Cancelled) {
      fingers_.erase(t->id);
    } else {
      fingers_[t->id] = t->locationIn(this);
    }
  }
  if (currentAppState_ != kStateInstrument || isPlaying_) return;
  bool flags[FluvaneGfx::kHoleCount] = {};
  // Touch y runs down and the hole lookup counts it from the bottom: with a height of 480, a
  // finger at y 400 is looked up at 80.
  const double height = bounds().size.height;
  for (const auto& [id, p] : fingers_) {
    const int hole = FluvaneGfx::getQuadrant(static_cast<int>(p.x),
                                             static_cast<int>(height - p.y));
    if (hole >= 0 && hole < FluvaneGfx::kHoleCount) flags[hole] = true;
  }
  for (int i = 0; i < FluvaneGfx::kHoleCount; i++) {
    FluvaneGfx::FingerHole* hole = FluvaneGfx::FingerHole::get(i);
    // Only holes whose flag differs from their covered state are switched, so a finger held still
    // sends no repeated key events.
    if (flags[i] == hole->covered) continue;
    if (flags[i]) {
      hole->keyOn();
    } else {
      hole->keyOff();
    }
  }
}

void EAGLView::touchesBegan(const Touches& touches) {
  touchesTest(touches);
  if (currentAppState_ == kStateGlobe) globeTouches(touches, TouchPhase::Began);
  if (msgDelegate) {
    for (const Touch* t : touches) {
      if (t->phase == TouchPhase::Began) msgDelegate->receiveMsg(kVXMsgCollapseToolbar);
    }
  }
}

void EAGLView::touchesMoved(const Touches& touches) {
  touchesTest(touches);
  if (currentAppState_ == kStateGlobe) globeTouches(touches, TouchPhase::Moved);
}
void EAGLView::touchesEnded(const Touches& touches) {
  touchesTest(touches);
  if (currentAppState_ == kStateGlobe) globeTouches(touches, TouchPhase::Ended);
}
// A cancelled touch updates the finger map and the holes but makes no globe gesture, so it neither
// flicks nor ends a drag trail.
void EAGLView::touchesCancelled(const Touches& touches) { touchesTest(touches); }
