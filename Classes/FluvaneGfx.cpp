/*
 * Draws the instrument's finger holes, breath ripples, recording indicator and breath marker with
 * fixed-function OpenGL ES, keeping all of it in one function-local State plus two atomics shared
 * with the audio thread. The audio thread feeds breath power through breathControl; each advancing
 * frame reads that integral to start a ripple, counts the breath timer down and leaks the
 * integral. Hole touches go through FingerHole::keyOn/keyOff, which push the finger mask to the
 * bridge unless a tune is playing, when gfxPlaybackStateChangedCallback moves the holes instead.
 * render, advanceFrame and drawFrame all run frame(), which reports whether the picture changed;
 * initialize needs a current GL context.
 */
#include "Classes/FluvaneGfx.h"

#include <GLES/gl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <new>
#include <numbers>
#include <vector>

#include "platform/Paths.h"
#include "vxu/VXLog.h"
#include "vxu/ui/VXUIUtils.h"

namespace FluvaneGfx {
namespace {

constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kTwoPi = 2 * kPi;
// Each advancing frame multiplies a ripple's size by this and its alpha by kRippleFade: a breath
// ripple starting at 0.08 passes kRippleLargest on its 85th growth (0.08 × 1.0608^85 ≈ 12.07), by
// then at alpha ≈ 0.11.
constexpr float kRippleGrowth = 1.0608f;
constexpr float kRippleFade = 0.97416f;
constexpr float kRippleLargest = 12.0f;

struct Colour {
  float r, g, b;
};
constexpr Colour kRecordingColour{1, 0, 0};
constexpr Colour kYellow{1, 1, 0.25f};
constexpr Colour kSoftYellow{0.7f, 0.7f, 0.1f};

struct Layout {
  float x, y;
};
// Positions of holes 0..4 by layout (layout 1 is the alternative one).
constexpr Layout kPositions[2][kHoleCount] = {
    {{-0.5f, -0.65f}, {-0.5f, 0.55f}, {0.5f, -0.65f}, {0.5f, 0.55f}, {-0.5f, 1.25f}},
    {{-0.5f, -0.7f}, {-0.5f, 0.5f}, {0.5f, -0.2f}, {0.5f, 0.9f}, {-0.5f, 1.25f}},
};
// Indexed by hole only, so both layouts use the same sizes.
constexpr float kBaseSizes[kHoleCount] = {0.5f, 0.38f, 0.3f, 0.22f, 0.2f};

// The breath marker: a three-vertex coloured shape that pulses while the
// instrument asks for breath (pulseFrames after the last change of the
// player's), then comes to rest at the pulse's low point.
struct Triforce {
  float x = 0.74f, y = -1.4f;
  float phase = 0;
  float size = 0.1f;
  float alpha = 1;
  // Counted down once per advance; at zero the marker keeps pulsing until its phase next crosses a
  // multiple of pi (about every 20 frames at 0.16 per frame) and rests there.
  int pulseFrames = kMarkerPulseFrames;
  bool resting = false;
  void draw() const;
  // One frame of the pulse; false when the marker stays as it was.
  bool advance();
};

// The two ripple lists: the current one is drawn and grown, the survivors
// go to the next one, then the two swap. Capacity is kept, so a frame
// allocates only when the lists outgrow every earlier frame.
struct RippleCache {
  std::vector<Ripple> lists[2];
  // Index, 0 or 1, of the list that holds the live ripples.
  int current = 0;
};

struct State {
  bool isPlaying = false;
  // Something not seen yet changed outside the frame (colours, layout,
  // touch mode, the indicator): the next frame differs.
  bool changed = true;
  FluvaneGfxBridge* bridge = nullptr;
  // The finger mask sent to the bridge; only keyOn and keyOff change it, and only while no tune is
  // playing.
  int state = 0;
  // Frames left before another breath ripple may start.
  int breathPause = 0;
  int layout = 0;
  bool touchMode = false;
  MessageHandlerDelegate* messageDelegate = nullptr;
  bool showRecordingIndicator = false;
  // The blue of 2.0 is clamped to 255 by toByte when drawn.
  Colour holeColour{0.5f, 0.5f, 2.0f};
  Colour rippleColour{0.5f, 1.0f, 0.25f};
  // Texture names from glGenTextures in initialize; all zero before that.
  std::array<GLuint, kTextureCount> tex{};
  RippleCache cache;
  Ripple recordingDot, recordingWave;
  float recordingPhase = 0;
  Triforce triforce;
  // updateLayout fills the first kHoleCount slots; FingerHole::get accepts any index below
  // kHoleSlots.
  FingerHole holes[kHoleSlots];
};

State& g() {
  static State state;
  return state;
}

// Shared with the audio thread.
std::atomic<float> g_breathIntegral{0};
// Set to kBreathTimerFrames by breathControl on strong breath, counted down by one per advancing
// frame.
std::atomic<int> g_breathTimer{0};

// NaN fails the v > 0 test and gives 0; 0.25 gives lround(63.75) = 64.
std::uint8_t toByte(float v) {
  // Colours above 1 (the hole colour's 2.0) would wrap as bytes: clamp first.
  if (!(v > 0)) return 0;
  if (v >= 1) return 255;
  return static_cast<std::uint8_t>(std::lround(v * 255.0f));
}

// Does nothing until a handler is set; called from frame on the drawing thread.
void sendMessage(int code) {
  if (MessageHandlerDelegate* handler = g().messageDelegate) handler->receiveMsg(code);
}

// Multiplies the integral by a factor without losing a concurrent add.
void decayBreath(float factor) {
  // A failed compare_exchange_weak (also a spurious one) reloads value, so the product is
  // recomputed from whatever breathControl last stored.
  float value = g_breathIntegral.load(std::memory_order_relaxed);
  while (!g_breathIntegral.compare_exchange_weak(value, value * factor,
                                                  std::memory_order_relaxed)) {
  }
}

// Counts the timer down by one unless the audio side has just set it.
void countDownBreathTimer() {
  // When the audio side stores a new value between load and exchange, the exchange fails and the
  // loop decrements that new value instead; it never goes below zero.
  int value = g_breathTimer.load(std::memory_order_relaxed);
  while (value > 0 &&
         !g_breathTimer.compare_exchange_weak(value, value - 1, std::memory_order_relaxed)) {
  }
}

bool frame(bool draw, bool advance);

// The player did something: the breath marker pulses again.
void wakeMarker() {
  // Called on any hole change, breath ripple, layout or touch-mode change.
  Triforce& t = g().triforce;
  t.pulseFrames = kMarkerPulseFrames;
  t.resting = false;
}

}  // namespace

// --- Quads ---

void Ripple::setColor(float red, float green, float blue, float a) {
  r = red;
  g = green;
  b = blue;
  alpha = a;
}

// A square of side size centred on (x, y), given as a strip bottom-left, bottom-right, top-left,
// top-right; all four vertices share one colour, and the texture index is reduced modulo 6 before
// picking from tex.
void Ripple::draw() const {
  const float h = size / 2;
  const GLfloat vertices[] = {x - h, y - h, x + h, y - h, x - h, y + h, x + h, y + h};
  static const GLfloat kTexCoords[] = {0, 0, 1, 0, 0, 1, 1, 1};
  const std::uint8_t c[4] = {toByte(r), toByte(g), toByte(b), toByte(alpha)};
  GLubyte colours[16];
  for (int i = 0; i < 4; i++) std::copy(c, c + 4, colours + 4 * i);
  glBindTexture(GL_TEXTURE_2D, FluvaneGfx::g().tex[static_cast<std::size_t>(texture) % 6]);
  glVertexPointer(2, GL_FLOAT, 0, vertices);
  glTexCoordPointer(2, GL_FLOAT, 0, kTexCoords);
  glColorPointer(4, GL_UNSIGNED_BYTE, 0, colours);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

// Example: with pulseFrames at zero and phase 3.10, the step to 3.26 crosses pi, so phase snaps to
// pi and the marker rests at size 0.1 and alpha 1; that frame still returns true, later ones false
// until wakeMarker.
bool Triforce::advance() {
  if (resting) return false;
  const float before = phase;
  phase += 0.16f;
  if (pulseFrames > 0) {
    pulseFrames--;
  } else if (std::floor(before / kPi) != std::floor(phase / kPi)) {
    // The pulse's low point (|sin| = 0): it rests there.
    phase = std::floor(phase / kPi) * kPi;
    resting = true;
  }
  const float c = resting ? 0.0f : std::fabs(std::sin(phase));
  size = 0.1f + 0.1f * c;
  alpha = 1 - 0.5f * c;
  return true;
}

void Triforce::draw() const {
  // A triangle pointing up, its centre on (x, y).
  const float h = size;
  // 0.866 is cos 30°, so the corners lie on a circle of radius size: an equilateral triangle. It
  // is untextured, which is why frame turns texturing and texture coordinates off before drawing
  // it.
  const GLfloat vertices[] = {x - h * 0.866f, y - h * 0.5f, x + h * 0.866f, y - h * 0.5f, x,
                              y + h};
  const std::uint8_t c[4] = {toByte(kYellow.r), toByte(kYellow.g), toByte(kYellow.b),
                             toByte(alpha)};
  GLubyte colours[12];
  for (int i = 0; i < 3; i++) std::copy(c, c + 4, colours + 4 * i);
  glVertexPointer(2, GL_FLOAT, 0, vertices);
  glColorPointer(4, GL_UNSIGNED_BYTE, 0, colours);
  glDrawArrays(GL_TRIANGLES, 0, 3);
}

// --- Holes ---

FingerHole* FingerHole::get(int index) {
  // Out-of-range indices give nullptr rather than an error.
  if (index < 0 || index >= kHoleSlots) return nullptr;
  return &g().holes[index];
}

// Repeated calls do nothing; the blow area (inverted) shrinks to 0.5 when covered while other
// holes grow to 1.1, and the visual target changes even while a tune plays.
void FingerHole::keyOn() {
  if (covered) return;
  covered = true;
  wakeMarker();
  targetScale = inverted ? 0.5f : 1.1f;
  State& s = g();
  if (!s.isPlaying) {
    s.state |= mask;
    if (s.bridge) s.bridge->setState(s.state);
  }
}

void FingerHole::keyOff() {
  if (!covered) return;
  covered = false;
  wakeMarker();
  targetScale = inverted ? 1.1f : 0.5f;
  State& s = g();
  if (!s.isPlaying) {
    s.state &= ~mask;
    if (s.bridge) s.bridge->setState(s.state);
  }
}

void FingerHole::setColor(float r, float g, float b) {
  // The inverted hole always takes the soft yellow, whatever colour is passed in; the centre is
  // the colour at 80%.
  const Colour c = inverted ? kSoftYellow : Colour{r, g, b};
  outer.setColor(c.r, c.g, c.b, 1);
  ring.setColor(c.r, c.g, c.b, 1);
  centre.setColor(c.r * 0.8f, c.g * 0.8f, c.b * 0.8f, 1);
}

// --- Set-up ---

void reset() {
  // Replaces every field, including the bridge, message handler and texture names, so those must
  // be set again afterwards.
  g() = State();
  g_breathIntegral.store(0);
  g_breathTimer.store(0);
  updateLayout();
}

bool setupTexture(const std::string& imageName, unsigned int texture, int minFilter,
                  int magFilter) {
  // Filtering and the modulate mode are set on the bound texture before the image loads, so a
  // failed load leaves a texture with parameters but no image.
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, minFilter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, magFilter);
  VX_logf("loading %s:", imageName.c_str());
  Luminance image =
      loadLuminance(platform::Paths::join(platform::Paths::resources(), imageName));
  VX_logf(" %dx%dx%d\n", image.width, image.height, image.channels);
  if (!image.pixels) return false;
  // Uploaded as a one-byte-per-pixel alpha texture; the unpack alignment of 1 set in initialize
  // lets rows of any width upload.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA, image.width, image.height, 0, GL_ALPHA,
               GL_UNSIGNED_BYTE, image.pixels.get());
  return true;
}

// Texture load results are ignored: a missing image leaves its texture empty while the rest still
// work.
void initialize() {
  State& s = g();
  glClearColor(0, 0, 0, 1);
  glLineWidth(1);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glGenTextures(kTextureCount, s.tex.data());
  for (int i = 0; i < kTextureCount; i++) {
    char name[32];
    std::snprintf(name, sizeof name, "flare%d.bw", i + 1);
    setupTexture(name, s.tex[static_cast<std::size_t>(i)], GL_LINEAR, GL_LINEAR);
  }
  // The recording indicator: a red dot and a red wave around it.
  s.recordingDot.texture = 0;
  s.recordingDot.setColor(kRecordingColour.r, kRecordingColour.g, kRecordingColour.b, 1);
  s.recordingDot.x = -0.83f;
  s.recordingDot.y = -1.33f;
  s.recordingDot.size = 0.2f;
  // The wave copies the dot's colour, place and size, then takes its own texture.
  s.recordingWave = s.recordingDot;
  s.recordingWave.texture = 5;
  s.recordingPhase = 0;
  s.layout = 0;
  // Puts the holes back to layout 0 and the breath marker to its start.
  updateLayout();
  s.triforce = Triforce();
}

// --- Images ---

Luminance loadLuminance(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    VX_logf("loadLuminance: cannot open %s\n", path.c_str());
    return {};
  }
  in.seekg(0, std::ios::end);
  const std::streamoff length = in.tellg();
  // The size is checked before any allocation, and a bad_alloc is caught, so an oversized or
  // failing file yields an empty Luminance with a logged reason.
  if (length < 0 || static_cast<std::uint64_t>(length) > kLargestImageFile) {
    VX_logf("loadLuminance: %s: not a usable size\n", path.c_str());
    return {};
  }
  std::vector<std::uint8_t> bytes;
  try {
    bytes.resize(static_cast<std::size_t>(length));
  } catch (const std::bad_alloc&) {
    VX_logf("loadLuminance: %s: out of memory\n", path.c_str());
    return {};
  }
  // Back to the start after measuring the length at the end.
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), length);
  if (!in) {
    VX_logf("loadLuminance: cannot read %s\n", path.c_str());
    return {};
  }
  std::string error;
  Luminance image = decodeLuminance(bytes.data(), bytes.size(), &error);
  if (!image.pixels) VX_logf("loadLuminance: %s: %s\n", path.c_str(), error.c_str());
  return image;
}

// --- Frame ---

namespace {

// Returns true when an outside change is pending or anything moved; only an advancing call clears
// the pending flag, so a draw-only call reports it again.
bool frame(bool draw, bool advance) {
  State& s = g();
  bool changed = s.changed;
  if (advance) s.changed = false;
  if (draw) {
    // The frame sets all it relies on: whatever drew before (the globe, the
    // kit's views, a help page's capture) may have left other state.
    glEnable(GL_TEXTURE_2D);
    glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glShadeModel(GL_FLAT);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
  }

  // Holes.
  const int holes = s.touchMode ? kHoleCount : kHoleCount - 1;
  for (int i = 0; i < holes; i++) {
    FingerHole& h = s.holes[i];
    h.setColor(s.holeColour.r, s.holeColour.g, s.holeColour.b);
    // Each advance closes rate of the remaining gap: with a rate of 0.25, a scale going from 0.5
    // to 1.1 runs 0.65, 0.7625, … until within kSettledScale.
    if (advance && std::fabs(h.targetScale - h.currentScale) > kSettledScale) {
      h.currentScale += (h.targetScale - h.currentScale) * h.rate;
      changed = true;
    }
    h.centre.size = 2 * h.baseSize * h.currentScale;
    if (draw) {
      glPushMatrix();
      glTranslatef(h.x, h.y, 0);
      h.outer.draw();
      h.ring.draw();
      h.centre.draw();
      glPopMatrix();
    }
  }

  RippleCache& cache = s.cache;
  if (advance) {
    // Breath.
    if (s.breathPause > 0) {
      s.breathPause--;
    } else if (g_breathIntegral.load(std::memory_order_relaxed) > kBreathThreshold) {
      Ripple ripple;
      ripple.texture = 5;
      ripple.size = 0.08f;
      ripple.setColor(s.rippleColour.r, s.rippleColour.g, s.rippleColour.b, 1);
      ripple.x = 0;
      ripple.y = -1.35f;
      cache.lists[cache.current].push_back(ripple);
      s.breathPause = kRipplePause;
      wakeMarker();
      // The ripple message goes out only while the timer shows recent strong breath.
      if (g_breathTimer.load(std::memory_order_relaxed) > 1) sendMessage(kMsgBreathRipple);
    }
    // Sent on the frame the timer reads 1, just before it drops to 0, so once per run-down unless
    // breath sets it again.
    if (g_breathTimer.load(std::memory_order_relaxed) == 1) sendMessage(kMsgBreathRanDown);
    countDownBreathTimer();
    decayBreath(kBreathLeak);

    // Ripples: grown and drawn; the ones still on screen go to the next list.
    std::vector<Ripple>& now = cache.lists[cache.current];
    std::vector<Ripple>& next = cache.lists[1 - cache.current];
    // Ripples grow while they live; the frame after the last one goes, it
    // is gone from the picture.
    if (!now.empty()) changed = true;
    // The other list is emptied before reuse; capacities stay.
    next.clear();
    for (Ripple& r : now) {
      r.size *= kRippleGrowth;
      r.alpha *= kRippleFade;
      if (draw) r.draw();
      // A ripple is still drawn on the frame it outgrows kRippleLargest, then dropped.
      if (r.size < kRippleLargest) next.push_back(r);
    }
    now.clear();
    cache.current = 1 - cache.current;
  } else if (draw) {
    // Draw-only frames show the live ripples without growing them.
    for (const Ripple& r : cache.lists[cache.current]) r.draw();
  }

  // Recording indicator.
  if (s.showRecordingIndicator) {
    if (advance) {
      changed = true;
      s.recordingPhase += 0.1f;
      if (s.recordingPhase > kTwoPi) s.recordingPhase -= kTwoPi;
      s.recordingDot.size = 0.2f + 0.05f * std::sin(s.recordingPhase);
      // The wave grows from 0 to about 1.26 as the phase runs to 2π; its alpha stays 1 up to size
      // 0.1 and reaches 0 at size ≈ 0.93 (phase ≈ 4.67), then stays invisible until the wrap.
      s.recordingWave.size = 0.2f * s.recordingPhase;
      const float size = s.recordingWave.size;
      s.recordingWave.setColor(kRecordingColour.r, kRecordingColour.g, kRecordingColour.b,
                               size <= 0.1f ? 1.0f : std::max(0.0f, 1 - (size - 0.1f) * 1.2f));
    }
    if (draw) {
      s.recordingDot.draw();
      s.recordingWave.draw();
    }
  }

  if (draw) {
    glDisable(GL_TEXTURE_2D);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  }
  // The breath marker asks for breath while breath is the way to play.
  if (!s.touchMode) {
    Triforce& t = s.triforce;
    if (advance && t.advance()) changed = true;
    if (draw) t.draw();
  }
  if (draw) {
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
  }
  return changed;
}

}  // namespace

void render() { frame(true, true); }
// Makes no GL call, so it can move the animation without drawing.
bool advanceFrame() { return frame(false, true); }
// Draws the current picture without moving anything or clearing the pending change.
void drawFrame() { frame(true, false); }

// --- Layout and input ---

HolePlace holePlace(int layout, int hole) {
  // Any layout other than 1 means layout 0; the hole index is clamped into range.
  const int l = layout == 1 ? 1 : 0;
  const int i = std::clamp(hole, 0, kHoleCount - 1);
  return {kPositions[l][i].x, kPositions[l][i].y, kBaseSizes[i]};
}

// Masks are 1 << index, so hole i sets bit i; covered and currentScale are kept, so a hole keeps
// its state across a layout change.
void updateLayout() {
  State& s = g();
  for (int i = 0; i < kHoleCount; i++) {
    FingerHole& h = s.holes[i];
    const HolePlace place = holePlace(s.layout, i);
    h.x = place.x;
    h.y = place.y;
    h.mask = 1 << i;
    h.inverted = i == kBlowArea;
    h.baseSize = place.baseSize;
    h.outer.texture = 2;
    h.outer.size = 0.85f * h.baseSize;
    h.ring.texture = 3;
    h.ring.size = h.baseSize;
    h.centre.texture = 3;
    h.centre.size = 2 * h.baseSize * h.currentScale;
    h.setColor(s.holeColour.r, s.holeColour.g, s.holeColour.b);
  }
}

// Any value is stored, but only 1 selects the alternative positions and split.
void setLayoutMode(int layout) {
  g().layout = layout;
  updateLayout();
  g().changed = true;
  wakeMarker();
}

// Example: layout 0, point (100, 300) gives hole 1; layout 1, point (200, 250) gives hole 2. In
// touch mode the lower-left corner is tested first and gives the blow area.
int getQuadrant(int x, int y) {
  const State& s = g();
  if (s.touchMode && x < 160 && y > 400) return kBlowArea;
  if (s.layout == 1) {
    if (x >= 160) return y < 298 ? 2 : 3;
    return y <= 232 ? 0 : 1;
  }
  if (x >= 160) return y >= 240 ? 3 : 2;
  return y >= 240 ? 1 : 0;
}

void fluvaneGFXsetTouchMode(bool on) {
  g().touchMode = on;
  g().changed = true;
  wakeMarker();
}
bool touchMode() { return g().touchMode; }
void fluvaneGfxSetMessageHandler(MessageHandlerDelegate* handler) {
  g().messageDelegate = handler;
}
void setChipBridge(FluvaneGfxBridge* bridge) { g().bridge = bridge; }

void breathControl(float power) {
  // Audio thread: add and clamp without a lock; a lost race retries with
  // the value the other side left.
  if (!std::isfinite(power)) return;
  float value = g_breathIntegral.load(std::memory_order_relaxed);
  float next;
  do {
    next = std::min(value + power, kBreathMax);
  } while (!g_breathIntegral.compare_exchange_weak(value, next, std::memory_order_relaxed));
  if (power > 0.1f) g_breathTimer.store(kBreathTimerFrames, std::memory_order_relaxed);
}

Vibrato vibratoForTilt(float x, float y) {
  Vibrato v;
  // Linear in x and not clamped: x = -1.2 gives rate 2, x = 0 gives 5, x = 1.2 gives 8.
  v.rate = 2.0f + ((x + 1.2f) / 2.4f) * 6.0f;
  // y = -0.5 gives depth 0 and y = 0.7 gives 0.5; only negative depths are clamped.
  v.depth = (y + 0.5f) / 2.4f;
  if (v.depth < 0) v.depth = 0;
  return v;
}

void setAccelerometer(float x, float y, float /*z*/) {
  const Vibrato v = vibratoForTilt(x, y);
  if (FluvaneGfxBridge* bridge = g().bridge) {
    bridge->setVibratoRate(v.rate);
    bridge->setVibratoDepth(v.depth);
  }
}

// The parameter is g_ because a parameter named g would hide g() in the body.
void setHoleColor(float r, float g_, float b) {
  g().holeColour = {r, g_, b};
  g().changed = true;
}
// Marks nothing changed: only ripples started afterwards take the new colour.
void setRippleColor(float r, float g_, float b) { g().rippleColour = {r, g_, b}; }
void setShowRecordingIndicator(bool show) {
  // Only an actual flip marks the picture changed.
  if (g().showRecordingIndicator != show) g().changed = true;
  g().showRecordingIndicator = show;
}
void gfxSetIsPlaying(bool playing) { g().isPlaying = playing; }
bool isPlaying() { return g().isPlaying; }

// Example: state 5 covers holes 0 and 2; a negative state uncovers the holes still covered. Only
// the visual target moves: the finger mask, the bridge and the marker are left alone.
void gfxPlaybackStateChangedCallback(int state) {
  State& s = g();
  if (!s.isPlaying) return;
  for (int i = 0; i < kHoleCount; i++) {
    FingerHole& h = s.holes[i];
    const bool cover = state >= 0 && (state & h.mask) != 0;
    if (state < 0 && !h.covered) continue;
    h.covered = cover;
    h.targetScale = (cover != h.inverted) ? 1.1f : 0.5f;
  }
}

// --- Read-outs ---

int state() { return g().state; }
float breathIntegral() { return g_breathIntegral.load(); }
int breathTimer() { return g_breathTimer.load(); }
// After an advance this is the survivors' list.
std::size_t rippleCount() { return g().cache.lists[g().cache.current].size(); }
// Gives 0 out of range or before initialize.
unsigned int texture(int index) {
  if (index < 0 || index >= kTextureCount) return 0;
  return g().tex[static_cast<std::size_t>(index)];
}

}  // namespace FluvaneGfx
