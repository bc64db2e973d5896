// The instrument screen's globe state on a testing host: the overlay comes
// and goes with the transitions, and drags, flicks, double taps and the
// wheel reach the globe as its gestures.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cmath>
#include <memory>
#include <vector>

#include "Classes/EAGLView.h"
#include "Classes/FluvaneHostInput.h"
#include "Classes/FluvaneStats.h"
#include "Classes/waiting_support.h"
#include "vxu/ui/vxu_ui_test_support.h"
#include "vxu/vx_service_support.h"

namespace {

class EAGLViewGlobe : public FrameworkUiTest {
 protected:
  void SetUp() override {
    FrameworkUiTest::SetUp();
    view = std::make_shared<EAGLView>();
    window().addSubview(view);
  }
  void TearDown() override {
    view->removeFromSuperview();
    view.reset();
    FrameworkUiTest::TearDown();
  }
  // Enters the globe and runs its entry zoom.
  void enter() {
    view->transitionToEarth();
    while (!view->flameGlobe().zoomDone()) view->drawView();
  }

  ScopedEnv offline{"FLUVANE_SERVICE_URL", nullptr};
  std::shared_ptr<EAGLView> view;
};

}  // namespace

TEST_F(EAGLViewGlobe, TheOverlayComesAndGoesWithTheGlobe) {
  const std::uint32_t views = FluvaneStats::defaultFluvaneStats().globeViews();
  view->transitionToEarth();
  EXPECT_EQ(view->currentAppState(), EAGLView::kStateGlobe);
  EXPECT_EQ(view->flameGlobe().globeState(), 0);
  EXPECT_EQ(view->snippetViewController().view()->superview(), view.get());
  EXPECT_EQ(FluvaneStats::defaultFluvaneStats().globeViews(), views + 1);
  // Frames through the zoom, each download (offline: none is sent) ended
  // on the globe's thread before the next.
  for (int i = 0; i < 70; i++) {
    view->drawView();
    ASSERT_TRUE(waiting::until([&] { return !view->flameGlobe().downloadingInProgress(); }));
  }
  // Offline: the name says so, and no alert is shown.
  EXPECT_EQ(view->snippetViewController().nameButton().currentTitle(), FlameGlobe::kOfflineName);
  EXPECT_TRUE(ui().alerts().empty());
  view->transitionFromEarth();
  EXPECT_EQ(view->currentAppState(), EAGLView::kStateInstrument);
  EXPECT_EQ(view->flameGlobe().globeState(), 2);
  EXPECT_EQ(view->snippetViewController().view()->superview(), nullptr);
}

TEST_F(EAGLViewGlobe, DragsFlicksAndTheWheelTurnAndZoom) {
  enter();
  const float rotation = view->flameGlobe().rotationAngle();
  // A drag of 40 points to the left turns by 40 x 0.25 (at zoom 0).
  ui().touch({{1, platform::ui::TouchPhase::Began, {200, 300}, 1}});
  ui().advance(0.2);
  ui().touch({{1, platform::ui::TouchPhase::Moved, {160, 300}, 1}});
  EXPECT_FLOAT_EQ(view->flameGlobe().rotationAngle(), rotation + 10.0f);
  EXPECT_FALSE(view->flameGlobe().autoFollowMode());
  // Released while moving, a touch interval later: it spins on with that
  // last movement.
  ui().advance(EAGLView::kTouchInterval);
  ui().touch({{1, platform::ui::TouchPhase::Ended, {150, 300}, 1}});
  EXPECT_NEAR(view->flameGlobe().rotationSpeed(), 10 * 0.3f, 1e-4);
  // Three notches of the wheel: 60 points of pinch.
  view->scrollWheel(3);
  EXPECT_NEAR(view->flameGlobe().zoomFactor(), 60 * 0.002, 1e-6);
  view->scrollWheel(-10);
  EXPECT_EQ(view->flameGlobe().zoomFactor(), 0.0f);
  // Two fingers spreading by 50 points zoom in by 0.1.
  ui().touch({{1, platform::ui::TouchPhase::Began, {100, 200}, 1},
              {2, platform::ui::TouchPhase::Began, {200, 200}, 1}});
  ui().touch({{1, platform::ui::TouchPhase::Moved, {75, 200}, 1},
              {2, platform::ui::TouchPhase::Moved, {225, 200}, 1}});
  EXPECT_NEAR(view->flameGlobe().zoomFactor(), 0.1, 1e-6);
}

// The mouse through the desktop's input, with the events' own times (the
// window system's clock, which the test sets): a flick spins the globe on
// as a finger's does, though a mouse is released where it last moved; a
// drag that rested before its release leaves it still.
TEST_F(EAGLViewGlobe, AMouseFlickSpinsItAndARestedDragDoesNot) {
  struct Case {
    const char* what;
    double stepX, stepY;  // points per motion event, one every 10 ms
    Uint32 restMs;        // from the last motion to the release
    bool spins;
  };
  const Case cases[] = {
      {"a flick to the left", -8, 0, 4, true},
      {"a flick up and to the right", 6, -4, 8, true},
      {"a drag that rested before its release", -8, 0, 300, false},
      {"a drag that rested a moment", -8, 0, 120, false},
  };
  enter();
  FluvaneHostInput input([this](const std::vector<platform::ui::TouchInput>& touches) {
    app_->dispatchTouches(touches);
  });
  Uint32 time = 5000;
  const auto mouse = [&](Uint32 type, double x, double y) {
    SDL_Event e{};
    e.type = type;
    if (type == SDL_MOUSEMOTION) {
      e.motion.timestamp = time;
      e.motion.x = static_cast<int>(x);
      e.motion.y = static_cast<int>(y);
    } else {
      e.button.timestamp = time;
      e.button.button = SDL_BUTTON_LEFT;
      e.button.x = static_cast<int>(x);
      e.button.y = static_cast<int>(y);
    }
    ASSERT_TRUE(input.handleEvent(&e, *app_));
  };
  FlameGlobe& globe = view->flameGlobe();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    double x = 200, y = 300;
    time += 1000;
    mouse(SDL_MOUSEBUTTONDOWN, x, y);
    for (int i = 0; i < 6; i++) {
      time += 10;
      x += c.stepX;
      y += c.stepY;
      mouse(SDL_MOUSEMOTION, x, y);
    }
    time += c.restMs;
    mouse(SDL_MOUSEBUTTONUP, x, y);
    ASSERT_EQ(app_->activeTouches(), 0u);
    // The drag's speed as the movement of a touch interval, turned the
    // globe's way (a drag to the left turns it on).
    const double perInterval = EAGLView::kTouchInterval / 0.010;
    const double wantX = -c.stepX * perInterval * 0.3, wantY = -c.stepY * perInterval * 0.3;
    const float rotation = globe.rotationAngle();
    if (c.spins) {
      EXPECT_NEAR(globe.rotationSpeed(), wantX, std::abs(wantX) * 0.25);
      EXPECT_NEAR(globe.tiltSpeed(), wantY, std::abs(wantY) * 0.25);
      view->drawView();
      EXPECT_NE(globe.rotationAngle(), rotation);
    } else {
      EXPECT_EQ(globe.rotationSpeed(), 0.0f);
      EXPECT_EQ(globe.tiltSpeed(), 0.0f);
      view->drawView();
      EXPECT_EQ(globe.rotationAngle(), rotation);
    }
    globe.setRotationSpeedX(0, 0);
  }
}

TEST_F(EAGLViewGlobe, ADoubleTapPicksOnlyWithTheRegionFilter) {
  enter();
  ui().doubleTap(160, 300);
  EXPECT_FALSE(view->flameGlobe().doDoubleTapProcess());
  view->flameGlobe().filterPressed(2);
  view->drawGL();  // the pick at the centre
  EXPECT_FALSE(view->flameGlobe().doDoubleTapProcess());
  ui().doubleTap(160, 300);
  EXPECT_TRUE(view->flameGlobe().doDoubleTapProcess());
}
