#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include <gtest/gtest.h>

#include "app/core/AppLog.h"
#include "app/core/NSLanguage.h"
#include "app/home/tests/page_support.h"
#include "app/kit/KitGui.h"
#include "app/kit/NSViewColor.h"
#include "app/vendor/NSWindowControllerCheckUpdateApp.h"
#include "app/vendor/NSWindowsAbout.h"
#include "app/vendor/VendorSettings.h"
#include "app/vendor/VendorWindow.h"
#include "app/vendor/tests/local_server_support.h"
#include "app/vendor/tests/shot_support.h"
#include "tests/fixtures/QtTestApplication.h"

namespace tovrel {
namespace {

using vendor_test::LocalServer;

using vendor_test::Shot;

struct VersionCase {
  const char* server;
  const char* own;
  bool newer;
};

TEST(UpdateVersions, PartByPartComparison) {
  const VersionCase cases[] = {
      {"6.1.0", "6.1", false},  {"6.1.0.1", "6.1", true}, {"6.10", "6.9", true},      {"6.2", "6.10", false},
      {"7", "6.9.9", true},     {"6.1", "6.1.5", false},  {"6.1a", "6.1", false},     {"6.1.-1.2", "6.1", true},
      {"6.1.-2.1", "6.1", false}, {"6.1", "6.1", false},  {"9223372036854775807.1.99999999999999999999", "1", true},
  };
  for (const VersionCase& c : cases)
    EXPECT_EQ(NSWindowControllerCheckUpdateApp::isVersion(QString::fromLatin1(c.server), QString::fromLatin1(c.own)), c.newer)
        << c.server << " vs " << c.own;
  EXPECT_FALSE(NSWindowControllerCheckUpdateApp::isVersion(QString(), QStringLiteral("1")));
}

// Records what the windows ask the browser to open.
class OpenedAddresses {
 public:
  OpenedAddresses() {
    VendorUrlOpener() = [this](const QUrl& url) {
      opened.append(url);
      return true;
    };
  }
  ~OpenedAddresses() { VendorUrlOpener() = {}; }
  QList<QUrl> opened;
};

void UseUpdateHost(const QString& host) {
  VendorSettings settings;
  settings.updateHost = host;
  settings.webSiteHost = QStringLiteral("www.tovrel.com");
  VendorSettings::SetCurrent(settings);
}

// One process-wide window: the cases run in order on it.
TEST(VendorShowUpdate, OffersANewerVersionAndOpensOnlyWebAddresses) {
  OpenedAddresses browser;
  LocalServer server;
  NSWindowControllerCheckUpdateApp* update = NSWindowControllerCheckUpdateApp::shareInstance();
  update->setOwnVersion(QStringLiteral("1.0.0"));

  // No host: nothing is fetched, the window says so and checks again next time.
  UseUpdateHost({});
  update->Show(nullptr);
  TOVREL_TRY_COMPARE(update->UpdateInfoText()->text(), gui::Tr(QStringLiteral("NewVersionTitle")));
  EXPECT_FALSE(update->isLoadUrl());
  EXPECT_FALSE(update->UpdateAppButton()->isVisible());
  EXPECT_TRUE(server.requests().isEmpty());

  // A newer version whose download is a local file: offered, but the button refuses it.
  UseUpdateHost(server.host());
  server.setReply(R"({"version":"1.2.0","download":"file:///etc/passwd"})");
  update->Show(nullptr);
  ASSERT_TRUE(server.waitFor(1));
  EXPECT_EQ(server.requests()[0].method, "GET");
  EXPECT_EQ(server.requests()[0].target, "/update6/macos/newversionex.htm");
  TOVREL_TRY_VERIFY(update->UpdateAppButton()->isVisible());
  EXPECT_TRUE(update->isLoadUrl());
  EXPECT_TRUE(update->UpdateInfoText()->text().contains(QStringLiteral("1.2.0")));
  EXPECT_FALSE(update->UpdateInfoText()->text().contains(QStringLiteral("%@")));
  update->UpdateAppButton()->click();
  EXPECT_TRUE(browser.opened.isEmpty());

  // Once a reply arrived, Show does not fetch again.
  update->Show(nullptr);
  QCoreApplication::processEvents();
  EXPECT_EQ(server.requests().size(), 1);

  // A fresh check: an https download opens; an older or missing version is not offered;
  // a reply that is not a JSON object cannot be read.
  struct Reply {
    const char* body;
    bool offered;
    const char* text;
  };
  const Reply replies[] = {
      {R"({"version":"2.0","download":"https://www.tovrel.com/download/tovrel.deb"})", true, nullptr},
      {R"({"version":"0.9","download":"https://x"})", false, "NotUpdate"},
      {R"({"download":"https://x"})", false, "NotUpdate"},
      {"<html>502</html>", false, "NewVersionTitle"},
      {"", false, "NewVersionTitle"},
  };
  for (const Reply& r : replies) {
    const int before = static_cast<int>(server.requests().size());
    server.setReply(r.body);
    update->CheckUpdate();
    ASSERT_TRUE(server.waitFor(before + 1));
    TOVREL_TRY_VERIFY(!update->UpdateInfoText()->text().isEmpty());
    EXPECT_EQ(update->UpdateAppButton()->isVisible(), r.offered) << r.body;
    if (r.text) EXPECT_EQ(update->UpdateInfoText()->text(), gui::Tr(QString::fromLatin1(r.text))) << r.body;
    if (r.offered) {
      EXPECT_EQ(page_test::RawKeys(page_test::VisibleTexts(update->Window())), QStringList());
      Shot(update->Window(), QStringLiteral("update-window-offer"));
      update->UpdateAppButton()->click();
      ASSERT_EQ(browser.opened.size(), 1);
      EXPECT_EQ(browser.opened[0], QUrl(QStringLiteral("https://www.tovrel.com/download/tovrel.deb")));
    }
  }
  update->Window()->close();
}

TEST(UpdateWindow, RightToLeftPutsCloseAtTheLeftEdge) {
  NSWindowControllerCheckUpdateApp* update = NSWindowControllerCheckUpdateApp::shareInstance();
  update->Show(nullptr);
  {
    page_test::ScopedLanguage arabic(7);
    ASSERT_EQ(NSLanguage::shareInstance()->Direction(), 1);
    update->UpdateLanguage();
    EXPECT_EQ(update->CloesButton()->x(), 10);
    EXPECT_EQ(update->UpdateAppButton()->x(), 10 + update->CloesButton()->width() + 10);
    Shot(update->Window(), QStringLiteral("update-window-ar"));
  }
  update->UpdateLanguage();
  EXPECT_EQ(update->CloesButton()->x() + update->CloesButton()->width() + 10, update->Window()->width());
  EXPECT_EQ(update->UpdateAppButton()->x() + update->UpdateAppButton()->width() + 10, update->CloesButton()->x());
  Shot(update->Window(), QStringLiteral("update-window"));
  update->Window()->close();
}

// The About window: name, version, company and site; logo and name centred as a pair in
// either direction; the button opens the site over https.
TEST(VendorShow, AboutWindowShowsNameAndVersion) {
  OpenedAddresses browser;
  UseUpdateHost({});
  NSWindowsAbout* about = NSWindowsAbout::shareInstance();
  EXPECT_FALSE(about->isWindowLoaded());
  about->Show(nullptr);
  ASSERT_TRUE(about->isWindowLoaded());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(about->Window()));
  EXPECT_EQ(about->AppName()->text(), QStringLiteral("Tovrel Data Recovery"));
  EXPECT_TRUE(about->ShowVersion()->text().contains(AppShortVersion()));
  EXPECT_FALSE(about->ShowVersion()->text().contains(QStringLiteral("%@")));
  EXPECT_FALSE(about->CompanyTitle()->text().isEmpty());
  EXPECT_TRUE(about->OfficialButton()->text().contains(QStringLiteral("www.tovrel.com")));
  EXPECT_EQ(about->Window()->windowTitle(), gui::Tr(QStringLiteral("关于我们")));

  const int contentWidth = about->ContentView()->width();
  auto centred = [&] {
    const int left = std::min(about->Logo()->x(), about->AppName()->x());
    const int right = std::max(about->Logo()->geometry().right(), about->AppName()->geometry().right());
    return std::abs(left - (contentWidth - 1 - right)) <= 1;
  };
  EXPECT_TRUE(centred());
  EXPECT_LT(about->Logo()->x(), about->AppName()->x());
  EXPECT_EQ(page_test::RawKeys(page_test::VisibleTexts(about->Window())), QStringList());
  Shot(about->Window(), QStringLiteral("about-window"));

  {
    page_test::ScopedLanguage arabic(7);
    about->UpdateLanguage();
    EXPECT_GT(about->Logo()->x(), about->AppName()->x());
    EXPECT_TRUE(centred());
    EXPECT_EQ(page_test::RawKeys(page_test::VisibleTexts(about->Window())), QStringList());
    Shot(about->Window(), QStringLiteral("about-window-ar"));
  }
  about->UpdateLanguage();
  EXPECT_EQ(about->CompanyTitle()->text(), QStringLiteral("© Tovrel Software Ltd. All rights reserved."));

  // Escape closes it, as it closes every other small window.
  ASSERT_TRUE(about->Window()->isVisible());
  QTest::keyClick(about->Window(), Qt::Key_Escape);
  EXPECT_FALSE(about->Window()->isVisible());
  about->Show(nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(about->Window()));

  // The company line reads in the interface language, as every other line does.
  const struct {
    int64_t language;
    const char* line;
  } lines[] = {{5, "© Tovrel Software Ltd. Alle Rechte vorbehalten."},
               {3, "© Tovrel Software Ltd. 無断転載を禁じます。"},
               {7, "© Tovrel Software Ltd. جميع الحقوق محفوظة."}};
  for (const auto& row : lines) {
    page_test::ScopedLanguage language(row.language);
    about->UpdateLanguage();
    EXPECT_EQ(about->CompanyTitle()->text().remove(QChar(0x200F)), QString::fromUtf8(row.line)) << row.language;
    // The line stands inside the card, clear of its edges.
    const QLabel* company = about->CompanyTitle();
    const int inked = QFontMetrics(company->font()).horizontalAdvance(company->text());
    EXPECT_GE(company->x(), 20) << row.language;
    EXPECT_LE(company->geometry().right(), contentWidth - 21) << row.language;
    EXPECT_LE(inked, company->width()) << row.language;
  }
  about->UpdateLanguage();

  about->OfficialButton()->click();
  ASSERT_EQ(browser.opened.size(), 1);
  EXPECT_EQ(browser.opened[0], QUrl(QStringLiteral("https://www.tovrel.com")));
  about->Window()->close();

  // A name longer than 360 points is measured wrapped.
  const QString words = QStringLiteral("Tovrel Data Recovery ").repeated(8);
  const double wrapped = NSWindowsAbout::widthForString(words, 15);
  EXPECT_LE(wrapped, 360);
  EXPECT_GT(wrapped, NSWindowsAbout::widthForString(QStringLiteral("Tovrel"), 15));
  EXPECT_EQ(NSWindowsAbout::widthForString(QString(200, QLatin1Char('W')), 15), 360);
  EXPECT_EQ(NSWindowsAbout::widthForString(QString(), 15), 0);
}

// The pixels darker than half-way to white, cropped to the box holding them.
QImage Ink(const QImage& image) {
  QRect box;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (qGray(image.pixel(x, y)) < 192) box |= QRect(x, y, 1, 1);
  QImage mask(box.size(), QImage::Format_Mono);
  mask.fill(0);
  for (int y = 0; y < box.height(); ++y)
    for (int x = 0; x < box.width(); ++x) mask.setPixel(x, y, qGray(image.pixel(box.x() + x, box.y() + y)) < 192 ? 1 : 0);
  return mask;
}

// The ink of `text` as a line laid out in `direction`.
QImage LineInk(const QString& text, const QFont& font, const QColor& colour, Qt::LayoutDirection direction) {
  QImage image(1200, 80, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setFont(font);
  painter.setPen(colour);
  painter.drawText(image.rect(),
                   Qt::AlignCenter | (direction == Qt::RightToLeft ? Qt::TextForceRightToLeft : Qt::TextForceLeftToRight),
                   text);
  return Ink(image);
}

// The ink of `view`'s text as shown.
QImage ShownInk(QWidget* view) {
  QImage image(view->size(), QImage::Format_RGB32);
  image.fill(Qt::white);
  view->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return Ink(image);
}

// Pixels that differ between two masks laid over each other at their top left.
int Difference(const QImage& a, const QImage& b) {
  int differ = 0;
  for (int y = 0; y < std::max(a.height(), b.height()); ++y)
    for (int x = 0; x < std::max(a.width(), b.width()); ++x) {
      const bool inA = a.valid(x, y) && a.pixelIndex(x, y) == 1, inB = b.valid(x, y) && b.pixelIndex(x, y) == 1;
      differ += inA != inB;
    }
  return differ;
}

// In Arabic each line of the About window is laid out right to left: the address after its
// label (to its left), the copyright's first words at the right and its full stop at the
// left end. Each line's ink is that of the line drawn right to left, not left to right.
TEST(VendorShow, AboutWindowLinesReadRightToLeftInArabic) {
  UseUpdateHost({});
  NSWindowsAbout* about = NSWindowsAbout::shareInstance();
  about->Show(nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(about->Window()));
  page_test::ScopedLanguage arabic(7);
  about->UpdateLanguage();
  const struct {
    const char* name;
    QWidget* view;
    QString line;
    QColor colour;
  } rows[] = {
      {"company", about->CompanyTitle(), gui::Tr(QStringLiteral("CompanyTitle")), QColor(0x80, 0x80, 0x80)},
      {"address", about->OfficialButton(),
       gui::Tr(QStringLiteral("Official")).replace(QStringLiteral("%@"), QStringLiteral("www.tovrel.com")),
       QColor(0x08, 0x89, 0xFA)},
  };
  for (const auto& row : rows) {
    const QImage shown = ShownInk(row.view);
    const QImage rightToLeft = LineInk(row.line, row.view->font(), row.colour, Qt::RightToLeft);
    const QImage leftToRight = LineInk(row.line, row.view->font(), row.colour, Qt::LeftToRight);
    ASSERT_GT(Difference(rightToLeft, leftToRight), 0) << row.name;
    EXPECT_LT(Difference(shown, rightToLeft), Difference(shown, leftToRight)) << row.name;
  }
  Shot(about->Window(), QStringLiteral("about-window-lines-ar"));
  about->Window()->close();
}

}  // namespace
}  // namespace tovrel
