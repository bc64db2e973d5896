// A player's hands on the launched instrument: SDL events as the window
// system delivers them (a key press, its text, its release; mouse clicks),
// through the desktop's input (FluvaneHostInput, the host's event filter)
// and then the host. The Space key's breath goes to breaths.
// PlayedInstrumentTest is the launched instrument with such hands (player).
#ifndef TESTS_CLASSES_UI_PLAYER_INPUT_SUPPORT_H
#define TESTS_CLASSES_UI_PLAYER_INPUT_SUPPORT_H

#include <gtest/gtest.h>

#include <SDL.h>

#include <cctype>
#include <cstdio>
#include <memory>
#include <vector>

#include "Classes/FluvaneHostInput.h"
#include "Classes/ui/launched_instrument_support.h"
#include "platform/ui/Application.h"
#include "platform/ui/Automation.h"
#include "platform/ui/Toolbar.h"
#include "vxu/ui/VXMainToolbar.h"

class PlayerInput {
 public:
  PlayerInput(platform::ui::Application& app, platform::ui::Automation& ui)
      : app_(app), ui_(ui) {
    app_.setEventFilter([this](const void* e) { return input.handleEvent(e, app_); });
  }
  ~PlayerInput() { app_.setEventFilter(nullptr); }
  PlayerInput(const PlayerInput&) = delete;
  PlayerInput& operator=(const PlayerInput&) = delete;

  void send(SDL_Event e) { app_.handleEvent(&e); }
  void key(SDL_Keycode code, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.keysym.sym = code;
    send(e);
  }
  // One character as typed: the key goes down, its text comes, it goes up.
  void type(char c) {
    const SDL_Keycode code =
        c == ' ' ? SDLK_SPACE
                 : static_cast<SDL_Keycode>(std::tolower(static_cast<unsigned char>(c)));
    key(code, true);
    text(std::string(1, c).c_str());
    key(code, false);
  }
  // A key pressed and released; its text comes only while the window
  // system's text input is on, as it does for a player.
  void press(SDL_Keycode code, const char* typed) {
    key(code, true);
    if (SDL_IsTextInputActive()) text(typed);
    key(code, false);
  }
  void click(int x, int y) {
    for (Uint32 type : {SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP}) {
      SDL_Event e{};
      e.type = type;
      e.button.button = SDL_BUTTON_LEFT;
      e.button.x = x;
      e.button.y = y;
      send(e);
    }
  }
  // A click in the middle of a box of a view, then a second of the
  // screen's time for what it starts (fades, slides).
  void clickOn(const platform::ui::View& view, const platform::ui::Rect& box) {
    const platform::ui::Point middle = view.convertTo({box.midX(), box.midY()}, nullptr);
    click(static_cast<int>(middle.x), static_cast<int>(middle.y));
    ui_.advance(1.0);
  }
  void clickOn(const platform::ui::View& view) { clickOn(view, view.bounds()); }
  // A click on the toolbar's item of the tag, which must be there.
  void clickItem(const VXMainToolbar& toolbar, int tag) {
    const platform::ui::View* holder = toolbar.expandedToolBar.get();
    const platform::ui::Toolbar* bar = dynamic_cast<const platform::ui::Toolbar*>(holder);
    if (!bar && holder && !holder->subviews().empty()) {
      // A bar turned for the top edge stands in a holder.
      bar = dynamic_cast<const platform::ui::Toolbar*>(holder->subviews().front().get());
    }
    ASSERT_NE(bar, nullptr);
    for (std::size_t i = 0; i < bar->items().size(); i++) {
      if (bar->items()[i]->tag() == tag) return clickOn(*bar, bar->itemRect(i));
    }
    FAIL() << "no toolbar item " << tag;
  }

  std::vector<double> breaths;
  FluvaneHostInput input{[this](const std::vector<platform::ui::TouchInput>& touches) {
                           app_.dispatchTouches(touches);
                         },
                         [this](double level) { breaths.push_back(level); }};

 private:
  void text(const char* typed) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    std::snprintf(e.text.text, sizeof e.text.text, "%s", typed);
    send(e);
  }

  platform::ui::Application& app_;
  platform::ui::Automation& ui_;
};

class PlayedInstrumentTest : public LaunchedInstrumentTest {
 protected:
  void SetUp() override {
    LaunchedInstrumentTest::SetUp();
    player = std::make_unique<PlayerInput>(*app, *ui);
  }
  void TearDown() override {
    player.reset();
    LaunchedInstrumentTest::TearDown();
  }

  std::unique_ptr<PlayerInput> player;
};

#endif  // TESTS_CLASSES_UI_PLAYER_INPUT_SUPPORT_H
