/*
 * Runs the update check from window to verdict. Show builds the window on first use and starts
 * CheckUpdate until a reply has been handled; the reply is carried from the HTTP client's thread
 * to the main thread, where Finish parses it and isVersion decides whether the update button
 * appears. The button then opens the address that Finish stored. The members are touched only on
 * the main thread, which is why they need no lock.
 */
#include "app/vendor/NSWindowControllerCheckUpdateApp.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>

#include <json/json.h>

#include <memory>

#include "app/core/AppLog.h"
#include "app/core/NSLanguage.h"
#include "app/kit/KitGui.h"
#include "app/kit/NSColorExternal.h"
#include "app/kit/NSProgressHUD.h"
#include "app/kit/NSViewColor.h"
#include "app/vendor/ReplyText.h"
#include "app/vendor/VendorSettings.h"
#include "app/vendor/VendorWindow.h"
#include "platform/tasks/LoopTask.h"
#include "platform/http/HttpClient.h"

namespace tovrel {

namespace {

constexpr int kWidth = 440;
constexpr int kHeight = 200;

void SetButtonColours(QPushButton* button, const QString& text, const QString& background) {
  button->setStyleSheet(QStringLiteral("QPushButton{color:#%1;background:#%2;border:1px solid #6AA1D4;border-radius:4px;}")
                            .arg(text, background));
}

}  // namespace

NSWindowControllerCheckUpdateApp* NSWindowControllerCheckUpdateApp::shareInstance() {
  static NSWindowControllerCheckUpdateApp* instance = new NSWindowControllerCheckUpdateApp();
  return instance;
}

// Builds the widgets once; the other methods take a non-null m_window to mean that all of them
// exist. The update button starts hidden and is shown only by Finish.
void NSWindowControllerCheckUpdateApp::LoadWindow() {
  m_window = MakeVendorWindow(kWidth, kHeight, &m_contentView);
  m_updateInfoText = new QLabel(m_contentView);
  m_updateInfoText->setTextFormat(Qt::PlainText);  // carries the server's version text
  m_updateInfoText->setWordWrap(true);
  m_updateInfoText->setAlignment(Qt::AlignCenter);
  m_updateInfoText->setGeometry(20, 30, m_contentView->width() - 40, 70);
  // The buttons end the bottom row 10 from its trailing edge, update before close.
  auto* row = new QWidget(m_window);
  // The row is 32 high and ends 30 above the bottom edge: 200 - 30 - 32 puts its top at 138, clear
  // of the message, which ends at 100.
  row->setGeometry(0, kHeight - 30 - 32, kWidth, 32);
  auto* buttons = new QHBoxLayout(row);
  buttons->setContentsMargins(10, 0, 10, 0);
  buttons->setSpacing(10);
  buttons->addStretch();
  m_updateAppButton = new QPushButton(row);
  m_updateAppButton->setFixedSize(120, 32);
  // Hidden, it keeps its place: it shows where it will stand.
  QSizePolicy policy = m_updateAppButton->sizePolicy();
  policy.setRetainSizeWhenHidden(true);
  m_updateAppButton->setSizePolicy(policy);
  m_cloesButton = new QPushButton(row);
  m_cloesButton->setFixedSize(90, 32);
  buttons->addWidget(m_updateAppButton);
  buttons->addWidget(m_cloesButton);
  QObject::connect(m_updateAppButton, &QPushButton::clicked, this, [this] { UpdateButtonEvent(); });
  QObject::connect(m_cloesButton, &QPushButton::clicked, m_window, &QWidget::close);
  m_updateAppButton->hide();
  m_isLoadUrl = false;
}

void NSWindowControllerCheckUpdateApp::Show(QObject*) {
  if (!m_window) LoadWindow();
  m_window->show();
  m_window->raise();
  m_window->activateWindow();
  // The flag is set when a reply is handled, not when a request starts, so a failed check leaves
  // it false and the next Show tries again.
  if (!m_isLoadUrl) CheckUpdate();
  UpdateLanguage();
}

void NSWindowControllerCheckUpdateApp::UpdateLanguage() {
  if (!m_window) return;
  m_window->setWindowTitle(gui::Tr(QStringLiteral("检查更新")));
  m_updateAppButton->setText(gui::Tr(QStringLiteral("UpdateAppBt")));
  SetButtonColours(m_updateAppButton, QStringLiteral("FFFFFF"), QStringLiteral("1E92FF"));
  m_cloesButton->setText(gui::Tr(QStringLiteral("关闭")));
  SetButtonColours(m_cloesButton, QStringLiteral("6AA1D4"), QStringLiteral("FFFFFF"));
  // Applies the button layout at once instead of at the next pass of the event loop.
  m_cloesButton->parentWidget()->layout()->activate();
  UpdateWindowsBt();
}

void NSWindowControllerCheckUpdateApp::CheckUpdate() {
  if (!m_window) LoadWindow();
  // The previous verdict is cleared first, so an old offer cannot be clicked while the new check
  // runs.
  m_updateAppButton->hide();
  m_updateInfoText->setText({});
  const QString host = VendorSettings::Current().updateHost;
  http::Request request;
  // With no host the URL stays empty, but the request still goes through Send, so the outcome
  // arrives by the same path as any other.
  if (!host.isEmpty()) request.url = QUrl(QStringLiteral("http://%1/update6/macos/newversionex.htm").arg(host));
  // The old indicator must be hidden before m_hud is overwritten, as this is the only pointer to
  // it here. Being a QPointer, it turns null if the indicator has already been deleted.
  if (m_hud) m_hud->Hidden();
  m_hud = NSProgressHUD::ShowMessage(gui::Tr(QStringLiteral("检查中...")), m_window);
  http::HttpClient::shared().Send(request, [this](const http::Reply& reply) {
    // The reply is captured by value because the reference is good only during the callback, while
    // Finish runs later on the main thread.
    PostToMainThread(this, [this, reply] { Finish(reply.received, reply.data); });
  });
}

void NSWindowControllerCheckUpdateApp::Finish(bool received, const QByteArray& data) {
  if (m_hud) m_hud->Hidden();
  if (!received) {
    m_updateInfoText->setText(gui::Tr(QStringLiteral("NewVersionTitle")));
    return;
  }
  // Set before parsing, so even an unreadable document counts as an answer and is not fetched
  // again by Show.
  m_isLoadUrl = true;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  // The object test must come before the lookups below: JsonCpp does not allow a lookup by name on
  // an array or a plain value.
  if (data.isEmpty() || !reader->parse(data.constData(), data.constData() + data.size(), &root, &errors) ||
      !root.isObject()) {
    m_updateInfoText->setText(gui::Tr(QStringLiteral("NewVersionTitle")));
    return;
  }
  // A missing or non-text version becomes a null string, which leads to the "NotUpdate" message
  // instead of a comparison.
  const QString version = root["version"].isString() ? QString::fromStdString(root["version"].asString()) : QString();
  const QString own = m_ownVersion.isEmpty() ? AppShortVersion() : m_ownVersion;
  if (!version.isNull() && isVersion(version, own)) {
    m_updateInfoText->setText(gui::Tr(QStringLiteral("检测到软件最新版本[v%@], 是否立即升级？")).replace(QStringLiteral("%@"), version));
    m_updateAppButton->show();
    // Without a text address this becomes null, and UpdateButtonEvent then returns false without
    // opening anything.
    m_strUrlDownload = root["download"].isString() ? QString::fromStdString(root["download"].asString()) : QString();
  } else {
    m_updateInfoText->setText(gui::Tr(QStringLiteral("NotUpdate")));
  }
}

bool NSWindowControllerCheckUpdateApp::UpdateButtonEvent() {
  if (m_strUrlDownload.isEmpty()) return false;
  return OpenWebAddress(QUrl(m_strUrlDownload, QUrl::StrictMode));
}

// Compares the dotted parts as numbers, so 6.10 is newer than 6.9. The first differing part
// decides: 6.2 beats 6.1.9 at its second part, and the rest is not looked at.
bool NSWindowControllerCheckUpdateApp::isVersion(const QString& a, const QString& b) {
  const QStringList partsA = a.isNull() ? QStringList() : a.split(QLatin1Char('.'));
  const QStringList partsB = b.split(QLatin1Char('.'));
  const qsizetype common = std::min(partsA.size(), partsB.size());
  for (qsizetype i = 0; i < common; ++i) {
    const int64_t va = LeadingInteger(partsA[i]), vb = LeadingInteger(partsB[i]);
    if (va != vb) return va > vb;
  }
  // All shared parts are equal here. Extra parts of a count only if their sum is positive: 6.1.2
  // is newer than 6.1 (sum 2), 6.1.0 is not (sum 0), and neither is 6.1 against 6.1.2.
  if (partsA.size() <= partsB.size()) return false;
  int64_t extra = 0;
  for (qsizetype i = common; i < partsA.size(); ++i) {
    const int64_t v = LeadingInteger(partsA[i]);
    // A sum can overflow only when both numbers have the same sign, so the sign of v tells which
    // limit to hold it at; a wrapped sum could turn the answer round.
    if (__builtin_add_overflow(extra, v, &extra)) extra = v > 0 ? INT64_MAX : INT64_MIN;
  }
  return extra > 0;
}

}  // namespace tovrel
