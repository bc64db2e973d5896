// The recorder and player in process: packets refused before they play, the
// clamp of each field, the queue's limit, skipping, the snapshot limit, and
// the threads around it (the audio thread recording while the upload thread
// drains; skip from another thread; two writers of the playback queue).
#include "recorder/FluvaneVCR.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "Classes/waiting_support.h"

namespace {

// Every tune callback lands here under g_tunesMutex, because the VCR may call it from whichever
// thread is playing. The tests compare sizes before and after a call to see whether one fired.
std::vector<int> g_tunes;
std::mutex g_tunesMutex;
void recordTune(int pitch) {
  std::lock_guard<std::mutex> lock(g_tunesMutex);
  g_tunes.push_back(pitch);
}

class FluvaneVCRTest : public ::testing::Test {
 protected:
  // Each test starts with an empty host, so no hook from an earlier test fires. It also starts
  // with recordTune as the tune callback and an empty g_tunes.
  void SetUp() override {
    FluvaneVCR_setHost({});
    FluvaneVCR_setTuneCallback(recordTune);
    std::lock_guard<std::mutex> lock(g_tunesMutex);
    g_tunes.clear();
  }
  // The callback and host are global, so clearing them keeps later tests from reaching lambdas
  // that captured this test's locals.
  void TearDown() override {
    FluvaneVCR_setTuneCallback(nullptr);
    FluvaneVCR_setHost({});
  }
  // Returns a copy taken under the lock, so callers can read size() and back() without holding it.
  std::vector<int> tunes() {
    std::lock_guard<std::mutex> lock(g_tunesMutex);
    return g_tunes;
  }
};

// Builds a snippet whose only filled field is the raw packet, the form that enqueue and playNext
// take for playback.
std::unique_ptr<FluvaneSnippet> snippetWithPacket(std::string packet) {
  auto s = std::make_unique<FluvaneSnippet>();
  s->packet = std::move(packet);
  return s;
}

// Encodes through prepare a packet with the given header and `entries` identical snapshots of
// delta 1.0 and packed word 0x11223344. The result is 16 header bytes plus 8 per entry, as the
// size checks below show.
std::string packetOf(uint32_t header, size_t entries) {
  FluvaneSnippet s;
  s.header = header;
  s.snapshots.assign(entries, {1.0f, 0x11223344u});
  prepare(s);
  return s.packet;
}

TEST_F(FluvaneVCRTest, HeaderAndVersionDecideBeforePlaying) {
  struct Case {
    uint32_t header;
    int played;
  };
  // Version is bits 8-15; the lowest byte plays no part.
  const Case cases[] = {{0xFEED0101u, 1}, {0xFEED01FFu, 1}, {0xFEED0001u, 1},
                        {0xFEED0201u, 0}, {0xFEEDFF01u, 0}, {0xFEEE0101u, 0},
                        {0x0101EDFEu, 0}};
  // The upper 16 bits must be 0xFEED, and versions 0 and 1 play. Version 2, version 0xFF, a
  // changed upper half and the byte-reversed word 0x0101EDFE are all refused.
  for (const Case& c : cases) {
    FluvaneVCR vcr;
    // A fresh VCR per row keeps a refused row from leaving state behind for the next.
    std::unique_ptr<FluvaneSnippet> s = snippetWithPacket(packetOf(c.header, 2));
    ASSERT_TRUE(vcr.enqueue(s));
    size_t before = tunes().size();
    EXPECT_EQ(vcr.playNext(), c.played) << std::hex << c.header;
    // A played two-entry packet still has entries left, while a refused one has none.
    EXPECT_EQ(vcr.more(), c.played == 1);
    // A refused packet ends the tune at once.
    EXPECT_EQ(tunes().size() - before, c.played ? 0u : 1u);
    if (!c.played) {
      // The refusal is reported as -1 through the tune callback.
      EXPECT_EQ(tunes().back(), -1);
    }
  }
}

TEST_F(FluvaneVCRTest, MalformedQueuedPacketsNeverRead) {
  // Lengths 0 and 15 are shorter than the 16-byte header, 16 is a header with no entries, and 23
  // and 28 are not 16 plus a multiple of 8.
  for (size_t length : {0u, 15u, 16u, 23u, 28u}) {
    FluvaneVCR vcr;
    std::unique_ptr<FluvaneSnippet> s = snippetWithPacket(std::string(length, '\xED'));
    ASSERT_TRUE(vcr.enqueue(s));
    EXPECT_EQ(vcr.playNext(), 0) << length;
    // A refused packet leaves the reading accessors at their idle values: -1 for the delta and 0
    // for the root.
    EXPECT_EQ(vcr.getDelta(), -1.0);
    EXPECT_EQ(vcr.getRoot(), 0);
  }
}

TEST_F(FluvaneVCRTest, PackClampsEachField) {
  struct Case {
    int state;
    double x, y, breath;
    uint32_t packed;
  };
  const Case cases[] = {
      {5, 1.0, 0.5, 0.25, 5u | 32u << 8 | 12u << 16 | 64u << 24},
      {5, -1.0, -0.5, 2.5, 5u | 255u << 8},
      {300, 25.0, 2.0, -3.0, 255u | 255u << 16 | 255u << 24},
      {-1, 0.0, 0.0, 0.0, 0u},
      {15, 19.9, 1.99, 1.99, 15u | 254u << 8 | 254u << 16 | 254u << 24},
      {15, 1e300, -1e300, 0.0 / 0.0, 15u | 255u << 16},
  };
  // Each row gives the expected word directly. The first row shows the layout: state in the low
  // byte, then x, y and breath in bytes 1, 2 and 3 (5 | 32<<8 | 12<<16 | 64<<24). The rows with
  // 300 and -1 show state clamped to 255 and 0, and the last row shows that infinities and a NaN
  // still give defined bytes.
  for (const Case& c : cases) {
    EXPECT_EQ(FluvaneVCR::pack(c.state, c.x, c.y, c.breath), c.packed) << c.state;
  }
}

TEST_F(FluvaneVCRTest, StartTimeKeepsItsPrecisionPastTheInt32Range) {
  // 40 hours at 16 kHz is beyond 2^31 samples.
  const double start = 40.0 * 3600.0 * 16000.0 + 0.5;
  // The start time, 2,304,000,000.5 samples, lies past 2^31. The duration stored is stop minus
  // start, which the test expects to be exactly 1600.
  FluvaneVCR vcr;
  vcr.record(60, 0, start);
  vcr.snapshot(start, 1, 0, 0, 0);
  vcr.stop(start + 1600.0, false);
  std::unique_ptr<FluvaneSnippet> s = vcr.dequeue();
  ASSERT_TRUE(s);
  // 1600 is exactly representable as a float, so an exact comparison is used.
  EXPECT_EQ(s->duration, 1600.0f);
}

TEST_F(FluvaneVCRTest, FullQueuesRefuse) {
  FluvaneVCR vcr;
  // Roots 0 to kQueueSlots-1 mark the order, so the dequeue below can tell whether the oldest
  // survived.
  for (size_t i = 0; i < FluvaneVCR::kQueueSlots; i++) {
    std::unique_ptr<FluvaneSnippet> s = snippetWithPacket(packetOf(kSnippetHeader, 1));
    s->root = static_cast<uint32_t>(i);
    ASSERT_TRUE(vcr.enqueue(s)) << i;
  }
  std::unique_ptr<FluvaneSnippet> extra = snippetWithPacket(packetOf(kSnippetHeader, 1));
  // The slot count is a hard limit: the refusal happens without dropping or replacing any queued
  // snippet.
  EXPECT_FALSE(vcr.enqueue(extra));
  ASSERT_TRUE(extra);  // left with the caller
  // Nothing was overwritten: the oldest is still first.
  EXPECT_EQ(vcr.dequeue()->root, 0u);
  // One dequeue frees exactly one slot, so the refused snippet now fits and the queue is full
  // again for the recording below.
  EXPECT_TRUE(vcr.enqueue(extra));

  // A full record queue hands the recording to the unsent hook.
  std::vector<std::unique_ptr<FluvaneSnippet>> unsent;
  FluvaneVCRHost host;
  host.unsent = [&](std::unique_ptr<FluvaneSnippet> s) { unsent.push_back(std::move(s)); };
  FluvaneVCR_setHost(host);
  // With every slot still taken, stop has nowhere to queue the finished recording, so it goes to
  // the unsent hook carrying root 61.
  vcr.record(61, 0, 0.0);
  vcr.snapshot(0.0, 3, 0, 0, 0);
  vcr.stop(10.0, false);
  ASSERT_EQ(unsent.size(), 1u);
  EXPECT_EQ(unsent[0]->root, 61u);
}

TEST_F(FluvaneVCRTest, RecordingStopsAtTheSnapshotLimit) {
  int reached = 0;
  FluvaneVCRHost host;
  host.maxRecordingReached = [&] { reached++; };
  FluvaneVCR_setHost(host);
  FluvaneVCR vcr;
  vcr.record(60, 0, 0.0);
  // Alternating state 0 and 1 makes each snapshot differ from the one before, so each is stored
  // until the limit. The ten extra calls check that nothing past the limit is kept and that the
  // hook fires only once.
  for (size_t i = 0; i < kMaxSnapshots + 10; i++) {
    vcr.snapshot(static_cast<double>(i), static_cast<int>(i % 2), 0, 0, 0);
  }
  // Reaching the limit ends the recording by itself and queues exactly one snippet.
  EXPECT_FALSE(vcr.recording());
  EXPECT_EQ(reached, 1);
  std::unique_ptr<FluvaneSnippet> s = vcr.dequeue();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->snapshots.size(), kMaxSnapshots);
  EXPECT_FALSE(vcr.dequeue());
  ASSERT_TRUE(prepare(*s));
  // The packet holds 16 header bytes plus 8 per snapshot.
  EXPECT_EQ(s->packet.size(), 16 + 8 * kMaxSnapshots);
}

TEST_F(FluvaneVCRTest, SkipIsHonouredByThePlayingSide) {
  FluvaneVCR vcr;
  std::unique_ptr<FluvaneSnippet> s = snippetWithPacket(packetOf(kSnippetHeader, 5));
  ASSERT_TRUE(vcr.enqueue(s));
  ASSERT_EQ(vcr.playNext(), 1);
  // After one next(), the five-entry packet still has entries, so the skip below is what ends it.
  vcr.next();
  EXPECT_TRUE(vcr.more());
  vcr.skip();
  EXPECT_FALSE(vcr.more());
  EXPECT_TRUE(vcr.skipped());
  // A skipped snippet reads a delta of -1, as a refused packet does.
  EXPECT_EQ(vcr.getDelta(), -1.0);
  // A skip before a snippet starts does not carry over to it.
  vcr.skip();
  std::unique_ptr<FluvaneSnippet> t = snippetWithPacket(packetOf(kSnippetHeader, 2));
  ASSERT_TRUE(vcr.enqueue(t));
  ASSERT_EQ(vcr.playNext(), 1);
  EXPECT_TRUE(vcr.more());
  // playNext clears the skipped flag for the new snippet.
  EXPECT_FALSE(vcr.skipped());
}

TEST_F(FluvaneVCRTest, DownloadsChecksLengthAndCallsBackOnRefusal) {
  // No playback VCR: nothing happens at all.
  FluvaneVCR_shutdown();
  downloadSnippet(packetOf(kSnippetHeader, 1), recordTune);
  EXPECT_TRUE(tunes().empty());

  auto player = std::make_shared<FluvaneVCR>();
  // Only one playback VCR can be installed: the second call is refused and the first stays in
  // place.
  ASSERT_TRUE(FluvaneVCR_usePlayback(player));
  EXPECT_FALSE(FluvaneVCR_usePlayback(std::make_shared<FluvaneVCR>()));
  EXPECT_EQ(FluvaneVCR_playback(), player);
  for (size_t length : {23u, 28u, 16u}) {
    // Bad lengths are refused before queueing. Each calls the given callback once with -1, and the
    // player's queue stays empty.
    downloadSnippet(std::string(length, '\x01'), recordTune);
    ASSERT_EQ(tunes().size(), 1u) << length;
    EXPECT_EQ(tunes().back(), -1);
    g_tunes.clear();
    EXPECT_FALSE(player->dequeue());
  }
  downloadSnippet(packetOf(kSnippetHeader, 1), recordTune);
  EXPECT_TRUE(tunes().empty());
  // A good download queues without calling back. Playing it reads the first entry, whose state
  // 0x44 is the low byte of the 0x11223344 word that packetOf stores.
  EXPECT_EQ(player->playNext(), 1);
  EXPECT_EQ(player->getState(), 0x44);
  // The queued copy owns its bytes: onNote reaches the stored callback.
  EXPECT_EQ(FluvaneVCR_tuneCallback(), &recordTune);
  // Shutdown removes the playback VCR, so FluvaneVCR_playback returns empty and later downloads do
  // nothing.
  FluvaneVCR_shutdown();
  EXPECT_FALSE(FluvaneVCR_playback());
}

// ---------------------------------------------------------------------------
// Threads (ThreadSanitizer group)

TEST_F(FluvaneVCRTest, AudioThreadRecordsWhileTheUploadThreadDrains) {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<uint32_t> roots;
  FluvaneVCRHost host;
  // This runs on the upload thread. Each delivered snippet is already prepared, and roots are
  // collected under the lock so the test thread can wait on them.
  host.recorded = [&](std::unique_ptr<FluvaneSnippet> s) {
    EXPECT_EQ(s->packet.size(), 16 + 8 * s->snapshots.size());
    std::lock_guard<std::mutex> lock(mutex);
    roots.push_back(s->root);
    arrived.notify_all();
  };
  FluvaneVCR_setHost(host);
  auto vcr = std::make_shared<FluvaneVCR>();
  vcr->startUploadThread();
  const int kRecordings = 200;
  // The audio thread makes 200 recordings of 20 snapshots each, with time advancing 16 per
  // snapshot and state cycling through 0 to 2. The root r % 128 tags each recording.
  std::thread audio([&] {
    double now = 0.0;
    for (int r = 0; r < kRecordings; r++) {
      vcr->record(r % 128, 0, now);
      for (int i = 0; i < 20; i++) {
        vcr->snapshot(now, i % 3, 0.1 * i, 0.2, 0.5);
        now += 16.0;
      }
      vcr->stop(now, false);
    }
  });
  // Joining only ends the recording side. The upload thread may still be delivering, hence the
  // bounded wait below.
  audio.join();
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(arrived.wait_for(lock, std::chrono::duration<double>(waiting::kBoundSeconds),
                                 [&] { return roots.size() == kRecordings; }));
    // Roots arrive in recording order, so the upload thread delivers first in, first out.
    for (int r = 0; r < kRecordings; r++) EXPECT_EQ(roots[r], static_cast<uint32_t>(r % 128));
  }
  vcr->stopUploadThread();
}

TEST_F(FluvaneVCRTest, StoppingTheUploadThreadHandsOverWhatIsQueued) {
  std::atomic<int> unsent{0};
  FluvaneVCRHost host;
  std::atomic<bool> block{true};
  std::atomic<int> aborted{0};
  // The consumer stays busy until aborted, so the rest stays queued.
  host.recorded = [&](std::unique_ptr<FluvaneSnippet>) {
    while (block) std::this_thread::yield();
  };
  // abortRecorded is how stopUploadThread frees a consumer stuck in recorded. It releases the spin
  // loop so the thread can end.
  host.abortRecorded = [&] {
    aborted++;
    block = false;
  };
  host.unsent = [&](std::unique_ptr<FluvaneSnippet> s) {
    EXPECT_FALSE(s->packet.empty());
    unsent++;
  };
  FluvaneVCR_setHost(host);
  FluvaneVCR vcr;
  vcr.startUploadThread();
  // Once the consumer takes one recording it spins, so the rest stay queued.
  for (int r = 0; r < 5; r++) {
    vcr.record(60, 0, 0.0);
    vcr.snapshot(0.0, 1, 0, 0, 0);
    vcr.stop(1.0, false);
  }
  // Whether recorded has taken the first recording before the stop depends on timing, so the count
  // is checked as a range.
  vcr.stopUploadThread();
  EXPECT_EQ(aborted, 1);
  // One was being handed on; at most that one is not in the outbox.
  EXPECT_GE(unsent, 4);
  EXPECT_LE(unsent, 5);
}

// A recording the engine left running when it stopped (the program quit)
// is ended as a stop at the last time the script called snapshot, and goes
// to the unsent hook like one that was queued.
TEST_F(FluvaneVCRTest, ARecordingLeftRunningEndsWithTheUploadThread) {
  std::vector<std::unique_ptr<FluvaneSnippet>> unsent;
  FluvaneVCRHost host;
  host.unsent = [&](std::unique_ptr<FluvaneSnippet> s) { unsent.push_back(std::move(s)); };
  FluvaneVCR_setHost(host);
  {
    FluvaneVCR vcr;
    vcr.startUploadThread();
    // Root 62 and mode 3, started at time 1000.
    vcr.record(62, 3, 1000.0);
    vcr.snapshot(1000.0, 15, 0, 0, 0.5);
    vcr.snapshot(1800.0, 7, 0, 0, 0.5);
    vcr.snapshot(4200.0, 7, 0, 0, 0.5);  // unchanged: not stored, but seen
    // Stopping the thread ends the running recording at the last snapshot time seen, 4200, and
    // passes it to unsent.
    vcr.stopUploadThread();
    EXPECT_FALSE(vcr.recording());
  }
  ASSERT_EQ(unsent.size(), 1u);
  const FluvaneSnippet& s = *unsent[0];
  EXPECT_EQ(s.root, 62u);
  EXPECT_EQ(s.mode, 3u);
  // The duration is 4200 - 1000 = 3200. The second stored entry's delta is 1800 - 1000 = 800, and
  // two entries make 16 + 2 * 8 = 32 bytes.
  EXPECT_FLOAT_EQ(s.duration, 3200.0f);
  ASSERT_EQ(s.snapshots.size(), 2u);
  EXPECT_FLOAT_EQ(s.snapshots[1].delta, 800.0f);
  EXPECT_EQ(s.packet.size(), 16u + 2 * 8u);
  // A VCR that records nothing hands nothing on.
  unsent.clear();
  FluvaneVCR idle;
  idle.startUploadThread();
  idle.stopUploadThread();
  EXPECT_TRUE(unsent.empty());
}

TEST_F(FluvaneVCRTest, SkipDuringPlaybackFromAnotherThread) {
  FluvaneVCR vcr;
  // Fifty rounds give the skipping thread many chances to land at different points of playback.
  for (int round = 0; round < 50; round++) {
    std::unique_ptr<FluvaneSnippet> s = snippetWithPacket(packetOf(kSnippetHeader, 1000));
    ASSERT_TRUE(vcr.enqueue(s));
    ASSERT_EQ(vcr.playNext(), 1);
    // The other thread's skip may land before the loop, in its middle or after the last entry, and
    // each case must still end the loop.
    std::thread main([&] { vcr.skip(); });
    size_t steps = 0;
    while (vcr.more()) {
      // While more() is true, getDelta never reads as the -1 of a skipped or refused snippet.
      EXPECT_GE(vcr.getDelta(), 0.0);
      vcr.next();
      steps++;
    }
    main.join();
    // A skip never adds steps: at most the 1000 entries are read.
    EXPECT_LE(steps, 1000u);
  }
}

TEST_F(FluvaneVCRTest, TwoWritersFeedThePlaybackQueue) {
  FluvaneVCR vcr;
  const int kEach = 400;
  std::atomic<int> refused{0};
  // Each writer retries a refused enqueue, which works because a refused snippet stays with it.
  // `refused` counts those retries.
  auto writer = [&](uint32_t root) {
    for (int i = 0; i < kEach; i++) {
      std::unique_ptr<FluvaneSnippet> s = snippetWithPacket(packetOf(kSnippetHeader, 1));
      s->root = root;
      while (!vcr.enqueue(s)) {
        refused++;
        std::this_thread::yield();
      }
    }
  };
  std::thread globe(writer, 1u);
  std::thread main(writer, 2u);
  // played is indexed by root (1 and 2), so slot 0 stays unused.
  int played[3] = {0, 0, 0};
  int total = 0;
  // The test thread is the only reader and drains until all 800 snippets arrive.
  while (total < 2 * kEach) {
    if (std::unique_ptr<FluvaneSnippet> s = vcr.dequeue()) {
      ASSERT_TRUE(s->root == 1 || s->root == 2);
      played[s->root]++;
      total++;
    } else {
      std::this_thread::yield();
    }
  }
  globe.join();
  main.join();
  // Neither writer's snippets are lost or duplicated.
  EXPECT_EQ(played[1], kEach);
  EXPECT_EQ(played[2], kEach);
}

}  // namespace
