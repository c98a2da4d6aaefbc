#include "app/vendor/VendorWindow.h"

#include "app/core/AppLog.h"
#include "app/kit/KitGui.h"
#include "app/kit/NSColorExternal.h"
#include "app/kit/NSControls.h"
#include "app/kit/NSViewColor.h"
#include "platform/desktop/OpenUrl.h"

namespace tovrel {

QWidget* MakeVendorWindow(int width, int height, NSViewColor** contentView) {
  auto* window = new QWidget(nullptr, Qt::Dialog | Qt::WindowCloseButtonHint | Qt::WindowTitleHint);
  gui::MakeOwnedDialog(window);
  // Escape closes it as its close button does, like the toolkit's own dialogs.
  gui::CloseOnEscape(window);
  window->setFixedSize(width, height);
  window->setAutoFillBackground(true);
  QPalette palette = window->palette();
  palette.setColor(QPalette::Window, NSColor::ColorHex(QStringLiteral("EEF3F7")));
  window->setPalette(palette);
  auto* content = new NSViewColor(window);
  content->setGeometry(10, 10, width - 20, height - 20);
  content->setBackgroundColor(Qt::white);
  content->setCornerRadius(5);
  QColor shadow(Qt::black);
  shadow.setAlphaF(0.1);
  NSViewEffect::YinyingNSView(content, shadow);
  *contentView = content;
  return window;
}

UrlOpener& VendorUrlOpener() {
  static UrlOpener opener = [](const QUrl& url) { return sys::OpenUrl(url); };
  return opener;
}

bool OpenWebAddress(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || (scheme != u"http" && scheme != u"https") || url.host().isEmpty()) {
    AppLog(QStringLiteral("【日志】refused to open a non-web address: %1").arg(url.toString(QUrl::RemoveUserInfo)));
    return false;
  }
  return VendorUrlOpener() && VendorUrlOpener()(url);
}

}  // namespace tovrel
