// Open Sound Control: the packet writer and the sending end.
#include "chip/lib/util_opsc_writer.h"

#include <cerrno>
#include <cstring>

#include "chip/lib/util_opsc_wire.h"
#include "chip/util/chip_errmsg.h"

using namespace osc_wire;

// Text of the last error, set by fail and by tryMessage; successful calls leave it unchanged.
const char* OSC_errorMessage = "";

namespace {

// Stores the text for OSC_errorMessage and passes the code back, so callers can write return
// fail(...).
int fail(const char* message, int code) {
  OSC_errorMessage = message;
  return code;
}

// Writes a size word: the bytes written after it.
void close_size_field(OSCbuf* buf, char* field) {
  // The word holds the distance from the end of the size field to the write position: a size word
  // followed by 12 bytes of address, tags and one int receives 12.
  put_word(field, static_cast<t_CPUINT>(buf->write_pos - (field + 4)));
}

// The type-tag check: the next tag must be `expected` ('\0' for "the
// message is over"). A match of the end marks the message complete, so the
// cursor never moves past the tag string.
int check_type(OSCbuf* buf, char expected, char adding) {
  // Once a tag string has been fully matched, only the end check passes.
  if (buf->types_complete) {
    if (expected == '\0') return OSC_OK;
    return fail("According to the type tag I didn't expect any more arguments.", OSC_ERR_TYPE);
  }
  // Without a tag string (an address written alone), any argument and any end is accepted.
  if (!buf->type_cursor) return OSC_OK;
  char next = *buf->type_cursor;
  if (next != expected) {
    if (expected == '\0') {
      return fail("According to the type tag I expected more arguments.", OSC_ERR_TYPE);
    }
    if (next == '\0') {
      return fail("According to the type tag I didn't expect any more arguments.", OSC_ERR_TYPE);
    }
    // The note goes to standard output; the error line that follows it, to
    // standard error.
    EM_outf("* Expected %c, string now %s\n", adding, buf->type_cursor);
    return fail("According to the type tag I expected an argument of a different type.",
                OSC_ERR_TYPE);
  }
  // Matching the terminator sets types_complete and drops the cursor; a real tag moves the cursor
  // on by one character.
  if (next == '\0') {
    buf->types_complete = 1;
    buf->type_cursor = nullptr;
  } else {
    buf->type_cursor++;
  }
  return OSC_OK;
}

// An argument belongs to a message being written (alone or in a bundle).
// Anywhere else (an empty packet, a bundle between its messages, a finished
// packet kept back by hold) its bytes would stand where the receiver reads
// an address or a size, and the whole packet would be dropped there.
int check_in_message(const OSCbuf* buf) {
  // Only states 1 (a lone message) and 3 (a message inside a bundle) have an open message.
  if (buf->packet_state == 1 || buf->packet_state == 3) return OSC_OK;
  return fail("No message is being written; can't write an argument", OSC_ERR_NO_MESSAGE);
}

// Type check without moving anything: the error the check would give.
int peek_type(const OSCbuf* buf, char expected, char adding) {
  // Works on a full copy of the state, so the cursor move and completion flag of check_type are
  // discarded; only OSC_errorMessage can change.
  OSCbuf copy = *buf;
  return check_type(&copy, expected, adding);
}

}  // namespace

// Seconds 0 and fraction 1: the time tag that means "at once".
OSCTimeTag OSCTT_Immediately() { return OSCTimeTag{0, 1}; }

void OSC_initBuffer(OSCbuf* buf, int size, char* storage) {
  buf->buffer = storage;
  buf->size = size;
  OSC_resetBuffer(buf);
}

void OSC_resetBuffer(OSCbuf* buf) {
  // Back to state 0 with no open bundle and no tag string; the storage bytes themselves are not
  // cleared.
  buf->write_pos = buf->buffer;
  buf->packet_state = 0;
  buf->message_size_field = nullptr;
  for (char*& field : buf->bundle_size_fields) field = nullptr;
  buf->bundle_depth = 0;
  buf->type_cursor = nullptr;
  buf->types_complete = 0;
  buf->awaiting_first_untyped_arg = 0;
}

int OSC_freeSpace(const OSCbuf* buf) {
  return buf->size - static_cast<int>(buf->write_pos - buf->buffer);
}

int OSC_packetSize(const OSCbuf* buf) { return static_cast<int>(buf->write_pos - buf->buffer); }

int OSC_openBundle(OSCbuf* buf, OSCTimeTag tt) {
  // packet_state: 0 empty, 1 one message, 2 inside a bundle between messages, 3 a message inside a
  // bundle, 4 finished.
  if (buf->packet_state == 1)
    return fail("Can't open a bundle in a one-message packet", OSC_ERR_BUNDLE_IN_MSG);
  if (buf->packet_state == 4)
    return fail("This packet is finished; can't open a new bundle", OSC_ERR_DONE_BUNDLE);
  // Refuses when the new depth would reach OSC_MAX_BUNDLE_NESTING, which keeps the index depth + 1
  // used below under that limit.
  if (buf->bundle_depth + 1 >= OSC_MAX_BUNDLE_NESTING) {
    return fail("Bundles nested too deeply; change MAX_BUNDLE_NESTING in OpenSoundControl.h",
                OSC_ERR_NESTING);
  }
  // A message that is still open must have received all its tags before a bundle can start.
  int rc = check_type(buf, '\0', '\0');
  if (rc) return rc;
  bool outermost = buf->packet_state == 0;
  // The outermost bundle takes 16 bytes ("#bundle" with its terminator, then the 8-byte time tag);
  // a nested bundle also needs a 4-byte size word in front.
  int need = outermost ? 16 : 20;
  if (OSC_freeSpace(buf) < need) return fail("buffer overflow", OSC_ERR_OVERFLOW);
  // A message open in the enclosing bundle ends here, and its size word is filled in.
  if (buf->packet_state == 3) close_size_field(buf, buf->message_size_field);
  if (!outermost) {
    // A placeholder size word, filled in by close_size_field when this bundle closes.
    put_word(buf->write_pos, 0xAAAAAAAA);
    buf->bundle_size_fields[buf->bundle_depth + 1] = buf->write_pos;
    buf->write_pos += 4;
  }
  std::memcpy(buf->write_pos, "#bundle\0", 8);
  put_word(buf->write_pos + 8, tt.seconds);
  put_word(buf->write_pos + 12, tt.fraction);
  buf->write_pos += 16;
  buf->bundle_depth++;
  buf->packet_state = 2;
  buf->type_cursor = nullptr;
  buf->types_complete = 0;
  buf->awaiting_first_untyped_arg = 0;
  return OSC_OK;
}

int OSC_closeBundle(OSCbuf* buf) {
  if (buf->bundle_depth == 0)
    return fail("Can't close bundle; no bundle is open!", OSC_ERR_NO_BUNDLE);
  int rc = check_type(buf, '\0', '\0');
  if (rc) return rc;
  // A message still open in the bundle is closed before the bundle is.
  if (buf->packet_state == 3) close_size_field(buf, buf->message_size_field);
  // Closing the outermost bundle finishes the packet (state 4), which has no size word; an inner
  // bundle fills in its size and returns to state 2 of the enclosing bundle.
  if (buf->bundle_depth == 1) {
    buf->packet_state = 4;
  } else {
    close_size_field(buf, buf->bundle_size_fields[buf->bundle_depth]);
    buf->packet_state = 2;
  }
  buf->bundle_depth--;
  buf->type_cursor = nullptr;
  buf->types_complete = 0;
  buf->awaiting_first_untyped_arg = 0;
  return OSC_OK;
}

namespace {

// The checks of an address write that needs `extra` more bytes after it
// (a tag string): OSC_OK when everything fits.
int check_address(OSCbuf* buf, const char* name, size_t extra) {
  // All checks run before anything is written, so a refused address leaves the packet as it was.
  if (!name) return fail("Can't write a null address", OSC_ERR_BAD_TEXT);
  if (buf->packet_state == 1) {
    return fail("This packet is not a bundle, so you can't write another address",
                OSC_ERR_NOT_BUNDLE);
  }
  if (buf->packet_state == 4) {
    return fail("This packet is finished; can't write another address", OSC_ERR_DONE_ADDRESS);
  }
  int rc = peek_type(buf, '\0', '\0');
  if (rc) return rc;
  size_t need = padded(std::strlen(name)) + extra;
  // Inside a bundle, each message needs a 4-byte size word before its address.
  if (buf->packet_state == 2 || buf->packet_state == 3) need += 4;
  if (need > static_cast<size_t>(OSC_freeSpace(buf)))
    return fail("buffer overflow", OSC_ERR_OVERFLOW);
  return OSC_OK;
}

void write_padded(OSCbuf* buf, const char* text) {
  size_t len = std::strlen(text);
  size_t n = padded(len);
  // Copies the text, then fills the rest of the padded(len) bytes with zeros.
  std::memcpy(buf->write_pos, text, len);
  std::memset(buf->write_pos + len, 0, n - len);
  buf->write_pos += n;
}

void write_address(OSCbuf* buf, const char* name) {
  // The result is not needed, because check_address asked the same question on a copy; this call
  // only closes a completed tag string.
  check_type(buf, '\0', '\0');
  // In a bundle, a new message closes the size of the previous one and writes a placeholder for
  // its own; outside a bundle, the packet becomes a lone message (state 1).
  if (buf->packet_state == 2 || buf->packet_state == 3) {
    if (buf->packet_state == 3) close_size_field(buf, buf->message_size_field);
    put_word(buf->write_pos, 0xBBBBBBBB);
    buf->message_size_field = buf->write_pos;
    buf->write_pos += 4;
    buf->packet_state = 3;
  } else {
    buf->packet_state = 1;
  }
  write_padded(buf, name);
  buf->type_cursor = nullptr;
  buf->types_complete = 0;
  buf->awaiting_first_untyped_arg = 1;
}

}  // namespace

int OSC_writeAddress(OSCbuf* buf, const char* name) {
  int rc = check_address(buf, name, 0);
  if (rc) return rc;
  write_address(buf, name);
  return OSC_OK;
}

int OSC_writeAddressAndTypes(OSCbuf* buf, const char* name, const char* types) {
  if (!types) return fail("Can't write a null type-tag string", OSC_ERR_BAD_TEXT);
  // Room for both before either is written.
  int rc = check_address(buf, name, padded(std::strlen(types)));
  if (rc) return rc;
  write_address(buf, name);
  char* tags = buf->write_pos;
  write_padded(buf, types);
  // The cursor skips a leading comma and points at the first argument tag; a tag string without a
  // comma is read from its first character.
  buf->type_cursor = tags[0] == ',' ? tags + 1 : tags;
  buf->awaiting_first_untyped_arg = 0;
  return OSC_OK;
}

namespace {

int write_word_arg(OSCbuf* buf, char tag, t_CPUINT bits) {
  if (int rc = check_in_message(buf)) return rc;
  // Space is checked before the tag, so a refused write leaves the cursor where it was.
  if (OSC_freeSpace(buf) < 4) return fail("buffer overflow", OSC_ERR_OVERFLOW);
  int rc = check_type(buf, tag, tag);
  if (rc) return rc;
  put_word(buf->write_pos, bits);
  buf->write_pos += 4;
  buf->awaiting_first_untyped_arg = 0;
  return OSC_OK;
}

}  // namespace

int OSC_writeIntArg(OSCbuf* buf, int32_t arg) {
  return write_word_arg(buf, 'i', static_cast<t_CPUINT>(arg));
}

int OSC_writeFloatArg(OSCbuf* buf, float arg) {
  t_CPUINT bits;
  // The float's bits are copied unchanged into a word, so it is written the same way as an int.
  std::memcpy(&bits, &arg, 4);
  return write_word_arg(buf, 'f', bits);
}

int OSC_writeStringArg(OSCbuf* buf, const char* arg) {
  if (!arg) return fail("Can't write a null string", OSC_ERR_BAD_TEXT);
  if (int rc = check_in_message(buf)) return rc;
  // Checked on a copy first: a refused write moves nothing.
  int rc = peek_type(buf, 's', 's');
  if (rc) return rc;
  if (padded(std::strlen(arg)) > static_cast<size_t>(OSC_freeSpace(buf))) {
    return fail("buffer overflow", OSC_ERR_OVERFLOW);
  }
  // The real check, on the buffer itself this time; the copy has already shown that it passes.
  check_type(buf, 's', 's');
  write_padded(buf, arg);
  buf->awaiting_first_untyped_arg = 0;
  return OSC_OK;
}

// ---------------------------------------------------------------------------
// UDP_Transmitter

UDP_Transmitter::UDP_Transmitter() : m_socket(cp_udp_create()), m_destination(), m_status(4) {
  m_destination.sin_family = AF_INET;
  // Sends happen on the machine's thread: they must never wait.
  if (m_socket && cp_nonblocking(m_socket)) m_status = 3;
}

UDP_Transmitter::~UDP_Transmitter() { cp_close(m_socket); }

t_CPBOOL UDP_Transmitter::set_host(const char* host, int port) {
  // The port is checked before the host is resolved, so an out-of-range port keeps the earlier
  // destination and status.
  if (port < 0 || port > 65535) {
    EM_printf("[chip](via OSC): UDP_Transmitter: port %d outside 0..65535\n", port);
    return FALSE;
  }
  struct in_addr address;
  if (!cp_resolve_ipv4(host, &address)) {
    EM_printf("[chip](via OSC): UDP_Transmitter: unknown host: %s\n", host ? host : "(null)");
    m_status = 4;
    return FALSE;
  }
  m_destination.sin_family = AF_INET;
  m_destination.sin_port = htons(static_cast<uint16_t>(port));
  m_destination.sin_addr = address;
  m_status = m_socket ? 3 : 4;
  return m_status == 3;
}

int UDP_Transmitter::send(const char* buffer, int length) {
  if (!ready()) {
    EM_log(CP_LOG_SYSTEM, "(via OSC): send -> socket not bound!");
    return -1;
  }
  // On the non-blocking socket, a full send buffer gives -1, which is logged, instead of a wait.
  int sent = cp_sendto(m_socket, buffer, length, reinterpret_cast<struct sockaddr*>(&m_destination),
                       sizeof m_destination);
  if (sent < 0) EM_log(CP_LOG_INFO, "(via OSC): send failed: %s", std::strerror(errno));
  return sent;
}

// ---------------------------------------------------------------------------
// OSC_Transmitter

OSC_Transmitter::OSC_Transmitter() : m_udp(new UDP_Transmitter), m_hold(false), m_sent(nullptr) {
  std::memset(m_packet, 0, sizeof m_packet);
  OSC_initBuffer(&m_state, OSC_BUFFER_SIZE, m_packet);
}

OSC_Transmitter::~OSC_Transmitter() { delete m_udp; }

t_CPBOOL OSC_Transmitter::setHost(const char* host, int port) {
  return m_udp->set_host(host, port);
}

t_CPBOOL OSC_Transmitter::startMessage(const char* address, const char* types) {
  if (!address || !types) {
    EM_printf("[chip](via OSC): cannot start a message with a null address or type list\n");
    return FALSE;
  }
  // Builds the tag string from a comma followed by every character of types except commas and
  // spaces: "i, f s" becomes ",ifs".
  std::string tags = ",";
  for (const char* t = types; *t; t++) {
    if (*t != ',' && *t != ' ') tags += *t;
  }
  // Address, terminator, the tags and theirs in a 512-byte working buffer.
  size_t chars = std::strlen(address) + tags.size() - 1;
  // Example: address "/x/y" with tags ",ifs" counts 4 + 4 - 1 = 7 characters.
  if (chars > OSC_MAX_SPEC) {
    EM_printf(
        "[chip](via OSC): message address and type tags too long (%zu characters, at most %d)\n",
        chars, OSC_MAX_SPEC);
    return FALSE;
  }
  t_CPBOOL ok = OSC_writeAddressAndTypes(&m_state, address, tags.c_str()) == OSC_OK;
  // A message with no tags (",") is already complete, so it is sent here unless m_hold is set.
  tryMessage();
  return ok;
}

t_CPBOOL OSC_Transmitter::startMessage(const char* spec) {
  if (!spec) {
    EM_printf("[chip](via OSC): cannot start a message with a null spec\n");
    return FALSE;
  }
  // The address is everything before the first comma or space, and the tags are what follows that
  // separator: "/x,if" gives "/x" and "if", while "/x" alone gives empty tags.
  size_t split = std::strcspn(spec, ", ");
  std::string address(spec, split);
  const char* tags = spec[split] ? spec + split + 1 : "";
  return startMessage(address.c_str(), tags);
}

void OSC_Transmitter::addInt(int32_t value) {
  int rc = OSC_writeIntArg(&m_state, value);
  if (rc) EM_printf("[chip](via OSC): error writing packet: %d %s\n", rc, OSC_errorMessage);
  tryMessage();
}

void OSC_Transmitter::addFloat(float value) {
  int rc = OSC_writeFloatArg(&m_state, value);
  if (rc) EM_printf("[chip](via OSC): error writing packet: %d %s\n", rc, OSC_errorMessage);
  tryMessage();
}

void OSC_Transmitter::addString(const char* value) {
  int rc = OSC_writeStringArg(&m_state, value);
  if (rc) EM_printf("[chip](via OSC): error writing packet: %d %s\n", rc, OSC_errorMessage);
  tryMessage();
}

// Errors from openBundle are neither printed nor returned.
void OSC_Transmitter::openBundle(OSCTimeTag tt) { OSC_openBundle(&m_state, tt); }

void OSC_Transmitter::closeBundle() {
  OSC_closeBundle(&m_state);
  tryMessage();
}

void OSC_Transmitter::tryMessage() {
  if (m_hold) return;
  if (m_state.type_cursor) {
    // While tags remain, the packet waits for more arguments; the remark is only stored in
    // OSC_errorMessage.
    if (*m_state.type_cursor != '\0') {
      OSC_errorMessage = "According to the type tag I expected more arguments.";
      return;
    }
    // Every tag written: the message is complete.
    m_state.type_cursor = nullptr;
    m_state.types_complete = 1;
  }
  // Only a lone message or a finished outermost bundle is sent; a message inside an open bundle
  // waits for closeBundle.
  if (m_state.packet_state == 1 || m_state.packet_state == 4) send_and_reset();
}

void OSC_Transmitter::kickMessage() {
  // Sends whatever the buffer holds, even an unfinished packet, after a warning.
  if (m_state.packet_state != 1 && m_state.packet_state != 4) {
    EM_printf("[chip](via OSC): error -> sending incomplete packet!\n");
  }
  send_and_reset();
}

void OSC_Transmitter::send_and_reset() {
  int size = OSC_packetSize(&m_state);
  // When m_sent is set, a copy of each packet's bytes is kept there before the send.
  if (m_sent) m_sent->emplace_back(m_packet, static_cast<size_t>(size));
  m_udp->send(m_packet, size);
  // The buffer is reset whether or not the send worked, so a packet whose send failed is dropped.
  OSC_resetBuffer(&m_state);
}
