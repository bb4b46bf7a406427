/*
 * Builds and runs the floating permission panel. `create` constructs the controller and then calls
 * `init`, which makes the labels, button, image views and panel, installs a content view that
 * reports appearance changes, and calls `setupUI` to style and lay out the views with stack views
 * and constraints. Appearance changes flow from the content view through a weakly held callback
 * into `updateBackgroundColor`. That method recolours the background and, through `updateGif`,
 * reloads the dark or light example picture. The Cancel button runs the injected cancel action
 * with `cancelDialogRunning` raised, which the install flow reads to pause its poll.
 */
#include "Installer/PermissionWindowController.h"

#include <functional>
#include <utility>

#include "InstallerSteps/InstallerSettings.h"
#include "InstallerSteps/Utilities.h"
#include "UI/Application.h"
#include "UI/Graphics.h"

namespace qvd {

namespace {

using namespace platform;

// The panel's content view: it reports changes of its appearance and moves the panel
// when the user presses on its background.
class AppearanceAwareContentView final : public View {
 public:
  using View::View;

  // Set by init to refresh the background and example picture; empty means changes are only passed
  // to the base view.
  std::function<void()> onEffectiveAppearanceChange;

  // The base handling runs first, so the callback sees the view's new effective appearance.
  void viewDidChangeEffectiveAppearance() override {
    View::viewDidChangeEffectiveAppearance();
    if (onEffectiveAppearanceChange) onEffectiveAppearanceChange();
  }

  // The press is not passed to the base view; it always starts a window drag instead.
  void mouseDown(const Event& event) override {
    if (Window* owner = window()) owner->performWindowDrag(event);
  }
};

}  // namespace

std::shared_ptr<PermissionWindowController> PermissionWindowController::create(
    const Services& services, std::function<void()> cancelAction,
    std::function<void()> helpAction) {
  // Built with new because the constructor is private. init runs only once the shared pointer owns
  // the controller, because weak_from_this yields an empty pointer until then.
  std::shared_ptr<PermissionWindowController> controller(
      new PermissionWindowController(services, std::move(cancelAction), std::move(helpAction)));
  controller->init();
  return controller;
}

std::shared_ptr<PermissionWindowController> PermissionWindowController::create(
    const Services& services, Dialogs& dialogs) {
  // Cancel shows the skip dialog; the help link opens a support e-mail with empty text. Both
  // lambdas hold references, not copies, of the dialogs and the two services.
  return create(
      services, [&dialogs] { dialogs.showSkipAlert(); },
      [&processInfo = services.processInfo, &workspace = services.workspace] {
        Utilities::createSupportEmail(processInfo, workspace, "");
      });
}

// No window yet; init creates the panel and hands it over with setWindow.
PermissionWindowController::PermissionWindowController(const Services& services,
                                                       std::function<void()> cancelAction,
                                                       std::function<void()> helpAction)
    : WindowController(nullptr),
      services_(services),
      cancelAction_(std::move(cancelAction)),
      helpAction_(std::move(helpAction)) {}

void PermissionWindowController::init() {
  // The fields.
  bodyLabel_ = TextField::wrappingLabelWithString("");
  statusLabel_ = TextField::labelWithString("");
  TextAttributes underlined;
  underlined.underlineStyle = kUnderlineStyleSingle;
  // The help link's text ends with installer::kSupportAddress and is underlined over its whole
  // length.
  helpLabel_ = TextField::labelWithAttributedString<ClickableTextField>(
      AttributedString(std::string("Need help? ") + installer::kSupportAddress, underlined));
  button_ = Button::buttonWithTitle("Cancel");
  gifImageView_ = std::make_shared<ImageView>();
  logoImageView_ = std::make_shared<ImageView>();
  cancelDialogRunning = false;

  // The panel.
  panel = std::make_shared<Panel>(makeRect(0, 0, 520, 240), kWindowStyleMaskTitled,
                                  BackingStoreType::buffered, false);
  panel->setTitleVisibility(WindowTitleVisibility::hidden);
  panel->setTitlebarAppearsTransparent(true);
  // Combined with the hidden, transparent title bar, the content view extends under the title bar
  // area.
  panel->setStyleMask(panel->styleMask() | kWindowStyleMaskFullSizeContentView);
  panel->setLevel(kFloatingWindowLevel);
  // The panel appears on every Space and next to full-screen windows.
  panel->setCollectionBehavior(kWindowCollectionBehaviorCanJoinAllSpaces |
                               kWindowCollectionBehaviorFullScreenAuxiliary);
  // The panel stays visible while another application, such as the opened privacy settings, is
  // active.
  panel->setHidesOnDeactivate(false);
  panel->setFloatingPanel(true);
  setWindow(panel);

  // The content view.
  const std::weak_ptr<PermissionWindowController> weakSelf = weak_from_this();
  // Captured weakly because the controller owns the panel, which owns the content view holding
  // this callback; a strong capture would keep all of them alive.
  auto appearanceChanged = [weakSelf] {
    const auto self = weakSelf.lock();
    if (!self) return;
    Window* window = self->window();
    if (window == nullptr || window->contentView() == nullptr) return;
    self->updateBackgroundColor(*window->contentView());
  };
  // Sized to the panel's content area; the autoresizing mask then keeps it matching the panel.
  auto content =
      std::make_shared<AppearanceAwareContentView>(panel->contentRectForFrameRect(panel->frame()));
  content->setAutoresizingMask(kViewWidthSizable | kViewHeightSizable);
  content->onEffectiveAppearanceChange = appearanceChanged;
  panel->setContentView(content);

  setupUI();
}

void PermissionWindowController::setupUI() {
  Window* window = this->window();
  // Without a window or content view nothing is styled or laid out.
  if (window == nullptr || window->contentView() == nullptr) return;
  View& contentView = *window->contentView();

  updateBackgroundColor(contentView);

  statusLabel_->setFont(Font::boldSystemFont(16));
  // Without the "QV_Red" colour asset the status keeps its default text colour.
  if (const auto red = colorNamed("QV_Red", services_.bundle, services_.fileManager)) {
    statusLabel_->setTextColor(*red);
  }
  statusLabel_->setSelectable(false);
  statusLabel_->setStringValue("Waiting for permissions...");

  helpLabel_->setFont(Font::systemFont(12));
  helpLabel_->setTextColor(DynamicColor::systemBlue());
  helpLabel_->setSelectable(false);
  // The label gets its own copy of the help action.
  helpLabel_->onClick = helpAction_;

  bodyLabel_->setLineBreakMode(LineBreakMode::wordWrapping);
  // Zero lifts the line limit so the instruction text wraps to as many lines as it needs.
  bodyLabel_->setMaximumNumberOfLines(0);
  bodyLabel_->setAlignment(TextAlignment::left);
  bodyLabel_->setSelectable(false);
  setBoldLabelText(
      *bodyLabel_,
      "To finalize the Quorvale for presentations installation, please enable access "
      "to 'Files and Folders' - see example below. Settings should open automatically.",
      std::vector<std::string>{"Quorvale for presentations",
                               "enable access to 'Files and Folders'"});

  // Only a weak reference to the controller is given as the target.
  button_->setTarget(weak_from_this());
  button_->setAction([this] { buttonTapped(); });
  button_->setTitle("Cancel");

  // Loaded before the layout so the example picture already has its scaled size when the stacks
  // are built.
  updateGif();

  // The layout: a header of logo and instruction text above a middle column of status
  // line, picture and the help link with the button.
  auto bottomStack = StackView::stackViewWithViews({helpLabel_, button_});
  bottomStack->setOrientation(UserInterfaceLayoutOrientation::horizontal);
  // Spreads the help link and button to span the picture's width plus 20. Example: 400 + 20 - 76
  // (button) - 200 (link) = 144 points between them, using the widths the views have at this
  // moment, before any constraints apply.
  bottomStack->setSpacing(gifWidth_ + 20 - button_->frame().width() - helpLabel_->frame().width());
  bottomStack->setAlignment(LayoutAttribute::centerY);
  bottomStack->setDistribution(StackViewDistribution::fill);

  std::vector<std::shared_ptr<View>> headerViews;
  // Without the "Logo" image the header holds only the instruction text.
  if (auto logo = Image::named("Logo", services_.bundle, services_.fileManager)) {
    logo->setSize({64, 64});
    logoImageView_->setImage(std::move(logo));
    headerViews = {logoImageView_, bodyLabel_};
  } else {
    headerViews = {bodyLabel_};
  }
  auto headerStack = StackView::stackViewWithViews(headerViews);
  headerStack->setOrientation(UserInterfaceLayoutOrientation::horizontal);
  headerStack->setSpacing(12);
  headerStack->setAlignment(LayoutAttribute::centerY);
  headerStack->setEdgeInsets({0, 0, 0, 0});

  auto middleStack = StackView::stackViewWithViews({statusLabel_, gifImageView_, bottomStack});
  middleStack->setOrientation(UserInterfaceLayoutOrientation::vertical);
  middleStack->setSpacing(10);
  middleStack->setAlignment(LayoutAttribute::centerX);
  middleStack->setEdgeInsets({0, 0, 0, 0});

  auto outerStack = StackView::stackViewWithViews({headerStack, middleStack});
  outerStack->setOrientation(UserInterfaceLayoutOrientation::vertical);
  outerStack->setSpacing(10);
  outerStack->setAlignment(LayoutAttribute::left);
  // 20 points above and below the content; the sides get their 20-point margins from the
  // constraints below.
  outerStack->setEdgeInsets({20, 0, 20, 0});

  contentView.addSubview(outerStack);
  // The outer stack fills the content view with 20-point side margins. The middle stack is pinned
  // to the outer stack's full width, so its centerX alignment centres the status, picture and
  // bottom row across the panel.
  activateConstraints({
      outerStack->leadingAnchor().constraintEqualToAnchor(contentView.leadingAnchor(), 20),
      outerStack->trailingAnchor().constraintEqualToAnchor(contentView.trailingAnchor(), -20),
      outerStack->topAnchor().constraintEqualToAnchor(contentView.topAnchor()),
      outerStack->bottomAnchor().constraintEqualToAnchor(contentView.bottomAnchor()),
      middleStack->leadingAnchor().constraintEqualToAnchor(outerStack->leadingAnchor()),
      middleStack->trailingAnchor().constraintEqualToAnchor(outerStack->trailingAnchor()),
  });
}

void PermissionWindowController::setBoldLabelText(
    TextField& label, const std::string& text,
    const std::optional<std::vector<std::string>>& boldParts) {
  const Font regular = Font::systemFont(14);
  const Font bold = Font::boldSystemFont(14);
  TextAttributes base;
  // The label's current alignment is kept, since setting an attributed string replaces the label's
  // text attributes.
  base.alignment = label.alignment();
  base.font = regular;
  AttributedString attributed(text, base);
  if (boldParts) {
    for (const auto& part : *boldParts) {
      // Only the first occurrence of each part.
      if (const auto range = attributed.rangeOfString(part)) {
        TextAttributes emphasis;
        emphasis.font = bold;
        attributed.addAttributes(emphasis, *range);
      }
    }
  }
  // The whole text at 14 points, bold only where a part was found.
  label.setAttributedStringValue(attributed);
}

void PermissionWindowController::updateBackgroundColor(View& view) {
  // Asked for first; the colour is set only when a layer actually exists afterwards.
  view.setWantsLayer(true);
  if (view.hasLayer()) {
    // The colour in the variant of the view's own appearance.
    const auto background = colorNamed("QV_Background", services_.bundle, services_.fileManager);
    // The named colour is resolved for this view's appearance. A missing asset clears the layer's
    // background instead.
    view.setLayerBackgroundColor(
        background ? std::optional<Color>(background->resolved(view.effectiveAppearance()))
                   : std::nullopt);
  }
  // The example picture is re-chosen on every background update, so it follows dark and light
  // switches too.
  updateGif();
}

void PermissionWindowController::updateGif() {
  // Uses the application's appearance, not the view's, to choose between the two pictures.
  const auto match = bestMatchFromAppearancesWithNames(
      Application::shared().effectiveAppearance(), {kAppearanceNameDarkAqua, kAppearanceNameAqua});
  // Any appearance not matched as DarkAqua falls back to the light picture.
  const std::string name = match == kAppearanceNameDarkAqua ? "DarkMode" : "LightMode";
  // When the resource is missing, the image view keeps whatever image it had.
  if (const auto path = services_.bundle.pathForResource(name, "gif")) {
    gifImageView_->setImage(Image::fromFile(*path, services_.fileManager));
  }
  gifImageView_->setImageScaling(ImageScaling::proportionallyUpOrDown);
  // With no image at all the view is hidden and not resized.
  if (!gifImageView_->image()) {
    gifImageView_->setHidden(true);
    return;
  }
  Image picture = *gifImageView_->image();
  const Size size = picture.size();
  // Guards the division below; a zero-width image keeps its own size.
  if (size.width <= 0) return;
  // Scales to gifWidth_ wide at the same aspect ratio. Example: an 800x500 picture becomes
  // 400x250.
  picture.setSize({gifWidth_, gifWidth_ * size.height / size.width});
  gifImageView_->setImage(picture);
}

// These three forward to the panel's window and do nothing when there is none.
void PermissionWindowController::center() {
  if (Window* window = this->window()) window->center();
}

void PermissionWindowController::makeKeyAndOrderFront() {
  if (Window* window = this->window()) window->makeKeyAndOrderFront();
}

void PermissionWindowController::orderFrontRegardless() {
  if (Window* window = this->window()) window->orderFrontRegardless();
}

void PermissionWindowController::buttonTapped() {
  // Raised for the whole cancel action. With a modal skip dialog this spans the dialog's time on
  // screen; if the action ends the process, it is never lowered.
  cancelDialogRunning = true;
  cancelAction_();
  cancelDialogRunning = false;
}

}  // namespace qvd
