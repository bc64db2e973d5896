// A player types a name into the settings of the launched instrument, key by
// key as the window system delivers them (a key press, its text, its
// release) through the host's own input: every character within the limit
// arrives, and while the field is edited no key covers a hole, blows, or
// opens the Key/Mode picker ("Ana Flautista" once came out as "AnaFlauti",
// the picker open). Keys that held something before still let go. A field
// whose screen is closed gives the keyboard back: the sign-in's user name,
// chosen and left by Back, Done and Close, once kept every key (Space
// typed into the hidden field and saved, Escape no longer quitting).
#include <gtest/gtest.h>

#include <SDL.h>

#include <memory>
#include <string>

#include "Classes/FluvaneHostInput.h"
#include "Classes/FluvanePreferences.h"
#include "Classes/FluvaneStats.h"
#include "Classes/ui/launched_instrument_support.h"
#include "Classes/ui/player_input_support.h"
#include "Classes/waiting_support.h"
#include "vxu/vx_service_support.h"

namespace {

class TypingAName : public PlayedInstrumentTest {
 protected:
  void key(SDL_Keycode code, bool down) { player->key(code, down); }
  void type(char c) { player->type(c); }
  void click(int x, int y) { player->click(x, y); }
};

TEST_F(TypingAName, EveryCharacterReachesTheFieldAndNothingElse) {
  ASSERT_NO_FATAL_FAILURE(launchUntilReady());
  delegate->receiveMsg(4000);  // the settings
  ui->advance(1.0);
  SettingsViewController& settings = *delegate->fluvaneSettings;
  platform::ui::TextField& name = settings.nameTextField();
  name.setText("");
  // Held before the field is chosen: a finger on hole 2 and the breath.
  key(SDLK_k, true);
  key(SDLK_SPACE, true);
  ASSERT_EQ(player->input.fingers().size(), 1u);
  ASSERT_EQ(player->breaths.size(), 1u);
  const platform::ui::Rect field = name.frame();
  const platform::ui::Point middle =
      name.superview()->convertTo(platform::ui::Point{field.midX(), field.midY()}, nullptr);
  click(static_cast<int>(middle.x), static_cast<int>(middle.y));
  ASSERT_TRUE(name.isFirstResponder());
  key(SDLK_k, false);
  key(SDLK_SPACE, false);
  EXPECT_TRUE(player->input.fingers().empty());
  ASSERT_EQ(player->breaths.size(), 2u);
  EXPECT_EQ(player->breaths.back(), 0.0);
  player->breaths.clear();

  const std::string typed = "Ana Flautista";  // 13 characters: the limit
  for (char c : typed) {
    type(c);
    EXPECT_TRUE(player->input.fingers().empty()) << c;
    EXPECT_EQ(settings.activeInputView(), &name) << c;
    EXPECT_TRUE(name.isFirstResponder()) << c;
  }
  EXPECT_EQ(name.text(), typed);
  EXPECT_TRUE(player->breaths.empty());
  EXPECT_EQ(FluvaneGfx::state(), 0);
  EXPECT_EQ(settings.rootModePicker(), nullptr);  // never asked for
  type('x');  // the fourteenth
  EXPECT_EQ(name.text(), typed);

  // Return ends the editing and keeps the name; the keys play again.
  key(SDLK_RETURN, true);
  EXPECT_FALSE(name.isFirstResponder());
  EXPECT_EQ(FluvaneStats::defaultFluvaneStats().fluvaneName(), typed);
  key(SDLK_e, true);
  EXPECT_EQ(player->input.fingers().size(), 1u);
  key(SDLK_e, false);
  // Escape ends an editing too, without ending the program.
  click(static_cast<int>(middle.x), static_cast<int>(middle.y));
  ASSERT_TRUE(name.isFirstResponder());
  key(SDLK_ESCAPE, true);
  EXPECT_FALSE(name.isFirstResponder());
  EXPECT_FALSE(app->terminated());
}

TEST_F(TypingAName, AFieldWhoseScreenClosedGivesTheKeysBack) {
  ScopedEnv offline("FLUVANE_SERVICE_URL", nullptr);
  ASSERT_NO_FATAL_FAILURE(launchUntilReady());
  FluvanePreferences& prefs = FluvanePreferences::standardFluvanePreferences();
  const std::string storedName = prefs.getUsername();
  SettingsViewController& settings = *delegate->fluvaneSettings;
  LoginViewController& login = settings.loginViewController();
  const std::string fieldText = login.usernameTextField().text();

  // Menu, Settings, Sign in (its question to the service answered), the
  // user-name field, Back, Done, Close: as a player clicks them.
  player->clickOn(*delegate->mainToolbar->collapsedButton);
  ASSERT_NO_FATAL_FAILURE(player->clickItem(*delegate->mainToolbar, kVXMsgOpenSettings));
  ASSERT_GT(delegate->settingsView->alpha(), 0.0);
  player->clickOn(*settings.settingsView()->viewWithTag(SettingsViewController::kLoginTag));
  ASSERT_TRUE(waiting::sharedThreadDrained());
  ui->advance(0.1);
  ASSERT_NE(login.view()->superview(), nullptr);
  player->clickOn(login.usernameTextField());
  ASSERT_TRUE(login.usernameTextField().isFirstResponder());
  player->clickOn(*login.view()->viewWithTag(LoginViewController::kBackTag));
  EXPECT_EQ(login.view()->superview(), nullptr);
  player->clickOn(*settings.settingsView()->viewWithTag(SettingsViewController::kDoneTag));
  EXPECT_EQ(delegate->settingsView->alpha(), 0.0);
  ASSERT_NO_FATAL_FAILURE(player->clickItem(*delegate->mainToolbar, kVXMsgCollapseToolbar));

  // The keys play again: Space blows, E covers a hole.
  player->press(SDLK_SPACE, " ");
  ASSERT_EQ(player->breaths.size(), 2u);
  EXPECT_EQ(player->breaths[0], FluvaneHostInput::kSpaceBreath);
  EXPECT_EQ(player->breaths[1], 0.0);
  player->press(SDLK_SPACE, " ");
  key(SDLK_e, true);
  EXPECT_EQ(player->input.fingers().size(), 1u);
  EXPECT_EQ(FluvaneGfx::state(), 2);  // hole 1, the left upper
  key(SDLK_e, false);
  // Nothing reached the hidden field or the preferences.
  EXPECT_EQ(login.usernameTextField().text(), fieldText);
  EXPECT_EQ(prefs.getUsername(), storedName);
  // Escape quits, and what the ending saves holds no typed name.
  key(SDLK_ESCAPE, true);
  EXPECT_TRUE(app->terminated());
  EXPECT_EQ(prefs.getUsername(), storedName);
}

}  // namespace
