// Device input: the stub drivers of this platform, opened devices shared by
// readers, the manager's lists and its polling thread.
#include "chip/vm/hidio.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "chip/util/chip_errmsg.h"
#include "log_capture.h"
#include "support/waiting.h"

namespace {

// Whether some printed line ends with text.
bool has_line(const std::vector<std::string>& lines, const std::string& text) {
  // Compares only the tail of each line, so whatever is printed before the message on that line is
  // ignored; the size check keeps the start offset from going below zero.
  for (const std::string& line : lines) {
    if (line.size() >= text.size() &&
        line.compare(line.size() - text.size(), text.size(), text) == 0) {
      return true;
    }
  }
  return false;
}

// Used only in failure messages, to show every captured line, each followed by a newline.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

// Driver hook that returns 0 for any device number; DeviceListsGrowForLargeNumbers installs it as
// the tablet's open and close so that every tablet number opens.
int accept_device(int) { return 0; }

class HidTest : public ::testing::Test {
 protected:
  // Keeps the caller's log level and sets it to info, so the failure messages from open, name and
  // send get printed and can be captured; TearDown puts the saved level back.
  void SetUp() override {
    savedLevel = g_loglevel;
    EM_setlog(CP_LOG_INFO);
  }
  void TearDown() override {
    // Readers go first, then HidInManager::cleanup, which also stops the polling thread and clears
    // has_init, so each test starts with no manager state.
    for (HidIn* hin : readers) delete hin;
    readers.clear();
    HidInManager::cleanup();
    EM_setlog(savedLevel);
  }

  // The fixture owns every reader made here and deletes it in TearDown, so a test that stops early
  // on a failed ASSERT leaks nothing.
  HidIn* reader() {
    readers.push_back(new HidIn);
    return readers.back();
  }

  std::vector<HidIn*> readers;
  int savedLevel = 0;
};

TEST_F(HidTest, OnlyTiltSensorZeroOpens) {
  struct Case {
    long type;
    long num;
    std::vector<std::string> expected;  // line endings, in any order
  };
  // NONE, COUNT (printed as '7') and -1 are refused by the manager itself, so only its line is
  // expected for them; the tablet's driver has no open, and its message shows a blank where the
  // device name would be.
  const Case cases[] = {
      {CP_HID_DEV_JOYSTICK,
       0,
       {"PhyHidDevIn: open() failed -> invalid joystick number 0",
        "HidIn: couldn't open joystick 0..."}},
      {CP_HID_DEV_MOUSE,
       0,
       {"PhyHidDevIn: open() failed -> invalid mouse number 0", "HidIn: couldn't open mouse 0..."}},
      {CP_HID_DEV_KEYBOARD,
       2,
       {"PhyHidDevIn: open() failed -> invalid keyboard number 2",
        "HidIn: couldn't open keyboard 2..."}},
      {CP_HID_DEV_WIIREMOTE,
       0,
       {"PhyHidDevIn: open() failed -> invalid wii remote number 0",
        "HidIn: couldn't open wii remote 0..."}},
      {CP_HID_DEV_TILTSENSOR,
       1,
       {"PhyHidDevIn: open() failed -> invalid tilt sensor number 1",
        "HidIn: couldn't open tilt sensor 1..."}},
      {CP_HID_DEV_TABLET, 0, {"PhyHidDevIn: open() failed ->  does not support open"}},
      {CP_HID_DEV_NONE, 0, {"HidInManager: open() failed -> invalid type '0'..."}},
      {CP_HID_DEV_COUNT, 0, {"HidInManager: open() failed -> invalid type '7'..."}},
      {-1, 0, {"HidInManager: open() failed -> invalid type '-1'..."}},
  };
  for (const Case& c : cases) {
    HidIn* hin = reader();
    // Starts TRUE so the EXPECT_FALSE below passes only if open really returned false.
    t_CPBOOL ok = TRUE;
    std::vector<std::string> lines = printed_lines([&] { ok = hin->open(c.type, c.num); });
    EXPECT_FALSE(ok) << c.type << " " << c.num;
    EXPECT_FALSE(hin->m_valid);
    for (const std::string& text : c.expected) {
      EXPECT_TRUE(has_line(lines, text)) << text << "\nprinted:\n" << joined(lines);
    }
    // Nothing is kept of a failed open.
    if (c.type >= 1 && c.type < CP_HID_DEV_COUNT && c.num < HID_MATRIX_SLOTS) {
      // Checked only for a type and number inside the lists, since other indexes would fall
      // outside them.
      EXPECT_EQ(HidInManager::the_matrix[c.type][c.num], nullptr);
    }
  }
  // An invalid type never reaches a device.
  HidIn* hin = reader();
  // Type 0 must not produce the reader's own "couldn't open" line, which would carry an empty
  // device name.
  std::vector<std::string> lines = printed_lines([&] { hin->open(0, 0); });
  EXPECT_FALSE(has_line(lines, "HidIn: couldn't open  0..."));
}

TEST_F(HidTest, TiltSensorZeroIsSharedAndSilent) {
  HidIn* a = reader();
  HidIn* b = reader();
  ASSERT_TRUE(a->open(CP_HID_DEV_TILTSENSOR, 0));
  ASSERT_TRUE(b->open(CP_HID_DEV_TILTSENSOR, 0));
  EXPECT_TRUE(a->m_valid);
  // Both readers hold the same device object, the one kept in the manager's matrix, while each
  // keeps its own input buffer.
  EXPECT_EQ(a->phin, b->phin);
  EXPECT_EQ(HidInManager::the_matrix[CP_HID_DEV_TILTSENSOR][0], a->phin);
  EXPECT_NE(a->m_buffer_in, b->m_buffer_in);

  // The stub gives no name: logged, and one blank.
  std::string name;
  std::vector<std::string> lines = printed_lines([&] { name = a->name(); });
  // The stub's name() fails, so the reader returns a single space.
  EXPECT_EQ(name, " ");
  EXPECT_TRUE(has_line(lines, "PhyHidDevIn: name() failed -> invalid tilt sensor number 0"))
      << joined(lines);

  // read succeeds and leaves the message as prepared; send is not supported.
  HidMsg msg;
  // Preset fields show that a successful read leaves the message as it was.
  msg.idata[1] = 42;
  msg.fdata[2] = 0.5;
  EXPECT_TRUE(a->read(CP_HID_ACCELEROMETER, 0, &msg));
  EXPECT_EQ(msg.idata[1], 42);
  EXPECT_EQ(msg.fdata[2], 0.5);
  lines = printed_lines([&] { EXPECT_FALSE(a->send(&msg)); });
  EXPECT_TRUE(has_line(lines, "PhyHidDevIn: send() failed -> tilt sensor does not support send"))
      << joined(lines);

  // Nothing ever arrives from the stub.
  EXPECT_EQ(a->recv(&msg), 0u);
  EXPECT_TRUE(a->empty());
}

TEST_F(HidTest, PostedMessagesReachEveryReader) {
  HidIn* a = reader();
  HidIn* b = reader();
  ASSERT_TRUE(a->open(CP_HID_DEV_TILTSENSOR, 0));
  ASSERT_TRUE(b->open(CP_HID_DEV_TILTSENSOR, 0));
  HidMsg posted;
  posted.type = CP_HID_ACCELEROMETER;
  posted.idata[0] = 7;
  // One message put on the shared device's buffer with a count of 1.
  a->phin->cbuf->put(&posted, 1);

  // Each reader receives that one message once; its second recv finds nothing, so one reader's
  // recv does not take it from the other.
  for (HidIn* hin : {a, b}) {
    EXPECT_FALSE(hin->empty());
    HidMsg got;
    EXPECT_EQ(hin->recv(&got), 1u);
    EXPECT_EQ(got.type, CP_HID_ACCELEROMETER);
    EXPECT_EQ(got.idata[0], 7);
    EXPECT_EQ(hin->recv(&got), 0u);
    EXPECT_TRUE(hin->empty());
  }
}

TEST_F(HidTest, ClosedReaderAnswersNothing) {
  HidIn* hin = reader();
  HidMsg msg;
  // A reader that was never opened answers with a blank name, no messages and false from read and
  // send.
  EXPECT_EQ(hin->name(), " ");
  EXPECT_EQ(hin->recv(&msg), 0u);
  EXPECT_TRUE(hin->empty());
  EXPECT_FALSE(hin->read(CP_HID_ACCELEROMETER, 0, &msg));
  EXPECT_FALSE(hin->send(&msg));

  // A failed second open leaves the reader closed.
  ASSERT_TRUE(hin->open(CP_HID_DEV_TILTSENSOR, 0));
  // The mouse open fails, and the reader keeps nothing of its earlier tilt sensor: m_valid is
  // false and the name is blank again.
  EXPECT_FALSE(hin->open(CP_HID_DEV_MOUSE, 0));
  EXPECT_FALSE(hin->m_valid);
  EXPECT_EQ(hin->name(), " ");
}

TEST_F(HidTest, DeviceListsGrowForLargeNumbers) {
  // Calling init directly makes default_drivers and the lists ready to patch before the first
  // open.
  HidInManager::init();
  HidDriver& tablet = HidInManager::default_drivers[CP_HID_DEV_TABLET];
  tablet.open = accept_device;
  tablet.close = accept_device;
  ASSERT_EQ(HidInManager::the_matrix[CP_HID_DEV_TABLET].size(), size_t{HID_MATRIX_SLOTS});

  HidIn* a = reader();
  ASSERT_TRUE(a->open(CP_HID_DEV_TABLET, 1024));
  // Number 1024 is past the starting slots and leaves 2048 entries; 5000 below leaves 5001.
  EXPECT_EQ(HidInManager::the_matrix[CP_HID_DEV_TABLET].size(), 2048u);
  EXPECT_EQ(HidInManager::the_matrix[CP_HID_DEV_TABLET][1024], a->phin);
  HidIn* b = reader();
  ASSERT_TRUE(b->open(CP_HID_DEV_TABLET, 5000));
  EXPECT_EQ(HidInManager::the_matrix[CP_HID_DEV_TABLET].size(), 5001u);
  EXPECT_EQ(b->m_num, 5000);

  // A negative number is refused without touching the lists.
  HidIn* c = reader();
  // -1 is refused and the list keeps its 5001 entries.
  EXPECT_FALSE(c->open(CP_HID_DEV_TABLET, -1));
  EXPECT_EQ(HidInManager::the_matrix[CP_HID_DEV_TABLET].size(), 5001u);
}

TEST_F(HidTest, PollingThreadPausesBetweenPollsAndStops) {
  EXPECT_EQ(HidInManager::the_thread, nullptr);
  HidIn* hin = reader();
  ASSERT_TRUE(hin->open(CP_HID_DEV_TILTSENSOR, 0));
  ASSERT_NE(HidInManager::the_thread, nullptr);
  EXPECT_TRUE(HidInManager::thread_going);

  // Three polls after the first one take at least two pauses: a thread
  // that spins would make them at once.
  const auto bound_ms =
      static_cast<unsigned long>(std::chrono::milliseconds(waiting::kBound).count());
  // Waiting for the first poll before starting the clock keeps thread startup out of the measured
  // time.
  ASSERT_TRUE(HidInManager::wait_for_polls(1, bound_ms));
  const auto start = std::chrono::steady_clock::now();
  const unsigned long first = HidInManager::poll_count();
  ASSERT_TRUE(HidInManager::wait_for_polls(first + 3, bound_ms));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, std::chrono::milliseconds(2 * HID_POLL_INTERVAL_MS - 1));

  // Deleted here and removed from readers by hand, so that TearDown does not delete it again.
  delete hin;
  readers.clear();
  // The exit line shows up while cleanup runs; afterwards there is no thread, no running flag and
  // no init flag.
  std::vector<std::string> lines = printed_lines([] { HidInManager::cleanup(); });
  EXPECT_TRUE(has_line(lines, "HID thread exiting...")) << joined(lines);
  EXPECT_EQ(HidInManager::the_thread, nullptr);
  EXPECT_FALSE(HidInManager::thread_going);
  EXPECT_FALSE(HidInManager::has_init);

  // A later open starts afresh, thread included.
  HidIn* again = reader();
  // has_init is false again, so this open sets the manager up anew and starts a new thread.
  EXPECT_TRUE(again->open(CP_HID_DEV_TILTSENSOR, 0));
  EXPECT_NE(HidInManager::the_thread, nullptr);
}

TEST(HidDriverStubs, CursorTrackingAndPollRateAreUnsupported) {
  // On this platform these driver entry points answer -1.
  EXPECT_EQ(Mouse_start_cursor_track(), -1);
  EXPECT_EQ(Mouse_stop_cursor_track(), -1);
  EXPECT_EQ(TiltSensor_setPollRate(1000), -1);
  EXPECT_EQ(TiltSensor_getPollRate(), -1);
}

}  // namespace
