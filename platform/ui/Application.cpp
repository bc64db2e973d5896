/*
 * Hosts the kit's views in an SDL window with an OpenGL compositor, or with no window for tests,
 * and drives them through one main loop. create sets up the single shared instance (scale, window,
 * clock, animator, root Window, alert presenter and run loop wake hook), and the destructor takes
 * these down again. run repeats step (run loop work, animations, layout), draws when the screen
 * changed, an animation runs or a continuous frame is due, then waits for SDL events or timers.
 * handleEvent turns the left mouse button into touch id 1 and sends keys to the topmost alert or
 * the edited text field.
 */
#include "platform/ui/Application.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <tuple>
#include <utility>

#include "platform/Clock.h"
#include "platform/RunLoop.h"
#include "platform/gfx/GLHost.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Compositor.h"

namespace platform::ui {

namespace {

// The one live host: set at the end of create and cleared at the end of the destructor; while it
// is set, create refuses a second host.
Application* g_shared = nullptr;
// The testing hosts' clock (seconds); only ever moves forward.
std::atomic<double> g_testTime{0.0};
// The test clock's time source is installed on the main run loop once per process, however many
// testing hosts are created.
std::once_flag g_testClockInstalled;

// The root view: while an alert is shown only the topmost one is reached.
class Window : public View {
 public:
  using View::View;
  std::string className() const override { return "Window"; }
  // Scans from the frontmost subview back: the first visible alert gets the point in its own
  // coordinates, and because an alert's hitTest falls back to itself, nothing under it is reached.
  View* hitTest(Point p) override {
    for (auto it = subviews().rbegin(); it != subviews().rend(); ++it) {
      if (auto* alert = dynamic_cast<AlertView*>(it->get()); alert && !alert->hidden()) {
        return alert->hitTest(alert->fromSuperview(p));
      }
    }
    return View::hitTest(p);
  }
};

// The scale asked for: FLUVANE_SCALE (1 to 3), else 2.
double askedScale() {
  if (const char* text = std::getenv("FLUVANE_SCALE")) {
    char* end = nullptr;
    const double s = std::strtod(text, &end);
    // A value that does not parse, or lies outside 1 to 3, falls back to 2.
    if (end != text && s >= 1 && s <= 3) return s;
  }
  return 2;
}

// The video driver has no display (SDL's offscreen and dummy drivers):
// nothing to fit, and no events from outside.
bool noDisplay() {
  const char* driver = SDL_GetCurrentVideoDriver();
  return !driver || std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0;
}

// The usable area of the display the window opens on, or none when the
// video driver has no real display or cannot tell.
std::optional<SDL_Rect> usableArea(const HostOptions& options) {
  // A display size given in the options wins over asking SDL.
  if (options.displayWidth > 0 && options.displayHeight > 0) {
    return SDL_Rect{0, 0, options.displayWidth, options.displayHeight};
  }
  if (noDisplay()) return std::nullopt;
  SDL_Rect area{};
  // A failed query, or an empty area, counts as unknown.
  if (SDL_GetDisplayUsableBounds(0, &area) != 0 || area.w <= 0 || area.h <= 0) {
    return std::nullopt;
  }
  return area;
}

}  // namespace

// The largest scale that fits the whole screen, in quarter steps and at least 1. Example: largest
// 2, width / kScreenWidth 2.6 and height / kScreenHeight 1.66 give a minimum of 1.66; times 4 is
// 6.64, floored to 6, so 1.5. A size that is not positive, or NaN, keeps largest.
double Application::fittingScale(double largest, double width, double height) {
  if (!(width > 0) || !(height > 0)) return largest;
  double s = std::min({largest, width / kScreenWidth, height / kScreenHeight});
  s = std::floor(s * 4) / 4;
  return std::max(1.0, s);
}

std::unique_ptr<Application> Application::create(const HostOptions& options,
                                                 std::string* error) {
  if (g_shared) {
    if (error) *error = "a host exists already";
    return nullptr;
  }
  std::unique_ptr<Application> app(new Application());
  app->testing_ = options.testing;
  // A scale given in the options is used as is and never fitted; otherwise FLUVANE_SCALE or 2,
  // which the display's size may lower below.
  const bool given = options.scale >= 1 && options.scale <= 3;
  app->scale_ = given ? options.scale : askedScale();
  if (options.compositing) {
    // The display is asked before the window opens (SDL counts the video
    // subsystem's users: the window's host takes its own).
    std::optional<SDL_Rect> area;
    if (!given && SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) {
      area = usableArea(options);
      SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    if (area) app->scale_ = fittingScale(app->scale_, area->w, area->h);
    // Window size in pixels for a scale, rounded to the nearest whole pixel.
    const auto pixels = [](double s) {
      return std::pair<int, int>(static_cast<int>(std::lround(kScreenWidth * s)),
                                 static_cast<int>(std::lround(kScreenHeight * s)));
    };
    auto [w, h] = pixels(app->scale_);
    app->gl_ = gfx::GLHost::openWindow(options.title, w, h, error);
    if (!app->gl_) return nullptr;
    // The window's frame, once the window system tells it, counts too.
    auto* window = static_cast<SDL_Window*>(app->gl_->sdlWindow());
    int top = 0, left = 0, bottom = 0, right = 0;
    // Borders are known only once the window exists; if they leave too little room, the window
    // shrinks to the smaller fitting scale.
    if (area && SDL_GetWindowBordersSize(window, &top, &left, &bottom, &right) == 0) {
      const double framed =
          fittingScale(app->scale_, area->w - left - right, area->h - top - bottom);
      if (framed < app->scale_) {
        app->scale_ = framed;
        std::tie(w, h) = pixels(framed);
        SDL_SetWindowSize(window, w, h);
      }
    }
    app->compositor_ = std::make_unique<Compositor>();
    // Offscreen and dummy drivers bring no outside events, so run waits on the run loop rather
    // than on SDL.
    app->displayEvents_ = !noDisplay();
    SDL_DisableScreenSaver();
    // A private SDL event type, pushed by the wake hook and by wakeLoop to end a blocking SDL
    // wait.
    app->wakeEvent_ = SDL_RegisterEvents(1);
  }
  if (app->testing_) {
    // The test clock starts at the real monotonic time and afterwards moves only through
    // advanceClock.
    std::call_once(g_testClockInstalled, [] {
      g_testTime = Clock::monotonic();
      RunLoop::main().setTimeSourceForTesting([] { return g_testTime.load(); });
    });
  }
  // The animator is shared between hosts: it is reset here and given this host's clock, and the
  // destructor removes that clock again.
  Animator::shared().reset();
  Animator* animator = &Animator::shared();
  Application* raw = app.get();
  animator->setClock([raw] { return raw->now(); });
  app->window_ = std::make_shared<Window>(Rect(0, 0, kScreenWidth, kScreenHeight));
  // The previous presenter is kept so the destructor can put it back.
  app->previousPresenter_ = AlertPresenter::install(std::make_shared<KitAlertPresenter>());
  if (app->gl_) {
    const std::uint32_t wake = app->wakeEvent_;
    // Posting to the main run loop pushes a wake event, so SDL_WaitEventTimeout in run returns at
    // once.
    RunLoop::main().setWakeHook([wake] {
      SDL_Event event{};
      event.type = wake;
      SDL_PushEvent(&event);
    });
  }
  // Set last: every failure above returns first, so shared() never sees a half-built host.
  g_shared = app.get();
  // Makes the first turn draw even though nothing has changed yet.
  View::markScreenChanged();
  return app;
}

Application* Application::shared() { return g_shared; }

Application::~Application() {
  // A host whose window could not be opened (create gave up there) set up
  // nothing else: the run loop's hook, the animations' clock and the alert
  // presenter are someone else's, and there are no views to take down.
  if (!window_) return;
  RunLoop::main().setWakeHook(nullptr);
  // Editing ends while the views and the host still exist.
  if (TextField* field = TextField::firstResponder()) field->resignFirstResponder();
  Animator::shared().reset();
  Animator::shared().setClock(nullptr);
  AlertPresenter::install(previousPresenter_);
  touches_.clear();
  // The GL context is made current so the compositor can release its GL state.
  if (gl_) gl_->makeCurrent();
  compositor_.reset();
  // The views go before the window system.
  while (!window_->subviews().empty()) window_->subviews().back()->removeFromSuperview();
  window_.reset();
  gl_.reset();
  g_shared = nullptr;
}

// In testing, time is the shared test clock, so animations and frame pacing follow advanceClock
// rather than real time.
double Application::now() const { return testing_ ? g_testTime.load() : Clock::monotonic(); }

void Application::advanceClock(double seconds) {
  // Amounts that are not positive are ignored, so the test clock never moves back.
  if (testing_ && seconds > 0) g_testTime = g_testTime.load() + seconds;
}

void Application::launch() {
  // The delegate hears didFinishLaunching once, even when run is entered again.
  if (launched_) return;
  launched_ = true;
  if (delegate_) delegate_->applicationDidFinishLaunching(*this);
}

void Application::terminate() {
  // quit_ is set on every call, but the delegate hears willTerminate once; waking the loop lets it
  // see quit_ without waiting out its timeout.
  quit_ = true;
  if (!terminated_) {
    terminated_ = true;
    if (delegate_) delegate_->applicationWillTerminate(*this);
  }
  wakeLoop();
}

void Application::wakeLoop() {
  // Without a display-backed window the loop waits in the run loop, so the run loop is stopped
  // directly; otherwise a wake event ends SDL's wait.
  if (!gl_ || !displayEvents_) {
    RunLoop::main().stop();
    return;
  }
  SDL_Event event{};
  event.type = wakeEvent_;
  SDL_PushEvent(&event);
}

void Application::setActive(bool active) {
  if (active_ == active) return;
  active_ = active;
  // Going inactive cancels touches in progress, so their views hear a cancel rather than waiting
  // for an end.
  if (!active) cancelAllTouches();
  if (!delegate_) return;
  if (active) {
    delegate_->applicationDidBecomeActive(*this);
  } else {
    delegate_->applicationWillResignActive(*this);
  }
}

void Application::showAlert(std::shared_ptr<AlertView> alert) {
  // An answered alert is not shown again; touches in progress are cancelled before the alert
  // covers the screen.
  if (!alert || alert->answered()) return;
  cancelAllTouches();
  window_->addSubview(std::move(alert));
}

// Shown alerts, back to front in the root view's subview order.
std::vector<AlertView*> Application::alerts() const {
  std::vector<AlertView*> shown;
  for (const auto& view : window_->subviews()) {
    if (auto* alert = dynamic_cast<AlertView*>(view.get())) shown.push_back(alert);
  }
  return shown;
}

AlertView* Application::topAlert() const {
  auto shown = alerts();
  return shown.empty() ? nullptr : shown.back();
}

// One turn: run loop work first, then animations at the current time, then layout, all before
// anything is drawn.
void Application::step() {
  RunLoop::main().runUntilIdle();
  Animator::shared().tick(now());
  window_->layoutIfNeeded();
  // A screen that went away in this turn takes its field's editing along.
  TextField::resignUnlessShownIn(*window_);
}

// Also resigns a field that is no longer shown, so callers get only a field that is on screen.
TextField* Application::editedField() const { return TextField::resignUnlessShownIn(*window_); }

void Application::drawFrameContent() {
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  // An optional GL drawer paints first; the compositor then draws the views over it at the host's
  // scale.
  if (glDrawer_) glDrawer_();
  compositor_->draw(*window_, scale_);
}

bool Application::render() {
  // False without a window or compositor: nothing is drawn.
  if (!gl_ || !compositor_) return false;
  int dw = 0, dh = 0;
  SDL_GL_GetDrawableSize(static_cast<SDL_Window*>(gl_->sdlWindow()), &dw, &dh);
  if (dw <= 0 || dh <= 0) return false;  // minimised: nothing to draw into
  gl_->makeCurrent();
  window_->layoutIfNeeded();
  // The whole drawable black, the content letterboxed in it.
  glViewport(0, 0, dw, dh);
  glDisable(GL_SCISSOR_TEST);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  // The largest scale that fits the drawable, with the content centred between black bars. GL
  // counts rows from the bottom, so the top offset oy becomes dh - oy - ch.
  const double s = std::min(dw / kScreenWidth, dh / kScreenHeight);
  const int cw = static_cast<int>(std::lround(kScreenWidth * s));
  const int ch = static_cast<int>(std::lround(kScreenHeight * s));
  const int ox = (dw - cw) / 2, oy = (dh - ch) / 2;
  glViewport(ox, dh - oy - ch, cw, ch);
  glEnable(GL_SCISSOR_TEST);
  // The scissor keeps the content's clear and drawing inside the letterboxed area.
  glScissor(ox, dh - oy - ch, cw, ch);
  drawFrameContent();
  glDisable(GL_SCISSOR_TEST);
  // Consumes the change flag, since this frame shows every change made so far.
  View::takeScreenChanged();
  lastFrame_ = now();
  return true;
}

// Renders, then reads back only the content area with the top row first; empty when nothing could
// be rendered.
std::vector<std::uint8_t> Application::frame() {
  if (!render()) return {};
  int dw = 0, dh = 0;
  SDL_GL_GetDrawableSize(static_cast<SDL_Window*>(gl_->sdlWindow()), &dw, &dh);
  const double s = std::min(dw / kScreenWidth, dh / kScreenHeight);
  const int cw = static_cast<int>(std::lround(kScreenWidth * s));
  const int ch = static_cast<int>(std::lround(kScreenHeight * s));
  const int ox = (dw - cw) / 2, oy = (dh - ch) / 2;
  return gfx::readPixelsTopDown(ox, dh - oy - ch, cw, ch);
}

double Application::secondsUntilFrameAllowed() const {
  // A negative lastFrame_ means nothing has been drawn yet, so a frame is allowed at once;
  // kFrameSlack lets a frame come slightly before a full interval has passed.
  if (lastFrame_ < 0) return 0;
  return std::max(0.0, lastFrame_ + kFrameInterval - kFrameSlack - now());
}

bool Application::drawIfNeeded() {
  const bool animating = Animator::shared().running();
  // In continuous mode a frame is due every kFrameInterval, change or not.
  const bool due = continuous_ && (lastFrame_ < 0 || now() - lastFrame_ >= kFrameInterval);
  // takeScreenChanged clears the flag, which is why a deferred change is marked again below.
  if (!View::takeScreenChanged() && !animating && !due) return false;
  if (secondsUntilFrameAllowed() > 0) {
    // Too soon after the last picture: the change waits for the next one.
    View::markScreenChanged();
    return false;
  }
  if (!render()) return false;
  gl_->present();
  framesPresented_++;
  return true;
}

int Application::run() {
  launch();
  while (!quit_) {
    step();
    if (quit_) break;
    const bool animating = Animator::shared().running();
    const bool drawn = drawIfNeeded();
    // Wait for input, a post, the next timer or the next frame.
    double wait = 1.0;
    const double timer = RunLoop::main().secondsUntilNextTimer();
    if (timer >= 0) wait = std::min(wait, timer);
    // A change or an animation waiting for its frame: until that frame.
    if (animating || (!drawn && View::takeScreenChanged())) {
      View::markScreenChanged();
      wait = std::min(wait, std::max(secondsUntilFrameAllowed(), 0.001));
    }
    if (continuous_) wait = std::min(wait, kFrameInterval);
    if (!gl_ || !displayEvents_) {
      // No window, or one without a display (SDL waits for such a window's
      // events by polling every millisecond): the run loop's own wait,
      // then whatever SDL holds (events pushed to it).
      RunLoop::main().runFor(std::max(wait, 0.001));
      SDL_Event event;
      while (gl_ && !quit_ && SDL_PollEvent(&event)) handleEvent(&event);
      continue;
    }
    SDL_Event event;
    // Rounded up to whole milliseconds, so a fractional wait is not cut short.
    const int ms = static_cast<int>(std::ceil(std::max(0.0, wait) * 1000));
    // One event ends the wait, then everything else already queued is handled before the next
    // step.
    if (SDL_WaitEventTimeout(&event, ms)) {
      handleEvent(&event);
      while (!quit_ && SDL_PollEvent(&event)) handleEvent(&event);
    }
  }
  // Makes sure the delegate hears willTerminate when the loop ends.
  if (!terminated_) terminate();
  return 0;
}

std::optional<Point> Application::windowToPoints(double x, double y) const {
  // Without a window, coordinates are already in points.
  if (!gl_) return Point{x, y};
  auto* window = static_cast<SDL_Window*>(gl_->sdlWindow());
  int ww = 0, wh = 0, dw = 0, dh = 0;
  SDL_GetWindowSize(window, &ww, &wh);
  SDL_GL_GetDrawableSize(window, &dw, &dh);
  return letterboxToPoints(x, y, ww, wh, dw, dh);
}

std::optional<Point> Application::letterboxToPoints(double x, double y, int ww, int wh, int dw,
                                                    int dh) {
  // A minimised window has no size: nothing to map onto (and no dividing by
  // it).
  if (ww <= 0 || wh <= 0 || dw <= 0 || dh <= 0) return std::nullopt;
  // Window coordinates are first scaled to drawable pixels, which differ on high-density displays:
  // a 640-wide window with a 1280-wide drawable doubles x.
  const double px = x * dw / ww, py = y * dh / wh;
  const double s = std::min(dw / kScreenWidth, dh / kScreenHeight);
  const double ox = (dw - kScreenWidth * s) / 2, oy = (dh - kScreenHeight * s) / 2;
  const Point p{(px - ox) / s, (py - oy) / s};
  // Points in the black bars fall outside the content and map to nothing.
  if (p.x < 0 || p.y < 0 || p.x >= kScreenWidth || p.y >= kScreenHeight) return std::nullopt;
  return p;
}

int Application::tapCountForPress(Point p, double time) {
  // A press is another tap when it comes within kTapInterval seconds and kTapDistance points of
  // the previous one: three quick presses on one spot give 1, 2, 3, while a late or distant press
  // starts again at 1.
  if (lastPressTime_ >= 0 && time - lastPressTime_ <= kTapInterval &&
      std::hypot(p.x - lastPress_.x, p.y - lastPress_.y) <= kTapDistance) {
    lastTapCount_++;
  } else {
    lastTapCount_ = 1;
  }
  lastPressTime_ = time;
  lastPress_ = p;
  return lastTapCount_;
}

void Application::dispatchTouches(const std::vector<TouchInput>& inputs) {
  // Touches grouped by the view they belong to, in order of first mention.
  std::vector<std::pair<std::shared_ptr<View>, std::vector<int>>> groups;
  // Linear search, keeping groups in the order their views first appear in this batch.
  auto groupFor = [&](const std::shared_ptr<View>& view) -> std::vector<int>& {
    for (auto& g : groups) {
      if (g.first == view) return g.second;
    }
    groups.push_back({view, {}});
    return groups.back().second;
  };
  TouchPhase phase = TouchPhase::Began;
  const double time = now();
  for (const TouchInput& input : inputs) {
    phase = input.phase;
    if (input.phase == TouchPhase::Began) {
      if (touches_.count(input.id)) continue;  // that finger is down already
      View* hit = window_->hitTest(input.location);
      if (!hit) continue;
      // A view not owned by a shared_ptr cannot be tracked, so its touch is dropped.
      std::shared_ptr<View> view = hit->weak_from_this().lock();
      if (!view) continue;
      // A view that already has a touch takes another only if it enables multiple touch; an
      // exclusive-touch view neither shares touches with other views nor lets them share with it.
      bool refused = false;
      for (const auto& [id, t] : touches_) {
        std::shared_ptr<View> other = t.view.lock();
        if (!other) continue;
        if (other == view && !view->multipleTouchEnabled()) refused = true;
        if (other != view && (other->exclusiveTouch() || view->exclusiveTouch())) refused = true;
      }
      if (refused) continue;
      Touch touch;
      touch.id = input.id;
      touch.phase = TouchPhase::Began;
      touch.location = touch.previousLocation = input.location;
      touch.tapCount = input.tapCount;
      // A negative input timestamp means unknown and is replaced by now().
      touch.timestamp = input.timestamp >= 0 ? input.timestamp : time;
      touch.view = view;
      touches_[input.id] = touch;
      groupFor(view).push_back(input.id);
    } else {
      auto found = touches_.find(input.id);
      if (found == touches_.end()) continue;
      Touch& touch = found->second;
      touch.previousLocation = touch.location;
      touch.location = input.location;
      touch.phase = input.phase;
      touch.timestamp = input.timestamp >= 0 ? input.timestamp : time;
      std::shared_ptr<View> view = touch.view.lock();
      // A touch whose view has gone is forgotten, with no event sent.
      if (!view) {
        touches_.erase(found);
        continue;
      }
      groupFor(view).push_back(input.id);
    }
  }
  // Each view hears its touches; ended and cancelled ones go afterwards.
  std::vector<Touch> finished;
  for (auto& [view, ids] : groups) {
    std::vector<Touch> copies;
    // Views get copies, not pointers into touches_, because a handler may change touches_, as
    // showing an alert does when it cancels all touches.
    for (int id : ids) copies.push_back(touches_[id]);
    Touches list;
    for (const Touch& t : copies) list.push_back(&t);
    // A group's touches all go to the single handler chosen by the first touch's phase.
    const TouchPhase p = copies.front().phase;
    switch (p) {
      case TouchPhase::Began:
        view->touchesBegan(list);
        break;
      case TouchPhase::Moved:
      case TouchPhase::Stationary:
        view->touchesMoved(list);
        break;
      case TouchPhase::Ended:
        view->touchesEnded(list);
        break;
      case TouchPhase::Cancelled:
        view->touchesCancelled(list);
        break;
    }
    // Ended and cancelled touches are removed only after their view has heard them.
    for (int id : ids) {
      auto found = touches_.find(id);
      if (found != touches_.end() && (found->second.phase == TouchPhase::Ended ||
                                      found->second.phase == TouchPhase::Cancelled)) {
        touches_.erase(found);
      }
    }
  }
  (void)phase;
}

double Application::eventTime(std::uint32_t sdlTimestamp) {
  // SDL timestamps are in milliseconds; 0 means unknown and becomes -1, which dispatchTouches
  // replaces with now().
  return sdlTimestamp == 0 ? -1 : sdlTimestamp / 1000.0;
}

void Application::cancelAllTouches() {
  std::vector<TouchInput> cancel;
  // Each touch is cancelled at its last location with tap count 1, so its view hears the end
  // before the map and mouse state are reset.
  for (const auto& [id, t] : touches_) cancel.push_back({id, TouchPhase::Cancelled, t.location, 1});
  if (!cancel.empty()) dispatchTouches(cancel);
  touches_.clear();
  mouseDown_ = false;
}

void Application::keyEscape() {
  // An alert takes Escape ahead of any text field under it.
  if (AlertView* alert = topAlert()) {
    alert->handleEscape();
    return;
  }
  // Escape leaves a text field as Return does, keeping what was typed.
  if (TextField* field = editedField()) field->returnPressed();
}

void Application::keyReturn() {
  if (AlertView* alert = topAlert()) {
    alert->handleReturn();
    return;
  }
  if (TextField* field = editedField()) field->returnPressed();
}

void Application::keyBackspace() {
  if (TextField* field = editedField()) field->deleteBackward();
}

void Application::textInput(const std::string& text) {
  // Typed text is dropped while an alert is shown.
  if (topAlert()) return;
  if (TextField* field = editedField()) field->insertText(text);
}

void Application::handleEvent(const void* raw) {
  const SDL_Event& e = *static_cast<const SDL_Event*>(raw);
  // Whoever hears a key first (the filter too) finds the keyboard with a
  // field only while that field can be seen.
  if (e.type == SDL_KEYDOWN || e.type == SDL_KEYUP || e.type == SDL_TEXTINPUT) editedField();
  // A filter that returns true consumes the event before the host handles it, key events included.
  if (eventFilter_ && eventFilter_(raw)) return;
  switch (e.type) {
    case SDL_QUIT:
      terminate();
      break;
    case SDL_WINDOWEVENT:
      switch (e.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
          terminate();
          break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
        case SDL_WINDOWEVENT_MINIMIZED:
          setActive(false);
          break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
        case SDL_WINDOWEVENT_RESTORED:
          setActive(true);
          break;
        case SDL_WINDOWEVENT_LEAVE:
          if (mouseDown_) cancelAllTouches();
          break;
        default:
          break;
      }
      // Every window event redraws, e.g. after a restore or a focus change.
      View::markScreenChanged();
      break;
    case SDL_MOUSEBUTTONDOWN:
      // The left button acts as touch id 1; a press outside the content area is ignored.
      if (e.button.button == SDL_BUTTON_LEFT && !mouseDown_) {
        if (auto p = windowToPoints(e.button.x, e.button.y)) {
          mouseDown_ = true;
          dispatchTouches({{1, TouchPhase::Began, *p, tapCountForPress(*p, now()),
                            eventTime(e.button.timestamp)}});
        }
      }
      break;
    case SDL_MOUSEMOTION:
      if (mouseDown_) {
        if (auto p = windowToPoints(e.motion.x, e.motion.y)) {
          // Moves reuse the press's tap count.
          dispatchTouches(
              {{1, TouchPhase::Moved, *p, lastTapCount_, eventTime(e.motion.timestamp)}});
        }
      }
      break;
    case SDL_MOUSEBUTTONUP:
      if (e.button.button == SDL_BUTTON_LEFT && mouseDown_) {
        mouseDown_ = false;
        auto p = windowToPoints(e.button.x, e.button.y);
        if (p) {
          dispatchTouches(
              {{1, TouchPhase::Ended, *p, lastTapCount_, eventTime(e.button.timestamp)}});
        } else {
          // Releasing outside the content area cancels rather than ends, so no view sees a tap
          // there.
          cancelAllTouches();
        }
      }
      break;
    case SDL_KEYDOWN:
      switch (e.key.keysym.sym) {
        case SDLK_ESCAPE:
          keyEscape();
          break;
        case SDLK_RETURN:
        // Both Return keys answer in the same way.
        case SDLK_KP_ENTER:
          keyReturn();
          break;
        case SDLK_BACKSPACE:
          keyBackspace();
          break;
        default:
          break;
      }
      break;
    case SDL_TEXTINPUT:
      textInput(e.text.text);
      break;
    default:
      break;
  }
}

}  // namespace platform::ui
