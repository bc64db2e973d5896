/*
 * Implements three value-choosing controls on top of Button, Control and View, and each keeps its
 * own state and repaints its own subviews. Switch keeps one flag that decides its title and
 * background. SegmentedControl builds one Segment button per title. Each segment's tap target
 * selects its index and sends kValueChanged, and every segment asks the control for its title
 * font. PickerView builds kShownRows buttons per column from the data source. Every selection
 * change goes through refreshColumn, which retitles each column's buttons relative to its selected
 * row.
 */
#include "platform/ui/Selectors.h"

#include <algorithm>
#include <optional>

namespace platform::ui {

namespace {

const Color kOff{0.35, 0.35, 0.4, 1};
const Color kOnColour{0.2, 0.55, 0.25, 1};
const Color kSegment{0.15, 0.2, 0.35, 1};
const Color kSelected{0.3, 0.45, 0.8, 1};

// A segment's title is drawn in its control's font (one for all segments).
class Segment : public Button {
 public:
  using Button::Button;
  Font titleFont(double scale) const override {
    if (const auto* control = dynamic_cast<const SegmentedControl*>(superview())) {
      return control->titleFont(scale);
    }
    return ownTitleFont(scale);
  }
  // The font its own title would shrink to.
  Font ownTitleFont(double scale) const { return Button::titleFont(scale); }
};

}  // namespace

// --- Switch -------------------------------------------------------------------

Switch::Switch(const Rect& frame) : Button(frame) {
  setTitleColor(Color::white());
  setOn(false);
}

// Only changes state and looks; no action is sent here, so setting the value from code notifies no
// target.
void Switch::setOn(bool on) {
  on_ = on;
  setTitle(on ? "ON" : "OFF");
  setBackgroundColor(on ? kOnColour : kOff);
}

void Switch::touchesEnded(const Touches& touches) {
  // The answer is computed once, so the flip before the base call and the kValueChanged sent after
  // it always agree.
  const bool inside = tracking() && !touches.empty() && touchInside(touches.front());
  if (inside && enabled()) setOn(!on_);
  Button::touchesEnded(touches);
  if (inside && enabled()) sendActionsForControlEvents(kValueChanged);
}

// --- SegmentedControl -----------------------------------------------------------

SegmentedControl::SegmentedControl(const Rect& frame, std::vector<std::string> titles)
    : Control(frame) {
  // Titles share the width evenly: a 300-wide frame with 3 titles gives segments at x 0, 100 and
  // 200. With no titles the width is 0, so nothing is divided by zero and no segment is made.
  const double width = titles.empty() ? 0 : frame.width() / titles.size();
  for (std::size_t i = 0; i < titles.size(); i++) {
    auto button = std::make_shared<Segment>(Rect(width * i, 0, width, frame.height()));
    button->setTitle(titles[i]);
    button->setTitleColor(Color::white());
    button->setBackgroundColor(kSegment);
    button->setFont(Font::boldSystemFont(13));
    // A narrow segment draws its title smaller rather than across its edges.
    button->setTitleInsets(2, 2);
    button->setShrinksTitleToFit(true);
    const int index = static_cast<int>(i);
    // The target reads its index by value, so each segment selects itself, and it reaches the
    // control through this.
    button->addTarget([this, index](Control&) {
      setSelectedSegmentIndex(index);
      sendActionsForControlEvents(kValueChanged);
    }, kTouchUpInside);
    segments_.push_back(button);
    addSubview(button);
  }
}

void SegmentedControl::setSelectedSegmentIndex(int index) {
  // With 3 segments, index 3 or -2 becomes -1, and every background is repainted, so none is left
  // highlighted.
  selected_ = index >= 0 && index < numberOfSegments() ? index : -1;
  for (int i = 0; i < numberOfSegments(); i++) {
    segments_[i]->setBackgroundColor(i == selected_ ? kSelected : kSegment);
  }
}

Button* SegmentedControl::segment(int index) const {
  return index >= 0 && index < numberOfSegments() ? segments_[index].get() : nullptr;
}

Font SegmentedControl::titleFont(double scale) const {
  std::optional<Font> shared;
  for (const auto& button : segments_) {
    // Every entry was made as a Segment in the constructor. The font must be ownTitleFont, because
    // titleFont on a segment would ask this control again without end.
    const Font own = static_cast<const Segment&>(*button).ownTitleFont(scale);
    if (!shared || own.pointSize() < shared->pointSize()) shared = own;
  }
  // With no segments, this is the font the constructor gives each segment.
  return shared ? *shared : Font::boldSystemFont(13);
}

// --- PickerView -----------------------------------------------------------------

PickerView::PickerView(const Rect& frame) : View(frame) {
  setBackgroundColor(Color{0.85, 0.86, 0.9, 1});
}

// Old buttons leave the view first, so a reload never stacks columns. A null data source leaves
// the picker empty.
void PickerView::reloadAllComponents() {
  for (Column& column : columns_) {
    for (auto& button : column.buttons) button->removeFromSuperview();
  }
  columns_.clear();
  if (dataSource == nullptr) return;
  const int count = std::max(0, dataSource->numberOfComponentsInPickerView(*this));
  // Columns are centred as a block: bounds 320 wide with widths 100 and 60 put the first column at
  // x 80 and the second at x 180.
  double x = (bounds().width() - [&] {
    double total = 0;
    for (int c = 0; c < count; c++) total += dataSource->widthForComponent(*this, c);
    return total;
  }()) / 2;
  for (int c = 0; c < count; c++) {
    Column column;
    column.rows = std::max(0, dataSource->numberOfRowsInComponent(*this, c));
    const double width = dataSource->widthForComponent(*this, c);
    for (int k = 0; k < kShownRows; k++) {
      auto button = std::make_shared<Button>(Rect(x, 18 + kRowHeight * k, width, kRowHeight));
      button->setTitleColor(k == kShownRows / 2 ? Color::black() : Color::gray());
      if (k == kShownRows / 2) button->setBackgroundColor(Color::white(0.8));
      const int offset = k - kShownRows / 2;
      button->addTarget([this, c, offset](Control&) {
        // The row is worked out when the tap happens, from the column's selection at that moment,
        // so the buttons need no rebuild when the selection moves.
        pickRow(columns_[c].selected + offset, c);
      }, kTouchUpInside);
      column.buttons.push_back(button);
      addSubview(button);
    }
    columns_.push_back(std::move(column));
    // Runs after the push, since refreshColumn reads columns_[c].
    refreshColumn(c);
    x += width;
  }
}

void PickerView::refreshColumn(int component) {
  Column& column = columns_[component];
  for (int k = 0; k < kShownRows; k++) {
    // With row 0 selected, buttons 0 and 1 ask for rows -2 and -1, so they show no title and take
    // no taps.
    const int row = column.selected + k - kShownRows / 2;
    const bool shown = row >= 0 && row < column.rows;
    column.buttons[k]->setTitle(shown && dataSource ? dataSource->titleForRow(*this, row, component)
                                                    : std::string());
    column.buttons[k]->setEnabled(shown);
  }
}

// The animated flag is unused, and rows or components out of range are ignored without a word.
void PickerView::selectRow(int row, int component, bool) {
  if (component < 0 || component >= static_cast<int>(columns_.size())) return;
  Column& column = columns_[component];
  if (row < 0 || row >= column.rows) return;
  column.selected = row;
  refreshColumn(component);
}

int PickerView::selectedRowInComponent(int component) const {
  if (component < 0 || component >= static_cast<int>(columns_.size())) return -1;
  return columns_[component].selected;
}

void PickerView::pickRow(int row, int component) {
  if (component < 0 || component >= static_cast<int>(columns_.size())) return;
  // These checks repeat selectRow's because it returns nothing, and the delegate must not hear of
  // a row that was refused.
  if (row < 0 || row >= columns_[component].rows) return;
  selectRow(row, component, true);
  if (delegate != nullptr) delegate->didSelectRow(*this, row, component);
}

Button* PickerView::rowButton(int component, int offset) const {
  if (component < 0 || component >= static_cast<int>(columns_.size())) return nullptr;
  // Offset -2 maps to button 0 and offset 2 to button 4; anything further out returns null.
  const int k = offset + kShownRows / 2;
  if (k < 0 || k >= kShownRows) return nullptr;
  return columns_[component].buttons[k].get();
}

}  // namespace platform::ui
