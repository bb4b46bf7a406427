// Views on Qt widgets (offscreen): labels, stacks and constraints, read from the real
// widgets.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QWidget>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Doubles/QtInspection.h"
#include "Platform/FileManager.h"
#include "Platform/FileSystemView.h"
#include "Qt/QtApplication.h"
#include "UI/Application.h"
#include "UI/UiTestSupport.h"
#include "UI/View.h"
#include "UI/Window.h"

namespace qvd::platform {
namespace {

using Fragment = doubles::LabelFragment;

// The fragments of the rich text that a label's QLabel shows, and its whole text.
std::vector<Fragment> fragmentsOf(const TextField& field, std::string* plain = nullptr) {
  // The cast yields null when the field's widget is not a QLabel; the test then fails and gets an
  // empty list, so nothing dereferences null.
  const auto* label = qobject_cast<const QLabel*>(qtWidget(field));
  EXPECT_NE(label, nullptr);
  if (label == nullptr) return {};
  // The fragments are read from the label's rich text, so a label in plain-text format would make
  // them meaningless.
  EXPECT_EQ(label->textFormat(), Qt::RichText);
  return doubles::labelFragments(*label, plain);
}

// The texts of the fragments that `pick` chooses, in order.
template <class Pick>
std::vector<std::string> textsWhere(const std::vector<Fragment>& fragments, Pick pick) {
  std::vector<std::string> texts;
  for (const auto& fragment : fragments) {
    // Fragments are kept in label order, so the expected lists compare in sequence.
    if (pick(fragment)) texts.push_back(fragment.text);
  }
  return texts;
}

// A text with bold parts made as the permission panel makes its instruction.
AttributedString withBoldParts(const std::string& text, const std::vector<std::string>& parts,
                               double size) {
  // The whole text gets the regular font at `size`, and the bold font is then laid over each
  // part's range. A part that rangeOfString does not find is skipped without error.
  TextAttributes regular;
  regular.font = Font::systemFont(size);
  AttributedString result(text, regular);
  for (const auto& part : parts) {
    if (const auto range = result.rangeOfString(part)) {
      TextAttributes bold;
      bold.font = Font::boldSystemFont(size);
      result.addAttributes(bold, *range);
    }
  }
  return result;
}

TEST(QtLabelTest, AttributedTextRendersExactlyItsBoldRanges) {
  struct Case {
    std::string text;
    std::vector<std::string> bold;
    std::vector<std::string> expectedBold;
  };
  const std::vector<Case> cases = {
      {"To finalize the Quorvale for presentations installation, please enable access to "
       "'Files and Folders' - see example below. Settings should open automatically.",
       {"Quorvale for presentations", "enable access to 'Files and Folders'"},
       {"Quorvale for presentations", "enable access to 'Files and Folders'"}},
      // Only the first occurrence; markup characters are text.
      {"<b>a</b> & b, then <b>a</b> & b", {"<b>a</b> & b"}, {"<b>a</b> & b"}},
      // A bold part at either end.
      {"Bold start, plain middle, bold end",
       {"Bold start", "bold end"},
       {"Bold start", "bold end"}},
      {"Nothing bold", {}, {}},
  };
  for (const auto& c : cases) {
    // The label starts empty and then receives its attributed value, so the test also covers
    // replacing a label's text.
    auto label = TextField::wrappingLabelWithString("");
    label->setAttributedStringValue(withBoldParts(c.text, c.bold, 14));
    std::string plain;
    const auto fragments = fragmentsOf(*label, &plain);
    // The plain text must equal the input, so characters such as "<b>" and "&" stay literal text
    // rather than becoming markup.
    EXPECT_EQ(plain, c.text);
    EXPECT_EQ(textsWhere(fragments, [](const Fragment& f) { return f.bold; }), c.expectedBold)
        << c.text;
    for (const auto& fragment : fragments) {
      // Every fragment, bold or not, must come out at the 14 pixels both fonts were made with.
      EXPECT_EQ(fragment.pixelSize, 14) << fragment.text;
      EXPECT_FALSE(fragment.underlined) << fragment.text;
    }
  }
}

TEST(QtLabelTest, TextKeepsItsBlanksAndLineBreaks) {
  // Double blanks, edge blanks and a newline would be collapsed or dropped by HTML whitespace
  // rules if the rich text did not keep them.
  for (const std::string text : {"Two  blanks", " leading and trailing ", "one\nline break"}) {
    auto label = TextField::labelWithString(text);
    std::string plain;
    fragmentsOf(*label, &plain);
    EXPECT_EQ(plain, text) << "\"" << text << "\"";
  }
}

TEST(QtLabelTest, UnderlineColourAndFontSizeInPixels) {
  TextAttributes underline;
  underline.underlineStyle = kUnderlineStyleSingle;
  auto link = TextField::labelWithAttributedString(
      AttributedString("Need help? support@example.com", underline));
  link->setFont(Font::systemFont(12));
  link->setTextColor(DynamicColor::fixed(*Color::fromHex("#0A84FF")));
  const auto fragments = fragmentsOf(*link);
  ASSERT_FALSE(fragments.empty());
  std::string all;
  for (const auto& fragment : fragments) {
    all += fragment.text;
    EXPECT_TRUE(fragment.underlined);
    EXPECT_FALSE(fragment.bold);
    EXPECT_EQ(fragment.pixelSize, 12);
    // QColor::name gives lowercase "#rrggbb", hence the lowercase expectation.
    EXPECT_EQ(fragment.color.name().toStdString(), "#0a84ff");
  }
  EXPECT_EQ(all, "Need help? support@example.com");

  auto status = TextField::labelWithString("Waiting for permissions...");
  status->setFont(Font::boldSystemFont(16));
  // The first colour of the pair is the one expected in the default appearance, which the test
  // names the light variant.
  status->setTextColor(DynamicColor{*Color::fromHex("#C8102E"), *Color::fromHex("#FF453A")});
  for (const auto& fragment : fragmentsOf(*status)) {
    EXPECT_TRUE(fragment.bold);
    EXPECT_EQ(fragment.pixelSize, 16);
    EXPECT_EQ(fragment.color.name().toStdString(), "#c8102e") << "the light variant";
  }
}

TEST(QtLabelTest, SelectableOnlyWhenAsked) {
  const auto flagsOf = [](const TextField& field) {
    return qobject_cast<const QLabel*>(qtWidget(field))->textInteractionFlags();
  };
  auto plain = TextField::labelWithString("plain");
  EXPECT_FALSE(plain->isSelectable());
  // A plain label must allow no text interaction at all, not even selection.
  EXPECT_EQ(flagsOf(*plain), Qt::NoTextInteraction);
  auto wrapping = TextField::wrappingLabelWithString("wrapping");
  // Selection is turned off first, then on, to check both directions of the setter on a wrapping
  // label.
  wrapping->setSelectable(false);
  EXPECT_EQ(flagsOf(*wrapping), Qt::NoTextInteraction);
  wrapping->setSelectable(true);
  EXPECT_TRUE(flagsOf(*wrapping).testFlag(Qt::TextSelectableByMouse));
}

TEST(QtLabelTest, WrappingLabelWrapsAndAlignsLeft) {
  auto label = TextField::wrappingLabelWithString("words and more words");
  label->setAlignment(TextAlignment::left);
  const auto* widget = qobject_cast<const QLabel*>(qtWidget(*label));
  EXPECT_TRUE(widget->wordWrap());
  EXPECT_TRUE(widget->alignment().testFlag(Qt::AlignLeft));
  auto paragraph = TextField::wrappingLabelWithString(
      "A text long enough to need several lines in a narrow column of two hundred pixels.");
  const auto* lines = qobject_cast<const QLabel*>(qtWidget(*paragraph));
  // A height above two line heights at width 200 means the text took at least three lines.
  EXPECT_GT(lines->heightForWidth(200), 2 * lines->fontMetrics().height()) << "it wraps";
  auto single = TextField::labelWithString("one line");
  EXPECT_FALSE(qobject_cast<const QLabel*>(qtWidget(*single))->wordWrap());
}

TEST(QtButtonTest, PressRunsTheActionWhileItsTargetLives) {
  int runs = 0;
  auto target = std::make_shared<int>(0);
  // The first button has a live target, and the second has none and must still run. The counter
  // adds 1, then nothing once the target is released, then 10, for 11 in all.
  auto withTarget = Button::buttonWithTitle("Cancel", target, [&] { ++runs; });
  auto withoutTarget = Button::buttonWithTitle("OK", {}, [&] { runs += 10; });
  auto* pushed = qobject_cast<QPushButton*>(qtWidget(*withTarget));
  ASSERT_NE(pushed, nullptr);
  EXPECT_EQ(pushed->text(), "Cancel");
  pushed->click();
  EXPECT_EQ(runs, 1);
  target.reset();
  pushed->click();
  EXPECT_EQ(runs, 1) << "the target is gone";
  qobject_cast<QPushButton*>(qtWidget(*withoutTarget))->click();
  EXPECT_EQ(runs, 11);
}

TEST(QtImageViewTest, ShowsItsPictureAtThePicturesSizeAndHides) {
  const std::string path = "/image-view-test.png";
  QImage red(800, 300, QImage::Format_RGB32);
  red.fill(Qt::red);
  // The PNG is written at the host path that onHost maps to, and Image::fromFile reads the same
  // path through the FileManager.
  ASSERT_TRUE(red.save(QString::fromStdString(onHost(path)), "PNG"));
  auto image = Image::fromFile(path, FileManager::defaultInstance());
  ASSERT_TRUE(image);
  // The picture is 800 x 150's double, 800 x 300 pixels, but its size is set to 400 x 150; the
  // view's fitting size and widget size follow that size rather than the pixel count.
  image->setSize({400, 150});
  auto view = std::make_shared<ImageView>();
  view->setImageScaling(ImageScaling::proportionallyUpOrDown);
  view->setImage(image);
  auto window = std::make_shared<Window>(makeRect(0, 0, 500, 200), kWindowStyleMaskTitled,
                                         BackingStoreType::buffered, false);
  auto stack = StackView::stackViewWithViews({view});
  window->contentView()->addSubview(stack);
  window->orderFrontRegardless();
  QApplication::processEvents();
  EXPECT_EQ(view->fittingSize(), (Size{400, 150}));
  QWidget* widget = qtWidget(*view);
  EXPECT_EQ(widget->size(), QSize(400, 150));
  const QImage drawn = widget->grab().toImage();
  EXPECT_EQ(drawn.pixelColor(200, 75), QColor(Qt::red));
  // The 8:3 picture scaled proportionally into its 400 x 150 frame has the same ratio, so it fills
  // the frame and even the corner pixel (2, 2) is red.
  EXPECT_EQ(drawn.pixelColor(2, 2), QColor(Qt::red)) << "scaled to fill its frame";
  view->setHidden(true);
  EXPECT_FALSE(widget->isVisible());
  std::filesystem::remove(onHost(path));
}

// A view of a fixed size: an empty view with that frame shows as a widget of it.
std::shared_ptr<View> box(double width, double height) {
  auto view = std::make_shared<View>(makeRect(0, 0, width, height));
  QWidget* widget = qtWidget(*view);
  // The widget is fixed at the size so stacks and constraints cannot stretch or shrink it.
  // Fractional sizes are truncated.
  widget->setFixedSize(static_cast<int>(width), static_cast<int>(height));
  return view;
}

QRect geometryOf(const View& view) {
  return qtWidget(view)->geometry();
}

// The window is kept in the fixture so it and its views stay alive for the whole test.
class QtLayoutTest : public ::testing::Test {
 protected:
  // A shown window of 520 x 240 whose content view holds `view` pinned to its edges.
  void show(const std::shared_ptr<View>& view, double margin = 0) {
    window_ = std::make_shared<Window>(makeRect(0, 0, 520, 240), kWindowStyleMaskTitled,
                                       BackingStoreType::buffered, false);
    View* content = window_->contentView();
    content->addSubview(view);
    // Trailing uses -margin so the view is inset by margin on both sides: with margin 20 in a
    // 520-wide window it is 480 wide.
    activateConstraints({
        view->leadingAnchor().constraintEqualToAnchor(content->leadingAnchor(), margin),
        view->trailingAnchor().constraintEqualToAnchor(content->trailingAnchor(), -margin),
        view->topAnchor().constraintEqualToAnchor(content->topAnchor()),
        view->bottomAnchor().constraintEqualToAnchor(content->bottomAnchor()),
    });
    window_->orderFrontRegardless();
    settle();
  }
  // Pending events run first, then the top layout is forced to compute, then the events that pass
  // posts are delivered so widget geometry is current.
  void settle() {
    QApplication::processEvents();
    if (auto* layout = qtWindowWidget(*window_)->layout()) layout->activate();
    QApplication::processEvents();
  }
  std::shared_ptr<Window> window_;
};

TEST_F(QtLayoutTest, HorizontalStackSpacingInsetsAndCentreAlignment) {
  auto a = box(40, 20);
  auto b = box(60, 50);
  auto c = box(30, 10);
  auto stack = StackView::stackViewWithViews({a, b, c});
  stack->setSpacing(12);
  stack->setAlignment(LayoutAttribute::centerY);
  stack->setEdgeInsets({5, 7, 5, 7});
  show(stack);
  const QRect ga = geometryOf(*a), gb = geometryOf(*b), gc = geometryOf(*c);
  EXPECT_EQ(ga.size(), QSize(40, 20));
  EXPECT_EQ(ga.left(), 7) << "the left inset";
  // QRect::right() is left + width - 1, so the gap is left - right - 1. Box a at 7 is 40 wide, so
  // its right is 46; b then starts at 46 + 1 + 12 = 59.
  EXPECT_EQ(gb.left() - ga.right() - 1, 12);
  EXPECT_EQ(gc.left() - gb.right() - 1, 12);
  // With centerY alignment, boxes of heights 20, 50 and 10 share one vertical centre.
  EXPECT_EQ(ga.center().y(), gb.center().y());
  EXPECT_EQ(gc.center().y(), gb.center().y());

  // A hidden arranged view takes no room.
  b->setHidden(true);
  settle();
  EXPECT_FALSE(qtWidget(*b)->isVisible());
  // With b hidden, the gap from a to c is one spacing of 12, not 12 + 60 + 12.
  EXPECT_EQ(geometryOf(*c).left() - geometryOf(*a).right() - 1, 12);
}

TEST_F(QtLayoutTest, StackInsetsHoldTheArrangedViewsInside) {
  auto a = box(40, 20);
  auto b = box(60, 50);
  auto stack = StackView::stackViewWithViews({a, b});
  stack->setOrientation(UserInterfaceLayoutOrientation::vertical);
  stack->setAlignment(LayoutAttribute::left);
  stack->setSpacing(10);
  // The insets are top, left, bottom, right, as the earlier left inset of 7 shows, so these insets
  // leave 20 at top and bottom only.
  stack->setEdgeInsets({20, 0, 20, 0});
  show(stack, 20);
  EXPECT_EQ(geometryOf(*stack), QRect(20, 0, 480, 240)) << "pinned 20 in from the sides";
  const QRect ga = geometryOf(*a), gb = geometryOf(*b);
  // Child geometry is relative to the stack's widget, so a left edge of 0 means flush with the
  // stack's left side.
  EXPECT_EQ(ga.left(), 0);
  EXPECT_EQ(gb.left(), 0) << "left-aligned";
  EXPECT_EQ(gb.top() - ga.bottom() - 1, 10);
  EXPECT_EQ(ga.top(), 20) << "the top inset";
  // bottom() + 1 is the first row below b, which must not pass the bottom inset at 220.
  EXPECT_LE(gb.bottom() + 1, 240 - 20);
}

TEST_F(QtLayoutTest, VerticalStackCentresAcrossAndAPinnedChildSpansIt) {
  auto narrow = box(50, 20);
  auto inner = StackView::stackViewWithViews({box(30, 30)});
  auto outer = StackView::stackViewWithViews({narrow, inner});
  outer->setOrientation(UserInterfaceLayoutOrientation::vertical);
  outer->setAlignment(LayoutAttribute::centerX);
  outer->setSpacing(10);
  outer->setEdgeInsets({20, 0, 20, 0});
  show(outer, 20);
  // These constraints are added after the window is shown, hence the extra settle before reading
  // geometry.
  activateConstraints({inner->leadingAnchor().constraintEqualToAnchor(outer->leadingAnchor()),
                       inner->trailingAnchor().constraintEqualToAnchor(outer->trailingAnchor())});
  settle();
  // A 50-wide box centred in 480 starts at 215, and QRect::center() gives 215 + 49 / 2 = 239,
  // which the expression yields for an even width.
  EXPECT_EQ(geometryOf(*narrow).center().x(), 480 / 2 - 1 + (480 % 2)) << "centred across";
  EXPECT_EQ(geometryOf(*inner).left(), 0);
  EXPECT_EQ(geometryOf(*inner).width(), 480) << "spans the stack's width";
}

TEST_F(QtLayoutTest, ConstraintsPinAViewAtItsMargins) {
  auto view = box(10, 10);
  // The fixed size from box() is undone so the constraints can stretch the view to the pinned
  // size.
  qtWidget(*view)->setMinimumSize(0, 0);
  qtWidget(*view)->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  show(view, 20);
  EXPECT_EQ(geometryOf(*view), QRect(20, 0, 480, 240));
  const View::Pins pins = window_->contentView()->pinsOf(*view);
  // The trailing pin reads back as a positive 20 inset, though the constraint's constant was -20.
  EXPECT_EQ(pins.leading, 20);
  EXPECT_EQ(pins.trailing, 20);
  EXPECT_EQ(pins.top, 0);
  EXPECT_EQ(pins.bottom, 0);
}

// activateConstraints must check the whole list before applying any of it: `pinned` is valid
// alone, yet paired with a bad constraint nothing may take effect.
TEST_F(QtLayoutTest, UnsupportedConstraintThrowsBeforeAnyIsActivated) {
  auto view = box(10, 10);
  auto other = box(10, 10);
  auto content = std::make_shared<View>(makeRect(0, 0, 100, 100));
  content->addSubview(view);
  content->addSubview(other);
  const auto pinned = view->leadingAnchor().constraintEqualToAnchor(content->leadingAnchor(), 5);
  const std::vector<LayoutConstraint> unsupported = {
      view->leadingAnchor().constraintEqualToAnchor(content->trailingAnchor()),  // other edge
      view->topAnchor().constraintEqualToAnchor(other->topAnchor()),             // a sibling
      content->topAnchor().constraintEqualToAnchor(view->topAnchor()),           // upside down
      LayoutConstraint{},                                                        // no views
  };
  for (const auto& bad : unsupported) {
    EXPECT_THROW(activateConstraints({pinned, bad}), std::invalid_argument);
    // A leading pin of nullopt shows that even the valid constraint in the rejected list was not
    // applied.
    EXPECT_EQ(content->pinsOf(*view).leading, std::nullopt) << "nothing was activated";
  }
  // Alone, the same constraint activates and yields a leading pin of 5.
  activateConstraints({pinned});
  EXPECT_EQ(content->pinsOf(*view).leading, 5);
}

}  // namespace
}  // namespace qvd::platform
