// The synthesis toolkit's base: sample rate, error path, messages and the
// abstract instrument.
#include "chip/syn/syn.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "chip/util/chip_errmsg.h"

float Syn::srate = 44100.0f;
const char* Syn::rawwavepath = "../../rawwaves/";
int little_endian = 0;

namespace {

// One line through the engine's printing (the application log), on
// standard error or standard output.
void print_line(const char* format, va_list args, bool out = false) {
  // Messages longer than 1023 characters are cut by vsnprintf to fit this buffer.
  char text[1024];
  std::vsnprintf(text, sizeof text, format, args);
  if (out) {
    EM_outf("%s\n", text);
  } else {
    EM_printf("%s\n", text);
  }
}

}  // namespace

void syn_warn(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // print_line consumes args once, so va_end follows right after it.
  print_line(format, args);
  va_end(args);
}

void syn_out(const char* format, ...) {
  va_list args;
  va_start(args, format);
  print_line(format, args, true);
  va_end(args);
}

// ---------------------------------------------------------------------------
// SynError

SynError::SynError(const char* text, TYPE kind) : Frame_Error(text), type(kind) {}

// Passing the message through "%s" keeps any percent signs in it from being read as format
// directives.
void SynError::printMessage() const { syn_out("%s", message); }

// ---------------------------------------------------------------------------
// Syn

void Syn::handleError(const char* message, SynError::TYPE type) {
  // Kinds are checked in order: DEBUG_WARNING returns before anything is printed, WARNING after
  // printing, and every other kind is printed, then thrown.
  if (type == SynError::DEBUG_WARNING) return;
  // A null message prints an empty line.
  syn_warn("%s", message ? message : "");
  if (type == SynError::WARNING) return;
  SynError error(message, type);
  error.markReported();
  throw error;
}

// ---------------------------------------------------------------------------
// SynOnce

void SynOnce::warn(const char* format, ...) {
  // said is set before printing, so only the first call prints until reset() clears it.
  if (said) return;
  said = true;
  va_list args;
  va_start(args, format);
  print_line(format, args);
  va_end(args);
}

// ---------------------------------------------------------------------------
// Instrmnt

void Instrmnt::noteOff(float amplitude) { (void)amplitude; }

void Instrmnt::setFrequency(float frequency) {
  (void)frequency;
  syn_warn(SYN_PREFIX "Instrmnt: virtual setFrequency function call!");
}

float* Instrmnt::tick(float* vector, unsigned int size) {
  // Each slot gets a fresh call to the one-sample tick(); size 0 leaves vector untouched.
  for (unsigned int i = 0; i < size; i++) vector[i] = tick();
  return vector;
}

void Instrmnt::controlChange(int number, float value) {
  (void)number;
  (void)value;
}
