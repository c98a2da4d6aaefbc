/*
 * Works two feedback windows through their own buttons and checks what reaches a LocalServer on
 * 127.0.0.1. The photo form, NSWindowControllerNewFeedback, first asks the host for /time and then
 * posts a multipart /order whose token is hashed from that time text. The text form,
 * NSWindowControllerFeedback, sends through the shared UserActionAnalysis client instead. Results
 * come back as message boxes, which Sheet() finds on the photo form and NoticeReader dismisses for
 * the text form. Windows, settings and language are shared between tests, so hosts are set before
 * sending and changed languages are put back.
 */
#include <QCryptographicHash>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include "app/core/NSLanguage.h"
#include "app/home/tests/page_support.h"
#include "app/kit/KitGui.h"
#include "app/vendor/NSWindowControllerFeedback.h"
#include "app/vendor/NSWindowControllerNewFeedback.h"
#include "app/vendor/UserActionAnalysis.h"
#include "app/vendor/VendorSettings.h"
#include "app/vendor/VendorWindow.h"
#include "app/vendor/tests/local_server_support.h"
#include "app/vendor/tests/shot_support.h"
#include "tests/fixtures/QtTestApplication.h"

namespace tovrel {
namespace {

using vendor_test::LocalServer;
using vendor_test::ReceivedRequest;

// The expected token below is hashed with this same constant, so any text would do as long as both
// sides use it.
const QString kProof = QStringLiteral("Q7f2K9xLm4Np8Rt1Vw6Yz3Ab5Cd0Ef2G");

// A picture made by ImageMagick, as a user's photo would be.
QString MakePhoto(const QTemporaryDir& dir, const QString& name, int width, int height) {
  // The extension in `name` picks the file format. execute() blocks until the tool ends, so the
  // file is complete on return.
  const QString path = dir.filePath(name);
  QProcess::execute(QStringLiteral("/usr/bin/convert-im6.q16"),
                    {QStringLiteral("-size"), QStringLiteral("%1x%2").arg(width).arg(height), QStringLiteral("gradient:#3b7fd4-#f2c14e"), path});
  return path;
}

// `disposition` holds the part's whole header block, so comparing it with a single
// Content-Disposition line also proves that no other header was sent.
struct Part {
  QByteArray disposition;
  QByteArray value;
};

// The parts of a multipart body with boundary "BOUNDARY"; empty when it is not well formed.
QList<Part> Parts(const QByteArray& body) {
  // `at` stays on the start of a delimiter line, and 12 is the length of "--BOUNDARY" with its
  // line end. For a part with header "A" and value "x", the header is at 12, the blank line begins
  // at 13, the value is at 17 and the next delimiter's line break is at 18. The value length is 18
  // - 13 - 4 = 1, and `at` moves to 20.
  QList<Part> parts;
  qsizetype at = 0;
  while (body.mid(at, 12) == "--BOUNDARY\r\n") {
    const qsizetype headerEnd = body.indexOf("\r\n\r\n", at);
    const qsizetype next = body.indexOf("\r\n--BOUNDARY", headerEnd);
    if (headerEnd < 0 || next < 0) return {};
    parts.append({body.mid(at + 12, headerEnd - at - 12), body.mid(headerEnd + 4, next - headerEnd - 4)});
    at = next + 2;
  }
  // The closing delimiter must be the very end of the body; one byte more or less gives an empty
  // list.
  return body.mid(at) == "--BOUNDARY--\r\n" ? parts : QList<Part>();
}

// The window-modal notice shown on `window`, once it is there.
QMessageBox* Sheet(QWidget* window) {
  // Runs the event loop for up to 5 seconds and returns null if no notice appears, so callers
  // assert on the result before using it.
  QMessageBox* found = nullptr;
  (void)QTest::qWaitFor([&] {
    // A dismissed box may still be a child of the window, so only visible ones count.
    for (QMessageBox* box : window->findChildren<QMessageBox*>())
      if (box->isVisible()) found = box;
    return found != nullptr;
  }, 5000);
  return found;
}

void Dismiss(QMessageBox* box) { box->buttons().value(0)->click(); }

// Replaces all settings, with defaults for the rest. An empty host makes the photo form
// unavailable.
void UseFeedbackHost(const QString& host) {
  VendorSettings settings;
  settings.feedbackHost = host;
  settings.feedbackProofText = kProof;
  VendorSettings::SetCurrent(settings);
}

struct ResizeCase {
  int width, height, sentWidth, sentHeight;
};

TEST(FeedbackPhotos, LongerSideBecomes1080) {
  QTemporaryDir dir;
  // The factor is 1080 over the longer side: 1080/4000 = 0.27 turns 3000 into 810, and 1080/1200 =
  // 0.9 turns 900 into 810. The 1000 square is already below 1080 and is not enlarged.
  const ResizeCase cases[] = {{4000, 3000, 1080, 810}, {900, 1200, 810, 1080}, {1000, 1000, 1000, 1000}, {2000, 2000, 1080, 1080}};
  for (const ResizeCase& c : cases) {
    const QImage photo(MakePhoto(dir, QStringLiteral("p%1x%2.jpg").arg(c.width).arg(c.height), c.width, c.height));
    ASSERT_FALSE(photo.isNull());
    // imageTo1080 returns encoded JPEG bytes, so they are decoded again to read the size.
    const QImage sent = QImage::fromData(NSWindowControllerNewFeedback::imageTo1080(photo), "JPEG");
    EXPECT_EQ(sent.size(), QSize(c.sentWidth, c.sentHeight)) << c.width << "x" << c.height;
  }
}

// The window's whole exchange with a feedback host on 127.0.0.1.
TEST(VendorShowFeedback, SendsTimeThenSignedOrderWithPhotos) {
  QTemporaryDir dir;
  const QString wide = MakePhoto(dir, QStringLiteral("wide.jpg"), 4000, 3000);
  const QString tall = MakePhoto(dir, QStringLiteral("tall.png"), 900, 1200);
  LocalServer server;
  // This time text comes back in the ts field, the token and the photo file names, which ties the
  // order to the host's answer and not to the local clock.
  server.setReplyFor("/time", "1734200000");
  server.setReplyFor("/order", R"({"result": 1, "msg": "ok"})");
  NSWindowControllerNewFeedback* feedback = NSWindowControllerNewFeedback::shareInstance();

  UseFeedbackHost({});  // no host: the window is not offered
  EXPECT_FALSE(NSWindowControllerNewFeedback::isAvailable());
  feedback->Show(nullptr);
  EXPECT_FALSE(feedback->isWindowLoaded());

  UseFeedbackHost(server.host());
  feedback->Show(nullptr);
  ASSERT_TRUE(feedback->isWindowLoaded());
  QWidget* window = feedback->Window();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  EXPECT_EQ(feedback->nSelectType(), 1);

  // An empty text is not sent.
  feedback->SubmitBt()->click();
  QMessageBox* notice = Sheet(window);
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->text(), gui::Tr(QStringLiteral("inputSuggest")));
  Dismiss(notice);

  // Non-ASCII characters and markup must arrive in the content field byte for byte as UTF-8.
  feedback->ContentTextField()->setPlainText(QStringLiteral("扫描卡住了 <b>not bold</b>"));
  feedback->SelectTypeBt(1)->click();
  // Type numbers are not button indexes: button 1 selects type 3, which is sent as typeid below.
  EXPECT_EQ(feedback->nSelectType(), 3);
  // Takes the place of the file dialog, which would wait for a user.
  NSWindowControllerNewFeedback::OpenPanel() = [&](QWidget*) { return QStringList{wide, tall}; };
  feedback->SelectPhotoBt(0)->click();
  ASSERT_EQ(feedback->SelectImageArr().size(), 2);
  EXPECT_TRUE(feedback->DeletePhotoBt(1)->isVisible());
  EXPECT_TRUE(feedback->SelectPhotoBt(2)->isVisible());
  EXPECT_FALSE(feedback->SelectPhotoBt(3)->isVisible());
  // Four more would make six: none is added and the user may add three.
  feedback->AddPhotoFiles({wide, wide, wide, wide});
  notice = Sheet(window);
  ASSERT_NE(notice, nullptr);
  // The translated text carries a %d that the window fills with the number of free places, here 5
  // - 2 = 3.
  EXPECT_EQ(notice->text(), gui::Tr(QStringLiteral("SelectPhotoNum")).replace(QStringLiteral("%d"), QStringLiteral("3")));
  Dismiss(notice);
  EXPECT_EQ(feedback->SelectImageArr().size(), 2);
  vendor_test::Shot(window, QStringLiteral("feedback-window"));

  feedback->SubmitBt()->click();
  // The count covers all requests since the server started: 2 for this submission, and 4 after the
  // next.
  ASSERT_TRUE(server.waitFor(2));
  // These refer into the server's own list, which may move when another request is added, so they
  // are used up before the next submission.
  const ReceivedRequest& time = server.requests()[0];
  const ReceivedRequest& order = server.requests()[1];
  EXPECT_EQ(time.method, "GET");
  ASSERT_TRUE(time.target.startsWith("/time?"));
  // Skips the 6 characters of "/time?". Text that is not a number gives 0 and fails the range
  // check. The same four-digit number must follow in the /order query.
  const int r = time.target.mid(6).toInt();
  EXPECT_GE(r, 1000);
  EXPECT_LE(r, 9999);
  EXPECT_EQ(order.method, "POST");
  EXPECT_EQ(order.target, "/order?" + QByteArray::number(r));
  EXPECT_EQ(order.headers.value("content-type"), "multipart/form-data; boundary=BOUNDARY");
  EXPECT_EQ(order.headers.value("content-length").toLongLong(), order.body.size());

  const QList<Part> parts = Parts(order.body);
  // Eight text fields come first, then one part for each of the two photos.
  ASSERT_EQ(parts.size(), 10);
  // MD5 in lower-case hex over three joined pieces: the digits 230, which are also the values of
  // appid, typeid and m below, then the host's time text, then the proof text.
  const QByteArray token =
      QCryptographicHash::hash("230" "1734200000" + kProof.toUtf8(), QCryptographicHash::Md5).toHex();
  const QList<QPair<QByteArray, QByteArray>> fields = {
      {"appid", "2"}, {"typeid", "3"}, {"mobile", ""}, {"content", "扫描卡住了 <b>not bold</b>"},
      {"code", ""},   {"m", "0"},      {"ts", "1734200000"}, {"token", token}};
  // Parts are compared by position, so the order of the fields is checked along with their names
  // and values.
  for (qsizetype i = 0; i < fields.size(); ++i) {
    EXPECT_EQ(parts[i].disposition, "Content-Disposition: form-data; name=\"" + fields[i].first + "\"");
    EXPECT_EQ(parts[i].value, fields[i].second) << fields[i].first.constData();
  }
  // The sizes follow the order of selection: 4000x3000 becomes 1080x810 and 900x1200 becomes
  // 810x1080. The second photo was a PNG but is sent as JPEG too.
  const QSize sizes[] = {{1080, 810}, {810, 1080}};
  for (int n = 0; n < 2; ++n) {
    // The name is the time text followed by the photo's number from 1, so the first is
    // 17342000001.jpg.
    EXPECT_EQ(parts[8 + n].disposition,
              "Content-Disposition: form-data; name=\"image\"; filename=\"1734200000" + QByteArray::number(n + 1) + ".jpg\"");
    EXPECT_EQ(QImage::fromData(parts[8 + n].value, "JPEG").size(), sizes[n]);
  }

  // Result 1: thanks, and the window closes when the notice goes.
  notice = Sheet(window);
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->text(), gui::Tr(QStringLiteral("suggestOK")));
  vendor_test::Shot(window, QStringLiteral("feedback-thanks"));
  Dismiss(notice);
  TOVREL_TRY_VERIFY(!window->isVisible());

  // Result 0: the host's own words, as plain text; the form stays.
  server.setReplyFor("/order", R"({"result": 0, "msg": "<b>稍后再试</b>"})");
  feedback->Show(nullptr);
  // Showing the form again drops the photos and the type chosen for the first order.
  EXPECT_TRUE(feedback->SelectImageArr().isEmpty());
  EXPECT_EQ(feedback->nSelectType(), 1);
  feedback->ContentTextField()->setPlainText(QStringLiteral("again"));
  feedback->SubmitBt()->click();
  ASSERT_TRUE(server.waitFor(4));
  notice = Sheet(window);
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->text(), QStringLiteral("<b>稍后再试</b>"));
  // As plain text, tags sent by the host are displayed as characters and not interpreted.
  EXPECT_EQ(notice->textFormat(), Qt::PlainText);
  Dismiss(notice);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(feedback->ContentTextField()->toPlainText(), QStringLiteral("again"));

  // No time text (nothing listens): no notice, no order.
  LocalServer* gone = new LocalServer;
  // The port is read while the server still listens; deleting it closes the port, so a connection
  // there is refused.
  const QString deadHost = gone->host();
  delete gone;
  UseFeedbackHost(deadHost);
  feedback->SubmitBt()->click();
  EXPECT_EQ(server.requests().size(), 4);
  for (QMessageBox* box : window->findChildren<QMessageBox*>()) EXPECT_FALSE(box->isVisible());
  window->close();
}

// The strip: k photos fill slots 1..k with delete buttons, slot k+1 adds; a click on a
// photo removes it, as its delete button does.
TEST(VendorShowFeedback, PhotoStripFollowsTheList) {
  QTemporaryDir dir;
  QStringList photos;
  // Widths of 40, 50, 60 and 70 let the checks tell which photos remain and in what order.
  for (int i = 0; i < 4; ++i) photos.append(MakePhoto(dir, QStringLiteral("p%1.png").arg(i), 40 + 10 * i, 30));
  // Show needs a host to be set, but this test submits nothing, so none has to answer.
  UseFeedbackHost(QStringLiteral("127.0.0.1:9"));
  NSWindowControllerNewFeedback* feedback = NSWindowControllerNewFeedback::shareInstance();
  feedback->Show(nullptr);
  int panels = 0;
  QStringList answer = {photos[0], photos[1], dir.path(), photos[2], photos[3]};  // a folder is left out
  // `answer` is captured by reference, so changing it later changes what the next panel returns.
  NSWindowControllerNewFeedback::OpenPanel() = [&](QWidget*) {
    ++panels;
    return answer;
  };
  auto widths = [&] {
    QList<int> out;
    for (const QImage& image : feedback->SelectImageArr()) out.append(image.width());
    return out;
  };
  // Takes a pointer to the accessor, so one loop reads the visibility of all five slots for either
  // kind of button.
  auto shown = [&](QPushButton* (NSWindowControllerNewFeedback::*button)(int) const) {
    QList<bool> out;
    for (int i = 0; i < 5; ++i) out.append((feedback->*button)(i)->isVisible());
    return out;
  };
  feedback->SelectPhotoBt(0)->click();
  EXPECT_EQ(panels, 1);
  EXPECT_EQ(widths(), (QList<int>{40, 50, 60, 70}));
  // Four photos take slots 0 to 3 and slot 4 is left for adding, so all five show while the last
  // has no delete button.
  EXPECT_EQ(shown(&NSWindowControllerNewFeedback::SelectPhotoBt), (QList<bool>{true, true, true, true, true}));
  EXPECT_EQ(shown(&NSWindowControllerNewFeedback::DeletePhotoBt), (QList<bool>{true, true, true, true, false}));
  feedback->DeletePhotoBt(1)->click();
  // The 50 wide photo goes and the later ones move up a slot, which hides the last slot.
  EXPECT_EQ(widths(), (QList<int>{40, 60, 70}));
  EXPECT_EQ(shown(&NSWindowControllerNewFeedback::SelectPhotoBt), (QList<bool>{true, true, true, true, false}));
  EXPECT_EQ(shown(&NSWindowControllerNewFeedback::DeletePhotoBt), (QList<bool>{true, true, true, false, false}));
  feedback->SelectPhotoBt(0)->click();  // a photo: removed, no panel
  EXPECT_EQ(panels, 1);
  EXPECT_EQ(widths(), (QList<int>{60, 70}));
  answer.clear();  // a cancelled panel changes nothing
  // With two photos left, slot 2 is the adding one, so this click opens the panel.
  feedback->SelectPhotoBt(2)->click();
  EXPECT_EQ(panels, 2);
  EXPECT_EQ(widths(), (QList<int>{60, 70}));
  // click() also works on a hidden button, so the form has to ignore an index past the end of the
  // list.
  feedback->DeletePhotoBt(4)->click();  // no photo there
  EXPECT_EQ(widths(), (QList<int>{60, 70}));
  feedback->Window()->close();
}

// In Arabic every text is translated and the form reads from the right.
TEST(VendorShowFeedback, ArabicMirrorsTheForm) {
  UseFeedbackHost(QStringLiteral("127.0.0.1:9"));
  NSWindowControllerNewFeedback* feedback = NSWindowControllerNewFeedback::shareInstance();
  // Set before Show, so the form comes up already mirrored.
  page_test::ScopedLanguage arabic(7);
  feedback->Show(nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(feedback->Window()));
  EXPECT_GT(feedback->SelectTypeBt(0)->x(), feedback->SelectTypeBt(1)->x());
  EXPECT_GT(feedback->SelectPhotoBt(0)->x(), feedback->SelectPhotoBt(1)->x());
  EXPECT_EQ(page_test::RawKeys(page_test::VisibleTexts(feedback->Window())), QStringList());
  vendor_test::Shot(feedback->Window(), QStringLiteral("feedback-window-ar"));
  feedback->Window()->close();
  page_test::ScopedLanguage::Set(0);
  // The form outlives this test and is already built, so it must be laid out again after the
  // language changes back.
  feedback->UpdateLanguage();
  EXPECT_LT(feedback->SelectTypeBt(0)->x(), feedback->SelectTypeBt(1)->x());
}

// Dismisses each application-modal notice as it appears and keeps its text.
class NoticeReader : public QObject {
 public:
  // A notice that runs its own event loop keeps click() from returning until it is dismissed. The
  // timer still fires inside that loop, so it can close the notice when the test code cannot.
  NoticeReader() {
    m_timer.setInterval(5);
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        // The text is taken before the click, since the box may be gone afterwards.
        texts.append(box->text());
        box->buttons().value(0)->click();
      }
    });
    m_timer.start();
  }
  QStringList texts;

 private:
  QTimer m_timer;
};

TEST(VendorShowFeedback, TextFormSendsThroughTheStatisticsClient) {
  LocalServer server;
  VendorSettings settings;
  settings.statisticsKey = "0123456789abcdef";
  VendorSettings::SetCurrent(settings);
  UserActionAnalysis::shareInstance()->SetDomainName(server.host());
  NSWindowControllerFeedback* form = NSWindowControllerFeedback::shareInstance();
  form->Show(nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form->Window()));
  EXPECT_EQ(page_test::RawKeys(page_test::VisibleTexts(form->Window())), QStringList());
  // Must exist before the first submit, which already brings up a notice.
  NoticeReader notices;

  form->Contact()->setText(QStringLiteral("me@example.com"));
  // A contact alone is not enough: with no content the form asks for text and sends nothing.
  form->SubmitButton()->click();
  TOVREL_TRY_COMPARE(notices.texts.size(), 1);
  EXPECT_EQ(notices.texts[0], gui::Tr(QStringLiteral("inputSuggest")));
  EXPECT_TRUE(server.requests().isEmpty());

  form->Content()->setPlainText(QStringLiteral("the scan stops at 40%"));
  vendor_test::Shot(form->Window(), QStringLiteral("text-feedback-form"));
  // The reply body decides the outcome: 0 reports failure and keeps the window open for another
  // try, while 1 thanks the user and closes it.
  server.setReply("0");
  form->SubmitButton()->click();
  TOVREL_TRY_COMPARE(notices.texts.size(), 2);
  EXPECT_EQ(notices.texts[1], gui::Tr(QStringLiteral("suggestFail")));
  EXPECT_TRUE(form->Window()->isVisible());
  ASSERT_EQ(server.requests().size(), 1);
  EXPECT_EQ(server.requests()[0].target, "/suggest.ashx");

  server.setReply("1");
  form->SubmitButton()->click();
  TOVREL_TRY_COMPARE(notices.texts.size(), 3);
  EXPECT_EQ(notices.texts[2], gui::Tr(QStringLiteral("suggestOK")));
  EXPECT_FALSE(form->Window()->isVisible());
  // Reopened, the form still holds its text.
  form->Show(nullptr);
  EXPECT_EQ(form->Content()->toPlainText(), QStringLiteral("the scan stops at 40%"));
  form->CloesButton()->click();
  EXPECT_FALSE(form->Window()->isVisible());
  // The client is shared, while this server ends with the test, so its address must not stay
  // behind.
  UserActionAnalysis::shareInstance()->SetDomainName({});
}

// The text form's buttons end its bottom row 20 from the trailing edge, submit outermost;
// in Arabic the row reads from the left edge.
TEST(VendorShowFeedback, TextFormButtonsFollowTheDirection) {
  NSWindowControllerFeedback* form = NSWindowControllerFeedback::shareInstance();
  // The content is 500 wide. From the left, submit spans 360 to 480, which leaves 20, and close
  // spans 260 to 350, a gap of 10. Mirrored, submit spans 20 to 140 and close starts at 150.
  const struct {
    int64_t language;
    int submitX, closeX;
    const char* shot;
  } rows[] = {{0, 360, 260, "text-feedback-form-en"}, {7, 20, 150, "text-feedback-form-ar"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.language);
    page_test::ScopedLanguage language(row.language);
    form->Show(nullptr);
    form->UpdateLanguage();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form->Window()));
    QWidget* content = form->TitleText()->parentWidget();
    // Maps each widget into the content's coordinates, so the numbers hold whichever parent a
    // widget has.
    const auto at = [&](QWidget* w) { return QRect(w->mapTo(content, QPoint(0, 0)), w->size()); };
    EXPECT_EQ(at(form->SubmitButton()), QRect(row.submitX, 324, 120, 34));
    EXPECT_EQ(at(form->CloesButton()), QRect(row.closeX, 324, 90, 34));
    EXPECT_EQ(at(form->TitleText()), QRect(20, 16, 460, 30));
    EXPECT_EQ(at(form->Content()), QRect(24, 58, 452, 172));
    EXPECT_EQ(at(form->Contact()), QRect(24, 250, 452, 28));
    vendor_test::Shot(form->Window(), QString::fromLatin1(row.shot));
    // The title starts at the reading side.
    const QImage titleArea = content->grab(form->TitleText()->geometry()).toImage().convertToFormat(QImage::Format_ARGB32);
    // The title's rectangle is the same in both directions, so its alignment shows only in where
    // the letters are drawn: within 10 pixels of the right edge in Arabic, of the left edge
    // otherwise.
    const auto [first, last] = test::InkColumns(titleArea, qRgb(255, 255, 255));
    ASSERT_LE(first, last);
    if (row.language == 7)
      EXPECT_GE(last, titleArea.width() - 10);
    else
      EXPECT_LE(first, 10);
    form->Window()->close();
  }
  // The scoped language has ended with the loop, so the shared form is laid out once more in the
  // language now in force.
  form->UpdateLanguage();
}

}  // namespace
}  // namespace tovrel
