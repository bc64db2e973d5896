/*
 * Loads images (picking a scale variant by file name), and implements Control's touch tracking and
 * target-action dispatch, plus the drawing and editing of Button, Label, ImageView, TextView and
 * TextField. Control's touch handlers share one rule: touchesBegan sets tracking_, and moved,
 * ended and cancelled do nothing without it. Subclasses build on this; TextField calls
 * Control::touchesEnded and then takes the keyboard. Editing runs through one file-level pointer,
 * g_firstResponder. becomeFirstResponder resigns the previous holder and starts SDL text input,
 * resignFirstResponder stops it, and the field's destructor clears the pointer. Every setter that
 * changes what is drawn calls setNeedsDisplay.
 */
#include "platform/ui/Controls.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/Paths.h"
#include "platform/ui/Application.h"

namespace platform::ui {

namespace {

// Points beyond each edge that still count as inside: a control 100 wide keeps its highlight, and
// ends with touch up inside, for x from -30 to 130.
constexpr double kTrackingSlop = 30.0;
// The one field that typing goes to. It is set only by becomeFirstResponder and cleared by
// resignFirstResponder and by the field's destructor.
TextField* g_firstResponder = nullptr;

// Number of UTF-8 characters.
std::size_t characters(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s) {
    // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so a two-byte "é" counts
    // as one character.
    if ((c & 0xC0) != 0x80) n++;
  }
  return n;
}

// The x at which a line of the given width starts. For example, centred in a box at 0 that is 100
// wide, a 40-point line starts at 50 - 20 = 30.
double alignedX(TextAlignment alignment, const Rect& box, double width) {
  switch (alignment) {
    case TextAlignment::Left:
      return box.minX();
    case TextAlignment::Center:
      return box.midX() - width / 2;
    case TextAlignment::Right:
      return box.maxX() - width;
  }
  // Reached only by a value outside the three enumerators.
  return box.minX();
}

}  // namespace

ImageRef loadImage(const std::string& path) {
  std::string error;
  std::optional<gfx::Image> image = gfx::Image::load(path, &error);
  // Failure is logged to stderr with the loader's reason and answers null; a successful image is
  // moved into a shared const image.
  if (!image) {
    std::fprintf(stderr, "image %s: %s\n", path.c_str(), error.c_str());
    return nullptr;
  }
  return std::make_shared<const gfx::Image>(std::move(*image));
}

ImageRef resourceImage(const std::string& name) {
  const std::string path = Paths::join(Paths::resources(), name);
  // A missing resource answers null without a log line, unlike a file that exists but cannot be
  // read.
  if (!Paths::exists(path)) return nullptr;
  return loadImage(path);
}

ImageRef resourceImage(const std::string& name, double scale) {
  const std::size_t dot = name.rfind('.');
  // With no dot, rfind gives npos, so substr keeps the whole name and the extension is empty:
  // "icon" tries "icon@2x".
  const std::string stem = name.substr(0, dot);
  const std::string extension = dot == std::string::npos ? "" : name.substr(dot);
  // The 1e-9 keeps a scale of 2.0000000001 at 2. Then 2.25 gives 3, 1 gives 1 (no variant is
  // tried), 5 is clamped to 3, and NaN or infinity gives 1.
  const int largest = std::isfinite(scale) ? std::clamp(static_cast<int>(std::ceil(scale - 1e-9)), 1, 3) : 1;
  // Tries from the largest down to @2x only. At scale 3 with only an @2x file, "@3x" is tried
  // first, then "@2x" is loaded.
  for (int factor = largest; factor >= 2; factor--) {
    const std::string variant = stem + "@" + std::to_string(factor) + "x" + extension;
    if (Paths::exists(Paths::join(Paths::resources(), variant))) return resourceImage(variant);
  }
  return resourceImage(name);
}

ImageRef resourceImageForScreen(const std::string& name) {
  const Application* host = Application::shared();
  return resourceImage(name, host ? host->scale() : 1.0);
}

// --- Control ----------------------------------------------------------------

void Control::setEnabled(bool on) {
  // An unchanged state causes no redraw. Disabling also drops the highlight, so a disabled control
  // is never drawn highlighted.
  if (enabled_ == on) return;
  enabled_ = on;
  if (!on) highlighted_ = false;
  setNeedsDisplay();
}

void Control::setHighlighted(bool on) {
  if (highlighted_ == on) return;
  highlighted_ = on;
  setNeedsDisplay();
}

ControlState Control::state() const {
  // Disabled wins over highlighted; Selected is never answered here.
  if (!enabled_) return ControlState::Disabled;
  if (highlighted_) return ControlState::Highlighted;
  return ControlState::Normal;
}

void Control::addTarget(Action action, unsigned events) {
  actions_.push_back({events, std::move(action)});
}

void Control::sendActionsForControlEvents(unsigned events) {
  // The actions may change the list (or drop the control): work on a copy
  // and keep the control alive.
  std::shared_ptr<View> keep = weak_from_this().lock();
  std::vector<std::pair<unsigned, Action>> actions = actions_;
  for (auto& [mask, action] : actions) {
    // The mask is tested with &, so an action registered for several events runs once per call
    // when any of them is sent.
    if ((mask & events) && action) action(*this);
  }
}

View* Control::hitTest(Point p) {
  if (!enabled_) {
    View* hit = View::hitTest(p);
    // A disabled control never takes a touch itself, but its subviews still can.
    return hit == this ? nullptr : hit;
  }
  return View::hitTest(p);
}

bool Control::touchInside(const Touch* touch) const {
  const Point p = touch->locationIn(this);
  return p.x >= bounds().minX() - kTrackingSlop && p.x <= bounds().maxX() + kTrackingSlop &&
         p.y >= bounds().minY() - kTrackingSlop && p.y <= bounds().maxY() + kTrackingSlop;
}

void Control::touchesBegan(const Touches& touches) {
  // Only an enabled control starts tracking. A touch that began while it was disabled sends no
  // later events, even if it is enabled meanwhile.
  if (!enabled_ || touches.empty()) return;
  tracking_ = true;
  setHighlighted(true);
  sendActionsForControlEvents(kTouchDown);
}

void Control::touchesMoved(const Touches& touches) {
  if (!tracking_ || touches.empty()) return;
  // Only the first touch decides the highlight.
  setHighlighted(touchInside(touches.front()));
}

void Control::touchesEnded(const Touches& touches) {
  if (!tracking_ || touches.empty()) return;
  tracking_ = false;
  // Inside or outside is judged before the state is reset, and the actions run after it, so they
  // see a control that is neither tracking nor highlighted.
  const bool inside = touchInside(touches.front());
  setHighlighted(false);
  sendActionsForControlEvents(inside ? kTouchUpInside : kTouchUpOutside);
}

// Sends kTouchCancel even for an empty set of touches, as long as tracking was on.
void Control::touchesCancelled(const Touches&) {
  if (!tracking_) return;
  tracking_ = false;
  setHighlighted(false);
  sendActionsForControlEvents(kTouchCancel);
}

// --- Button -----------------------------------------------------------------

void Button::setEnabled(bool on) { Control::setEnabled(on); }

void Button::setHighlighted(bool on) { Control::setHighlighted(on); }

void Button::setTitle(const std::optional<std::string>& title, ControlState state) {
  titles_[state] = title;
  setNeedsDisplay();
}

std::optional<std::string> Button::title(ControlState state) const {
  auto found = titles_.find(state);
  // A state's own entry is used when it holds a title. Normal's entry is used as it stands, even
  // when it is nullopt. A state set to nullopt, or not set at all, falls back to Normal's title.
  if (found != titles_.end() && (found->second || state == ControlState::Normal)) {
    return found->second;
  }
  if (state != ControlState::Normal) return title(ControlState::Normal);
  return std::nullopt;
}

std::string Button::currentTitle() const { return title(state()).value_or(""); }

void Button::setTitleColor(Color color, ControlState state) {
  titleColors_[state] = color;
  setNeedsDisplay();
}

Color Button::currentTitleColor() const {
  // Looks up the current state, then Normal, then uses white.
  auto found = titleColors_.find(state());
  if (found != titleColors_.end()) return found->second;
  found = titleColors_.find(ControlState::Normal);
  return found != titleColors_.end() ? found->second : Color::white();
}

void Button::setImage(ImageRef image, ControlState state) {
  images_[state] = std::move(image);
  setNeedsDisplay();
}

ImageRef Button::image(ControlState state) const {
  auto found = images_.find(state);
  // An entry holding null falls back to Normal, like a state never set.
  if (found != images_.end() && found->second) return found->second;
  if (state != ControlState::Normal) return image(ControlState::Normal);
  return nullptr;
}

ImageRef Button::currentImage() const { return image(state()); }

void Button::setFont(const Font& font) {
  font_ = font;
  setNeedsDisplay();
}

void Button::drawImageAndTitle(Canvas& canvas, const Rect& bounds) {
  if (ImageRef img = currentImage(); img && img->width > 0 && img->height > 0) {
    // Fitted into the bounds, keeping its shape.
    const double s = std::min(bounds.width() / img->width, bounds.height() / img->height);
    const double w = img->width * s, h = img->height * s;
    canvas.drawImage(img->pixels.data(), img->width, img->height,
                     Rect(bounds.midX() - w / 2, bounds.midY() - h / 2, w, h));
  }
  if (showsTouch_ && highlighted()) {
    // The glow is a 35% white rectangle over the middle half of the bounds.
    canvas.setFillColor(Color::white(0.35));
    canvas.fillRect(bounds.insetBy(bounds.width() / 4, bounds.height() / 4));
  }
  const std::string text = currentTitle();
  if (!text.empty()) {
    // The font may be shrunk by titleFont, and the title is centred in titleRoom rather than in
    // the bounds.
    const Font font = titleFont(canvas.scale());
    const Size size = font.measure(text, canvas.scale());
    const Rect room = titleRoom();
    canvas.drawText(text, font, {room.midX() - size.width / 2, room.midY() - size.height / 2},
                    currentTitleColor());
  }
}

void Button::setTitleInsets(double left, double right) {
  titleLeft_ = std::max(0.0, left);
  titleRight_ = std::max(0.0, right);
  setNeedsDisplay();
}

Rect Button::titleRoom() const {
  const Rect b = bounds();
  // When the insets add up to more than the width, the room is 0 wide, and titleFont then keeps
  // the full font.
  return Rect(b.minX() + titleLeft_, b.minY(),
              std::max(0.0, b.width() - titleLeft_ - titleRight_), b.height());
}

void Button::setShrinksTitleToFit(bool on) {
  shrinksTitle_ = on;
  setNeedsDisplay();
}

Font Button::titleFont(double scale) const {
  const std::string text = currentTitle();
  const double room = titleRoom().width();
  if (!shrinksTitle_ || text.empty() || room <= 0) return font_;
  Font font = font_;
  // Half a point at a time, as long as the title is too wide.
  while (font.measure(text, scale).width > room &&
         font.pointSize() - 0.5 >= font_.pointSize() * kSmallestTitleShare) {
    font = Font(font.pointSize() - 0.5, font.bold());
  }
  return font;
}

void Button::drawRect(Canvas& canvas, const Rect& bounds) {
  View::drawRect(canvas, bounds);
  drawImageAndTitle(canvas, bounds);
}

// --- Label ------------------------------------------------------------------

void Label::setText(const std::string& text) {
  text_ = text;
  setNeedsDisplay();
}

void Label::setFont(const Font& font) {
  font_ = font;
  setNeedsDisplay();
}

void Label::setTextColor(Color color) {
  color_ = color;
  setNeedsDisplay();
}

void Label::setTextAlignment(TextAlignment alignment) {
  alignment_ = alignment;
  setNeedsDisplay();
}

void Label::setNumberOfLines(int lines) {
  // A negative count becomes 0, meaning as many lines as the text needs.
  lines_ = std::max(0, lines);
  setNeedsDisplay();
}

void Label::drawRect(Canvas& canvas, const Rect& bounds) {
  View::drawRect(canvas, bounds);
  if (text_.empty()) return;
  const double scale = canvas.scale();
  std::vector<std::string> lines;
  if (lines_ == 1) {
    // One line is drawn unwrapped, so it can run past the bounds' width.
    lines.push_back(text_);
  } else {
    lines = font_.wrap(text_, bounds.width(), scale);
    if (lines_ > 0 && lines.size() > static_cast<std::size_t>(lines_)) lines.resize(lines_);
  }
  const double lineHeight = font_.lineHeight(scale);
  // Lines that do not fit the height are left out.
  const std::size_t fit =
      lineHeight > 0 ? std::max<std::size_t>(1, static_cast<std::size_t>(bounds.height() / lineHeight))
                     : lines.size();
  if (lines.size() > fit) lines.resize(fit);
  // Centres the block: 2 lines of 20 in bounds whose midY is 25 start at y 5.
  double y = bounds.midY() - lineHeight * lines.size() / 2;
  for (const std::string& line : lines) {
    const double w = font_.measure(line, scale).width;
    canvas.drawText(line, font_, {alignedX(alignment_, bounds, w), y}, color_);
    y += lineHeight;
  }
}

// --- ImageView --------------------------------------------------------------

ImageView::ImageView(ImageRef image) : View(Rect()) {
  // The frame starts at the origin, sized to the image's width and height; a null image leaves an
  // empty rect.
  if (image) setFrame(Rect(0, 0, image->width, image->height));
  image_ = std::move(image);
}

void ImageView::setImage(ImageRef image) {
  image_ = std::move(image);
  setNeedsDisplay();
}

void ImageView::drawRect(Canvas& canvas, const Rect& bounds) {
  View::drawRect(canvas, bounds);
  if (image_ && image_->width > 0 && image_->height > 0) {
    canvas.drawImage(image_->pixels.data(), image_->width, image_->height, bounds);
  }
}

// --- TextView ---------------------------------------------------------------

TextView::TextView(const Rect& frame) : View(frame) { setBackgroundColor(Color::white()); }

void TextView::setText(const std::string& text) {
  text_ = text;
  // New text scrolls back to the top, within the limit of the new content height.
  setContentOffset(0);
  setNeedsDisplay();
}

void TextView::setFont(const Font& font) {
  font_ = font;
  setNeedsDisplay();
}

void TextView::setTextColor(Color color) {
  color_ = color;
  setNeedsDisplay();
}

double TextView::contentHeight() const {
  const double scale = 2.0;  // measuring only; wrapping hardly depends on it
  // An 8-point margin on each side: 16 less width for wrapping, and 16 more height for the top and
  // bottom.
  const auto lines = font_.wrap(text_, std::max(0.0, bounds().width() - 16), scale);
  return lines.size() * font_.lineHeight(scale) + 16;
}

void TextView::setContentOffset(double y) {
  // The scroll range. Content 300 high in a view 200 high scrolls from 0 to 100; shorter content
  // stays at 0.
  const double most = std::max(0.0, contentHeight() - bounds().height());
  Rect b = bounds();
  b.origin.y = std::clamp(y, 0.0, most);
  if (b.origin != bounds().origin) {
    setBounds(b);
    setNeedsDisplay();
  }
}

void TextView::touchesMoved(const Touches& touches) {
  if (touches.empty()) return;
  const Touch* t = touches.front();
  // A finger moving 10 points down lowers the offset by 10 (clamped at 0), pulling the text down
  // with it.
  setContentOffset(contentOffset() - (t->location.y - t->previousLocation.y));
}

void TextView::drawRect(Canvas& canvas, const Rect& bounds) {
  View::drawRect(canvas, bounds);
  const double scale = canvas.scale();
  const double lineHeight = font_.lineHeight(scale);
  double y = 8;
  for (const std::string& line : font_.wrap(text_, std::max(0.0, bounds.width() - 16), scale)) {
    // The bounds' minY is the scroll offset, so only lines overlapping the visible part of the
    // text are drawn.
    if (y + lineHeight >= bounds.minY() && y <= bounds.maxY()) {
      canvas.drawText(line, font_, {8, y}, color_);
    }
    y += lineHeight;
  }
}

// --- TextField --------------------------------------------------------------

TextField::~TextField() {
  // Clears the pointer so that firstResponder() never answers a destroyed field.
  if (g_firstResponder == this) g_firstResponder = nullptr;
}

TextField* TextField::firstResponder() { return g_firstResponder; }

void TextField::setText(const std::string& text) {
  text_ = text;
  setNeedsDisplay();
}

void TextField::setPlaceholder(const std::string& text) {
  placeholder_ = text;
  setNeedsDisplay();
}

void TextField::setFont(const Font& font) {
  font_ = font;
  setNeedsDisplay();
}

void TextField::setTextColor(Color color) {
  color_ = color;
  setNeedsDisplay();
}

void TextField::setSecureTextEntry(bool on) {
  secure_ = on;
  setNeedsDisplay();
}

std::string TextField::displayText() const {
  if (!secure_) return text_;
  std::string dots;
  // Appends the dot's three bytes once per character counted by characters(), so a four-character
  // secret gives 12 bytes.
  for (std::size_t i = 0, n = characters(text_); i < n; i++) dots += "\xE2\x80\xA2";
  return dots;
}

bool TextField::becomeFirstResponder() {
  // A disabled field refuses. A previous field is resigned first, which stops SDL text input
  // before it is started again for this one.
  if (!enabled()) return false;
  if (g_firstResponder && g_firstResponder != this) g_firstResponder->resignFirstResponder();
  g_firstResponder = this;
  // SDL_WasInit guards the text-input calls, since a field can also be used where SDL's video has
  // not been initialised.
  if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_StartTextInput();
  setNeedsDisplay();
  return true;
}

void TextField::resignFirstResponder() {
  // Does nothing unless this field is the one being edited.
  if (g_firstResponder != this) return;
  g_firstResponder = nullptr;
  if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_StopTextInput();
  setNeedsDisplay();
}

bool TextField::isFirstResponder() const { return g_firstResponder == this; }

bool TextField::isShownIn(const View& window) const {
  const View* view = this;
  // Walks up from the field. A hidden or nearly transparent view on the way, the window itself
  // included, answers false, and so does reaching the top of the tree without meeting the window.
  for (; view != nullptr; view = view->superview()) {
    if (view->hidden() || view->alpha() < 0.01) return false;
    if (view == &window) return true;
  }
  return false;
}

TextField* TextField::resignUnlessShownIn(const View& window) {
  // Answers whichever field still holds the keyboard after the check.
  if (g_firstResponder && !g_firstResponder->isShownIn(window)) {
    g_firstResponder->resignFirstResponder();
  }
  return g_firstResponder;
}

namespace {

// Characters (code points) of UTF-8 text, and the byte offset of one.
std::size_t utf8Length(const std::string& text) {
  std::size_t n = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) n++;
  }
  return n;
}

// The byte index of the lead byte of the given character, or the text's size past the end. In
// "aéb", character 2 ("b") is at byte 3.
std::size_t utf8Offset(const std::string& text, std::size_t characters) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); i++) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (seen == characters) return i;
      seen++;
    }
  }
  return text.size();
}

}  // namespace

void TextField::insertText(const std::string& text) {
  // Control characters never enter a one-line field.
  std::string clean;
  for (char c : text) {
    // Drops bytes below 0x20 and the byte 0x7f. Bytes of 0x80 and above pass, so multi-byte UTF-8
    // characters are kept.
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) clean += c;
  }
  if (clean.empty()) return;
  // The location is the current character count, so typing always appends.
  replaceCharacters(utf8Length(text_), 0, clean);
}

void TextField::deleteBackward() {
  const std::size_t length = utf8Length(text_);
  if (length == 0) return;
  // Removes the last code point as a whole, not its last byte.
  replaceCharacters(length - 1, 1, "");
}

void TextField::replaceCharacters(std::size_t location, std::size_t length,
                                  const std::string& text) {
  std::string clean;
  // Filtered again here as well, since a caller can paste through this method directly.
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) clean += c;
  }
  const std::size_t total = utf8Length(text_);
  // Clamps the range to the text: with 5 characters, location 7 and length 3 become location 5 and
  // length 0.
  location = std::min(location, total);
  length = std::min(length, total - location);
  // A change that changes nothing calls neither shouldChangeCharacters nor onChange.
  if (length == 0 && clean.empty()) return;
  // The veto sees the clamped range and the filtered text.
  if (shouldChangeCharacters && !shouldChangeCharacters(*this, location, length, clean)) return;
  const std::size_t from = utf8Offset(text_, location);
  const std::size_t to = utf8Offset(text_, location + length);
  text_.replace(from, to - from, clean);
  setNeedsDisplay();
  if (onChange) onChange(*this);
}

void TextField::returnPressed() {
  // Resigns before onReturn, so the handler sees a field that is no longer being edited.
  resignFirstResponder();
  if (onReturn) onReturn(*this);
}

void TextField::touchesEnded(const Touches& touches) {
  // Decided by the field's own bounds, without the 30-point slop, and before Control clears
  // tracking. The field takes the keyboard whenever the touch ends inside it, tracked or not.
  const bool inside = !touches.empty() && bounds().contains(touches.front()->locationIn(this));
  Control::touchesEnded(touches);
  if (inside) becomeFirstResponder();
}

void TextField::drawRect(Canvas& canvas, const Rect& bounds) {
  View::drawRect(canvas, bounds);
  const double scale = canvas.scale();
  const std::string shown = displayText();
  // An empty field draws its placeholder in gray.
  const bool placeholder = shown.empty();
  const std::string& text = placeholder ? placeholder_ : shown;
  const Size size = font_.measure(text, scale);
  const double y = bounds.midY() - size.height / 2;
  if (!text.empty()) {
    canvas.drawText(text, font_, {bounds.minX() + 4, y}, placeholder ? Color::gray() : color_);
  }
  if (isFirstResponder()) {
    // The caret after the text.
    const double x = bounds.minX() + 4 + (placeholder ? 0 : size.width) + 1;
    canvas.setFillColor(color_);
    canvas.fillRect(Rect(x, y, 1.5, std::max(size.height, font_.lineHeight(scale))));
  }
}

}  // namespace platform::ui
