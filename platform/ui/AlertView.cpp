/*
 * Builds and runs modal alerts and action sheets. The constructor lays out, once, a panel of
 * wrapped labels and tagged buttons, and the index helpers map between button indexes, titles and
 * on-screen order. A tap on a button, handleEscape and handleReturn all end in dismissWithButton.
 * That call marks the alert answered, removes it from its superview and hands the index to the
 * callback a single time. show passes the alert to the shared Application, which adds it to its
 * root view; KitAlertPresenter runs the platform's alert requests through that same path.
 */
#include "platform/ui/AlertView.h"

#include <algorithm>
#include <cstdio>

#include "platform/ui/Application.h"

namespace platform::ui {

namespace {

// The second scale every label is measured at, besides the host's; without a host both
// measurements use it.
constexpr double kMeasureScale = 2.0;

// The rounded, translucent panel behind an alert's text and buttons.
class AlertPanel : public View {
 public:
  AlertPanel(const Rect& frame, double radius) : View(frame), radius_(radius) {}
  std::string className() const override { return "AlertPanel"; }
  bool drawsContent() const override { return true; }
  void drawRect(Canvas& canvas, const Rect& bounds) override {
    canvas.setFillColor(Color{0.08, 0.14, 0.3, 0.92});
    canvas.setStrokeColor(Color::white(0.8));
    canvas.setLineWidth(2);
    canvas.beginPath();
    // Inset by half the 2-point line width so the stroke lies inside the bounds instead of being
    // cut off at the edges.
    canvas.addRoundedRect(bounds.insetBy(1, 1), radius_);
    canvas.drawPath(PathMode::FillStroke);
  }

 private:
  // Corner radius of the outline: build passes 10 for an alert and 0 for an action sheet, whose
  // panel then has square corners.
  double radius_;
};

// A rounded box that turns blue while highlighted, with the base class helper drawing the title
// and image over it.
class AlertButton : public Button {
 public:
  using Button::Button;
  std::string className() const override { return "AlertButton"; }
  void drawRect(Canvas& canvas, const Rect& bounds) override {
    canvas.setFillColor(highlighted() ? Color{0.3, 0.45, 0.8, 1} : Color::white(0.18));
    canvas.setStrokeColor(Color::white(0.5));
    canvas.setLineWidth(1);
    canvas.beginPath();
    canvas.addRoundedRect(bounds.insetBy(0.5, 0.5), 6);
    canvas.drawPath(PathMode::FillStroke);
    drawImageAndTitle(canvas, bounds);
  }
};

// Makes a centred, white, wrapping label at (x, y) of the given width and reports its height
// through height, which build uses to place whatever comes below it.
std::shared_ptr<Label> textLabel(const std::string& text, const Font& font, double x, double y,
                                 double width, double* height) {
  // Tall enough for its lines at the host's scale as well: a label leaves
  // out the lines its height cannot hold, and at another scale a text may
  // wrap into more lines or its lines be taller in points.
  double h = 0;
  const Application* app = Application::shared();
  // Without a host both passes use kMeasureScale; the larger height wins, so a text that wraps
  // into 3 lines at one scale and 4 at the other gets room for 4.
  for (double scale : {kMeasureScale, app ? app->scale() : kMeasureScale}) {
    const double lines = static_cast<double>(font.wrap(text, width, scale).size());
    // A hair over, so that the label's whole-line count is not one short.
    h = std::max(h, lines * font.lineHeight(scale) * (1 + 1e-9));
  }
  auto label = std::make_shared<Label>(Rect(x, y, width, h));
  label->setText(text);
  label->setFont(font);
  label->setTextColor(Color::white());
  label->setTextAlignment(TextAlignment::Center);
  label->setNumberOfLines(0);
  *height = h;
  return label;
}

}  // namespace

// Fills the whole screen so the backdrop dims everything behind the panel; the panel and its
// buttons are built here, once, from the given titles.
AlertView::AlertView(AlertStyle style, std::string title, std::string message,
                     std::optional<std::string> cancelButton,
                     std::vector<std::string> otherButtons, Callback callback)
    : View(Rect(0, 0, Application::kScreenWidth, Application::kScreenHeight)),
      style_(style),
      title_(std::move(title)),
      message_(std::move(message)),
      cancel_(std::move(cancelButton)),
      others_(std::move(otherButtons)),
      callback_(std::move(callback)) {
  build();
}

int AlertView::numberOfButtons() const {
  return static_cast<int>(others_.size()) + (cancel_ ? 1 : 0);
}

int AlertView::cancelButtonIndex() const {
  if (!cancel_) return -1;
  // Example: an alert with a cancel and two others numbers the cancel 0 and the others 1 and 2; a
  // sheet with the same buttons numbers the others 0 and 1 and the cancel 2.
  return style_ == AlertStyle::Alert ? 0 : static_cast<int>(others_.size());
}

int AlertView::firstOtherButtonIndex() const {
  if (others_.empty()) return -1;
  // The others start right after the cancel only in an alert that has one; in a sheet, or without
  // a cancel, they start at 0.
  return style_ == AlertStyle::Alert && cancel_ ? 1 : 0;
}

std::string AlertView::buttonTitle(int index) const {
  // An index out of range gives an empty title and never reads others_.
  if (index < 0 || index >= numberOfButtons()) return "";
  if (index == cancelButtonIndex()) return *cancel_;
  const int first = firstOtherButtonIndex();
  // Any other valid index is an other button; subtracting the first other index maps it into
  // others_, e.g. alert index 2 with a cancel reads others_[1].
  return others_[static_cast<std::size_t>(index - first)];
}

std::vector<std::string> AlertView::buttonTitles() const {
  std::vector<std::string> titles;
  for (int i = 0; i < numberOfButtons(); i++) titles.push_back(buttonTitle(i));
  return titles;
}

// Looks the button up by tag among the panel's subviews; the labels there fail the cast and are
// skipped. Null before the panel exists or for an index with no button.
Button* AlertView::button(int index) const {
  if (!panel_) return nullptr;
  for (const auto& part : panel_->subviews()) {
    auto* b = dynamic_cast<Button*>(part.get());
    if (b && b->tag() == index) return b;
  }
  return nullptr;
}

void AlertView::build() {
  const bool sheet = style_ == AlertStyle::ActionSheet;
  // A sheet is 320 points wide and an alert 284; inner is what remains after a 12-point margin on
  // each side.
  const double panelWidth = sheet ? 320 : 284;
  const double inner = panelWidth - 24;
  std::vector<std::shared_ptr<View>> parts;
  // y runs down the panel as each part is placed; h receives each label's height.
  double y = 12, h = 0;
  if (!title_.empty()) {
    parts.push_back(textLabel(title_, sheet ? Font::systemFont(15) : Font::boldSystemFont(17), 12,
                              y, inner, &h));
    y += h + 6;
  }
  if (!message_.empty()) {
    parts.push_back(textLabel(message_, Font::systemFont(15), 12, y, inner, &h));
    y += h + 6;
  }
  // An extra gap between the text and the first button.
  y += 6;
  // Buttons in the order they stand on screen.
  std::vector<int> order;
  const int n = numberOfButtons();
  // A two-button alert sets its buttons side by side in index order, so a cancel (index 0) sits on
  // the left; every other case stacks the other buttons first and the cancel last.
  if (!sheet && n == 2) {
    order = {0, 1};
  } else {
    for (int i = 0; i < n; i++) {
      if (i != cancelButtonIndex()) order.push_back(i);
    }
    if (cancelButtonIndex() >= 0) order.push_back(cancelButtonIndex());
  }
  auto makeButton = [&](int index, const Rect& frame) {
    auto button = std::make_shared<AlertButton>(frame);
    button->setTag(index);
    button->setTitle(buttonTitle(index));
    button->setTitleColor(Color::white());
    button->setFont(index == cancelButtonIndex() ? Font::boldSystemFont(16) : Font::systemFont(16));
    // The target reads the index back from the control's tag, so each button answers with its own
    // index.
    button->addTarget(
        [this](Control& c) {
          // The alert may be released by the callback: keep it to the end.
          std::shared_ptr<View> keep = weak_from_this().lock();
          dismissWithButton(c.tag());
        },
        kTouchUpInside);
    parts.push_back(button);
  };
  if (!sheet && n == 2) {
    // Two half-width buttons with an 8-point gap: in an alert inner is 260, so each button is (260
    // - 8) / 2 = 126 wide.
    const double w = (inner - 8) / 2;
    makeButton(order[0], Rect(12, y, w, 42));
    makeButton(order[1], Rect(12 + w + 8, y, w, 42));
    y += 42 + 12;
  } else {
    for (std::size_t i = 0; i < order.size(); i++) {
      // In a sheet the cancel gets 8 extra points above it, setting it apart from the others,
      // unless it is the only button.
      if (sheet && order[i] == cancelButtonIndex() && i > 0) y += 8;
      makeButton(order[i], Rect(12, y, inner, 42));
      y += 42 + 8;
    }
    y += 4;
  }
  // The panel never grows taller than the screen.
  const double panelHeight = std::min(y, Application::kScreenHeight);
  // A sheet sits on the bottom edge at x 0; an alert is centred in a 320 by 480 area, e.g. x =
  // (320 - 284) / 2 = 18.
  const Rect frame = sheet ? Rect(0, Application::kScreenHeight - panelHeight, panelWidth, panelHeight)
                           : Rect((320 - panelWidth) / 2, (480 - panelHeight) / 2, panelWidth,
                                  panelHeight);
  panel_ = std::make_shared<AlertPanel>(frame, sheet ? 0 : 10);
  for (auto& part : parts) panel_->addSubview(part);
  addSubview(panel_);
}

void AlertView::drawRect(Canvas& canvas, const Rect& bounds) {
  // The dim layer over the whole screen, behind the panel.
  canvas.setFillColor(Color::black(0.45));
  canvas.fillRect(bounds);
}

View* AlertView::hitTest(Point p) {
  // A hidden alert lets touches through to whatever lies behind it.
  if (hidden()) return nullptr;
  View* hit = View::hitTest(p);
  return hit ? hit : this;  // modal: nothing behind it is reached
}

// The alert must be owned by a shared_ptr, because shared_from_this hands it to the host; the
// host's root view holds it while it is shown.
void AlertView::show() {
  if (Application* app = Application::shared()) {
    app->showAlert(std::static_pointer_cast<AlertView>(shared_from_this()));
  } else {
    std::fprintf(stderr, "alert '%s' not shown: no screen\n", title_.c_str());
  }
}

bool AlertView::dismissWithButton(int index) {
  // answered_ is set before anything else, so a second choice returns false, including one made
  // from inside the callback.
  if (answered_ || index < 0 || index >= numberOfButtons()) return false;
  answered_ = true;
  // Keeps the alert alive through removeFromSuperview, which may drop the last other reference to
  // it.
  std::shared_ptr<View> keep = weak_from_this().lock();
  removeFromSuperview();
  // The callback is moved out and cleared before it runs, so it is called once and whatever it
  // captured is released when this call returns.
  Callback callback = std::move(callback_);
  callback_ = nullptr;
  if (callback) callback(index);
  return true;
}

bool AlertView::handleEscape() {
  // An alert with one button and no cancel button ("Ok" to a notice) is
  // dismissed by that button, as a cancel button would dismiss it; among
  // several other buttons Escape has nothing to choose.
  int index = cancelButtonIndex();
  if (index < 0 && numberOfButtons() == 1) index = 0;
  return index >= 0 && dismissWithButton(index);
}

bool AlertView::handleReturn() {
  const int other = firstOtherButtonIndex();
  // Prefers the first other button, then the cancel; with no buttons at all the index is -1 and
  // nothing happens.
  return dismissWithButton(other >= 0 ? other : cancelButtonIndex());
}

void KitAlertPresenter::present(const Alert& alert, Answer answer) {
  // The alert style is used every time. After show, the host's root view keeps the view alive;
  // without a host the view is dropped here and answer is never called.
  auto view = std::make_shared<AlertView>(AlertStyle::Alert, alert.title, alert.message,
                                          alert.cancelButton, alert.otherButtons,
                                          std::move(answer));
  view->show();
}

}  // namespace platform::ui
