// The module "Machine": the script class Machine.
#include "chip/lib/ulib_machine.h"

#include <cstdlib>
#include <cstring>

#include "chip/types/chip_type.h"
#include "chip/util/chip_errmsg.h"
#include "chip/vm/chip_oo.h"
#include "chip/vm/chip_vm.h"

namespace {

// Set by machine_init and read by process; while the machine or the handler is still null, process
// refuses every request and answers 0.
Chip_VM* the_vm = nullptr;
Chip_Compiler* the_compiler = nullptr;
f_otf_handler the_func = nullptr;

// Copies the path into the packet; FALSE (with a message) when it is null
// or does not fit.
bool put_path(Net_Msg* msg, Chip_String* path, const char* what) {
  if (!path) {
    EM_printf("[chip]: Machine.%s: null path...\n", what);
    return false;
  }
  size_t len = path->str.size();
  // Refuses a path of NET_BUFFER_SIZE characters or more, so the copy below fits the 512-byte
  // buffer together with its terminator; a path that holds a NUL byte is refused the same way.
  if (len >= NET_BUFFER_SIZE || std::memchr(path->str.data(), 0, len)) {
    EM_printf("[chip]: Machine.%s: path too long (%zu characters, at most %d)...\n", what, len,
              NET_BUFFER_SIZE - 1);
    return false;
  }
  // len + 1 copies the terminator as well; net_msg has already zeroed the rest of the buffer.
  std::memcpy(msg->buffer, path->str.c_str(), len + 1);
  return true;
}

// Hands the packet to the handler at once; 0 when there is none.
t_CPINT process(Net_Msg* msg, const char* what) {
  if (!the_vm || !the_func) {
    EM_printf("[chip]: Machine.%s: no virtual machine to ask...\n", what);
    return 0;
  }
  // The handler's answer, cast to an int, becomes the script's return value.
  return static_cast<t_CPINT>(the_func(the_vm, the_compiler, msg, 1, nullptr));
}

}  // namespace

// Registers the deprecated lower-case name first, then Machine with static functions add(string),
// remove(int), replace(int, string), crash() and status().
t_CPBOOL machine_query(Chip_DL_Query* QUERY) {
  Chip_Env* env = Chip_Env::instance();
  QUERY->setname(QUERY, "Machine");
  type_engine_register_deprecate(env, "machine", "Machine");
  QUERY->begin_class(QUERY, "Machine", "Object");
  QUERY->add_sfun(QUERY, machine_add_impl, "int", "add");
  QUERY->add_arg(QUERY, "string", "path");
  QUERY->add_sfun(QUERY, machine_remove_impl, "int", "remove");
  QUERY->add_arg(QUERY, "int", "id");
  QUERY->add_sfun(QUERY, machine_replace_impl, "int", "replace");
  QUERY->add_arg(QUERY, "int", "id");
  QUERY->add_arg(QUERY, "string", "path");
  QUERY->add_sfun(QUERY, machine_crash_impl, "void", "crash");
  QUERY->add_sfun(QUERY, machine_status_impl, "int", "status");
  QUERY->end_class(QUERY);
  return TRUE;
}

t_CPBOOL machine_init(Chip_Compiler* compiler, f_otf_handler handler) {
  the_vm = g_vm;
  the_compiler = compiler;
  the_func = handler;
  return TRUE;
}

void machine_add_impl(void* ARGS, Chip_DL_Return* RETURN, Chip_VM_Shred*) {
  // Request type 1 with parameter 0, and the path in the buffer; when put_path refuses the path,
  // the handler is never called and the answer is 0.
  Net_Msg msg = net_msg(1, 0);
  RETURN->v_int = put_path(&msg, GET_NEXT_STRING(ARGS), "add") ? process(&msg, "add") : 0;
}

void machine_remove_impl(void* ARGS, Chip_DL_Return* RETURN, Chip_VM_Shred*) {
  Net_Msg msg = net_msg(2, GET_NEXT_INT(ARGS));
  RETURN->v_int = process(&msg, "remove");
}

void machine_replace_impl(void* ARGS, Chip_DL_Return* RETURN, Chip_VM_Shred*) {
  // The id is read before the path, in the order the arguments were declared.
  t_CPINT id = GET_NEXT_INT(ARGS);
  Net_Msg msg = net_msg(4, id);
  RETURN->v_int = put_path(&msg, GET_NEXT_STRING(ARGS), "replace") ? process(&msg, "replace") : 0;
}

void machine_status_impl(void*, Chip_DL_Return* RETURN, Chip_VM_Shred*) {
  Net_Msg msg = net_msg(5, 0);
  RETURN->v_int = process(&msg, "status");
}

void machine_crash_impl(void*, Chip_DL_Return*, Chip_VM_Shred*) {
  // After what the script printed before, and out before the process ends.
  EM_last_words("[chip]: crashing...\n");
  // abort ends the process at once, without unwinding or exit handlers.
  std::abort();
}
