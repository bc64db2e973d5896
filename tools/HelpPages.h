// The six help pages of the instrument: what each shows (the instrument in a
// state: holes covered, breath, touch mode, layout) and the words over it,
// and where those words go.
//
// A page is 320 x 480 points. The tutorial's bar (Back, Next, Done) covers
// its top kBarHeight points, so the instrument screen is drawn below it,
// scaled to the height left and centred (picture()): nothing of the
// instrument, the blow area of touch mode included, lies under the bar.
// Over the picture a darkened band holds, top down, the title (bold, on one
// line), the caption (wrapped to the band's width less 20) and the page
// number ("3 / 6", 12 points, at the right). The band stands in the tallest
// stretch of the picture that no hole's ring reaches (between the upper and
// the lower holes), its words centred there at least kClearance points from
// any ring. All pages share one title size, the largest up to 22 points (18
// at least) at which every title fits on one line, and one caption size, the
// largest up to 14 points (11 at least) at which every page's words fit
// their stretch. Every line is measured at the scale the page is drawn at.
// make_fluvane_art draws the pages from this layout at 1, 2 and 3 times the
// points ("help2.png", "help2@2x.png", "help2@3x.png").
#ifndef TOOLS_HELPPAGES_H
#define TOOLS_HELPPAGES_H

#include <array>
#include <string>
#include <vector>

#include "platform/ui/Font.h"
#include "platform/ui/Geometry.h"

namespace help {

constexpr int kPageCount = 6;
constexpr double kPageWidth = 320;
constexpr double kPageHeight = 480;
// The tutorial's bar across the top of the pages.
constexpr double kBarHeight = 44;
// The least room between a line of words and a hole's ring.
constexpr double kClearance = 4;

struct Page {
  const char* title;
  const char* caption;
  int mask;        // holes covered
  bool touchMode;  // the blow area shown
  int breathFrames;
  int layout;
};

const std::array<Page, kPageCount>& pages();

// Where a page shows the instrument screen (320 x 480 points scaled), in
// page points.
platform::ui::Rect picture();
// The rings of the holes page index shows (the blow area's in touch mode),
// in page points: the box of each hole's ring, its base size across.
std::vector<platform::ui::Rect> holeRings(int index);

// One line of words: its text, font and box (top-left, measured size) in
// points.
struct Line {
  std::string text;
  platform::ui::Font font;
  platform::ui::Rect box;
};

struct Layout {
  platform::ui::Rect band;
  std::vector<Line> title;
  std::vector<Line> caption;
  Line number;
};

// The words of page index (0..5) laid out for drawing at scale.
Layout layoutPage(int index, double scale);

}  // namespace help

#endif
