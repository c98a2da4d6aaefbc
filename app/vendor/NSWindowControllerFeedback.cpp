#include "app/vendor/NSWindowControllerFeedback.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>

#include <optional>

#include "app/core/NSLanguage.h"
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
  const int width = m_contentView->width();
  m_titleText = new QLabel(m_contentView);
  m_titleText->setGeometry(20, 16, width - 40, 30);
  m_contentBackgroundView = FieldBackground(m_contentView);
  m_contentBackgroundView->setGeometry(20, 54, width - 40, 180);
  m_content = new QPlainTextEdit(m_contentBackgroundView);
  m_content->setGeometry(4, 4, width - 48, 172);
  m_inputBackgroundView = FieldBackground(m_contentView);
  m_inputBackgroundView->setGeometry(20, 246, width - 40, 36);
  m_contact = new QLineEdit(m_inputBackgroundView);
  m_contact->setGeometry(4, 4, width - 48, 28);
  for (QWidget* field : {static_cast<QWidget*>(m_content), static_cast<QWidget*>(m_contact)})
    field->setStyleSheet(QStringLiteral("background:transparent;border:none;"));
  m_submitButton = new QPushButton(m_contentView);
  m_submitButton->setStyleSheet(
      QStringLiteral("QPushButton{color:#FFFFFF;background:#1E92FF;border:none;border-radius:4px;}"));
  m_cloesButton = new QPushButton(m_contentView);
  m_cloesButton->setStyleSheet(
      QStringLiteral("QPushButton{color:#6AA1D4;background:#FFFFFF;border:1px solid #6AA1D4;border-radius:4px;}"));
  QObject::connect(m_submitButton, &QPushButton::clicked, this, [this] { SubmitButtonEvent(); });
  QObject::connect(m_cloesButton, &QPushButton::clicked, this, [this] { CloesButtonEvent(); });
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
  const bool rtl = NSLanguage::shareInstance()->Direction() == 1;
  const int width = m_contentView->width();
  m_titleText->setAlignment((rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
  m_content->setLayoutDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
  m_contact->setLayoutDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
  // The two buttons sit at the bottom right (left, right to left), submit nearer the edge.
  const int y = m_contentView->height() - 56;
  m_submitButton->setGeometry(rtl ? 20 : width - 140, y, 120, 34);
  m_cloesButton->setGeometry(rtl ? 150 : width - 240, y, 90, 34);
}

void NSWindowControllerFeedback::SubmitButtonEvent() {
  if (!m_window) return;
  const QString content = m_content->toPlainText();
  if (content.isEmpty()) {
    ShowMessageInfo(gui::Tr(QStringLiteral("inputSuggest")));
    return;
  }
  const QString contact = m_contact->text();
  // The form waits for the outcome without holding the event loop.
  m_window->setEnabled(false);
  UserActionAnalysis::shareInstance()->FeedbackAsync(content, contact, [this](bool ok) {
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
  if (m_window) m_window->close();
}

void NSWindowControllerFeedback::ShowMessageInfo(const QString& text) {
  ShowVendorAlert(text, gui::Tr(QStringLiteral("关闭")));
}

WebWindowController* WebWindowController::shareInstance() {
  static WebWindowController* instance = new WebWindowController();
  return instance;
}

bool WebWindowController::LoadURL(const QString& url, QObject*) { return OpenWebAddress(QUrl(url, QUrl::StrictMode)); }

}  // namespace tovrel
