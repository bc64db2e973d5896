#include "tools/HelpPages.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "Classes/FluvaneGfx.h"

namespace help {
namespace {

constexpr double kMargin = 10;     // inside the band, above and below
constexpr double kSide = 10;       // left and right of the lines
constexpr double kTitleGap = 6;    // between the title and the caption
constexpr double kNumberGap = 4;   // between the caption and the number
// The sizes the words may take (points), largest first, in half points.
constexpr double kTitleLargest = 22, kTitleSmallest = 18;
constexpr double kCaptionLargest = 14, kCaptionSmallest = 11;
constexpr double kStep = 0.5;

const platform::ui::Font kNumberFont = platform::ui::Font::systemFont(12);

// The lines of a text, centred, from top down; answers the bottom.
double stack(const std::string& text, const platform::ui::Font& font, double top, double scale,
             std::vector<Line>& lines) {
  const double width = kPageWidth - 2 * kSide;
  const double height = font.lineHeight(scale);
  for (const std::string& line : font.wrap(text, width, scale)) {
    const double w = font.measure(line, scale).width;
    lines.push_back({line, font, platform::ui::Rect((kPageWidth - w) / 2, top, w, height)});
    top += height;
  }
  return top;
}

// The tallest stretch of the picture's height that no ring reaches (top,
// bottom).
std::pair<double, double> freeStretch(int index) {
  std::vector<std::pair<double, double>> taken;
  for (const platform::ui::Rect& ring : holeRings(index)) {
    taken.push_back({ring.minY(), ring.maxY()});
  }
  std::sort(taken.begin(), taken.end());
  const platform::ui::Rect p = picture();
  std::pair<double, double> best{p.minY(), p.minY()};
  double from = p.minY();
  const auto consider = [&](double to) {
    if (to - from > best.second - best.first) best = {from, to};
  };
  for (const auto& [top, bottom] : taken) {
    consider(std::min(top, p.maxY()));
    from = std::max(from, bottom);
  }
  consider(p.maxY());
  return best;
}

// The words of a page in the sizes given, from 0 down (the band not yet
// placed): answers the height of the words, the first line's top to the
// number's bottom.
double stackWords(int index, double titlePoints, double captionPoints, double scale,
                  Layout& layout) {
  const Page& page = pages()[static_cast<std::size_t>(index)];
  double y = stack(page.title, platform::ui::Font::boldSystemFont(titlePoints), 0, scale,
                   layout.title);
  y = stack(page.caption, platform::ui::Font::systemFont(captionPoints), y + kTitleGap, scale,
            layout.caption);
  char number[16];
  std::snprintf(number, sizeof number, "%d / %d", index + 1, kPageCount);
  const double w = kNumberFont.measure(number, scale).width;
  const double h = kNumberFont.lineHeight(scale);
  layout.number = {number, kNumberFont,
                   platform::ui::Rect(kPageWidth - kSide - w, y + kNumberGap, w, h)};
  return y + kNumberGap + h;
}

// The largest title size at which every title fits on one line.
double titlePoints(double scale) {
  double points = kTitleLargest;
  const double width = kPageWidth - 2 * kSide;
  for (; points > kTitleSmallest; points -= kStep) {
    const platform::ui::Font font = platform::ui::Font::boldSystemFont(points);
    if (std::all_of(pages().begin(), pages().end(), [&](const Page& page) {
          return font.measure(page.title, scale).width <= width;
        })) {
      break;
    }
  }
  return points;
}

// The largest caption size at which every page's words fit their stretch.
double captionPoints(double title, double scale) {
  double points = kCaptionLargest;
  for (; points > kCaptionSmallest; points -= kStep) {
    bool fits = true;
    for (int i = 0; i < kPageCount && fits; i++) {
      Layout words;
      const auto [top, bottom] = freeStretch(i);
      fits = stackWords(i, title, points, scale, words) <= bottom - top - 2 * kClearance;
    }
    if (fits) break;
  }
  return points;
}

}  // namespace

const std::array<Page, kPageCount>& pages() {
  static const std::array<Page, kPageCount> kPages = {{
      {"Welcome to Fluvane",
       "Blow gently into the microphone to play. On a computer, hold Space to blow.", 0, false,
       0, 0},
      {"Four holes",
       "Cover the holes: the keys E and D hold the left ones, I and K the right ones, or use "
       "the mouse (a right-click keeps a hole covered).",
       15, false, 0, 0},
      {"Fingerings make the tune",
       "Each pattern of covered holes plays a step of the scale. All four covered is the "
       "key note; lift fingers to climb.",
       9, false, 0, 0},
      {"Your breath",
       "Ripples rise while you blow. Blow harder for a louder note; stop and the note fades.",
       3, false, 60, 0},
      {"Tilt for vibrato",
       "Tilt left or right (arrow keys, joystick) to slow or speed the vibrato, up for more "
       "of it. Listen to a tune played for you.",
       6, false, 20, 0},
      {"Touch mode",
       "Can't blow? In touch mode the yellow area at the top left blows for you. Choose key, "
       "mode and layout in the settings.",
       16 + 1, true, 0, 0},
  }};
  return kPages;
}

platform::ui::Rect picture() {
  const double height = kPageHeight - kBarHeight;
  const double width = kPageWidth * height / kPageHeight;
  return platform::ui::Rect((kPageWidth - width) / 2, kBarHeight, width, height);
}

std::vector<platform::ui::Rect> holeRings(int index) {
  const Page& page = pages()[static_cast<std::size_t>(std::clamp(index, 0, kPageCount - 1))];
  const platform::ui::Rect p = picture();
  // The screen's units: x -1..1 across the width, y 1.5..-1.5 down the
  // height; a hole's ring is its base size across.
  const double perUnit = p.width() / 2;
  std::vector<platform::ui::Rect> rings;
  for (int hole = 0; hole < FluvaneGfx::kHoleCount; hole++) {
    if (hole == FluvaneGfx::kBlowArea && !page.touchMode) continue;
    const FluvaneGfx::HolePlace place = FluvaneGfx::holePlace(page.layout, hole);
    const double x = p.minX() + (place.x + 1) * perUnit;
    const double y = p.minY() + (1.5 - place.y) * perUnit;
    const double r = place.baseSize / 2 * perUnit;
    rings.push_back(platform::ui::Rect(x - r, y - r, 2 * r, 2 * r));
  }
  return rings;
}

Layout layoutPage(int index, double scale) {
  index = std::clamp(index, 0, kPageCount - 1);
  const double title = titlePoints(scale);
  Layout layout;
  const double height = stackWords(index, title, captionPoints(title, scale), scale, layout);
  // The words centred in their stretch, the band around them.
  const auto [top, bottom] = freeStretch(index);
  const double y = std::round((top + bottom - height) / 2);
  for (std::vector<Line>* lines : {&layout.title, &layout.caption}) {
    for (Line& line : *lines) line.box.origin.y += y;
  }
  layout.number.box.origin.y += y;
  layout.band = platform::ui::Rect(0, y - kMargin, kPageWidth, height + 2 * kMargin);
  return layout;
}

}  // namespace help
