// The virtual machine: initialisation, synthesis, running and stopping,
// control messages, the queues other threads write, and the audio facade
// with audio off.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "chip/types/chip_type.h"
#include "chip/util/chip_errmsg.h"
#include "chip/vm/chip_instr.h"
#include "chip/vm/chip_ugen.h"
#include "chip/vm/chip_vm.h"
#include "chip/vm/digiio_device.h"
#include "log_capture.h"
#include "support/leak_check.h"
#include "vm_test_support.h"
#include "support/waiting.h"

using namespace vmtest;

namespace {

// Each captured printed line is one string; tests compare the whole vector, so both the order and
// the number of lines matter.
typedef std::vector<std::string> Lines;

// Adds three helpers to VMTest: one builds sleeper code, one builds messages, and one carries a
// single message out on the calling thread while capturing what it prints.
class VMMachineTest : public VMTest {
 protected:
  // The mark records tag@now, so the trace shows the sample the shred woke in. For example,
  // sleeper("x", 5) sporked when now is 50 leaves "x@55".
  Chip_VM_Code* sleeper(const std::string& tag, t_CPDUR dur) {
    return code(tag, {new Advance(dur), new Mark(&trace, tag), new End});
  }

  // Only kind, param and code are set here. A caller that wants an answer sets reply itself; with
  // reply pointing at the message, get_reply hands back that same pointer and the test deletes it.
  static Chip_Msg* message(t_CPUINT kind, t_CPUINT param = 0, Chip_VM_Code* c = nullptr) {
    auto* msg = new Chip_Msg;
    msg->kind = kind;
    msg->param = param;
    msg->code = c;
    return msg;
  }

  // Carries msg out and returns its reply value and what was printed.
  static std::pair<t_CPUINT, Lines> process(Chip_VM* vm, Chip_Msg* msg) {
    t_CPUINT reply = 0;
    // process_msg runs on this thread, not through the queue. The reply value and the printed
    // lines are therefore complete when it returns.
    Lines lines = printed_lines([&] { reply = vm->process_msg(msg); });
    return {reply, lines};
  }
};

// ---------------------------------------------------------------------------
// Initialisation

TEST_F(VMMachineTest, InitialisingTwiceIsRefused) {
  // make_vm has already initialised this machine, so the second initialize fails whatever its
  // arguments are, and the reason is left in last_error.
  Chip_VM* vm = make_vm(TRUE, 0, FALSE);
  EXPECT_FALSE(vm->initialize(FALSE, TRUE, SRATE, 256, 4, 0, 0, 2, 2, TRUE, 0));
  EXPECT_EQ(vm->last_error(), "VM already initialized!");
}

TEST_F(VMMachineTest, SynthesisAndRunNeedWhatComesBefore) {
  // initialize was never called on this machine, so initialize_synthesis refuses it as raw.
  Chip_VM raw;
  EXPECT_FALSE(raw.initialize_synthesis());
  EXPECT_EQ(raw.last_error(), "VM initialize_synthesis() called on raw VM");

  // The third argument FALSE leaves synthesis off, so run refuses to start.
  Chip_VM* vm = make_vm(TRUE, 0, FALSE);
  EXPECT_FALSE(vm->run());
  EXPECT_EQ(vm->last_error(), "VM and/or synthesis not initialized...");

  // Clearing the dac type makes the type system look unset. It is restored before the successful
  // call below, which needs it.
  Chip_Type* dac_type = g_t_dac;
  g_t_dac = nullptr;
  EXPECT_FALSE(vm->initialize_synthesis());
  EXPECT_EQ(vm->last_error(), "VM initialize_synthesis() called before type system initialized");
  g_t_dac = dac_type;

  // Synthesis succeeds only now. Running it again fails with its own message.
  EXPECT_TRUE(vm->initialize_synthesis());
  EXPECT_FALSE(vm->initialize_synthesis());
  EXPECT_EQ(vm->last_error(), "VM synthesis already initialized");
}

TEST_F(VMMachineTest, SynthesisMakesLockedDacAdcAndBlackhole) {
  Chip_VM* vm = nullptr;
  Lines lines;
  // The line about 'fake-time' audio is only among the captured lines when the log level is raised
  // to system.
  at_log_level(CP_LOG_SYSTEM, [&] {
    // This machine has adaptive size 64 (the blackhole's block size below), two output channels
    // and one input channel.
    lines = printed_lines([&] { vm = make_vm(TRUE, 64, TRUE, 2, 1); });
  });
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("initializing 'fake-time' audio...") != std::string::npos;
  }));

  Chip_UGen* dac = vm->dac();
  Chip_UGen* adc = vm->adc();
  Chip_UGen* blackhole = vm->blackhole();
  ASSERT_TRUE(dac && adc && blackhole);
  EXPECT_EQ(dac->type_ref, g_t_dac);
  EXPECT_EQ(adc->type_ref, g_t_adc);
  EXPECT_EQ(blackhole->type_ref, &t_ugen);
  // Each of the three nodes is held by one reference, is locked, and belongs to no shred.
  for (Chip_UGen* node : {dac, adc, blackhole}) {
    EXPECT_EQ(node->m_ref_count, 1u);
    EXPECT_TRUE(node->m_locked);
    EXPECT_EQ(node->shred, nullptr);
  }
  // Two output channels; one input channel is the node itself.
  EXPECT_EQ(dac->multi_chan_size, 2u);
  EXPECT_EQ(dac->num_ins, 2u);
  EXPECT_EQ(adc->multi_chan_size, 0u);
  EXPECT_EQ(adc->multi_chan[0], adc);
  EXPECT_EQ(blackhole->size_v, 64u);

  // The shreduler keeps its own pointers to the same three nodes, along with the channel counts.
  Chip_VM_Shreduler* s = vm->shreduler();
  EXPECT_EQ(s->dac, dac);
  EXPECT_EQ(s->adc, adc);
  EXPECT_EQ(s->blackhole, blackhole);
  EXPECT_EQ(s->num_dac_channels, 2u);
  EXPECT_EQ(s->num_adc_channels, 1u);

  // Shutdown succeeds once and the second call fails. Afterwards the accessors return null and the
  // facade is released, so another machine can open it.
  EXPECT_TRUE(vm->shutdown());
  EXPECT_FALSE(vm->shutdown());
  EXPECT_EQ(vm->dac(), nullptr);
  EXPECT_EQ(vm->shreduler(), nullptr);
  EXPECT_FALSE(Digitalio::is_init());
}

// Sizes 0 and 1 leave block processing off with a maximum block of 0. From 2 upward the maximum
// block equals the size. The wake counter starts at -1, meaning no shred is waiting.
TEST_F(VMMachineTest, TheAdaptiveSizeTurnsBlockProcessingOnFromTwo) {
  struct Case {
    t_CPUINT size;
    t_CPBOOL adaptive;
    t_CPUINT max_block;
  } const cases[] = {{0, FALSE, 0}, {1, FALSE, 0}, {2, TRUE, 2}, {256, TRUE, 256}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    Chip_VM* vm = make_vm(TRUE, c.size, FALSE);
    EXPECT_EQ(vm->shreduler()->adaptive, c.adaptive);
    EXPECT_EQ(vm->shreduler()->max_block_size, c.max_block);
    EXPECT_EQ(vm->shreduler()->samps_until_next_wake, -1.0);
  }
}

// ---------------------------------------------------------------------------
// Running

TEST_F(VMMachineTest, WithHaltTheMachineStopsWhenTheLastShredEnds) {
  Chip_VM* vm = make_vm(TRUE);
  vm->spork(sleeper("x", 100), nullptr);
  vm->spork(sleeper("y", 40), nullptr);
  // With halt on, an unbounded run returns once the last shred ends. Here y wakes at 40 and x at
  // 100, and now stops at 100.
  EXPECT_TRUE(vm->run());
  EXPECT_EQ(trace, (Trace{"y@40", "x@100"}));
  EXPECT_FALSE(vm->is_running());
  EXPECT_EQ(vm->shreduler()->now, 100.0);
  EXPECT_EQ(vm->num_shreds(), 0u);
}

TEST_F(VMMachineTest, WithoutHaltTheMachineKeepsRunningWithoutShreds) {
  Chip_VM* vm = make_vm(FALSE);
  // Without halt, run(n) uses up all n samples and returns FALSE. Here now goes from 0 to 50; then
  // x, sporked at 50, marks x@55, and the second run ends at 60.
  EXPECT_FALSE(vm->run(50));
  EXPECT_EQ(vm->shreduler()->now, 50.0);
  vm->spork(sleeper("x", 5), nullptr);
  EXPECT_FALSE(vm->run(10));
  EXPECT_EQ(trace, (Trace{"x@55"}));
  EXPECT_EQ(vm->shreduler()->now, 60.0);
  // The ended shred is released rather than kept among the dumped shreds.
  EXPECT_EQ(vm->num_dumped_shreds(), 0u);
}

TEST_F(VMMachineTest, StopEndsABlockingRunFromAnotherThread) {
  Chip_VM* vm = make_vm(FALSE);
  // The shred's first instruction fulfils this promise, so is_running is checked only after run is
  // inside its loop. The advance of 1e9 samples then keeps the shred waiting far past the bound.
  std::promise<void> started;
  vm->spork(code("forever", {new Do([&](Chip_VM*, Chip_VM_Shred*) { started.set_value(); }),
                             new Advance(1000000000.0), new End}),
            nullptr);
  // An unbounded run blocks, so it runs on another thread, and the future carries its return value
  // back.
  std::future<t_CPBOOL> result = std::async(std::launch::async, [vm] { return vm->run(); });
  ASSERT_EQ(started.get_future().wait_for(waiting::kBound), std::future_status::ready);
  EXPECT_TRUE(vm->is_running());
  // A second run started while one is active is refused and reports why.
  EXPECT_FALSE(vm->run());
  EXPECT_EQ(vm->last_error(), "virtual machine already running...");
  // stop, called from this thread, ends the blocking run. That run returns TRUE, and the facade's
  // end flag is set.
  vm->stop();
  ASSERT_EQ(result.wait_for(waiting::kBound), std::future_status::ready);
  EXPECT_TRUE(result.get());
  EXPECT_FALSE(vm->is_running());
  EXPECT_TRUE(Digitalio::m_end);
}

// ---------------------------------------------------------------------------
// Messages

TEST_F(VMMachineTest, AddSporksTheCodeWithItsArgumentsAndReplies) {
  Chip_VM* vm = make_vm(FALSE);
  // ADD sporks the message's code. The reply value is the new shred's id, 1 here, and the printed
  // name drops the directory.
  Chip_Msg* msg = message(Chip_Msg::MSG_ADD, 0, sleeper("dir/x.chip", 10));
  msg->args = new std::vector<std::string>{"1", "two"};
  msg->reply = msg;
  EXPECT_EQ(vm->queue_msg(msg, 1), 1u);
  // Queuing does nothing by itself; the reply only appears after compute takes the message from
  // the queue.
  EXPECT_EQ(vm->get_reply(), nullptr);
  Lines lines = printed_lines([&] { EXPECT_TRUE(vm->compute()); });
  EXPECT_EQ(lines, (Lines{"[chip](VM): sporking incoming shred: 1 (x.chip)..."}));
  ASSERT_EQ(vm->get_reply(), msg);
  EXPECT_EQ(msg->reply_value, 1u);
  delete msg;
  Chip_VM_Shred* shred = vm->shreduler()->lookup(1);
  ASSERT_NE(shred, nullptr);
  EXPECT_EQ(shred->args, (std::vector<std::string>{"1", "two"}));
  EXPECT_EQ(vm->num_shreds(), 1u);
}

TEST_F(VMMachineTest, RemoveTakesShredsOutOfTheListOrOffTheirEvents) {
  Chip_VM* vm = make_vm(FALSE);
  Chip_Event* event = new Chip_Event;
  event->add_ref();
  vm->spork(sleeper("dir/a.chip", 10), nullptr);
  vm->spork(code("b.chip", {new WaitOn(event), new End}), nullptr);
  // One pass brings both shreds to their waits: a sleeps for 10 samples and b blocks on the event.
  ASSERT_TRUE(vm->compute());
  ASSERT_EQ(event->num_waiting(), 1u);

  struct Step {
    t_CPUINT param;
    t_CPUINT reply;
    const char* line;
  } const steps[] = {
      {7, 0, "[chip](VM): cannot remove: no shred with id 7..."},
      {2, 2, "[chip](VM): removing shred: 2 (b.chip)..."},
      {1, 1, "[chip](VM): removing shred: 1 (a.chip)..."},
      {Chip_Msg::LATEST, 0, "[chip](VM): no shreds to remove..."},
  };
  // The steps run in order on the same machine. The reply is the removed id, or 0 when nothing is
  // removed: an unknown id gives 0, the blocked b and then a give their ids, and with no shreds
  // left LATEST gives 0.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.line);
    auto [reply, lines] = process(vm, message(Chip_Msg::MSG_REMOVE, step.param));
    EXPECT_EQ(reply, step.reply);
    EXPECT_EQ(lines, (Lines{step.line}));
  }
  // Removing the blocked b took it off the event, and the event is back to the test's single
  // reference.
  EXPECT_EQ(event->num_waiting(), 0u);
  EXPECT_EQ(event->m_ref_count, 1u);
  EXPECT_EQ(vm->num_shreds(), 0u);
  // With every shred gone, the last id returns to 0.
  EXPECT_EQ(vm->last_shred_id(), 0u);
  // Neither shred reached its mark, because both were removed while still waiting.
  EXPECT_TRUE(trace.empty());
  event->release();
}

TEST_F(VMMachineTest, RemovingTheLatestSkipsTheRunningShred) {
  Chip_VM* vm = make_vm(FALSE);
  std::vector<std::pair<t_CPUINT, Lines>> answers;
  // This runs inside the remover's own shred. LATEST picks the newest shred other than the running
  // one: b (2) first, then a (1), then nothing.
  auto remove_latest = new Do([&](Chip_VM* v, Chip_VM_Shred*) {
    answers.push_back(process(v, message(Chip_Msg::MSG_REMOVE, Chip_Msg::LATEST)));
  });
  vm->spork(sleeper("a", 10), nullptr);
  vm->spork(sleeper("b", 10), nullptr);
  // Jump(0) loops back to the removal after each one-sample advance, so run(3) removes once per
  // sample, three times in all.
  vm->spork(code("remover", {remove_latest, new Advance(1), new Jump(0)}), nullptr);
  // Now: b goes; one sample later: a goes; then only the remover is left.
  EXPECT_FALSE(vm->run(3));
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0], (std::pair<t_CPUINT, Lines>{2, {"[chip](VM): removing recent shred: 2 (b)..."}}));
  EXPECT_EQ(answers[1], (std::pair<t_CPUINT, Lines>{1, {"[chip](VM): removing recent shred: 1 (a)..."}}));
  EXPECT_EQ(answers[2], (std::pair<t_CPUINT, Lines>{0, {"[chip](VM): no shreds removed..."}}));
  EXPECT_EQ(vm->num_shreds(), 1u);
}

TEST_F(VMMachineTest, RemoveAllFreesEveryShredAndRestartsTheIds) {
  Chip_VM* vm = make_vm(FALSE);
  Chip_Event* event = new Chip_Event;
  event->add_ref();
  // The same code is later sporked directly, to show that ids start again at 1.
  Chip_VM_Code* child = sleeper("child", 50);
  vm->spork(code("parent", {new Spork(child), new Advance(50), new End}), nullptr);
  vm->spork(code("waiter", {new WaitOn(event), new End}), nullptr);
  vm->spork(sleeper("c", 50), nullptr);
  // After one pass the parent has sporked its child, giving four shreds: parent, waiter, c and
  // child.
  ASSERT_TRUE(vm->compute());
  ASSERT_EQ(vm->num_shreds(), 4u);
  auto [reply, lines] = process(vm, message(Chip_Msg::MSG_REMOVEALL));
  EXPECT_EQ(reply, Chip_Msg::DONE);
  // The count printed is the number of shreds before removal.
  EXPECT_EQ(lines, (Lines{"[chip](VM): removing all (4) shreds..."}));
  EXPECT_EQ(vm->num_shreds(), 0u);
  EXPECT_EQ(vm->last_shred_id(), 0u);
  EXPECT_EQ(vm->shreduler()->shred_list, nullptr);
  // The list and the blocked set are both empty, and the waiter's removal left the event with only
  // the test's reference.
  EXPECT_TRUE(vm->shreduler()->blocked.empty());
  EXPECT_EQ(event->m_ref_count, 1u);
  EXPECT_EQ(vm->spork(child, nullptr)->id, 1u);
  event->release();
}

TEST_F(VMMachineTest, ReplaceKeepsTheIdAndTheShredCount) {
  Chip_VM* vm = make_vm(FALSE);
  vm->spork(sleeper("dir/old.chip", 10), nullptr);
  vm->spork(sleeper("other.chip", 20), nullptr);
  ASSERT_TRUE(vm->compute());

  // Shred 1 is replaced by the new code under the same id, so the reply is 1 and the count stays
  // at 2. The replacement is a root shred whose base is its own memory.
  auto [reply, lines] = process(vm, message(Chip_Msg::MSG_REPLACE, 1, sleeper("new.chip", 5)));
  EXPECT_EQ(reply, 1u);
  EXPECT_EQ(lines, (Lines{"[chip](VM): replacing shred 1 (old.chip) with 1 (new.chip)..."}));
  EXPECT_EQ(vm->num_shreds(), 2u);
  Chip_VM_Shred* replacement = vm->shreduler()->lookup(1);
  ASSERT_NE(replacement, nullptr);
  EXPECT_EQ(replacement->name, "new.chip");
  EXPECT_EQ(replacement->base_ref, replacement->mem);

  // An unknown id replies 0 and prints an error naming that id.
  std::tie(reply, lines) = process(vm, message(Chip_Msg::MSG_REPLACE, 9, sleeper("z", 1)));
  EXPECT_EQ(reply, 0u);
  EXPECT_EQ(lines, (Lines{"[chip](VM): error replacing shred: no shred with id 9..."}));

  // The replacement sleeps 5 samples and the other shred 20, so both end within 30 and none
  // remain.
  EXPECT_FALSE(vm->run(30));
  EXPECT_EQ(trace, (Trace{"new.chip@5", "other.chip@20"}));
  EXPECT_EQ(vm->num_shreds(), 0u);
}

TEST_F(VMMachineTest, StatusFillsTheSendersRecordOrPrints) {
  Chip_VM* vm = make_vm(FALSE);
  vm->spork(sleeper("a", 10), nullptr);
  ASSERT_TRUE(vm->compute());

  Chip_VM_Status record;
  Chip_Msg* msg = message(Chip_Msg::MSG_STATUS);
  // With a record given, status fills the record and prints nothing. Because reply is set, the
  // message also comes back through get_reply, even though it was processed directly.
  msg->status = &record;
  msg->reply = msg;
  auto [reply, lines] = process(vm, msg);
  EXPECT_EQ(reply, Chip_Msg::DONE);
  EXPECT_TRUE(lines.empty());
  ASSERT_EQ(record.list.size(), 1u);
  EXPECT_EQ(record.list[0]->name, "a");
  EXPECT_EQ(vm->get_reply(), msg);
  delete msg;

  // Without a record, the same status is printed instead.
  std::tie(reply, lines) = process(vm, message(Chip_Msg::MSG_STATUS));
  EXPECT_EQ(lines, (Lines{"[chip](VM): status (now == 0h0m0s, 0.0 samps) ...",
                          "    [shred id]: 1  [source]: a  [spork time]: 0.00s ago"}));
}

TEST_F(VMMachineTest, TimeResetIdAndOtherKinds) {
  Chip_VM* vm = make_vm(FALSE);
  // At the 16 kHz rate these tests use, 32000 samples are 2 seconds. The lines below show that as
  // 2/60 = 0.033333 minute and 2/3600 = 0.000556 hour.
  vm->shreduler()->now = 32000;
  auto [reply, lines] = process(vm, message(Chip_Msg::MSG_TIME));
  EXPECT_EQ(reply, Chip_Msg::DONE);
  EXPECT_EQ(lines, (Lines{"[chip](VM): the values of now:", "  now = 32000.000000 (samp)",
                          "      = 2.000000 (second)", "      = 0.033333 (minute)",
                          "      = 0.000556 (hour)", "      = 0.000023 (day)",
                          "      = 0.000003 (week)"}));

  vm->spork(sleeper("a", 10), nullptr);
  vm->spork(sleeper("b", 10), nullptr);
  Chip_VM_Shred* c = vm->spork(sleeper("c", 10), nullptr);
  // Freeing c leaves the last id at 3. RESET_ID then sets it to the highest live id, 2 (b), and
  // the message names 3, the id the next shred will take.
  vm->free(c, TRUE, TRUE);
  ASSERT_EQ(vm->last_shred_id(), 3u);
  std::tie(reply, lines) = process(vm, message(Chip_Msg::MSG_RESET_ID));
  EXPECT_EQ(reply, Chip_Msg::DONE);
  EXPECT_EQ(lines, (Lines{"[chip](VM): reseting shred id to 3..."}));
  EXPECT_EQ(vm->last_shred_id(), 2u);

  // Kinds this machine does not act on still reply DONE and print nothing. With param 1 they also
  // leave shred 1 alone, so the count stays at 2.
  for (t_CPUINT kind : {0u, 6u, 42u}) {
    SCOPED_TRACE(kind);
    std::tie(reply, lines) = process(vm, message(kind, 1));
    EXPECT_EQ(reply, Chip_Msg::DONE);
    EXPECT_TRUE(lines.empty());
  }
  EXPECT_EQ(vm->num_shreds(), 2u);
}

TEST_F(VMMachineTest, TheKillMessageDetachesAndStopsTheMachine) {
  Chip_VM* vm = make_vm(FALSE);
  // It is a static local, so the captureless lambda below can reach it.
  static int detached;
  detached = 0;
  Chip_VM::our_detach = [] { detached++; };
  EXPECT_FALSE(vm->killed());
  t_CPUINT reply = 0;
  printed_lines([&] { reply = vm->process_msg(message(Chip_Msg::MSG_KILL)); });
  // The hook is cleared straight away, so later machines do not call this test's lambda.
  Chip_VM::our_detach = nullptr;
  EXPECT_EQ(reply, Chip_Msg::DONE);
  EXPECT_EQ(detached, 1);
  EXPECT_TRUE(vm->killed());
  // Stopped: the machine computes nothing more.
  EXPECT_TRUE(vm->run(16));
}

TEST_F(VMMachineTest, AFailedPreparationRefusesTheMessage) {
  Chip_VM* vm = make_vm(FALSE);
  Chip_VM_Code* c = sleeper("prepared", 1000);
  // On the first pass there is no prepare_data, so prepare returns FALSE and the message is
  // refused with reply 0. On the second pass prepare installs the code and the add replies with id
  // 1, which leaves exactly one shred.
  for (bool ok : {false, true}) {
    SCOPED_TRACE(ok);
    Chip_Msg* msg = message(Chip_Msg::MSG_ADD, 0, ok ? c : nullptr);
    msg->prepare_data = ok ? c : nullptr;
    msg->prepare = [](Chip_Msg* m) -> t_CPBOOL {
      if (!m->prepare_data) return FALSE;
      m->code = static_cast<Chip_VM_Code*>(m->prepare_data);
      return TRUE;
    };
    t_CPUINT reply = 0;
    printed_lines([&] { reply = vm->process_msg(msg); });
    EXPECT_EQ(reply, ok ? 1u : 0u);
  }
  EXPECT_EQ(vm->num_shreds(), 1u);
}

// ---------------------------------------------------------------------------
// Other threads

TEST_F(VMMachineTest, MessagesFromAnotherThreadAreAnsweredThroughTheReplyQueue) {
  Chip_VM* vm = make_vm(FALSE);
  Chip_VM_Code* c = sleeper("remote", 1000);
  const t_CPUINT count = 100;
  std::vector<Chip_Msg*> sent;
  for (t_CPUINT i = 0; i < count; i++) {
    Chip_Msg* msg = message(Chip_Msg::MSG_ADD, 0, c);
    msg->reply = msg;
    sent.push_back(msg);
  }
  // The sender queues from its own thread while this thread computes, so queue_msg and compute
  // overlap.
  std::thread sender([&] {
    for (Chip_Msg* msg : sent) vm->queue_msg(msg, 1);
  });
  std::vector<t_CPUINT> ids;
  // The deadline turns a lost message into a failure instead of an endless loop.
  auto deadline = std::chrono::steady_clock::now() + waiting::kBound;
  printed_lines([&] {
    while (ids.size() < count && std::chrono::steady_clock::now() < deadline) {
      // Each pass takes whatever has been queued so far, and the replies are drained after every
      // pass.
      vm->compute();
      while (Chip_Msg* reply = vm->get_reply()) {
        ids.push_back(reply->reply_value);
        delete reply;
      }
    }
  });
  sender.join();
  ASSERT_EQ(ids.size(), count);
  // The messages from one sender are carried out in the order they were queued, so the ids come
  // out as 1 to 100 in sequence.
  for (t_CPUINT i = 0; i < count; i++) EXPECT_EQ(ids[i], i + 1);
  EXPECT_EQ(vm->num_shreds(), count);
}

// A machine whose event queue the test reads itself.
struct EventQueueProbe : Chip_VM {
  // Reads the machine's event buffer directly, one entry at a time until get returns none. The
  // test sees exactly what was queued, and the machine never acts on it.
  std::vector<Chip_Event*> drain() {
    std::vector<Chip_Event*> out;
    Chip_Event* event = nullptr;
    while (m_event_buffer->get(&event, 1)) out.push_back(event);
    return out;
  }
};

TEST_F(VMMachineTest, EventQueueWritersOnSeveralThreadsAreSerialised) {
  EventQueueProbe vm;
  // This machine lives on the stack rather than coming from make_vm, so it is initialised here and
  // shut down by hand at the end.
  ASSERT_TRUE(vm.initialize(FALSE, FALSE, SRATE, 256, 4, 0, 0, 2, 2, TRUE, 0));
  const int threads = 4;
  const int per_thread = 250;  // 1000 of the 1024 slots
  // Each writer counts itself in and spins until all four have arrived, so their writes overlap as
  // much as the scheduler allows.
  std::atomic<int> ready{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < threads; t++) {
    writers.emplace_back([&, t] {
      ready++;
      while (ready < threads) std::this_thread::yield();
      // Thread t writes (t*250+i+1)*16, so together the threads cover 16, 32, up to 16000 with no
      // repeats. After sorting, slot i must hold (i+1)*16, which fails if any write was lost or
      // duplicated.
      for (int i = 0; i < per_thread; i++) {
        // Tokens only: the machine never sees them.
        t_CPUWORD token = static_cast<t_CPUWORD>((t * per_thread + i + 1) * 16);
        vm.queue_event(reinterpret_cast<Chip_Event*>(token), 1);
      }
    });
  }
  for (std::thread& w : writers) w.join();
  std::vector<Chip_Event*> got = vm.drain();
  // The threads' writes interleave in no fixed order, so the values are sorted before checking.
  std::sort(got.begin(), got.end());
  ASSERT_EQ(got.size(), static_cast<size_t>(threads * per_thread));
  for (size_t i = 0; i < got.size(); i++) {
    EXPECT_EQ(reinterpret_cast<t_CPUWORD>(got[i]), static_cast<t_CPUWORD>((i + 1) * 16));
  }
  vm.shutdown();
  // As the fixture's end does after shutdown, for a machine that is not in vms.
  Chip_VM_Object::lock_all();
}

TEST_F(VMMachineTest, BroadcastsQueuedByOtherThreadsAreDeliveredOnTheNextPass) {
  Chip_VM* vm = make_vm(FALSE);
  Chip_Event* event = new Chip_Event;
  event->add_ref();
  for (const char* tag : {"w1", "w2"}) {
    vm->spork(code(tag, {new WaitOn(event), new Mark(&trace, tag), new End}), nullptr);
  }
  // Both waiters block in the first sample, and now reaches 3.
  EXPECT_FALSE(vm->run(3));
  ASSERT_EQ(event->num_waiting(), 2u);

  std::vector<std::thread> listeners;
  // Four threads each queue a broadcast, and none of them touches the waiters directly.
  for (int i = 0; i < 4; i++) listeners.emplace_back([event] { event->queue_broadcast(); });
  for (std::thread& l : listeners) l.join();
  // Nothing happens until the machine's next pass.
  EXPECT_EQ(event->num_waiting(), 2u);
  EXPECT_TRUE(trace.empty());
  // The next sample delivers the queued broadcasts, and both waiters mark at 3 in the order they
  // began waiting.
  EXPECT_FALSE(vm->run(1));
  EXPECT_EQ(trace, (Trace{"w1@3", "w2@3"}));
  // The waiters have let go of the event, so only the test's reference remains.
  EXPECT_EQ(event->m_ref_count, 1u);
  event->release();
}

// ---------------------------------------------------------------------------
// The audio facade with audio off

TEST_F(VMMachineTest, TheFacadeKeepsTheSettingsWithAudioOff) {
  Chip_VM* vm = new Chip_VM;
  vm->add_ref();
  vms.push_back(vm);
  g_vm = vm;
  // The asserts below map the arguments: rate 22050, buffer 128, 3 buffers, dac 1, adc 2, 2 output
  // channels and 1 input channel.
  ASSERT_TRUE(vm->initialize(FALSE, FALSE, 22050, 128, 3, 1, 2, 2, 1, TRUE, 0));
  EXPECT_EQ(vm->srate(), 22050u);
  EXPECT_EQ(Digitalio::sampling_rate(), 22050u);
  EXPECT_EQ(Digitalio::buffer_size(), 128u);
  EXPECT_EQ(Digitalio::num_buffers(), 3u);
  EXPECT_EQ(Digitalio::dac_num(), 1u);
  EXPECT_EQ(Digitalio::adc_num(), 2u);
  EXPECT_EQ(Digitalio::num_channels_out(), 2u);
  EXPECT_EQ(Digitalio::num_channels_in(), 1u);
  // initialize only records the settings; the facade is set up later, by initialize_synthesis.
  EXPECT_FALSE(Digitalio::is_init());

  ASSERT_TRUE(vm->initialize_synthesis());
  EXPECT_TRUE(Digitalio::is_init());
  EXPECT_EQ(Digitalio::bps(), 16u);
  EXPECT_FALSE(Digitalio::m_block);  // no hand-over waits without audio
  EXPECT_FALSE(Digitalio::m_end);
  EXPECT_NE(Digitalio::m_buffer_out, nullptr);

  // A second facade cannot initialise while this one is.
  BBQ other;
  // The facade is a single shared instance that is already initialised, so this call fails and the
  // first settings stay.
  EXPECT_FALSE(other.initialize(2, 2, 44100, 16, 256, 4, 0, 0, FALSE, vm, FALSE, nullptr, nullptr));
  EXPECT_EQ(Digitalio::sampling_rate(), 22050u);

  // After stop the callback outputs silence.
  vm->stop();
  EXPECT_TRUE(Digitalio::m_end);
  // The buffer is filled with ones so that silence shows: cb2 must overwrite all 16 values with 0.
  std::vector<float> buffer(2 * 8, 1.0f);
  Digitalio::cb2(buffer.data(), 8, vm);
  EXPECT_EQ(buffer, std::vector<float>(2 * 8, 0.0f));

  vm->shutdown();
  EXPECT_FALSE(Digitalio::is_init());
  EXPECT_EQ(Digitalio::m_buffer_out, nullptr);
}

TEST_F(VMMachineTest, RealTimeFramesGoFromTheInputThroughAdcAndDacToTheOutput) {
  // The audio layer is not there: the test plays the callback itself, with
  // the shreduler switched to real-time frames.
  const t_CPUINT frames = 16;
  for (t_CPUINT adaptive : {0u, 8u}) {
    SCOPED_TRACE(adaptive);
    // adaptive 0 renders sample by sample; adaptive 8 renders in blocks of up to 8.
    Chip_VM* vm = make_rt_vm(frames, adaptive);
    ASSERT_NE(vm, nullptr);
    // With the adc fed into the dac at gain 0.5, each callback should return its input halved, in
    // place.
    ASSERT_TRUE(vm->dac()->add(vm->adc(), 0));
    vm->adc()->gain = 0.5f;

    for (int callback = 0; callback < 2; callback++) {
      std::vector<float> buffer(frames * 2), expected(frames * 2);
      for (size_t i = 0; i < buffer.size(); i++) {
        buffer[i] = static_cast<float>(callback * 100 + i + 1);
        expected[i] = buffer[i] * 0.5f;
      }
      // In callback 0 the first value 1 comes back as 0.5. In callback 1 the last frame's 131 and
      // 132 become 65.5 and 66, so adc's last is their mean, 65.75.
      Digitalio::cb2(buffer.data(), frames, vm);
      EXPECT_EQ(buffer, expected);
      // The adc's own output is the mean of its channels.
      EXPECT_FLOAT_EQ(vm->adc()->last, (expected[frames * 2 - 2] + expected[frames * 2 - 1]) / 2);
    }
    // Two callbacks of 16 frames move now by 32 in both modes.
    EXPECT_EQ(vm->shreduler()->now, 2.0 * frames);

    // tick_in with 0 reads one sample per input channel.
    float pair[3] = {-1, -1, -1};
    // The third slot is a sentinel: it keeps -1 only if tick_in wrote no more values than the
    // slots before it.
    vm->bbq()->digi_in()->tick_in(pair, 0u);
    EXPECT_EQ(pair[2], -1.0f);
    vm->shutdown();
    Chip_VM_Object::lock_all();
  }
}

TEST_F(VMMachineTest, SetPriorityReportsWhatFailed) {
  Chip_VM* vm = make_vm(FALSE, 0, FALSE);
  // No round-robin priority reaches 1000.
  EXPECT_FALSE(Chip_VM::set_priority(1000, vm));
  // The failure is reported through last_error, naming which step failed.
  EXPECT_EQ(vm->last_error(), "could not set new scheduling parameters");
}

}  // namespace
