// The help pages as the build draws them: on every page, at every scale,
// the title's lines come before the caption's and the caption's before the
// page number, none overlaps another, and all lie inside the band and the
// page (a wrapped title once ran into its caption); no word comes near a
// hole's ring nor under the tutorial's bar, and nothing of the instrument
// lies under the bar (the last page's words once ran over the lower right
// hole, its blow area half under the bar, and the third page's two-line
// title crowded the upper holes); and a window of scale 2 or 3 gets the
// pages drawn for it.
#include <gtest/gtest.h>

#include <vector>

#include "Classes/FluvaneGfx.h"
#include "platform/ui/Controls.h"
#include "tools/HelpPages.h"

namespace {

using platform::ui::Rect;

// Boxes that share more than an edge (within rounding).
bool overlap(const Rect& a, const Rect& b) {
  constexpr double e = 1e-6;
  return a.minX() < b.maxX() - e && b.minX() < a.maxX() - e && a.minY() < b.maxY() - e &&
         b.minY() < a.maxY() - e;
}

bool inside(const Rect& inner, const Rect& outer) {
  return inner.minX() >= outer.minX() && inner.maxX() <= outer.maxX() &&
         inner.minY() >= outer.minY() && inner.maxY() <= outer.maxY();
}

TEST(HelpPages, NoLineRunsIntoAnother) {
  ASSERT_TRUE(platform::ui::Font::available());
  const Rect page(0, 0, help::kPageWidth, help::kPageHeight);
  for (double scale : {1.0, 2.0, 3.0}) {
    for (int i = 0; i < help::kPageCount; i++) {
      const help::Layout layout = help::layoutPage(i, scale);
      ASSERT_FALSE(layout.title.empty());
      ASSERT_FALSE(layout.caption.empty());
      std::vector<Rect> boxes;
      for (const auto& line : layout.title) boxes.push_back(line.box);
      for (const auto& line : layout.caption) boxes.push_back(line.box);
      boxes.push_back(layout.number.box);
      for (std::size_t a = 0; a < boxes.size(); a++) {
        EXPECT_TRUE(inside(boxes[a], layout.band)) << "page " << i << " line " << a;
        for (std::size_t b = a + 1; b < boxes.size(); b++) {
          EXPECT_FALSE(overlap(boxes[a], boxes[b]))
              << "page " << i << " lines " << a << " and " << b << " at " << scale;
          EXPECT_LE(boxes[a].maxY(), boxes[b].minY() + 1e-6) << "page " << i;
        }
      }
      EXPECT_TRUE(inside(layout.band, page)) << "page " << i;
    }
  }
  // Every title, the third page's longest, stands on one line, in one size.
  for (double scale : {1.0, 2.0, 3.0}) {
    for (int i = 0; i < help::kPageCount; i++) {
      const help::Layout layout = help::layoutPage(i, scale);
      EXPECT_EQ(layout.title.size(), 1u) << "page " << i << " at " << scale;
      EXPECT_EQ(layout.title.front().font, help::layoutPage(0, scale).title.front().font);
      EXPECT_EQ(layout.caption.front().font, help::layoutPage(0, scale).caption.front().font);
    }
  }
}

TEST(HelpPages, NoWordNearAHoleAndNothingUnderTheBar) {
  ASSERT_TRUE(platform::ui::Font::available());
  // The instrument's screen, whole, below the bar.
  const Rect picture = help::picture();
  EXPECT_GE(picture.minY(), help::kBarHeight);
  EXPECT_TRUE(inside(picture, Rect(0, 0, help::kPageWidth, help::kPageHeight)));
  EXPECT_NEAR(picture.height() / picture.width(), help::kPageHeight / help::kPageWidth, 1e-9);
  // A ring as the instrument's graphics place it: its base size across,
  // in the screen's units (x -1..1) mapped onto the picture.
  const double perUnit = picture.width() / 2;
  const auto ring = [&](const FluvaneGfx::FingerHole& hole) {
    const double r = hole.baseSize / 2 * perUnit;
    const double x = picture.minX() + (hole.x + 1) * perUnit;
    const double y = picture.minY() + (1.5 - hole.y) * perUnit;
    return Rect(x - r, y - r, 2 * r, 2 * r).insetBy(-help::kClearance / 2, -help::kClearance / 2);
  };
  bool showsBlowArea = false;
  for (int i = 0; i < help::kPageCount; i++) {
    const help::Page& page = help::pages()[static_cast<std::size_t>(i)];
    FluvaneGfx::setLayoutMode(page.layout);
    std::vector<Rect> rings;
    for (int h = 0; h < FluvaneGfx::kHoleCount; h++) {
      if (h == FluvaneGfx::kBlowArea && !page.touchMode) continue;
      rings.push_back(ring(*FluvaneGfx::FingerHole::get(h)));
      EXPECT_GE(rings.back().minY(), help::kBarHeight) << "page " << i << " hole " << h;
    }
    showsBlowArea = showsBlowArea || page.touchMode;
    for (double scale : {1.0, 1.5, 2.0, 3.0}) {
      const help::Layout layout = help::layoutPage(i, scale);
      std::vector<help::Line> lines = layout.title;
      lines.insert(lines.end(), layout.caption.begin(), layout.caption.end());
      lines.push_back(layout.number);
      for (const help::Line& line : lines) {
        EXPECT_GE(line.box.minY(), help::kBarHeight) << "page " << i << " '" << line.text << "'";
        for (std::size_t h = 0; h < rings.size(); h++) {
          EXPECT_FALSE(overlap(line.box, rings[h]))
              << "page " << i << " '" << line.text << "' at " << scale << " over hole " << h;
        }
      }
    }
  }
  FluvaneGfx::setLayoutMode(0);
  EXPECT_TRUE(showsBlowArea);
}

TEST(HelpPages, AWindowGetsThePagesDrawnForItsScale) {
  const struct {
    double scale;
    int width;
  } cases[] = {{1, 320}, {1.5, 640}, {2, 640}, {2.5, 960}, {3, 960}};
  for (const auto& k : cases) {
    platform::ui::ImageRef page = platform::ui::resourceImage("help2.png", k.scale);
    ASSERT_TRUE(page) << k.scale;
    EXPECT_EQ(page->width, k.width) << k.scale;
    EXPECT_EQ(page->height, k.width * 3 / 2) << k.scale;
  }
  // A resource drawn at one scale only is found at any.
  EXPECT_TRUE(platform::ui::resourceImage("fluvanename.png", 3));
}

}  // namespace
