/*
 * Turns the desktop's SDL events into what the instrument screen expects from a phone: touch sets
 * for the application's touch sink, breath levels for the breath sink, and a tilt. Mouse, keys,
 * right-click latches and touch-screen fingers each get their own touch id, and fingers_ keeps
 * every touch now down with its last point. Each change goes through change(), which reports the
 * changed touch together with every other held touch as stationary, so the receiver always sees
 * the whole set. handleEvent() returns true when it consumed an event and false to leave it to the
 * host.
 */
#include "Classes/FluvaneHostInput.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>

#include "Classes/FluvaneGfx.h"
#include "platform/gfx/GLHost.h"
#include "platform/ui/Controls.h"

using platform::ui::Application;
using platform::ui::Point;
using platform::ui::TouchInput;
using platform::ui::TouchPhase;

// --- Host input ---

FluvaneHostInput::FluvaneHostInput(TouchSink touches, BreathSink breath)
    : sink_(std::move(touches)), breath_(std::move(breath)) {}

Point FluvaneHostInput::holeCentre(int hole) {
  // A hole index that get() does not know gives the origin point.
  const FluvaneGfx::FingerHole* h = FluvaneGfx::FingerHole::get(hole);
  if (!h) return {};
  // The screen's projection: x -1..1 over 320 points, y -1.5..1.5 (up) over
  // 480 points (down).
  return {(h->x + 1.0) * Application::kScreenWidth / 2,
          (1.5 - h->y) * Application::kScreenHeight / 3};
}

// getQuadrant takes y upward from the bottom edge, while points here run downward from the top,
// hence the flip.
int FluvaneHostInput::holeAt(Point p) {
  return FluvaneGfx::getQuadrant(static_cast<int>(p.x),
                                 static_cast<int>(Application::kScreenHeight - p.y));
}

void FluvaneHostInput::change(int id, TouchPhase phase, Point p, int tapCount, double time) {
  std::vector<TouchInput> set;
  set.push_back({id, phase, p, tapCount, time});
  // Built before fingers_ is updated and skipping id, so the changed touch appears exactly once,
  // with its new phase, even on Began.
  for (const auto& [other, at] : fingers_) {
    if (other != id) set.push_back({other, TouchPhase::Stationary, at, 1, time});
  }
  // Ended and Cancelled forget the touch, so the next press of the same source begins anew.
  if (phase == TouchPhase::Ended || phase == TouchPhase::Cancelled) {
    fingers_.erase(id);
  } else {
    fingers_[id] = p;
  }
  if (sink_) sink_(set);
}

void FluvaneHostInput::mouseDown(Point p, int tapCount, double time) {
  // Only one mouse touch at a time; a second press while it is held is ignored.
  if (fingers_.count(kMouseTouch)) return;
  change(kMouseTouch, TouchPhase::Began, p, tapCount, time);
}

void FluvaneHostInput::mouseMove(Point p, double time) {
  // Motion with no button held is hover and sends nothing.
  if (!fingers_.count(kMouseTouch)) return;
  change(kMouseTouch, TouchPhase::Moved, p, 1, time);
}

void FluvaneHostInput::mouseUp(Point p, double time) {
  if (!fingers_.count(kMouseTouch)) return;
  change(kMouseTouch, TouchPhase::Ended, p, 1, time);
}

// Right-click toggles a latched touch on the hole under the pointer: the first click presses it at
// the hole's centre, the next releases it at that stored point.
void FluvaneHostInput::rightClick(Point p) {
  const int hole = holeAt(p);
  const int id = kLatchTouchBase + hole;
  if (fingers_.count(id)) {
    change(id, TouchPhase::Ended, fingers_[id]);
  } else {
    change(id, TouchPhase::Began, holeCentre(hole));
  }
}

// Letter keys hold holes E 1, D 0, I 3, K 2; arrows only set flags that tilt() reads.
void FluvaneHostInput::key(Key key, bool down) {
  int hole = -1;
  switch (key) {
    case Key::E: hole = 1; break;
    case Key::D: hole = 0; break;
    case Key::I: hole = 3; break;
    case Key::K: hole = 2; break;
    case Key::Space:
      // A release with no press before (typing took it) changes nothing.
      if (!down && !spaceHeld_) return;
      spaceHeld_ = down;
      if (breath_) breath_(down ? kSpaceBreath : 0.0);
      return;
    case Key::Left: left_ = down; return;
    case Key::Right: right_ = down; return;
    case Key::Up: up_ = down; return;
    case Key::Down: down_ = down; return;
  }
  const int id = kKeyTouchBase + hole;
  // Checking held keeps a second press from beginning the touch twice and a stray release from
  // ending one never begun.
  const bool held = fingers_.count(id) != 0;
  if (down && !held) change(id, TouchPhase::Began, holeCentre(hole));
  if (!down && held) change(id, TouchPhase::Ended, fingers_[id]);
}

void FluvaneHostInput::joystickAxis(int axis, float value) {
  // A non-finite value counts as centred; only axes 0 and 1 are kept.
  if (!std::isfinite(value)) value = 0;
  value = std::clamp(value, -1.0f, 1.0f);
  if (axis == 0) axisX_ = value;
  if (axis == 1) axisY_ = value;
}

// Cancels every touch with an id below kLatchTouchBase, so right-click latches stay down, and lets
// go of the arrows and the breath, since their key releases may never arrive.
void FluvaneHostInput::focusLost() {
  std::vector<int> gone;
  for (const auto& [id, at] : fingers_) {
    if (id < kLatchTouchBase) gone.push_back(id);
  }
  for (int id : gone) change(id, TouchPhase::Cancelled, fingers_[id]);
  left_ = right_ = up_ = down_ = false;
  spaceHeld_ = false;
  if (breath_) breath_(0.0);
}

FluvaneHostInput::Tilt FluvaneHostInput::tilt() const {
  Tilt t;
  // Keys give the full tilt; the joystick any part of it.
  float x = axisX_;
  // Exactly one of Left or Right overrides the stick with a full tilt; both or neither leave the
  // stick's value.
  if (left_ != right_) x = left_ ? -1.0f : 1.0f;
  // Only pushing the stick up (negative Y) counts; down gives 0.
  float up = std::max(0.0f, -axisY_);
  if (up_ && !down_) up = 1.0f;
  t.x = 1.2f * x;
  // Up 0 gives -1 and full up gives 0.7; a stick at -0.5 gives -1 + 0.85 = -0.15. x spans
  // -1.2..1.2.
  t.y = -1.0f + 1.7f * up;
  t.z = 0;
  return t;
}

bool FluvaneHostInput::handleEvent(const void* raw, Application& app) {
  const SDL_Event& e = *static_cast<const SDL_Event*>(raw);
  switch (e.type) {
    case SDL_MOUSEBUTTONDOWN: {
      // A touch screen also sends mouse events for each finger; these are dropped so the finger is
      // not counted twice.
      if (e.button.which == SDL_TOUCH_MOUSEID) return true;  // the touch events come too
      auto p = app.windowToPoints(e.button.x, e.button.y);
      // windowToPoints gives nothing outside the picture, so the press is swallowed.
      if (!p) return true;
      if (e.button.button == SDL_BUTTON_LEFT) {
        mouseDown(*p, app.tapCountForPress(*p, app.now()),
                  Application::eventTime(e.button.timestamp));
      }
      if (e.button.button == SDL_BUTTON_RIGHT) rightClick(*p);
      return true;
    }
    case SDL_MOUSEWHEEL: {
      double notches = e.wheel.y;
      // A flipped wheel is negated so that one direction always means the same scroll.
      if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) notches = -notches;
      if (wheel_ && notches != 0) wheel_(notches);
      return true;
    }
    case SDL_MOUSEMOTION: {
      if (e.motion.which == SDL_TOUCH_MOUSEID) return true;
      if (auto p = app.windowToPoints(e.motion.x, e.motion.y)) {
        mouseMove(*p, Application::eventTime(e.motion.timestamp));
      }
      return true;
    }
    case SDL_MOUSEBUTTONUP: {
      if (e.button.which == SDL_TOUCH_MOUSEID) return true;
      if (e.button.button != SDL_BUTTON_LEFT) return true;
      if (auto p = app.windowToPoints(e.button.x, e.button.y)) {
        mouseUp(*p, Application::eventTime(e.button.timestamp));
      } else if (fingers_.count(kMouseTouch)) {
        change(kMouseTouch, TouchPhase::Cancelled, fingers_[kMouseTouch]);
      }
      return true;
    }
    case SDL_FINGERDOWN:
    case SDL_FINGERMOTION:
    case SDL_FINGERUP: {
      // A touch screen: one finger, one touch, mapped through the letterbox
      // from the window's normalised coordinates.
      auto* window = static_cast<SDL_Window*>(app.glHost() ? app.glHost()->sdlWindow() : nullptr);
      int ww = 0, wh = 0;
      if (window) SDL_GetWindowSize(window, &ww, &wh);
      auto p = app.windowToPoints(e.tfinger.x * ww, e.tfinger.y * wh);
      // Finger ids start at 100 and keep the low 16 bits of SDL's id.
      const int id = 100 + static_cast<int>(e.tfinger.fingerId & 0xffff);
      const bool known = fingers_.count(id) != 0;
      const double time = Application::eventTime(e.tfinger.timestamp);
      if (!p) {
        if (known) change(id, TouchPhase::Cancelled, fingers_[id], 1, time);
        return true;
      }
      // Each phase is honoured only when consistent with fingers_, so an up without a down, or
      // motion of an unknown finger, is dropped.
      if (e.type == SDL_FINGERDOWN && !known) change(id, TouchPhase::Began, *p, 1, time);
      if (e.type == SDL_FINGERMOTION && known) change(id, TouchPhase::Moved, *p, 1, time);
      if (e.type == SDL_FINGERUP && known) change(id, TouchPhase::Ended, *p, 1, time);
      return true;
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      const bool down = e.type == SDL_KEYDOWN;
      if (platform::ui::TextField::firstResponder()) {
        // Typing: the keys are the text field's (its characters come as
        // text input, Return, Backspace and Escape through the kit). A key
        // that held a finger, the breath or the tilt before still lets go.
        if (!down) releaseKey(e.key.keysym.sym);
        return false;
      }
      if (down && e.key.repeat) {
        // Held keys repeat: the finger is down already.
        return e.key.keysym.sym != SDLK_ESCAPE && e.key.keysym.sym != SDLK_RETURN;
      }
      switch (e.key.keysym.sym) {
        case SDLK_e: key(Key::E, down); return true;
        case SDLK_d: key(Key::D, down); return true;
        case SDLK_i: key(Key::I, down); return true;
        case SDLK_k: key(Key::K, down); return true;
        case SDLK_SPACE: key(Key::Space, down); return true;
        case SDLK_LEFT: key(Key::Left, down); return true;
        case SDLK_RIGHT: key(Key::Right, down); return true;
        case SDLK_UP: key(Key::Up, down); return true;
        case SDLK_DOWN: key(Key::Down, down); return true;
        case SDLK_ESCAPE:
          // An alert on screen takes Escape (the kit answers it with its
          // cancel button, or its only one); with none, Escape quits.
          if (down && !app.topAlert()) {
            app.terminate();
            return true;
          }
          return false;
        default:
          return false;
      }
    }
    case SDL_JOYAXISMOTION:
      // SDL axes span -32768..32767, so the lowest value is just under -1 and joystickAxis clamps
      // it.
      joystickAxis(e.jaxis.axis, static_cast<float>(e.jaxis.value) / 32767.0f);
      return true;
    case SDL_JOYDEVICEADDED:
      // The joystick is opened so that its axis events come.
      SDL_JoystickOpen(e.jdevice.which);
      return true;
    case SDL_WINDOWEVENT:
      if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST ||
          e.window.event == SDL_WINDOWEVENT_MINIMIZED) {
        focusLost();
      } else if (e.window.event == SDL_WINDOWEVENT_LEAVE && fingers_.count(kMouseTouch)) {
        change(kMouseTouch, TouchPhase::Cancelled, fingers_[kMouseTouch]);
      }
      // Returned false in every case so the host still sees the window change.
      return false;  // the host still hears activity changes
    default:
      return false;
  }
}

// Only the mapped keys are released; key() ignores a release of a hole or Space that is not held.
void FluvaneHostInput::releaseKey(int symbol) {
  static const std::pair<SDL_Keycode, Key> keys[] = {
      {SDLK_e, Key::E},         {SDLK_d, Key::D},         {SDLK_i, Key::I},
      {SDLK_k, Key::K},         {SDLK_SPACE, Key::Space}, {SDLK_LEFT, Key::Left},
      {SDLK_RIGHT, Key::Right}, {SDLK_UP, Key::Up},       {SDLK_DOWN, Key::Down}};
  for (const auto& [code, k] : keys) {
    if (code == symbol) key(k, false);
  }
}

bool FluvaneHostInput::enableJoysticks() {
  // SDL answers 0 on success.
  return SDL_InitSubSystem(SDL_INIT_JOYSTICK) == 0;
}
