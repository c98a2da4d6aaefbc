/*
 * Collects the user's feedback and sends it, and separately opens web addresses for other callers.
 * The form is built at the first Show and reused afterwards. Submitting checks the text, locks the
 * window and passes text and contact to UserActionAnalysis; the callback unlocks the window and
 * reports the outcome in an alert. On success the window closes, while on failure it stays open
 * with the text still in it.
 */
#include "app/vendor/NSWindowControllerFeedback.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>

#include <optional>

#include "app/kit/KitGui.h"
#include "app/kit/NSColorExternal.h"
#include "app/kit/NSViewColor.h"
#include "app/vendor/UserActionAnalysis.h"
#include "app/vendor/VendorAlert.h"
#include "app/vendor/VendorWindow.h"

namespace tovrel {

namespace {

constexpr int kWidth = 520;
constexpr int kHeight = 400;

// Makes the tinted, rounded panel behind an input field. The parent owns it, so nobody deletes it
// by hand.
NSViewColor* FieldBackground(QWidget* parent) {
  auto* view = new NSViewColor(parent);
  view->setBackgroundColor(NSColor::ColorHex(QStringLiteral("EEF4F8")));
  view->setCornerRadius(3);
  return view;
}

}  // namespace

NSWindowControllerFeedback* NSWindowControllerFeedback::shareInstance() {
  static NSWindowControllerFeedback* instance = new NSWindowControllerFeedback();
  return instance;
}

void NSWindowControllerFeedback::LoadWindow() {
  m_window = MakeVendorWindow(kWidth, kHeight, &m_contentView);
  // Title, text, contact and the button row, stacked 20 from the sides.
  auto* form = new QVBoxLayout(m_contentView);
  form->setContentsMargins(20, 16, 20, 22);
  form->setSpacing(0);
  m_titleText = new QLabel(m_contentView);
  m_titleText->setFixedHeight(30);
  m_titleText->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
  form->addWidget(m_titleText);
  form->addSpacing(8);
  m_contentBackgroundView = FieldBackground(m_contentView);
  m_contentBackgroundView->setFixedHeight(180);
  m_content = new QPlainTextEdit(m_contentBackgroundView);
  form->addWidget(m_contentBackgroundView);
  form->addSpacing(12);
  m_inputBackgroundView = FieldBackground(m_contentView);
  m_inputBackgroundView->setFixedHeight(36);
  m_contact = new QLineEdit(m_inputBackgroundView);
  form->addWidget(m_inputBackgroundView);
  // Each field was created inside its own panel, so parentWidget is that panel and the layout
  // insets the field by 4 on every side: the contact line gets 36 - 8 = 28 in height. The casts
  // give the list one common type.
  for (QWidget* field : {static_cast<QWidget*>(m_content), static_cast<QWidget*>(m_contact)}) {
    auto* inset = new QVBoxLayout(field->parentWidget());
    inset->setContentsMargins(4, 4, 4, 4);
    inset->addWidget(field);
    // A line edit normally keeps a fixed height; the expanding policy lets it fill the panel.
    field->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Without its own background and border the field lets the panel's colour and round corners
    // show.
    field->setStyleSheet(QStringLiteral("background:transparent;border:none;"));
  }
  form->addStretch();
  // The buttons end the row, submit outermost.
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(10);
  buttons->addStretch();
  // The row joins the form before it has any buttons; those added to it later still land in this
  // place.
  form->addLayout(buttons);
  m_submitButton = new QPushButton(m_contentView);
  m_submitButton->setFixedSize(120, 34);
  m_submitButton->setStyleSheet(
      QStringLiteral("QPushButton{color:#FFFFFF;background:#1E92FF;border:none;border-radius:4px;}"));
  m_cloesButton = new QPushButton(m_contentView);
  m_cloesButton->setFixedSize(90, 34);
  m_cloesButton->setStyleSheet(
      QStringLiteral("QPushButton{color:#6AA1D4;background:#FFFFFF;border:1px solid #6AA1D4;border-radius:4px;}"));
  buttons->addWidget(m_cloesButton);
  buttons->addWidget(m_submitButton);
  QObject::connect(m_submitButton, &QPushButton::clicked, this, [this] { SubmitButtonEvent(); });
  QObject::connect(m_cloesButton, &QPushButton::clicked, this, [this] { CloesButtonEvent(); });
  // Must come after all widgets and the form layout exist, because UpdateLanguage checks only
  // m_window and then uses every one of them.
  UpdateLanguage();
  m_content->clear();
  m_contact->clear();
}

void NSWindowControllerFeedback::Show(QObject*) {
  if (!m_window) LoadWindow();
  m_window->show();
  m_window->raise();
  m_window->activateWindow();
}

void NSWindowControllerFeedback::UpdateLanguage() {
  if (!m_window) return;
  m_window->setWindowTitle(gui::Tr(QStringLiteral("意见反馈")));
  m_titleText->setText(gui::Tr(QStringLiteral("您遇到什么问题？觉得我们哪里做得不够好？")));
  m_content->setPlaceholderText(gui::Tr(QStringLiteral("请输入您反馈问题")));
  m_contact->setPlaceholderText(gui::Tr(QStringLiteral("建议您留下联系方式，以便我们能帮您解决问题")));
  m_submitButton->setText(gui::Tr(QStringLiteral("提交")));
  m_cloesButton->setText(gui::Tr(QStringLiteral("关闭")));
  m_contentView->layout()->activate();
}

void NSWindowControllerFeedback::SubmitButtonEvent() {
  if (!m_window) return;
  const QString content = m_content->toPlainText();
  // Only a wholly empty text is refused: a single space passes, and the contact may be left empty.
  if (content.isEmpty()) {
    ShowMessageInfo(gui::Tr(QStringLiteral("inputSuggest")));
    return;
  }
  const QString contact = m_contact->text();
  // The form waits for the outcome without holding the event loop.
  m_window->setEnabled(false);
  // The callback changes widgets, so it has to run on the GUI thread. Capturing this is sound
  // because the shared instance is never deleted.
  UserActionAnalysis::shareInstance()->FeedbackAsync(content, contact, [this](bool ok) {
    // Comes before the branch, so the form is usable again after either outcome, including at the
    // next Show.
    m_window->setEnabled(true);
    if (ok) {
      m_window->close();
      ShowMessageInfo(gui::Tr(QStringLiteral("suggestOK")));
    } else {
      ShowMessageInfo(gui::Tr(QStringLiteral("suggestFail")));
    }
  });
}

void NSWindowControllerFeedback::CloesButtonEvent() {
  // The check covers a call made before the first Show, when there is no window yet.
  if (m_window) m_window->close();
}

void NSWindowControllerFeedback::ShowMessageInfo(const QString& text) {
  ShowVendorAlert(text, gui::Tr(QStringLiteral("关闭")));
}

WebWindowController* WebWindowController::shareInstance() {
  static WebWindowController* instance = new WebWindowController();
  return instance;
}

// StrictMode makes a malformed address invalid instead of quietly repairing it. The result is that
// of OpenWebAddress, and no window is created here.
bool WebWindowController::LoadURL(const QString& url, QObject*) { return OpenWebAddress(QUrl(url, QUrl::StrictMode)); }

}  // namespace tovrel
