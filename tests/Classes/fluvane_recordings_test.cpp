// Keeping recordings and the outbox: the service down, a recording waits;
// the service up, it goes once at the next drain, oldest first; the cap;
// one stamp for a recording kept and queued; a disk that takes no more (a
// file size limit fails the writes as a full disk does): the recording
// waits in memory, is told once, and is written at the next save or at
// quit. And the recording policy's file.
#include "recorder/FluvaneRecordings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "recorder/FluvaneRecorderHost.h"
#include "recorder/FluvaneRecordingConfiguration.h"
#include "recorder/FluvaneWebCalls.h"
#include "fluvane_service.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/Plist.h"
#include "support/file_size_limit.h"
#include "vxu/VXSecrets.h"
#include "vxu/vx_service_support.h"
#include "vxu/vxign.h"

namespace {

using platform::Paths;

FluvaneSnippet snippetWithRoot(uint32_t root, bool manual = false) {
  FluvaneSnippet s;
  s.root = root;
  s.manual = manual;
  s.snapshots = {{0.0f, 1}, {160.0f, 2}};
  prepare(s);
  return s;
}

class FluvaneRecordingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    emptyFolders();
    FluvaneRecordings::allowUploads();
    SnippetUploadHelper::setLocationSource(
        [] { return platform::LocationFix{1.0, 2.0, 10.0, 0.0}; });
  }
  void TearDown() override { SnippetUploadHelper::setLocationSource(nullptr); }
  static void emptyFolders() {
    std::filesystem::remove_all(FluvaneRecordings::outboxDir());
    std::filesystem::remove_all(FluvaneRecordings::recordingsDir());
  }
};

// keep is called twice on the same snippet within one millisecond, so the check that the two paths
// differ shows that a second name is found when the stamp would collide.
TEST_F(FluvaneRecordingsTest, EveryRecordingIsKeptAsItsPacket) {
  FluvaneSnippet s = snippetWithRoot(61);
  std::optional<std::string> a = FluvaneRecordings::keep(s);
  std::optional<std::string> b = FluvaneRecordings::keep(s);
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);  // the same millisecond gets a second name
  EXPECT_EQ(Paths::readFile(*a).value_or(""), s.packet);
  std::string name = std::filesystem::path(*a).filename().string();
  // yyyy-MM-dd-HH-mm-ss-SSS
  ASSERT_EQ(name.size(), 23u) << name;
  // In yyyy-MM-dd-HH-mm-ss-SSS the four year digits take indexes 0 to 3, so the first separator is
  // at 4, then every three characters up to 19, for 23 characters in all.
  for (size_t i : {4u, 7u, 10u, 13u, 16u, 19u}) EXPECT_EQ(name[i], '-') << name;
}

// The modelled service answers the upload path with 503, so each handled recording fails to send
// and must both be kept in the recordings folder and queued in the outbox.
TEST_F(FluvaneRecordingsTest, ServiceDownTheRecordingWaitsThenGoesOnceOldestFirst) {
  ConfiguredService service;
  stub::FluvaneService model(service.stub, SHA_HASH_SECRET);
  service.stub.on("/fluvane/uploadsnippet/", stub::Reply::text("down", 503));

  for (uint32_t root : {70u, 71u, 72u}) {
    FluvaneRecordings::handleRecorded(std::make_unique<FluvaneSnippet>(snippetWithRoot(root)));
  }
  EXPECT_EQ(FluvaneRecordings::outbox().size(), 3u);
  // A directory_iterator that differs from the end iterator means the folder holds at least one
  // entry.
  EXPECT_EQ(std::filesystem::directory_iterator(FluvaneRecordings::recordingsDir()) !=
                std::filesystem::directory_iterator(),
            true);
  // Still down: a drain sends nothing and keeps everything.
  EXPECT_EQ(FluvaneRecordings::drainOutbox(FluvaneRecordings::uploadSnippet), 0u);
  EXPECT_EQ(FluvaneRecordings::outbox().size(), 3u);

  // Clearing the override lets the modelled service accept uploads again, so the same three queued
  // entries can now go.
  service.stub.clear("/fluvane/uploadsnippet/");
  EXPECT_EQ(FluvaneRecordings::drainOutbox(FluvaneRecordings::uploadSnippet), 3u);
  EXPECT_TRUE(FluvaneRecordings::outbox().empty());
  std::vector<stub::StoredSnippet> stored = model.snippets();
  ASSERT_EQ(stored.size(), 3u);
  // Roots 70, 71 and 72 were recorded in that order, so stored[i] having root 70 + i shows the
  // drain sent the oldest first.
  for (size_t i = 0; i < 3; i++) EXPECT_EQ(snippetFromPacket(stored[i].packet)->root, 70 + i);
  // Sent once: another drain sends nothing.
  EXPECT_EQ(FluvaneRecordings::drainOutbox(FluvaneRecordings::uploadSnippet), 0u);
  EXPECT_EQ(model.snippets().size(), 3u);
}

// One manual entry already waits in the outbox before a new recording is handled; once the new one
// uploads, the waiting entry goes after it.
TEST_F(FluvaneRecordingsTest, ASuccessfulUploadDrainsTheOutboxAfterIt) {
  ConfiguredService service;
  stub::FluvaneService model(service.stub, SHA_HASH_SECRET);
  FluvaneRecordings::addToOutbox(snippetWithRoot(50, true));
  FluvaneRecordings::handleRecorded(std::make_unique<FluvaneSnippet>(snippetWithRoot(51)));
  std::vector<stub::StoredSnippet> stored = model.snippets();
  ASSERT_EQ(stored.size(), 2u);
  // The fresh recording (51) reaches the service before the waiting one (50): the drain runs only
  // after the new upload succeeds.
  EXPECT_EQ(snippetFromPacket(stored[0].packet)->root, 51u);
  EXPECT_EQ(snippetFromPacket(stored[1].packet)->root, 50u);
  EXPECT_EQ(stored[1].mode, "1");  // the outbox remembers a manual recording
  EXPECT_TRUE(FluvaneRecordings::outbox().empty());
}

// With no location fix, handleRecorded makes no request at all and the recording goes straight to
// the outbox.
TEST_F(FluvaneRecordingsTest, NoFixNoUploadTheRecordingWaits) {
  ConfiguredService service;
  stub::FluvaneService model(service.stub, SHA_HASH_SECRET);
  SnippetUploadHelper::setLocationSource([] { return std::nullopt; });
  FluvaneRecordings::handleRecorded(std::make_unique<FluvaneSnippet>(snippetWithRoot(52)));
  EXPECT_EQ(service.stub.requestCount(), 0u);
  EXPECT_EQ(FluvaneRecordings::outbox().size(), 1u);
}

// Entries 0 to kOutboxCap + 4 are queued with roots i % 100, so dropping the five oldest leaves
// entry 5 (root 5) first and entry kOutboxCap + 4 last; with a cap of 200 that last root is 204 %
// 100 = 4.
TEST_F(FluvaneRecordingsTest, OutboxKeepsTheNewest200) {
  for (uint32_t i = 0; i < FluvaneRecordings::kOutboxCap + 5; i++) {
    ASSERT_TRUE(FluvaneRecordings::addToOutbox(snippetWithRoot(i % 100)));
  }
  std::vector<std::string> names = FluvaneRecordings::outbox();
  ASSERT_EQ(names.size(), FluvaneRecordings::kOutboxCap);
  std::vector<uint32_t> roots;
  // A sender that always answers true takes every entry, so roots lists the whole outbox in the
  // order the drain sends it.
  FluvaneRecordings::drainOutbox([&](const FluvaneSnippet& s) {
    roots.push_back(s.root);
    return true;
  });
  ASSERT_EQ(roots.size(), FluvaneRecordings::kOutboxCap);
  EXPECT_EQ(roots.front(), 5u);  // the five oldest were dropped
  EXPECT_EQ(roots.back(), (FluvaneRecordings::kOutboxCap + 4) % 100);
}

// A file of three bytes is no packet; its name, "0000-broken", sorts ahead of any stamped name.
// The drain still sends the good entry, renames the broken one with ".bad", and the renamed file
// is no longer listed.
TEST_F(FluvaneRecordingsTest, ABrokenOutboxFileIsSetAside) {
  Paths::mkdirs(FluvaneRecordings::outboxDir());
  Paths::writeAtomic(Paths::join(FluvaneRecordings::outboxDir(), "0000-broken"), "abc");
  FluvaneRecordings::addToOutbox(snippetWithRoot(9));
  std::vector<uint32_t> roots;
  EXPECT_EQ(FluvaneRecordings::drainOutbox([&](const FluvaneSnippet& s) {
              roots.push_back(s.root);
              return true;
            }),
            1u);
  EXPECT_EQ(roots, std::vector<uint32_t>{9});
  EXPECT_TRUE(Paths::exists(Paths::join(FluvaneRecordings::outboxDir(), "0000-broken.bad")));
  EXPECT_TRUE(FluvaneRecordings::outbox().empty());
}

// Unsetting the service URL makes the run offline, and the recording is both kept and queued.
TEST_F(FluvaneRecordingsTest, OfflineEveryRecordingIsSavedAndWaits) {
  ScopedEnv url("FLUVANE_SERVICE_URL", nullptr);
  FluvaneRecordings::handleRecorded(std::make_unique<FluvaneSnippet>(snippetWithRoot(53)));
  EXPECT_EQ(FluvaneRecordings::outbox().size(), 1u);
  EXPECT_TRUE(std::filesystem::directory_iterator(FluvaneRecordings::recordingsDir()) !=
              std::filesystem::directory_iterator());
}

std::string nameOf(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

// Answers 0 when the file cannot be read or its packet does not parse, so a missing file shows up
// as a wrong root.
uint32_t rootOf(const std::string& path) {
  std::optional<std::string> packet = Paths::readFile(path);
  std::optional<FluvaneSnippet> s = packet ? snippetFromPacket(*packet) : std::nullopt;
  return s ? s->root : 0;
}

// A recording kept and the same recording queued carry one stamp, whichever
// way it reaches the outbox (the wall clock moving between the two writes),
// and the outbox stays oldest first by the recordings' stamps even when a
// later one is queued first.
TEST_F(FluvaneRecordingsTest, AKeptRecordingAndItsOutboxEntryCarryOneStamp) {
  // Each clock read adds 4 ms before converting to seconds (the first read gives 1800000000.004
  // s). No two reads share a stamp, so if the kept and queued writes each read the clock, their
  // names would differ and the test would catch it.
  std::atomic<long long> ms{1'800'000'000'000};
  platform::Clock::Override clock([&ms] { return static_cast<double>(ms += 4) / 1000.0; });
  // what labels the trace, record takes one route into the outbox, and suffix is what the outbox
  // name adds to the kept name.
  struct Case {
    const char* what;
    std::function<void()> record;
    const char* suffix;
  };
  const Case cases[] = {
      {"offline upload",
       [] {
         // A sender that answers false stands for an upload that failed.
         FluvaneRecordings::handleRecorded(std::make_unique<FluvaneSnippet>(snippetWithRoot(40)),
                                           [](const FluvaneSnippet&) { return false; });
       },
       ""},
      {"ended at quit",
       [] {
         installApplicationRecorder();
         // The recorder host hands back a recording it did not send, as it does at quit.
         FluvaneVCR_host().unsent(std::make_unique<FluvaneSnippet>(snippetWithRoot(41)));
       },
       ""},
      {"manual, its upload failed",
       [] {
         FluvaneSnippet s = snippetWithRoot(42, true);
         ASSERT_TRUE(FluvaneRecordings::keep(s));
         auto held = std::make_shared<FluvaneRecordings::Held>();
         // putHeld gets a copy of the kept snippet, so the stamp has to travel with the snippet
         // itself rather than come from a new clock read.
         ASSERT_TRUE(FluvaneRecordings::putHeld(*CopySnipet(s), held));
         FluvaneRecordings::release(*held);
       },
       "-manual"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    emptyFolders();
    c.record();
    // Every case must leave exactly one kept file, and the outbox entry must be that same name
    // plus the case's suffix.
    const std::vector<std::string> kept = Paths::listDir(FluvaneRecordings::recordingsDir());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(FluvaneRecordings::outbox(), std::vector<std::string>{kept[0] + c.suffix});
  }

  emptyFolders();
  // keep stamps second after first. Queuing them in the reverse order still lists first before
  // second, because outbox order follows the stamps, not the order of queuing.
  FluvaneSnippet first = snippetWithRoot(1), second = snippetWithRoot(2);
  ASSERT_TRUE(FluvaneRecordings::keep(first));
  ASSERT_TRUE(FluvaneRecordings::keep(second));
  ASSERT_TRUE(FluvaneRecordings::addToOutbox(second));
  ASSERT_TRUE(FluvaneRecordings::addToOutbox(first));
  EXPECT_EQ(FluvaneRecordings::outbox(),
            (std::vector<std::string>{first.keptName, second.keptName}));
}

// A file left behind by a write that was cut off (its temporary name, a
// dot in it) is no outbox entry, however much it looks like a packet.
TEST_F(FluvaneRecordingsTest, ATemporaryFileIsNoOutboxEntry) {
  // The file holds a valid packet, so only the dot in its name keeps it out of the listing and out
  // of the drain.
  Paths::mkdirs(FluvaneRecordings::outboxDir());
  ASSERT_TRUE(Paths::writeAtomic(
      Paths::join(FluvaneRecordings::outboxDir(), "2030-01-01-00-00-00-000.Ab12Cd"),
      snippetWithRoot(7).packet));
  EXPECT_TRUE(FluvaneRecordings::outbox().empty());
  EXPECT_EQ(FluvaneRecordings::drainOutbox([](const FluvaneSnippet&) { return true; }), 0u);
}

// Recordings are written under a 16-byte file size limit, so every write fails with EFBIG, the
// error a full disk would give. heard collects each failure the listener is told.
class FullDiskRecordingsTest : public FluvaneRecordingsTest {
 protected:
  void SetUp() override {
    FluvaneRecordingsTest::SetUp();
    FluvaneRecordings::setFailureListener(
        [this](const FluvaneRecordings::WriteFailure& f) { heard.push_back(f); });
  }
  // The listener's lambda captures this, so it is cleared before the fixture goes; otherwise a
  // later write failure would push into a vector that no longer exists.
  void TearDown() override {
    FluvaneRecordings::setFailureListener({});
    FluvaneRecordingsTest::TearDown();
  }
  // Recordings fail to be written: their packets are larger than this.
  static constexpr rlim_t kLimit = 16;
  std::vector<FluvaneRecordings::WriteFailure> heard;
  const std::string tooLarge = std::strerror(EFBIG);
};

// Offline, on a full disk: neither kept nor queued, told once each (not a
// second time for the outbox), waiting in memory. The disk takes them
// again: the next recording writes them first, each kept and queued under
// its own stamp, oldest first.
TEST_F(FullDiskRecordingsTest, ARecordingThatCannotBeWrittenWaitsForTheNextSave) {
  auto offline = [](const FluvaneSnippet&) { return false; };
  {
    ScopedFileSizeLimit limit(kLimit);
    // held() is checked so the test cannot pass merely because the limit was never set.
    ASSERT_TRUE(limit.held());
    for (uint32_t root : {81u, 82u}) {
      // handleRecorded answers no path when nothing could be written.
      EXPECT_FALSE(FluvaneRecordings::handleRecorded(
          std::make_unique<FluvaneSnippet>(snippetWithRoot(root)), offline));
    }
  }
  // There are two notices, one per recording, and none for the outbox write that was never tried.
  // Each names a path in the recordings folder with the EFBIG text, is not lost, and has nothing
  // kept.
  ASSERT_EQ(heard.size(), 2u);
  for (const FluvaneRecordings::WriteFailure& f : heard) {
    EXPECT_EQ(std::filesystem::path(f.path).parent_path(), FluvaneRecordings::recordingsDir());
    EXPECT_EQ(f.reason, tooLarge);
    EXPECT_FALSE(f.lost);
    EXPECT_EQ(f.kept, "");  // nothing of it is kept
  }
  EXPECT_NE(heard[0].path, heard[1].path);
  EXPECT_TRUE(Paths::listDir(FluvaneRecordings::recordingsDir()).empty());
  EXPECT_TRUE(FluvaneRecordings::outbox().empty());
  EXPECT_EQ(FluvaneRecordings::waiting(), 2u);

  // With the limit lifted, handling a third recording first writes the two waiting ones under the
  // names they were reported with. No new notice is heard and nothing is left waiting.
  std::optional<std::string> third = FluvaneRecordings::handleRecorded(
      std::make_unique<FluvaneSnippet>(snippetWithRoot(83)), offline);
  ASSERT_TRUE(third);
  EXPECT_EQ(heard.size(), 2u);
  EXPECT_EQ(FluvaneRecordings::waiting(), 0u);
  const std::vector<std::string> kept = Paths::listDir(FluvaneRecordings::recordingsDir());
  EXPECT_EQ(kept, (std::vector<std::string>{nameOf(heard[0].path), nameOf(heard[1].path),
                                            nameOf(*third)}));
  // The recordings are automatic, so their outbox names carry no suffix and equal the kept names.
  EXPECT_EQ(FluvaneRecordings::outbox(), kept);
  std::vector<uint32_t> roots;
  for (const std::string& name : kept) {
    roots.push_back(rootOf(Paths::join(FluvaneRecordings::recordingsDir(), name)));
  }
  EXPECT_EQ(roots, (std::vector<uint32_t>{81, 82, 83}));
}

// At quit what waits is written, or answered with its reason while the
// disk still takes nothing; more than the cap waiting lets the oldest go,
// told as lost.
TEST_F(FullDiskRecordingsTest, AtQuitTheWaitingAreWrittenAndTheCapLetsTheOldestGo) {
  {
    ScopedFileSizeLimit limit(kLimit);
    // That is kWaitingCap + 1 recordings failing. Each gives one notice, and one more tells that
    // the oldest was dropped as lost: kWaitingCap + 2 in all, the last naming heard[0]'s path.
    for (uint32_t i = 0; i <= FluvaneRecordings::kWaitingCap; i++) {
      FluvaneSnippet s = snippetWithRoot(100 + i);
      EXPECT_FALSE(FluvaneRecordings::keep(s));
    }
    ASSERT_EQ(heard.size(), FluvaneRecordings::kWaitingCap + 2);
    EXPECT_TRUE(heard.back().lost);
    EXPECT_EQ(heard.back().path, heard[0].path);
    EXPECT_EQ(FluvaneRecordings::waiting(), FluvaneRecordings::kWaitingCap);
    // writeWaiting, still under the limit, fails again and answers one failure for each recording
    // still waiting, oldest first, starting at heard[1].
    const std::vector<FluvaneRecordings::WriteFailure> still = FluvaneRecordings::writeWaiting();
    ASSERT_EQ(still.size(), FluvaneRecordings::kWaitingCap);
    EXPECT_EQ(still[0].path, heard[1].path);
    EXPECT_EQ(still[0].reason, tooLarge);
  }
  // Without the limit everything that waits is written. The first kept file is the second
  // recording (root 100 + 1), because root 100 was the one lost.
  EXPECT_TRUE(FluvaneRecordings::writeWaiting().empty());
  const std::vector<std::string> kept = Paths::listDir(FluvaneRecordings::recordingsDir());
  ASSERT_EQ(kept.size(), FluvaneRecordings::kWaitingCap);
  EXPECT_EQ(kept[0], nameOf(heard[1].path));
  EXPECT_EQ(rootOf(Paths::join(FluvaneRecordings::recordingsDir(), kept[0])), 101u);
}

// A manual recording whose outbox entry cannot be written waits held: once
// however often its owner asks (told as the outbox file, with the recording
// kept), gone with takeBack, and when the disk takes it at the next save it
// is the owner's until released.
TEST_F(FullDiskRecordingsTest, AHeldEntryThatCannotBeWrittenWaitsHeld) {
  FluvaneSnippet recording = snippetWithRoot(90, true);
  // The recording itself is kept before the limit applies; only its held outbox entry fails, which
  // is why the notice names the kept file.
  ASSERT_TRUE(FluvaneRecordings::keep(recording));
  auto held = std::make_shared<FluvaneRecordings::Held>();
  {
    ScopedFileSizeLimit limit(kLimit);
    EXPECT_FALSE(FluvaneRecordings::putHeld(recording, held));
    EXPECT_FALSE(FluvaneRecordings::putHeld(recording, held));
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].path,
              Paths::join(FluvaneRecordings::outboxDir(), recording.keptName + "-manual"));
    EXPECT_EQ(heard[0].kept, Paths::join(FluvaneRecordings::recordingsDir(), recording.keptName));
    EXPECT_FALSE(heard[0].lost);
    EXPECT_EQ(FluvaneRecordings::waiting(), 1u);
    // takeBack drops the waiting entry. The third putHeld then queues it again, so the next save
    // still has it to write.
    EXPECT_TRUE(FluvaneRecordings::takeBack(*held));
    EXPECT_EQ(FluvaneRecordings::waiting(), 0u);
    EXPECT_FALSE(FluvaneRecordings::putHeld(recording, held));
  }
  EXPECT_EQ(held->path(), "");
  FluvaneSnippet next = snippetWithRoot(91);
  // Saving another recording writes the waiting held entry; only then does held->path() name the
  // outbox file.
  ASSERT_TRUE(FluvaneRecordings::keep(next));
  EXPECT_EQ(held->path(),
            Paths::join(FluvaneRecordings::outboxDir(), recording.keptName + "-manual"));
  size_t sent = 0;
  // ++sent > 0 is always true, so every entry offered counts as sent. The drain answers 0 while
  // the owner holds the entry and 1 once it is released.
  auto count = [&sent](const FluvaneSnippet&) { return ++sent > 0; };
  EXPECT_EQ(FluvaneRecordings::drainOutbox(count), 0u);
  FluvaneRecordings::release(*held);
  EXPECT_EQ(FluvaneRecordings::drainOutbox(count), 1u);
}

// ---------------------------------------------------------------------------
// The recording policy's file

namespace plist = platform::plist;

// Each test starts with the singleton reset and no policy file. pusher() records every policy
// handed on, so a test can see whether a load pushed anything.
class RecordingPolicyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FluvaneRecordingConfiguration::getInstance().reset();
    Paths::remove(FluvaneRecordingConfiguration::path());
    pushed_.clear();
  }
  void TearDown() override { FluvaneRecordingConfiguration::getInstance().reset(); }
  void writeFile(const std::vector<std::pair<std::string, plist::Value>>& entries) {
    plist::Dict dict;
    for (const auto& [key, value] : entries) dict[key] = value;
    Paths::mkdirs(Paths::documents());
    ASSERT_TRUE(plist::writeAtomic(FluvaneRecordingConfiguration::path(),
                                   plist::Value::dict(std::move(dict))));
  }
  FluvaneRecordingConfiguration::Pusher pusher() {
    return [this](const VXFluvanePref& p) { pushed_.push_back(p); };
  }
  std::vector<VXFluvanePref> pushed_;
};

// All six keys are present and valid; their values give VXFluvanePref{60, 4, 20, 62, 2, 90} in
// field order.
std::vector<std::pair<std::string, plist::Value>> fullFile() {
  return {{"VXRecConfUploadFrequencyKey", plist::Value::integer(60)},
          {"VXRecConfMinlengthKey", plist::Value::integer(4)},
          {"VXRecConfMaxlengthKey", plist::Value::integer(20)},
          {"VXRecConfRootKey", plist::Value::integer(62)},
          {"VXRecConfModeKey", plist::Value::integer(2)},
          {"VXRecConfRecordingMaxLength", plist::Value::integer(90)}};
}

TEST_F(RecordingPolicyTest, AFullFileIsLoadedAndPushed) {
  writeFile(fullFile());
  FluvaneRecordingConfiguration::loadFromDisk(pusher());
  ASSERT_EQ(pushed_.size(), 1u);
  EXPECT_EQ(pushed_[0], (VXFluvanePref{60, 4, 20, 62, 2, 90}));
}

TEST_F(RecordingPolicyTest, WithoutTheManualTimeTheOtherFiveApply) {
  auto entries = fullFile();
  // pop_back removes the last entry, VXRecConfRecordingMaxLength, and the sixth field then reads
  // 300.
  entries.pop_back();
  writeFile(entries);
  FluvaneRecordingConfiguration::loadFromDisk(pusher());
  ASSERT_EQ(pushed_.size(), 1u);
  EXPECT_EQ(pushed_[0], (VXFluvanePref{60, 4, 20, 62, 2, 300}));
}

TEST_F(RecordingPolicyTest, FilesThatChangeNothing) {
  struct Case {
    const char* key;
    std::optional<plist::Value> value;  // none: the key is left out
  };
  // Each case leaves out one key or gives it a value the loader refuses, such as a minimum of 21
  // above the file's maximum of 20, a string, a real, or 1 << 40, which is beyond a 32-bit int. In
  // every case nothing is pushed and the policy stays at its default.
  const Case cases[] = {{"VXRecConfModeKey", std::nullopt},
                        {"VXRecConfUploadFrequencyKey", std::nullopt},
                        {"VXRecConfModeKey", plist::Value::integer(9)},
                        {"VXRecConfRootKey", plist::Value::integer(200)},
                        {"VXRecConfUploadFrequencyKey", plist::Value::integer(0)},
                        {"VXRecConfMinlengthKey", plist::Value::integer(21)},
                        {"VXRecConfMaxlengthKey", plist::Value::string("30")},
                        {"VXRecConfRecordingMaxLength", plist::Value::real(1.5)},
                        {"VXRecConfRecordingMaxLength", plist::Value::integer(1LL << 40)}};
  for (const Case& c : cases) {
    FluvaneRecordingConfiguration::getInstance().reset();
    pushed_.clear();
    auto entries = fullFile();
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      if (it->first != c.key) continue;
      if (c.value) {
        it->second = *c.value;
      } else {
        // erase invalidates it, so the break right after is needed rather than a further ++it.
        entries.erase(it);
      }
      break;
    }
    writeFile(entries);
    FluvaneRecordingConfiguration::loadFromDisk(pusher());
    EXPECT_TRUE(pushed_.empty()) << c.key;
    EXPECT_EQ(FluvaneRecordingConfiguration::getInstance().policy(), VXFluvanePref{}) << c.key;
  }
}

// Offline with no file, downloadRecordConfig answers non-zero and leaves the value already in the
// store untouched.
TEST_F(RecordingPolicyTest, NoFileNoNetworkTheBridgeValuesStay) {
  ScopedEnv url("FLUVANE_SERVICE_URL", nullptr);
  Vexel_Integration::instance().set_int("Fluvane: snippet upload frequency", 5);
  FluvaneRecordingConfiguration::loadFromDisk(nullptr);
  EXPECT_NE(FluvaneRecordingConfiguration::getInstance().downloadRecordConfig(), 0);
  EXPECT_EQ(Vexel_Integration::instance().get_int("Fluvane: snippet upload frequency"), 5);
}

TEST_F(RecordingPolicyTest, ADownloadIsStoredAndPushed) {
  ConfiguredService service;
  stub::FluvaneService model(service.stub, SHA_HASH_SECRET);
  // The service's reply has six colon-separated fields, in VXFluvanePref order.
  model.setPolicy("120:5:25:-1:4:200");
  FluvaneRecordingConfiguration::loadFromDisk(nullptr);
  EXPECT_EQ(FluvaneRecordingConfiguration::getInstance().downloadRecordConfig(), 0);
  Vexel_Integration& store = Vexel_Integration::instance();
  EXPECT_EQ(store.get_int("Fluvane: snippet upload frequency"), 120);
  EXPECT_EQ(store.get_int("Fluvane: snippet preferred mode"), 4);
  EXPECT_EQ(store.get_int("Fluvane: max manual record time"), 200);
  // Stored: a fresh load reads the same.
  FluvaneRecordingConfiguration::getInstance().reset();
  FluvaneRecordingConfiguration::loadFromDisk(pusher());
  ASSERT_EQ(pushed_.size(), 1u);
  EXPECT_EQ(pushed_[0], (VXFluvanePref{120, 5, 25, -1, 4, 200}));
  // A reply of three fields changes nothing.
  model.setPolicy("1:2:3");
  EXPECT_EQ(FluvaneRecordingConfiguration::getInstance().downloadRecordConfig(), 0);
  EXPECT_EQ(FluvaneRecordingConfiguration::getInstance().policy(),
            (VXFluvanePref{120, 5, 25, -1, 4, 200}));
}

}  // namespace
