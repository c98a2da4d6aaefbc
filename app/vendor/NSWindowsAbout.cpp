#include "app/vendor/NSWindowsAbout.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QUrl>

#include <cmath>

#include "app/core/AppLog.h"
#include "app/core/NSLanguage.h"
#include "app/kit/KitGui.h"
#include "app/kit/NSViewColor.h"
#include "app/vendor/VendorSettings.h"
#include "app/vendor/VendorWindow.h"

namespace tovrel {

namespace {

constexpr int kWidth = 380;
constexpr int kHeight = 240;
constexpr double kNameFontSize = 15;
constexpr double kLineSize = 12;
// The company line keeps this far from the card's edges.
constexpr int kLineMargin = 20;

const QString kAppName = QStringLiteral("Tovrel Data Recovery");

// The program's mark: a blue rounded square holding a white "T".
class AboutLogo : public QWidget {
 public:
  explicit AboutLogo(QWidget* parent) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x1E, 0x92, 0xFF));
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 9, 9);
    QFont font = p.font();
    font.setBold(true);
    font.setPixelSize(height() * 3 / 5);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(rect(), Qt::AlignCenter, QStringLiteral("T"));
  }
};

QFont SystemFont(double points) {
  QFont font = QApplication::font();
  font.setPointSizeF(points);
  return font;
}

QLabel* Line(QWidget* parent, double points, const char* colour) {
  auto* label = new QLabel(parent);
  label->setFont(SystemFont(points));
  label->setAlignment(Qt::AlignCenter);
  label->setStyleSheet(QStringLiteral("color:#%1;").arg(QString::fromLatin1(colour)));
  return label;
}

bool International() { return NSLanguage::shareInstance()->International() != 0; }

}  // namespace

NSWindowsAbout* NSWindowsAbout::shareInstance() {
  static NSWindowsAbout* instance = new NSWindowsAbout();
  return instance;
}

void NSWindowsAbout::LoadWindow() {
  m_window = MakeVendorWindow(kWidth, kHeight, &m_contentView);
  const int w = m_contentView->width();
  m_logo = new AboutLogo(m_contentView);
  m_logo->resize(40, 40);
  m_appName = new QLabel(m_contentView);
  m_appName->setFont(SystemFont(kNameFontSize));
  m_appName->setTextFormat(Qt::PlainText);
  m_showVersion = Line(m_contentView, 12, "808080");
  m_companyTitle = Line(m_contentView, 12, "808080");
  m_officialButton = new QPushButton(m_contentView);
  m_officialButton->setFlat(true);
  m_officialButton->setCursor(Qt::PointingHandCursor);
  m_officialButton->setStyleSheet(QStringLiteral("QPushButton{color:#0889FA;border:none;background:transparent;}"));
  gui::SetFrame(m_showVersion, QRectF(0, 88, w, 20));
  gui::SetFrame(m_companyTitle, QRectF(kLineMargin, 58, w - 2 * kLineMargin, 20));
  gui::SetFrame(m_officialButton, QRectF(20, 22, w - 40, 24));
  QObject::connect(m_officialButton, &QPushButton::clicked, this, [this] { OfficialButtonEvent(); });
  ShowContent();
}

void NSWindowsAbout::Show(QObject*) {
  if (!m_window) LoadWindow();
  m_window->show();
  m_window->raise();
  m_window->activateWindow();
}

void NSWindowsAbout::ShowContent() {
  if (!m_window) return;
  const bool intl = International();
  const VendorSettings settings = VendorSettings::Current();
  m_window->setWindowTitle(gui::Tr(QStringLiteral("关于我们")));
  // Each line reads in the interface language's direction; the version and the address
  // are left-to-right runs inside it.
  m_showVersion->setText(gui::InterfaceDirection(
      gui::Tr(QStringLiteral("ShowVersion")).replace(QStringLiteral("%@"), gui::LeftToRight(AppShortVersion()))));
  m_appName->setText(kAppName);
  // The international edition's line reads in the interface language; the Chinese
  // edition's names the company as registered.
  m_companyTitle->setText(gui::InterfaceDirection(intl ? gui::Tr(QStringLiteral("CompanyTitle"))
                                                       : QStringLiteral("© 托弗瑞尔软件有限公司 版权所有")));
  // A line too long for its place takes a smaller type, down to 9 points, not the edges.
  double points = kLineSize;
  while (points > 9 && QFontMetricsF(SystemFont(points)).horizontalAdvance(m_companyTitle->text()) > m_companyTitle->width())
    points -= 0.5;
  m_companyTitle->setFont(SystemFont(points));
  const QString site = intl ? settings.webSiteHost : QStringLiteral("https://") + settings.webSiteHost;
  m_officialButton->setText(
      gui::InterfaceDirection(gui::Tr(QStringLiteral("Official")).replace(QStringLiteral("%@"), gui::LeftToRight(site))));

  // Logo (40 wide), a gap of 10 and the name, centred together.
  const double nameWidth = widthForString(kAppName, m_appName->font().pointSizeF()) + 5;
  const double x0 = (m_contentView->width() - (40 + nameWidth + 10)) * 0.5;
  // Right to left the pair mirrors: the name stands left of the logo.
  gui::SetLogicalFrame(m_logo, QRectF(x0, 120, m_logo->width(), m_logo->height()));
  gui::SetLogicalFrame(m_appName, QRectF(x0 + m_logo->width() + 10, 130, nameWidth, 22));
  UpdateWindowsBt();
}

double NSWindowsAbout::widthForString(const QString& text, double fontSize) {
  if (text.isEmpty()) return 0;
  const QFontMetricsF metrics(SystemFont(fontSize));
  // A word longer than the wrapping width is cut at it, as the last line is truncated.
  return std::min(360.0, std::ceil(metrics.boundingRect(QRectF(0, 0, 360, 10000), Qt::TextWordWrap, text).width()));
}

bool NSWindowsAbout::OfficialButtonEvent() {
  return OpenWebAddress(QUrl(QStringLiteral("https://") + VendorSettings::Current().webSiteHost));
}

}  // namespace tovrel
