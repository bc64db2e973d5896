// The virtual machine: lifecycle, running, shreds, queues and messages.
#include "chip/vm/chip_vm.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <new>

#include "chip/types/chip_type.h"
#include "chip/util/chip_errmsg.h"
#include "chip/vm/chip_instr.h"
#include "chip/vm/chip_instr_stack.h"
#include "chip/vm/chip_ugen.h"
#include "chip/vm/digiio_device.h"
#include "chip/vm/ugen_multi.h"

Chip_VM* g_vm = nullptr;

t_CPINT Chip_VM::our_priority = CHIP_VM_NO_PRIORITY;
void (*Chip_VM::our_detach)() = nullptr;

// ---------------------------------------------------------------------------
// Chip_Msg

Chip_Msg::Chip_Msg()
    : kind(0),
      param(0),
      code(nullptr),
      shred(nullptr),
      reserved_time(0.0),
      status(nullptr),
      reply(nullptr),
      reply_value(0),
      reserved_a(0),
      reserved_b(0),
      args(nullptr),
      prepare(nullptr),
      prepare_data(nullptr) {}

Chip_Msg::~Chip_Msg() {
  delete args;
  args = nullptr;
}

// ---------------------------------------------------------------------------
// Chip_VM: lifecycle

Chip_VM::Chip_VM()
    : m_adc(nullptr),
      m_dac(nullptr),
      m_blackhole(nullptr),
      m_num_adc_channels(0),
      m_num_dac_channels(0),
      m_halt(TRUE),
      m_audio(FALSE),
      m_block(TRUE),
      m_init(FALSE),
      m_audio_started(FALSE),
      m_audio_failed(FALSE),
      m_num_shreds(0),
      m_last_shred_id(0),
      m_shreduler(nullptr),
      m_num_dumped_shreds(0),
      m_bbq(nullptr),
      m_msg_buffer(nullptr),
      m_reply_buffer(nullptr),
      m_event_buffer(nullptr),
      m_is_running(FALSE),
      m_stop_requested(FALSE) {}

Chip_VM::~Chip_VM() {
  if (m_init) shutdown();
}

t_CPBOOL Chip_VM::initialize(t_CPBOOL audio, t_CPBOOL halt, t_CPUINT srate, t_CPUINT buffer_size,
                             t_CPUINT num_buffers, t_CPUINT dac, t_CPUINT adc,
                             t_CPUINT dac_chan, t_CPUINT adc_chan, t_CPBOOL block,
                             t_CPUINT adaptive) {
  if (m_init) {
    m_last_error = "VM already initialized!";
    return FALSE;
  }

  EM_log(CP_LOG_SYSTEM, "initializing virtual machine...");
  EM_pushlog();
  EM_log(CP_LOG_SYSTEM, "behavior: %s", halt ? "HALT" : "LOOP");
  // The memory a shortage's report will need, set aside while there is some.
  chip_memory_reserve();

  // From here on the locked global objects cannot be freed by a release.
  Chip_VM_Object::lock_all();

  m_bbq = new BBQ;
  m_halt = halt;
  m_audio = audio;
  m_block = block;

  EM_log(CP_LOG_SYSTEM, "allocating shreduler...");
  m_shreduler = new Chip_VM_Shreduler;
  m_shreduler->bbq = m_bbq;
  m_shreduler->rt_audio = audio;
  m_shreduler->set_adaptive(adaptive);
  m_shreduler->samps_until_next_wake = -1.0;

  EM_log(CP_LOG_SYSTEM, "allocating messaging buffers...");
  m_msg_buffer = new CBufferSimple;
  m_msg_buffer->initialize(CHIP_VM_QUEUE_SIZE, sizeof(Chip_Msg*));
  m_reply_buffer = new CBufferSimple;
  m_reply_buffer->initialize(CHIP_VM_QUEUE_SIZE, sizeof(Chip_Msg*));
  m_event_buffer = new CBufferSimple;
  m_event_buffer->initialize(CHIP_VM_QUEUE_SIZE, sizeof(Chip_Event*));

  EM_log(CP_LOG_SYSTEM, "real-time audio: %s", audio ? "YES" : "NO");
  EM_log(CP_LOG_SYSTEM, "mode: %s", block ? "BLOCKING" : "CALLBACK");
  EM_log(CP_LOG_SYSTEM, "sample rate: %ld", (long)srate);
  EM_log(CP_LOG_SYSTEM, "buffer size: %ld", (long)buffer_size);
  if (audio) {
    EM_log(CP_LOG_SYSTEM, "num buffers: %ld", (long)num_buffers);
    EM_log(CP_LOG_SYSTEM, "devices adc: %ld dac: %d (default 0)", (long)adc, (int)dac);
    EM_log(CP_LOG_SYSTEM, "adaptive block processing: %ld", (long)m_shreduler->max_block_size);
  }
  EM_log(CP_LOG_SYSTEM, "channels in: %ld out: %ld", (long)adc_chan, (long)dac_chan);

  m_num_adc_channels = adc_chan;
  m_num_dac_channels = dac_chan;
  m_bbq->set_srate(srate);
  m_bbq->set_bufsize(buffer_size);
  m_bbq->set_numbufs(num_buffers);
  m_bbq->set_inouts(adc, dac);
  m_bbq->set_chans(adc_chan, dac_chan);

  EM_poplog();
  m_init = TRUE;
  return TRUE;
}

namespace {

// Makes one of the machine's multichannel nodes (dac or adc) of type with
// the given channel count, held and locked; null when instantiation fails.
// The class takes the machine's channel count for its outputs, and for its
// inputs unless it registered none: nothing is ever linked into adc, which
// the machine feeds itself, and the type checker refuses links into it.
Chip_UGen* make_global_node(Chip_Type* type, t_CPUINT channels) {
  if (type->ugen_info->num_ins > 0) type->ugen_info->num_ins = channels;
  type->ugen_info->num_outs = channels;
  Chip_Object* object = instantiate_and_initialize_object(type, nullptr);
  if (!object) return nullptr;
  Chip_UGen* node = static_cast<Chip_UGen*>(object);
  // TODO(built-in classes): object_ctor(node, ...) runs here first, once
  // the Object class has its constructor.
  stereo_ctor(node, nullptr, nullptr);
  multi_ctor(node, nullptr, nullptr);
  node->add_ref();
  node->lock();
  return node;
}

}  // namespace

t_CPBOOL Chip_VM::initialize_synthesis() {
  if (!m_init) {
    m_last_error = "VM initialize_synthesis() called on raw VM";
    return FALSE;
  }
  if (!g_t_dac || !g_t_adc || !g_t_dac->ugen_info || !g_t_adc->ugen_info) {
    m_last_error = "VM initialize_synthesis() called before type system initialized";
    return FALSE;
  }
  if (m_dac) {
    m_last_error = "VM synthesis already initialized";
    return FALSE;
  }

  EM_log(CP_LOG_SYSTEM, "initializing synthesis engine...");
  EM_pushlog();

  EM_log(CP_LOG_SYSTEM, "initializing 'dac'...");
  m_dac = make_global_node(g_t_dac, m_num_dac_channels);
  EM_log(CP_LOG_SYSTEM, "initializing 'adc'...");
  m_adc = make_global_node(g_t_adc, m_num_adc_channels);
  if (!m_dac || !m_adc) {
    m_last_error = "VM initialize_synthesis() could not create 'dac' and 'adc'";
    EM_poplog();
    return FALSE;
  }

  EM_log(CP_LOG_SYSTEM, "initializing 'blackhole'...");
  m_blackhole = new Chip_UGen;
  m_blackhole->add_ref();
  m_blackhole->lock();
  initialize_object(m_blackhole, &t_ugen);
  m_blackhole->alloc_v(m_shreduler->max_block_size);

  m_shreduler->set_adc_dac(m_dac, m_adc, m_blackhole, m_num_dac_channels, m_num_adc_channels);

  EM_log(CP_LOG_SYSTEM, "initializing '%s' audio...", m_audio ? "real-time" : "fake-time");
  if (!m_bbq->initialize(m_num_dac_channels, m_num_adc_channels, Digitalio::sampling_rate(),
                         BBQ_BITS_PER_SAMPLE, Digitalio::buffer_size(), Digitalio::num_buffers(),
                         Digitalio::dac_num(), Digitalio::adc_num(), m_block, this, m_audio,
                         nullptr, nullptr)) {
    m_last_error = "cannot initialize audio device (try using --silent/-s)";
    EM_poplog();
    return FALSE;
  }

  EM_poplog();
  return TRUE;
}

t_CPBOOL Chip_VM::shutdown() {
  if (!m_init) return FALSE;

  EM_log(CP_LOG_SYSTEM, "shutting down virtual machine...");
  EM_pushlog();
  // The locked global objects may be freed from here on.
  Chip_VM_Object::unlock_all();

  m_stop_requested = TRUE;
  if (m_is_running) {
    EM_log(CP_LOG_SEVERE, "requesting STOP virtual machine...");
    m_is_running = FALSE;
    Digitalio::m_end = TRUE;
    usleep(50000);
  }

  if (m_audio) {
    EM_log(CP_LOG_SYSTEM, "shutting down real-time audio...");
    m_bbq->digi_out()->cleanup();
    m_bbq->digi_in()->cleanup();
    m_audio = FALSE;
  }
  // Always: with audio off the facade still holds its buffers and its
  // initialised state, which a later machine of this process starts afresh.
  m_bbq->shutdown();

  // Every shred still alive (waiting, blocked, or interrupted by a stop) is
  // freed while the shreduler and the graph still exist, so that it can
  // leave both; then the dumped shreds are released.
  EM_log(CP_LOG_SEVERE, "clearing shreds...");
  std::vector<Chip_VM_Shred*> alive;
  for (Chip_VM_Shred* s = m_shreduler->shred_list; s; s = s->next) alive.push_back(s);
  for (auto& entry : m_shreduler->blocked) alive.push_back(entry.first);
  if (m_shreduler->current_shred) alive.push_back(m_shreduler->current_shred);
  m_shreduler->current_shred = nullptr;
  for (Chip_VM_Shred* s : alive) {
    if (!s->is_dumped) free(s, TRUE, TRUE);
  }
  for (Chip_VM_Shred* s : m_shreds) s->release();
  m_shreds.clear();
  m_num_shreds = 0;
  m_last_shred_id = 0;
  EM_pushlog();
  EM_log(CP_LOG_SEVERE, "freeing dumped shreds...");
  release_dump();
  EM_poplog();

  EM_log(CP_LOG_SYSTEM, "freeing bbq subsystem...");
  delete m_bbq;
  m_bbq = nullptr;
  EM_log(CP_LOG_SYSTEM, "freeing shreduler...");
  delete m_shreduler;
  m_shreduler = nullptr;
  EM_log(CP_LOG_SYSTEM, "freeing msg/reply/event buffers...");
  // Messages nobody will process go with the queue; the reply queue's
  // messages belong to their senders.
  Chip_Msg* msg = nullptr;
  while (m_msg_buffer->get(&msg, 1)) delete msg;
  delete m_msg_buffer;
  delete m_reply_buffer;
  delete m_event_buffer;
  m_msg_buffer = m_reply_buffer = m_event_buffer = nullptr;

  EM_log(CP_LOG_SYSTEM, "freeing special ugens...");
  // Links among the global nodes themselves (adc => dac) hold references
  // both ways and no shred owns them: they are cut first, so that releasing
  // the nodes frees them and their channels.
  for (Chip_UGen* node : {m_dac, m_adc, m_blackhole}) {
    if (!node) continue;
    for (unsigned long c = 0; c < node->multi_chan_size; c++) node->multi_chan[c]->disconnect(TRUE);
    node->disconnect(TRUE);
  }
  if (m_dac) m_dac->release();
  if (m_adc) m_adc->release();
  if (m_blackhole) m_blackhole->release();
  m_dac = m_adc = m_blackhole = nullptr;

  m_init = FALSE;
  EM_poplog();
  return TRUE;
}

// ---------------------------------------------------------------------------
// Chip_VM: running

t_CPBOOL Chip_VM::run() {
  if (!m_dac) {
    m_last_error = "VM and/or synthesis not initialized...";
    return FALSE;
  }
  if (m_is_running) {
    m_last_error = "virtual machine already running...";
    return FALSE;
  }

  m_is_running = TRUE;
  m_stop_requested = FALSE;
  EM_log(CP_LOG_SYSTEM, "running virtual machine...");
  EM_pushlog();
  EM_log(CP_LOG_SEVERE, "initializing audio buffers...");
  if (!m_bbq->digi_out()->initialize()) {
    m_last_error = "cannot open audio output (option: use --silent/-s)";
    m_is_running = FALSE;
    EM_poplog();
    return FALSE;
  }
  m_bbq->digi_in()->initialize();
  EM_log(CP_LOG_SEVERE, "virtual machine running...");
  EM_poplog();

  if (m_block) {
    run(-1);
    // The run's last buffer, which its end left partly filled, is still to
    // be played.
    m_bbq->digi_out()->flush();
    return m_audio_failed ? FALSE : TRUE;
  }

  // Callback mode: the command-line files' shreds run here until they first
  // yield; from then on the audio callback drives the machine, and this
  // thread sleeps until the machine stops: stop() and the callback's run
  // ending at the last shred both clear m_is_running and raise m_wake.
  if (!compute()) {
    m_is_running = FALSE;
    EM_log(CP_LOG_SYSTEM, "virtual machine stopped...");
    return TRUE;
  }
  if (!start_audio()) return FALSE;
  for (;;) {
    const t_CPUINT seen = m_wake.seen();
    if (!m_is_running) break;
    m_wake.wait(seen);
  }
  return TRUE;
}

t_CPBOOL Chip_VM::run(t_CPWORD num_samps) {
  while (num_samps != 0) {
    // Read before the queues are looked at (see chip_vm_idle.h).
    const t_CPUINT seen = num_samps < 0 ? m_wake.seen() : 0;
    // A stopped machine computes nothing more (in blocking mode this is how
    // stop() ends run()).
    if (m_stop_requested) return TRUE;
    if (!compute()) {
      // Within run() the machine stops for good: the callbacks that still
      // come until the device stops compute nothing, so that the thread
      // waiting in run() may shut the machine down beside them. (A host
      // that drives run(frames) itself may go on giving it shreds.)
      if (m_is_running) m_stop_requested = TRUE;
      m_is_running = FALSE;
      m_wake.raise();
      EM_log(CP_LOG_SYSTEM, "virtual machine stopped...");
      return TRUE;
    }
    if (!m_audio_started && !start_audio()) return TRUE;
    if (num_samps < 0 && chip_vm_idle(this)) {
      chip_vm_sleep(this, m_wake, seen);
      continue;
    }
    if (m_shreduler->adaptive) {
      m_shreduler->advance_v(num_samps);
    } else {
      m_shreduler->advance();
      if (num_samps > 0) num_samps--;
    }
  }
  return FALSE;
}
t_CPBOOL Chip_VM::compute() {
  for (;;) {
    Chip_VM_Shred* shred = m_shreduler->get();
    if (shred) {
      m_shreduler->current_shred = shred;
      run_shred(shred);
      if (shred->is_done) {
        free(shred, TRUE, TRUE);
        // Freed while it ran (its parent was ended from inside it): what it
        // holds goes now that it has stopped.
        shred->shutdown();
        // A shred that ran out of memory gave back the reserve for its
        // report; with the shred gone there may be room to set it aside.
        chip_memory_reserve();
        if (m_num_shreds == 0 && m_halt) {
          m_shreduler->current_shred = nullptr;
          return FALSE;
        }
      } else if (shred->is_running) {
        // The machine was stopped under the shred: it goes back to the list,
        // where it would resume (or shutdown frees it), and the pass ends.
        shred->is_running = FALSE;
        if (!shred->is_dumped) m_shreduler->shredule(shred, m_shreduler->now);
        m_shreduler->current_shred = nullptr;
        return TRUE;
      }
      m_shreduler->current_shred = nullptr;
      continue;
    }

    // No shred is due: deliver other threads' broadcasts, carry out
    // messages, release what was freed.
    t_CPBOOL handled = FALSE;
    Chip_Event* event = nullptr;
    while (m_event_buffer->get(&event, 1)) {
      event->deliver_queued_broadcast();
      handled = TRUE;
    }
    Chip_Msg* msg = nullptr;
    while (m_msg_buffer->get(&msg, 1)) {
      try {
        process_msg(msg);
      } catch (const std::bad_alloc&) {
        // A shred to add or to put in place could not be made.
        EM_printf("[chip](VM): OutOfMemory: while processing a message\n");
      }
      handled = TRUE;
    }
    // An abort asked for by another thread while no shred ran lapses (after
    // the messages, so that a request that came before them cannot reach a
    // shred they sporked).
    if (m_abort_requested.exchange(FALSE)) {
      EM_log(CP_LOG_SEVERE, "cannot abort shred: nothing currently running!");
    }
    if (m_num_dumped_shreds > 0) release_dump();
    if (!handled) return TRUE;
  }
}

// ---------------------------------------------------------------------------
// Chip_VM: shreds

Chip_VM_Shred* Chip_VM::spork(Chip_VM_Code* code, Chip_VM_Shred* parent) {
  Chip_VM_Shred* shred = new Chip_VM_Shred;
  if (!shred->initialize(code, CHIP_VM_MEM_STACK_SIZE, CHIP_VM_REG_STACK_SIZE)) {
    delete shred;
    return nullptr;
  }
  shred->name = code->name;
  shred->parent = parent;
  shred->base_ref = parent ? parent->base_ref : shred->mem;
  return spork(shred);
}

void Chip_VM::make_room_to_dump(t_CPUINT more) {
  // Every shred alive (and each that replaces one) may end up dumped before
  // the next release: room for all of them is made here, where running out
  // of memory ends the shred that asked, so that freeing never needs any.
  const size_t wanted = m_dumped.size() + m_num_shreds + more;
  if (m_dumped.capacity() < wanted) m_dumped.reserve(wanted + wanted / 2 + 16);
}

Chip_VM_Shred* Chip_VM::spork(Chip_VM_Shred* shred) {
  // What needs memory comes first, before anything changes: a shortage
  // leaves the machine as it was.
  make_room_to_dump(1);
  const t_CPUINT id = m_last_shred_id + 1;
  if (shred->parent) shred->parent->children[id] = shred;
  shred->start = shred->wake_time = shred->now = m_shreduler->now;
  shred->id = m_last_shred_id = id;
  shred->vm_ref = this;
  // The machine's reference, released with the dumped shreds.
  shred->add_ref();
  m_shreduler->shredule(shred);
  m_num_shreds++;
  return shred;
}

t_CPBOOL Chip_VM::free(Chip_VM_Shred* shred, t_CPBOOL cascade, t_CPBOOL dec) {
  CHIP_CHECK(cascade);
  EM_log(CP_LOG_FINER, "freeing shred (id==%d | ptr==%p)", (int)shred->id, (void*)shred);
  if (shred->is_dumped) return FALSE;
  shred->is_done = TRUE;

  // Children first, in ascending id order; each takes itself out of the map.
  while (!shred->children.empty()) {
    auto first = shred->children.begin();
    Chip_VM_Shred* child = first->second;
    if (!free(child, cascade, dec)) shred->children.erase(first);
  }

  // Out of the parent's children, unless a replacement holds the id now.
  if (shred->parent) {
    auto entry = shred->parent->children.find(shred->id);
    if (entry != shred->parent->children.end() && entry->second == shred) {
      shred->parent->children.erase(entry);
    }
  }

  if (m_shreduler->is_blocked(shred)) {
    m_shreduler->remove_blocked(shred);
  } else {
    m_shreduler->remove(shred);
  }

  EM_log(CP_LOG_FINER, "dumping shred (id==%d | ptr==%p)", (int)shred->id, (void*)shred);
  m_dumped.push_back(shred);
  shred->is_running = FALSE;
  shred->is_done = TRUE;
  shred->is_dumped = TRUE;
  shred->id = 0;
  m_num_dumped_shreds++;
  // Its stacks, frames, temporaries and unit generators go at once: a
  // finished shred holds no memory while it waits to be released (which
  // may be long: the dumped shreds are released only when no shred is due).
  // The shred that is executing an instruction keeps them until it stops.
  if (shred != m_executing) shred->shutdown();

  if (dec && m_num_shreds > 0) {
    m_num_shreds--;
    if (m_num_shreds == 0) m_last_shred_id = 0;
  }
  return TRUE;
}

void Chip_VM::release_dump() {
  EM_log(CP_LOG_FINER, "releasing dumped shreds...");
  // Taken out first: a shred's destruction never reaches this list, but the
  // list must be empty whatever the releases do.
  std::vector<Chip_VM_Shred*> dumped;
  dumped.swap(m_dumped);
  m_num_dumped_shreds = 0;
  for (Chip_VM_Shred* shred : dumped) shred->release();
}

t_CPBOOL Chip_VM::abort_current_shred() {
  Chip_VM_Shred* shred = m_shreduler ? m_shreduler->current_shred : nullptr;
  if (shred) {
    EM_log(CP_LOG_SEVERE, "trying to abort current shred (id: %d)", (int)shred->id);
    shred->is_abort = TRUE;
  } else {
    EM_log(CP_LOG_SEVERE, "cannot abort shred: nothing currently running!");
  }
  return shred != nullptr;
}

void Chip_VM::request_abort() {
  EM_log(CP_LOG_SEVERE, "requesting abort of the current shred...");
  m_abort_requested = TRUE;
}

t_CPBOOL Chip_VM::stop() {
  EM_log(CP_LOG_SEVERE, "requesting STOP virtual machine...");
  m_stop_requested = TRUE;
  m_is_running = FALSE;
  Digitalio::m_end = TRUE;
  m_wake.raise();
  return TRUE;
}

t_CPBOOL Chip_VM::start_audio() {
  if (m_audio && !m_audio_started) {
    EM_log(CP_LOG_SEVERE, "starting real-time audio...");
    m_audio_started = TRUE;
    // Without a running device no callback would ever come: nothing could
    // end the run, so the machine stops here instead.
    if (!m_bbq->digi_out()->start()) {
      m_last_error = "cannot open audio output (option: use --silent/-s)";
      m_audio_failed = TRUE;
      m_is_running = FALSE;
      EM_log(CP_LOG_SYSTEM, "virtual machine stopped...");
      return FALSE;
    }
    m_bbq->digi_in()->start();
  }
  // Set before the device started, when audio is on; set here for a silent run.
  if (!m_audio_started) m_audio_started = TRUE;
  return TRUE;
}

t_CPUINT Chip_VM::srate() const { return Digitalio::sampling_rate(); }

t_CPBOOL Chip_VM::set_priority(t_CPINT priority, Chip_VM* vm) {
  EM_log(CP_LOG_INFO, "setting thread priority to: %ld...", (long)priority);
  struct sched_param param;
  int policy = 0;
  if (pthread_getschedparam(pthread_self(), &policy, &param) != 0) {
    if (vm) vm->m_last_error = "could not get current scheduling parameters";
    return FALSE;
  }
  param.sched_priority = priority;
  if (pthread_setschedparam(pthread_self(), SCHED_RR, &param) != 0) {
    if (vm) vm->m_last_error = "could not set new scheduling parameters";
    return FALSE;
  }
  return TRUE;
}

// ---------------------------------------------------------------------------
// Chip_VM: queues and messages

t_CPUINT Chip_VM::queue_msg(Chip_Msg* msg, t_CPUINT count) {
  CHIP_CHECK(count == 1);
  if (!m_msg_buffer) return 0;
  m_msg_buffer->put(&msg, count);
  m_wake.raise();
  return count;
}

t_CPUINT Chip_VM::queue_event(Chip_Event* event, t_CPUINT count) {
  CHIP_CHECK(count == 1);
  if (!m_event_buffer) return 0;
  // Several threads may broadcast: one writer at a time; the machine reads
  // without the lock.
  m_event_writer_lock.acquire();
  m_event_buffer->put(&event, count);
  m_event_writer_lock.release();
  m_wake.raise();
  return count;
}

Chip_Msg* Chip_VM::get_reply() {
  Chip_Msg* msg = nullptr;
  if (!m_reply_buffer || !m_reply_buffer->get(&msg, 1)) return nullptr;
  return msg;
}

t_CPBOOL Chip_VM::unschedule(Chip_VM_Shred* shred) {
  if (m_shreduler->is_blocked(shred)) return m_shreduler->remove_blocked(shred);
  return m_shreduler->remove(shred);
}

t_CPUINT Chip_VM::remove_latest() {
  if (m_num_shreds == 0) {
    EM_error3("[chip](VM): no shreds to remove...");
    return 0;
  }
  for (t_CPUINT id = m_last_shred_id; id > 0; id--) {
    Chip_VM_Shred* shred = m_shreduler->lookup(id);
    if (!shred || shred == m_shreduler->current_shred) continue;
    if (m_shreduler->is_blocked(shred) || m_shreduler->is_listed(shred)) {
      EM_error3("[chip](VM): removing recent shred: %i (%s)...", (int)id,
                mini(shred->name.c_str()));
      free(shred, TRUE, TRUE);
      return id;
    }
  }
  EM_error3("[chip](VM): no shreds removed...");
  return 0;
}

t_CPUINT Chip_VM::process_msg(Chip_Msg* msg) {
  t_CPUINT retval = Chip_Msg::DONE;

  // A message whose preparation fails is answered with 0 and not carried out.
  t_CPUINT kind = msg->kind;
  if (msg->prepare && !msg->prepare(msg)) {
    kind = 0;
    retval = 0;
  }
  switch (kind) {
    case Chip_Msg::MSG_ADD: {
      Chip_VM_Shred* shred = nullptr;
      if (msg->shred) {
        shred = spork(msg->shred);
      } else if (msg->code) {
        shred = spork(msg->code, nullptr);
      }
      if (!shred) {
        retval = 0;
        break;
      }
      if (msg->args) shred->args = *msg->args;
      EM_error3("[chip](VM): sporking incoming shred: %i (%s)...", (int)shred->id,
                mini(shred->name.c_str()));
      retval = shred->id;
      break;
    }

    case Chip_Msg::MSG_REMOVE: {
      if (msg->param == Chip_Msg::LATEST) {
        retval = remove_latest();
        break;
      }
      Chip_VM_Shred* shred = m_shreduler->lookup(msg->param);
      if (!shred) {
        EM_error3("[chip](VM): cannot remove: no shred with id %i...", (int)msg->param);
        retval = 0;
        break;
      }
      if (shred != m_shreduler->current_shred && !m_shreduler->is_blocked(shred) &&
          !m_shreduler->is_listed(shred)) {
        EM_error3("[chip](VM): shreduler: cannot remove shred %i...", (int)msg->param);
        retval = 0;
        break;
      }
      EM_error3("[chip](VM): removing shred: %i (%s)...", (int)msg->param,
                mini(shred->name.c_str()));
      // free takes it off the blocked map or out of the list.
      free(shred, TRUE, TRUE);
      retval = msg->param;
      break;
    }

    case Chip_Msg::MSG_REMOVEALL: {
      EM_error3("[chip](VM): removing all (%i) shreds...", (int)m_num_shreds);
      for (t_CPUINT id = m_last_shred_id; id >= 1 && m_num_shreds > 0; id--) {
        Chip_VM_Shred* shred = m_shreduler->lookup(id);
        if (shred && (m_shreduler->is_blocked(shred) || m_shreduler->is_listed(shred))) {
          free(shred, TRUE, TRUE);
        }
      }
      m_last_shred_id = 0;
      m_num_shreds = 0;
      break;
    }

    case Chip_Msg::MSG_REPLACE: {
      // The old shred is dumped without leaving the count.
      make_room_to_dump(1);
      Chip_VM_Shred* old = m_shreduler->lookup(msg->param);
      if (!old) {
        EM_error3("[chip](VM): error replacing shred: no shred with id %i...", (int)msg->param);
        retval = 0;
        break;
      }
      Chip_VM_Shred* out = msg->shred;
      if (!out) {
        if (!msg->code) {
          retval = 0;
          break;
        }
        out = new Chip_VM_Shred;
        if (!out->initialize(msg->code, CHIP_VM_MEM_STACK_SIZE, CHIP_VM_REG_STACK_SIZE)) {
          delete out;
          retval = 0;
          break;
        }
        out->name = msg->code->name;
        out->base_ref = out->mem;
      }
      // The machine's reference, as spork takes it.
      out->add_ref();
      // The old shred must be waiting (in the list or on an event) and the
      // replacement must not be scheduled already; otherwise nothing moves.
      if ((!m_shreduler->is_blocked(old) && !m_shreduler->is_listed(old)) ||
          m_shreduler->is_listed(out)) {
        EM_error3("[chip](VM): shreduler ERROR replacing shred %i...", (int)old->id);
        out->release();
        retval = 0;
        break;
      }
      unschedule(old);
      out->id = msg->param;
      out->vm_ref = this;
      out->start = out->wake_time = out->now = m_shreduler->now;
      if (msg->args) out->args = *msg->args;
      if (out->parent) out->parent->children[out->id] = out;
      m_shreduler->shredule(out, m_shreduler->now);
      EM_error3("[chip](VM): replacing shred %i (%s) with %i (%s)...", (int)old->id,
                mini(old->name.c_str()), (int)out->id, mini(out->name.c_str()));
      // The old shred's children go as a removal frees them, each leaving
      // the count; the old shred itself leaves its place (and its count) to
      // the replacement.
      while (!old->children.empty()) {
        auto first = old->children.begin();
        if (!free(first->second, TRUE, TRUE)) old->children.erase(first);
      }
      free(old, TRUE, FALSE);
      retval = msg->param;
      break;
    }

    case Chip_Msg::MSG_STATUS:
      if (msg->reply && msg->status) {
        m_shreduler->status(msg->status);
      } else {
        m_shreduler->status();
      }
      break;

    case Chip_Msg::MSG_KILL:
      // The machine stops here and whoever runs it shuts down in order
      // (ending the process from the audio thread would tear resources out
      // from under the other threads).
      EM_error3("[chip](VM): KILL received....");
      if (our_detach) our_detach();
      EM_log(CP_LOG_INFO, "(VM): exiting...");
      m_killed = TRUE;
      stop();
      break;

    case Chip_Msg::MSG_TIME: {
      t_CPTIME now = m_shreduler->now;
      t_CPFLOAT rate = srate() ? static_cast<t_CPFLOAT>(srate()) : 1.0;
      EM_printf("[chip](VM): the values of now:\n");
      EM_printf("  now = %.6f (samp)\n", now);
      EM_printf("      = %.6f (second)\n", now / rate);
      EM_printf("      = %.6f (minute)\n", now / rate / 60.0);
      EM_printf("      = %.6f (hour)\n", now / rate / 60.0 / 60.0);
      EM_printf("      = %.6f (day)\n", now / rate / 60.0 / 60.0 / 24.0);
      EM_printf("      = %.6f (week)\n", now / rate / 60.0 / 60.0 / 24.0 / 7.0);
      break;
    }

    case Chip_Msg::MSG_RESET_ID:
      m_last_shred_id = m_shreduler->highest();
      EM_printf("[chip](VM): reseting shred id to %d...\n", (int)(m_last_shred_id + 1));
      break;

    default:
      break;
  }

  if (msg->reply) {
    msg->reply_value = retval;
    m_reply_buffer->put(&msg, 1);
  } else {
    delete msg;
  }
  return retval;
}
