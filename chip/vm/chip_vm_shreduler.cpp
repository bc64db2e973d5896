// The shreduler: time, the wake-time list, the blocked map and the status.
#include "chip/vm/chip_vm_shreduler.h"

#include <algorithm>

#include "chip/util/chip_errmsg.h"
#include "chip/vm/chip_oo.h"
#include "chip/vm/chip_ugen.h"
#include "chip/vm/chip_vm_shred.h"
#include "chip/vm/digiio_device.h"

// ---------------------------------------------------------------------------
// Status records

Chip_VM_Shred_Status::Chip_VM_Shred_Status(t_CPUINT id, const std::string& name, t_CPTIME start,
                                           t_CPBOOL has_event)
    : id(id), name(name), start(start), has_event(has_event) {}

Chip_VM_Shred_Status::~Chip_VM_Shred_Status() = default;

Chip_VM_Status::Chip_VM_Status()
    : srate(0), now(0.0), t_second(0), t_minute(0), t_hour(0) {}

// The record owns its entries, so destroying it frees every Chip_VM_Shred_Status it still holds.
Chip_VM_Status::~Chip_VM_Status() { clear(); }

// Deletes each entry before emptying the list, so a record can be refilled by status() again and
// again without leaking the earlier entries.
void Chip_VM_Status::clear() {
  for (Chip_VM_Shred_Status* entry : list) delete entry;
  list.clear();
}

// ---------------------------------------------------------------------------
// Chip_VM_Shreduler

Chip_VM_Shreduler::Chip_VM_Shreduler()
    : now(0.0),
      rt_audio(FALSE),
      bbq(nullptr),
      shred_list(nullptr),
      shred_tail(nullptr),
      current_shred(nullptr),
      dac(nullptr),
      adc(nullptr),
      blackhole(nullptr),
      num_dac_channels(0),
      num_adc_channels(0),
      max_block_size(0),
      adaptive(FALSE),
      samps_until_next_wake(-1.0),
      graph_blocks(FALSE),
      graph_checked(FALSE),
      graph_version(0) {}

// Frees the entries of the printed status record; clearing blocked only drops the map's entries
// and leaves the shreds themselves untouched.
Chip_VM_Shreduler::~Chip_VM_Shreduler() {
  status_record.clear();
  blocked.clear();
}

// New sinks may change whether the graph can run in blocks, so graph_checked is reset and
// graph_in_blocks checks again. Channel counts are capped at CHIP_VM_MAX_FRAME_CHANNELS because
// advance keeps a frame array of that size on the stack.
void Chip_VM_Shreduler::set_adc_dac(Chip_UGen* the_dac, Chip_UGen* the_adc,
                                    Chip_UGen* the_blackhole, t_CPUINT num_outs,
                                    t_CPUINT num_ins) {
  dac = the_dac;
  adc = the_adc;
  blackhole = the_blackhole;
  graph_checked = FALSE;
  num_dac_channels = std::min<t_CPUINT>(num_outs, CHIP_VM_MAX_FRAME_CHANNELS);
  num_adc_channels = std::min<t_CPUINT>(num_ins, CHIP_VM_MAX_FRAME_CHANNELS);
}

// A bound of 0 or 1 turns blocks off (max_block_size 0, adaptive FALSE); 64 gives blocks of at
// most 64 frames.
void Chip_VM_Shreduler::set_adaptive(t_CPUINT max_block) {
  max_block_size = max_block > 1 ? max_block : 0;
  adaptive = max_block_size > 1;
}

namespace {
// The distance from now to the head's wake time, never negative; -1.0 for
// an empty list.
t_CPDUR until_head(Chip_VM_Shred* head, t_CPTIME now) {
  // Example: head due at 105.0 with now 100.0 gives 5.0; an overdue head due at 99.0 gives 0.0.
  if (!head) return -1.0;
  t_CPDUR diff = head->wake_time - now;
  return diff < 0.0 ? 0.0 : diff;
}
}  // namespace

t_CPBOOL Chip_VM_Shreduler::shredule(Chip_VM_Shred* shred) { return shredule(shred, now); }

t_CPBOOL Chip_VM_Shreduler::shredule(Chip_VM_Shred* shred, t_CPTIME wake_time) {
  // A lone head has no links either: compare it too.
  if (shred->prev || shred->next || shred_list == shred) {
    EM_error3("[chip](VM): internal sanity check failed in shredule()");
    EM_error3("[chip](VM): (shred shreduled while shreduled)");
    return FALSE;
  }
  // A wake time slightly behind now, within CHIP_VM_WAKE_TOLERANCE, is still accepted.
  if (wake_time < now - CHIP_VM_WAKE_TOLERANCE) {
    EM_error3("[chip](VM): internal sanity check failed in shredule()");
    EM_error3("[chip](VM): (wake time is past) - %f : %f", wake_time, now);
    return FALSE;
  }

  shred->wake_time = wake_time;
  // After every shred due at or before wake_time: first in, first out.
  Chip_VM_Shred* before = shred_tail;
  Chip_VM_Shred* after = nullptr;
  // The walk starts at the tail, so it costs one step per shred due later. Example: wake times 3,
  // 5, 5, 8 plus a new 5 step back past 8 only, and the new shred lands between the second 5 and
  // 8.
  while (before && before->wake_time > wake_time) {
    after = before;
    before = before->prev;
  }
  shred->prev = before;
  shred->next = after;
  // A null before makes the shred the new head; a null after makes it the new tail.
  if (before) {
    before->next = shred;
  } else {
    shred_list = shred;
  }
  if (after) {
    after->prev = shred;
  } else {
    shred_tail = shred;
  }

  // The new shred may now be the head. Example: now 100 with it due at 103 sets the counter to 3.
  samps_until_next_wake = until_head(shred_list, now);
  return TRUE;
}

Chip_VM_Shred* Chip_VM_Shreduler::get() {
  Chip_VM_Shred* shred = shred_list;
  // Only a head due within the tolerance is taken; otherwise the list is left unchanged, so
  // callers loop until this returns null.
  if (!shred || shred->wake_time > now + CHIP_VM_WAKE_TOLERANCE) return nullptr;
  shred_list = shred->next;
  if (shred_list) {
    shred_list->prev = nullptr;
  } else {
    shred_tail = nullptr;
  }
  // Clearing both links is what lets is_listed tell a taken shred from a listed one.
  shred->next = shred->prev = nullptr;
  samps_until_next_wake = until_head(shred_list, now);
  return shred;
}

// Only listed shreds carry links, and a lone listed shred is the head, so these three tests cover
// every case.
t_CPBOOL Chip_VM_Shreduler::is_listed(Chip_VM_Shred* shred) const {
  return shred->prev || shred->next || shred_list == shred;
}

t_CPBOOL Chip_VM_Shreduler::remove(Chip_VM_Shred* shred) {
  if (!is_listed(shred)) return FALSE;
  if (shred->prev) {
    shred->prev->next = shred->next;
  } else {
    shred_list = shred->next;
  }
  if (shred->next) {
    shred->next->prev = shred->prev;
  } else {
    shred_tail = shred->prev;
  }
  shred->prev = shred->next = nullptr;
  // Keeps the adaptive block bound true when the head leaves early.
  samps_until_next_wake = until_head(shred_list, now);
  return TRUE;
}

t_CPBOOL Chip_VM_Shreduler::add_blocked(Chip_VM_Shred* shred) {
  // Keyed by the shred itself, so blocking the same shred twice keeps a single entry.
  blocked[shred] = shred;
  return TRUE;
}

t_CPBOOL Chip_VM_Shreduler::remove_blocked(Chip_VM_Shred* shred) {
  // Erasing an absent shred does nothing. The shred is also taken off the event it waits on, when
  // it has one.
  blocked.erase(shred);
  if (shred->event) shred->event->remove(shred);
  return TRUE;
}

t_CPBOOL Chip_VM_Shreduler::is_blocked(Chip_VM_Shred* shred) const {
  return blocked.count(shred) != 0;
}

Chip_VM_Shred* Chip_VM_Shreduler::lookup(t_CPUINT id) {
  // Searches the running shred, then the wake-time list, then the blocked map, each in turn.
  // Dumped shreds are never found, and an unknown id gives null.
  if (current_shred && current_shred->id == id) return current_shred;
  for (Chip_VM_Shred* s = shred_list; s; s = s->next) {
    if (s->id == id) return s;
  }
  for (auto& entry : blocked) {
    if (entry.first->id == id) return entry.first;
  }
  return nullptr;
}

// 0 when nothing is listed or blocked; the running shred is not counted.
t_CPUINT Chip_VM_Shreduler::highest() {
  t_CPUINT top = 0;
  for (Chip_VM_Shred* s = shred_list; s; s = s->next) top = std::max(top, s->id);
  for (auto& entry : blocked) top = std::max(top, entry.first->id);
  return top;
}

void Chip_VM_Shreduler::advance() {
  // Time moves first, so the input channels and the graph ticks are all stamped with the new
  // sample's time.
  now += 1.0;

  SAMPLE frame[CHIP_VM_MAX_FRAME_CHANNELS];
  // With real audio, each input channel is scaled by its own gain and adc's gain; adc itself holds
  // their mean. Example: 0.2 and 0.4 give 0.3.
  if (rt_audio && adc) {
    bbq->digi_in()->tick_in(frame, num_adc_channels);
    SAMPLE sum = 0.0f;
    for (t_CPUINT c = 0; c < num_adc_channels; c++) {
      Chip_UGen* chan = adc->multi_chan[c];
      chan->current = frame[c] * chan->gain * adc->gain;
      chan->last = chan->current;
      chan->time = now;
      sum += chan->current;
    }
    if (num_adc_channels) adc->current = adc->last = sum / num_adc_channels;
    adc->time = now;
  }

  if (dac) {
    // Ticking dac pulls the graph linked into it; the frame then copies each output channel's
    // current value.
    dac->system_tick(now);
    for (t_CPUINT c = 0; c < num_dac_channels; c++) frame[c] = dac->multi_chan[c]->current;
  }
  // blackhole is ticked only to pull the units linked into it; it yields no frame.
  if (blackhole) blackhole->system_tick(now);

  // With audio off nobody hears the frame: it is not written anywhere.
  if (rt_audio && dac) bbq->digi_out()->tick_out(frame, num_dac_channels);
}

void Chip_VM_Shreduler::advance_v(t_CPWORD& frames_left) {
  // A negative count (endless) compares as a huge unsigned one.
  t_CPUWORD n = std::min<t_CPUWORD>(static_cast<t_CPUWORD>(frames_left), max_block_size);
  // Blocks stop at the next wake. Example: bound 64 and a wake 10.5 away give n = 10 and leave
  // 0.5; a wake 0.5 away floors n to 0, so one frame is forced and the counter drops to -0.5.
  if (samps_until_next_wake >= 0.0) {
    if (samps_until_next_wake < static_cast<t_CPDUR>(n)) {
      n = static_cast<t_CPUWORD>(samps_until_next_wake);
    }
    if (n == 0) {
      n = 1;
      samps_until_next_wake -= 1.0;
    } else {
      samps_until_next_wake -= static_cast<t_CPDUR>(n);
    }
  }
  // An endless count (negative) only becomes more negative and never reaches zero.
  frames_left -= static_cast<t_CPWORD>(n);
  // When the graph cannot run in blocks, the same n frames are computed one at a time.
  if (!graph_in_blocks()) {
    for (t_CPUWORD i = 0; i < n; i++) advance();
    return;
  }
  // Time jumps straight to the block's end, so every unit in the block is stamped with that time.
  now += static_cast<t_CPDUR>(n);

  if (rt_audio && adc) {
    SAMPLE frame[CHIP_VM_MAX_FRAME_CHANNELS];
    for (t_CPUINT c = 0; c < num_adc_channels; c++) adc->multi_chan[c]->time = now;
    for (t_CPUWORD i = 0; i < n; i++) {
      bbq->digi_in()->tick_in(frame, num_adc_channels);
      SAMPLE sum = 0.0f;
      for (t_CPUINT c = 0; c < num_adc_channels; c++) {
        Chip_UGen* chan = adc->multi_chan[c];
        chan->current_v[i] = frame[c] * chan->gain * adc->gain;
        sum += chan->current_v[i];
      }
      adc->current_v[i] = num_adc_channels ? sum / num_adc_channels : 0.0f;
    }
    for (t_CPUINT c = 0; c < num_adc_channels; c++) {
      Chip_UGen* chan = adc->multi_chan[c];
      // last holds the block's final sample, just as the per-sample path leaves it.
      chan->last = chan->current_v[n - 1];
    }
    adc->last = adc->current_v[n - 1];
    adc->time = now;
  }

  if (dac) dac->system_tick_v(now, n);
  if (blackhole) blackhole->system_tick_v(now, n);

  // Output goes out frame by frame, only after the whole block has been computed.
  if (rt_audio && dac) {
    SAMPLE frame[CHIP_VM_MAX_FRAME_CHANNELS];
    for (t_CPUWORD i = 0; i < n; i++) {
      for (t_CPUINT c = 0; c < num_dac_channels; c++) frame[c] = dac->multi_chan[c]->current_v[i];
      bbq->digi_out()->tick_out(frame, num_dac_channels);
    }
  }
}

// The answer is cached against the global graph version, so it is recomputed only after the graph
// changes or set_adc_dac resets graph_checked.
t_CPBOOL Chip_VM_Shreduler::graph_in_blocks() {
  const unsigned long version = Chip_UGen::graph_version();
  if (graph_checked && version == graph_version) return graph_blocks;
  Chip_UGen* sinks[] = {dac, blackhole};
  // With audio, adc and its channels are filled from the input, never
  // pulled.
  Chip_UGen* computed[CHIP_VM_MAX_FRAME_CHANNELS + 1];
  size_t num_computed = 0;
  if (rt_audio && adc) {
    computed[num_computed++] = adc;
    for (t_CPUINT c = 0; c < num_adc_channels; c++) computed[num_computed++] = adc->multi_chan[c];
  }
  // block_exact judges both sinks, with adc and its channels passed in as already computed.
  graph_blocks = Chip_UGen::block_exact(max_block_size, sinks, 2, computed, num_computed);
  graph_version = version;
  graph_checked = TRUE;
  return graph_blocks;
}

void Chip_VM_Shreduler::status(Chip_VM_Status* record) {
  t_CPUINT srate = Digitalio::sampling_rate();
  // A negative time counts as zero. Example: srate 44100 and now 4,000,000 give 0 hours, 1 minute
  // and 30 seconds; srate 0 leaves all three at zero.
  unsigned long s = now > 0.0 ? static_cast<unsigned long>(now) : 0;
  unsigned long r = srate;
  unsigned long hours = 0, minutes = 0, seconds = 0;
  if (r) {
    hours = s / (r * 3600);
    s -= hours * r * 3600;
    minutes = s / (r * 60);
    s -= minutes * r * 60;
    seconds = s / r;
  }
  record->srate = srate;
  record->now = now;
  record->t_hour = static_cast<t_CPUINT>(hours);
  record->t_minute = static_cast<t_CPUINT>(minutes);
  record->t_second = static_cast<t_CPUINT>(seconds);

  // The list, then the blocked map, then the running shred are gathered; the stable sort orders
  // them by id.
  std::vector<Chip_VM_Shred*> shreds;
  for (Chip_VM_Shred* shred = shred_list; shred; shred = shred->next) shreds.push_back(shred);
  for (auto& entry : blocked) shreds.push_back(entry.first);
  if (current_shred) shreds.push_back(current_shred);
  std::stable_sort(shreds.begin(), shreds.end(),
                   [](Chip_VM_Shred* a, Chip_VM_Shred* b) { return a->id < b->id; });

  // Earlier entries are deleted first. has_event marks a shred waiting on an event.
  record->clear();
  for (Chip_VM_Shred* shred : shreds) {
    record->list.push_back(
        new Chip_VM_Shred_Status(shred->id, shred->name, shred->start, shred->event != nullptr));
  }
}

void Chip_VM_Shreduler::status() {
  status(&status_record);
  Chip_VM_Status& rec = status_record;
  // On standard output, as the report a user asked for.
  EM_outf("[chip](VM): status (now == %ldh%ldm%lds, %.1f samps) ...\n", (long)rec.t_hour,
          (long)rec.t_minute, (long)rec.t_second, rec.now);
  for (Chip_VM_Shred_Status* entry : rec.list) {
    // Example: now 88200, start 44100 and srate 44100 print "1.00s ago"; srate 0 prints 0.
    t_CPDUR ago = rec.srate ? (rec.now - entry->start) / rec.srate : 0.0;
    EM_outf("    [shred id]: %ld  [source]: %s  [spork time]: %.2fs ago%s\n", (long)entry->id,
            mini(entry->name.c_str()), ago, entry->has_event ? " (blocked)" : "");
  }
}
