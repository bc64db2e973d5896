/*
 * Converts a recorded snippet between its in-memory form, the little-endian binary packet and a
 * line-based text form, and reads and writes that text to files. prepare builds the packet from
 * the header words and snapshots, and snippetFromPacket reverses it once validPacketLength has
 * accepted the size. snippetText writes the text form with locale-free number formatting.
 * parseSnippetText reads it back through small cursor helpers that consume a string_view from the
 * front, then calls prepare so the packet follows the snapshots. No state is shared between calls.
 */
#include "recorder/FluvaneSnippet.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <new>

#include "platform/Paths.h"
#include "vxu/VXLog.h"

using platform::Paths;

// The first check also keeps packetEntryCount's subtraction from wrapping. Example: 40 bytes gives
// (40-16)/8 = 3 entries and is accepted; 41 leaves a remainder of 1 and is refused; 16 alone has
// no entry and is refused.
bool validPacketLength(size_t length) {
  if (length < SNIPPET_HEADER_SIZE + SNAPSHOT_PACKET_SIZE) return false;
  if ((length - SNIPPET_HEADER_SIZE) % SNAPSHOT_PACKET_SIZE != 0) return false;
  return packetEntryCount(length) <= kMaxSnapshots;
}

// Bytes are combined by significance, not loaded as a word, so the result is the same on any host
// byte order; p needs four readable bytes.
uint32_t readLE32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void writeLE32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

// memcpy moves the bit pattern into the float without a pointer cast between unrelated types.
float readLEFloat(const unsigned char* p) {
  uint32_t bits = readLE32(p);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

namespace {

uint32_t floatBits(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

}  // namespace

// The count is refused before sizing, so the allocation never exceeds 16 + 8 × 65536 bytes. On
// either failure snippet.packet is left as it was.
bool prepare(FluvaneSnippet& snippet) {
  if (snippet.snapshots.size() > kMaxSnapshots) {
    VX_logf("FluvaneVCR::stop(): out of memory!\n");
    return false;
  }
  // Example: three snapshots give 16 + 8 × 3 = 40 bytes.
  size_t size = SNIPPET_HEADER_SIZE + SNAPSHOT_PACKET_SIZE * snippet.snapshots.size();
  std::string packet;
  try {
    packet.resize(size);
  } catch (const std::bad_alloc&) {
    VX_logf("FluvaneVCR::stop(): out of memory!\n");
    return false;
  }
  // Header words go at offsets 0, 4, 8 and 12; duration is stored as its raw bit pattern so
  // readLEFloat recovers it exactly.
  auto* p = reinterpret_cast<unsigned char*>(packet.data());
  writeLE32(p, snippet.header);
  writeLE32(p + 4, snippet.root);
  writeLE32(p + 8, snippet.mode);
  writeLE32(p + 12, floatBits(snippet.duration));
  p += SNIPPET_HEADER_SIZE;
  for (const FluvaneSnapshot& s : snippet.snapshots) {
    writeLE32(p, floatBits(s.delta));
    writeLE32(p + 4, s.state);
    p += SNAPSHOT_PACKET_SIZE;
  }
  // The packet is replaced only once fully built, so a failed call keeps the previous one.
  snippet.packet = std::move(packet);
  VX_logf("prepare(): %x %x %x %f\n", snippet.header, snippet.root, snippet.mode,
          static_cast<double>(snippet.duration));
  return true;
}

// The packet is not copied; prepare rebuilds it from the copied fields. A failed prepare or a
// bad_alloc from the vector or string copies yields null, never a partial copy.
std::unique_ptr<FluvaneSnippet> CopySnipet(const FluvaneSnippet& snippet) {
  try {
    auto copy = std::make_unique<FluvaneSnippet>();
    copy->header = snippet.header;
    copy->root = snippet.root;
    copy->mode = snippet.mode;
    copy->duration = snippet.duration;
    copy->snapshots = snippet.snapshots;
    copy->manual = snippet.manual;
    copy->keptName = snippet.keptName;
    if (!prepare(*copy)) return nullptr;
    return copy;
  } catch (const std::bad_alloc&) {
    VX_logf("FluvaneVCR::stop(): out of memory!\n");
    return nullptr;
  }
}

// Decoding reads from the snippet's own copy of the bytes, so the returned snippet's packet and
// its fields always agree.
std::optional<FluvaneSnippet> snippetFromPacket(std::string_view packet) {
  if (!validPacketLength(packet.size())) return std::nullopt;
  FluvaneSnippet snippet;
  snippet.packet.assign(packet.data(), packet.size());
  const auto* p = reinterpret_cast<const unsigned char*>(snippet.packet.data());
  snippet.header = readLE32(p);
  snippet.root = readLE32(p + 4);
  snippet.mode = readLE32(p + 8);
  snippet.duration = readLEFloat(p + 12);
  // Safe only because the length passed validPacketLength; entry i sits at offset 16 + 8i.
  size_t count = packetEntryCount(packet.size());
  snippet.snapshots.resize(count);
  for (size_t i = 0; i < count; i++) {
    const unsigned char* e = p + SNIPPET_HEADER_SIZE + SNAPSHOT_PACKET_SIZE * i;
    snippet.snapshots[i] = {readLEFloat(e), readLE32(e + 4)};
  }
  return snippet;
}

// ---------------------------------------------------------------------------
// Numbers in the C locale

std::string formatFixed6(double value) {
  // Non-finite values get fixed spellings here, keeping the sign of a NaN.
  if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // The largest finite double needs 309 integer digits, plus sign, point and six decimals, so 400
  // bytes always suffice.
  char buffer[400];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
  return std::string(buffer, result.ptr);
}

std::optional<double> parseDouble(std::string_view text) {
  // from_chars refuses a leading '+', so one is stripped; "+" alone becomes empty and is refused.
  // The whole text must be consumed ("1.5x" fails), and an out-of-range value fails through ec.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  double value = 0.0;
  auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

// Same rules as parseDouble; a value beyond long long, such as twenty nines, fails with
// result_out_of_range.
std::optional<long long> parseInteger(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  long long value = 0;
  auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

// ---------------------------------------------------------------------------
// Text form

std::string snippetText(const FluvaneSnippet& snippet) {
  // Words print as signed 32-bit numbers, so a word with its top bit set appears negative;
  // parseSnippetText casts back to uint32_t and restores the same bits.
  std::string text = "header: " + std::to_string(static_cast<int32_t>(snippet.header)) +
                     ", root: " + std::to_string(static_cast<int32_t>(snippet.root)) +
                     ", mode: " + std::to_string(static_cast<int32_t>(snippet.mode)) +
                     ", duration: " + formatFixed6(snippet.duration) +
                     ", snapshots: " + std::to_string(snippet.snapshots.size()) + "\n";
  for (const FluvaneSnapshot& s : snippet.snapshots) {
    text += "s " + formatFixed6(s.delta) + " " + std::to_string(static_cast<int32_t>(s.state)) +
            "\n";
  }
  return text;
}

namespace {

// Takes the literal prefix from text; false when it is not there.
bool take(std::string_view& text, std::string_view literal) {
  // substr clamps, so text shorter than the literal simply fails the comparison.
  if (text.substr(0, literal.size()) != literal) return false;
  text.remove_prefix(literal.size());
  return true;
}

// Takes the text up to the delimiter (or the end when delimiter is empty).
std::string_view field(std::string_view& text, std::string_view delimiter) {
  // The delimiter stays in text for the caller's next take to consume; when it is absent, the rest
  // of the text is taken.
  size_t end = delimiter.empty() ? text.size() : text.find(delimiter);
  if (end == std::string_view::npos) end = text.size();
  std::string_view f = text.substr(0, end);
  text.remove_prefix(end);
  return f;
}

// Range-checked before the cast so an out-of-range value is refused rather than truncated.
std::optional<int32_t> int32Field(std::string_view text) {
  std::optional<long long> v = parseInteger(text);
  if (!v || *v < INT32_MIN || *v > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(*v);
}

std::optional<float> floatField(std::string_view text) {
  std::optional<double> v = parseDouble(text);
  // Magnitudes above 3.4e38 lie near float's maximum and are refused, so the narrowing cast never
  // yields infinity.
  if (!v || !std::isfinite(*v) || std::fabs(*v) > 3.4e38) return std::nullopt;
  return static_cast<float>(*v);
}

// The next line (without its "\n"), or none at the end.
std::optional<std::string_view> nextLine(std::string_view& text) {
  // "a\n" yields "a" and then none; no empty trailing line is produced.
  if (text.empty()) return std::nullopt;
  size_t end = text.find('\n');
  std::string_view line = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  return line;
}

}  // namespace

bool parseSnippetText(FluvaneSnippet& snippet, std::string_view text) {
  snippet.snapshots.clear();
  size_t count = 0;
  std::optional<std::string_view> first = nextLine(text);
  if (first) {
    std::string_view line = *first;
    std::optional<int32_t> header, root, mode, n;
    std::optional<float> duration;
    if (take(line, "header: ") && (header = int32Field(field(line, ","))) &&
        take(line, ", root: ") && (root = int32Field(field(line, ","))) &&
        take(line, ", mode: ") && (mode = int32Field(field(line, ","))) &&
        take(line, ", duration: ") && (duration = floatField(field(line, ","))) &&
        take(line, ", snapshots: ") && (n = int32Field(field(line, "")))) {
      // The header words are stored whenever the whole first line matches, even if the count is
      // then refused.
      snippet.header = static_cast<uint32_t>(*header);
      snippet.root = static_cast<uint32_t>(*root);
      snippet.mode = static_cast<uint32_t>(*mode);
      snippet.duration = *duration;
      // A count beyond what a recording can hold is refused before anything
      // is reserved for it.
      if (*n > 0 && static_cast<size_t>(*n) <= kMaxSnapshots) count = static_cast<size_t>(*n);
    }
  }
  // count is zero unless the header matched, so a bad first line reads no snapshot lines; lines
  // after the announced count are ignored.
  for (size_t i = 0; i < count; i++) {
    std::optional<std::string_view> next = nextLine(text);
    std::optional<float> delta;
    std::optional<int32_t> state;
    std::string_view line = next.value_or(std::string_view());
    if (!next || !take(line, "s ") || !(delta = floatField(field(line, " "))) ||
        !take(line, " ") || !(state = int32Field(field(line, "")))) {
      // One bad line discards all the snapshots read so far, making the result all-or-nothing.
      snippet.snapshots.clear();
      count = 0;
      break;
    }
    snippet.snapshots.push_back({*delta, static_cast<uint32_t>(*state)});
  }
  // Runs on every path, so after a refused text the packet holds only the 16-byte header.
  prepare(snippet);
  return count > 0;
}

bool saveSnippet(const FluvaneSnippet& snippet, const std::string& path) {
  // The whole text is built in memory before the write.
  return Paths::writeAtomic(path, snippetText(snippet));
}

// When the file cannot be read, only the snapshots are cleared; the header words and the packet
// stay as they were.
bool loadSnippet(FluvaneSnippet& snippet, const std::string& path) {
  std::optional<std::string> text = Paths::readFile(path);
  if (!text) {
    snippet.snapshots.clear();
    return false;
  }
  return parseSnippetText(snippet, *text);
}
