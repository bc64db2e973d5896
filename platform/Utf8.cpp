/*
 * Checks one UTF-8 sequence at text[i]. For the leads that could otherwise give an overlong form,
 * a surrogate or a value past U+10FFFF, it narrows the range allowed for the second byte.
 */
#include "platform/Utf8.h"

namespace platform {

std::size_t utf8Length(std::string_view text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  std::size_t extra = 0;
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range
  if (lead < 0x80) {
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2;
    if (lead == 0xE0) low = 0xA0;   // shortest form
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3;
    if (lead == 0xF0) low = 0x90;   // shortest form
    if (lead == 0xF4) high = 0x8F;  // at most U+10FFFF
  } else {
    return 0;
  }
  // Every continuation byte must lie inside the text: with size 3, i 1 and lead E2, index 3 would
  // be needed, so the answer is 0.
  if (i + extra >= text.size()) return 0;
  for (std::size_t k = 1; k <= extra; k++) {
    const auto c = static_cast<unsigned char>(text[i + k]);
    if (k == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xBF)) return 0;
  }
  return extra + 1;
}

}  // namespace platform
