// Texts from a disk, a scan record or a service show as written: a tool tip never reads
// them as markup.
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QToolTip>

#include <gtest/gtest.h>

#include <memory>

#include "QtTestApplication.h"

#include "app/core/NSDiskModel.h"
#include "app/core/tests/session_fakes.h"
#include "app/kit/KitGui.h"
#include "app/kit/ScanResultPage.h"
#include "platform/disks/DiskSource.h"

namespace tovrel {
namespace {

using disks::FakeDiskSource;

// What the toolkit's tool tip shows of `tip`, given over `widget`.
QString ReadToolTip(const QString& tip, QWidget* widget) {
  QToolTip::showText(widget->mapToGlobal(QPoint(1, 1)), tip, widget);
  QString shown;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* label = qobject_cast<QLabel*>(w); label && label->objectName() == u"qtooltip_label" && label->isVisible())
      shown = test::ReadLabel(label);
  QToolTip::hideText();
  return shown;
}

// Markup, entities, spaces, lines and tabs of a text show as written; a text the tool tip
// would show as written already is left as it is.
TEST(PlainToolTip, ShowsEveryTextAsWritten) {
  const struct {
    const char* name;
    const char* text;
    bool kept;  // given to the tool tip unchanged
  } cases[] = {
      {"Plain", "DCIM (sdb1)", true},
      {"Empty", "", true},
      {"LessThan", "size < 2 GB", true},
      {"Comparison", "a < b > c", false},  // read as a tag b
      {"Bold", "<b>BOLD</b> plain <font color=red>RED</font>", false},
      {"Image", "<img src=\"/nonexistent/picture.png\">", false},
      {"AfterAWord", "photo <i>1</i>.jpg", false},
      {"Entity", "&lt;b&gt; &amp;", false},
      {"IsolatedName", "\u2068<u>CARD</u>(sdb1)\u2069", false},
      {"SpacesLinesTabs", "<b>x</b>  two  spaces\nsecond\tline", false},
  };
  QWidget owner;
  owner.resize(100, 40);
  owner.show();
  for (const auto& c : cases) {
    const QString text = QString::fromUtf8(c.text);
    const QString tip = gui::PlainToolTip(text);
    EXPECT_EQ(tip == text, c.kept) << c.name;
    if (text.isEmpty()) continue;
    EXPECT_EQ(ReadToolTip(tip, &owner), text) << c.name;
  }
}

// A scan that ends with a failure whose words look like markup: the stand-in results
// page's tool tip shows them as written.
TEST(PlainToolTip, ScanFailureShowsAsWritten) {
  for (const char* error : {"<b>BOLD</b> plain <font color=red>RED</font>", "<img src=\"/nonexistent/picture.png\">"}) {
    SCOPED_TRACE(error);
    test::Script script;
    script.fail = true;
    script.failure = error;
    auto rec = std::make_shared<test::Recorder>();
    std::unique_ptr<ScanResultPage> page(MakeScanResultPage(nullptr, [script, rec]() -> std::unique_ptr<ScanSession> {
      return std::make_unique<NSScanDataManager>(test::FakeEnvironment(script, rec));
    }));
    page->resize(600, 400);
    page->show();
    bool ended = false;
    page->setHandlerScanEnd([&ended] { ended = true; });
    const NSDiskModelPtr disk = NSDiskModel::Create(FakeDiskSource::Volume("sdz1", 1 << 30, "ntfs", "ntfs", "CARD", "/"));
    ASSERT_TRUE(disk);
    page->DeleteScanFile(disk, {"IMAGE"});
    TOVREL_TRY_VERIFY_WITH_TIMEOUT(ended, 20000);
    ASSERT_EQ(rec->snapshot().size(), 1u) << "the scan did not run";
    auto* count = page->findChild<QLabel*>(QStringLiteral("ScanFileCount"));
    ASSERT_TRUE(count);
    EXPECT_EQ(ReadToolTip(count->toolTip(), count), QString::fromUtf8(error));
    for (QMessageBox* box : page->findChildren<QMessageBox*>()) box->done(0);
  }
}

}  // namespace
}  // namespace tovrel
