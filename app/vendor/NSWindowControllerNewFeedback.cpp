/*
 * Runs a feedback form from opening to the server's answer. Show builds the widgets once, then
 * refreshes the texts and empties the form each time it opens. The click handlers change only the
 * chosen type and the image list, and RefreshPhotos redraws the slots from that list, so the list
 * is the sole record of what will be sent. SubmitBtEvent first waits for the time text, which the
 * token, the file names and the ts field need, then posts the order without waiting. The answer
 * comes back to OrderReply on the GUI thread.
 */
#include "app/vendor/NSWindowControllerNewFeedback.h"

#include <QCryptographicHash>
#include <QFileDialog>
#include <QImageReader>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QUrl>

#include <json/json.h>

#include <cmath>
#include <memory>

#include "app/core/AppLog.h"
#include "platform/tasks/LoopTask.h"
#include <QPointer>

#include "app/kit/KitGui.h"
#include "app/kit/NSViewColor.h"
#include "app/kit/ZLImage.h"
#include "app/vendor/ReplyText.h"
#include "app/vendor/VendorAlert.h"
#include "app/vendor/VendorSettings.h"
#include "app/vendor/VendorWindow.h"
#include "platform/http/HttpClient.h"

namespace tovrel {

namespace {

constexpr int kWidth = 620;
constexpr int kHeight = 470;
// Must equal the length of m_photoBt and m_deleteBt in the header (5), because the loops here
// index both arrays up to this count.
constexpr int kMaxPhotos = 5;
// Five slots of 80 with gaps of 14 end at 20 + 4 * 94 + 80 = 476, inside the 620 wide window.
constexpr int kSlot = 80;
constexpr qsizetype kMaxJpegBytes = 0xA003FF;
// Indexed like m_typeBt. These are translation keys looked up by UpdateLanguage, not the numbers
// sent to the server, which SelectType holds apart.
const char* const kTypeKeys[3] = {"功能建议", "使用问题", "其他问题"};

const QString kButtonStyle = QStringLiteral(
    "QPushButton{color:#FFFFFF;background:#1E92FF;border:none;border-radius:4px;}"
    "QPushButton:disabled{background:#9CCBF8;}");
const QString kTypeStyle = QStringLiteral(
    "QPushButton{color:#333333;background:#FFFFFF;border:1px solid #C9D6E2;border-radius:4px;}"
    "QPushButton:checked{color:#FFFFFF;background:#1E92FF;border-color:#1E92FF;}");
const QString kSlotStyle = QStringLiteral(
    "QPushButton{color:#8FA6BC;background:#EEF4F8;border:1px dashed #C9D6E2;border-radius:4px;font-size:30px;}");
const QString kDeleteStyle =
    QStringLiteral("QPushButton{color:#FFFFFF;background:#E05A5A;border:none;border-radius:9px;font-weight:bold;}");

}  // namespace

NSWindowControllerNewFeedback* NSWindowControllerNewFeedback::shareInstance() {
  // Made on the first call and not deleted here, so the `this` captured by the click handlers and
  // by the order's reply stays valid.
  static NSWindowControllerNewFeedback* instance = new NSWindowControllerNewFeedback();
  return instance;
}

bool NSWindowControllerNewFeedback::isAvailable() {
  const VendorSettings settings = VendorSettings::Current();
  return !settings.feedbackHost.isEmpty() && !settings.feedbackProofText.isEmpty();
}

NSWindowControllerNewFeedback::PhotoPanel& NSWindowControllerNewFeedback::OpenPanel() {
  // Returned by reference, so an assignment through OpenPanel() replaces the panel for later
  // calls.
  static PhotoPanel panel = [](QWidget* parent) {
    // exec() runs its own event loop, in which the dialog can be destroyed along with its parent.
    // The QPointer then turns null, and the checks below keep the code from reading or deleting a
    // dead dialog.
    QPointer<QFileDialog> dialog = gui::MakeFileDialog(parent);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setNameFilter(QStringLiteral("Images (*.jpg *.png *.jpge)"));
    const bool accepted = dialog->exec() == QDialog::Accepted;
    const QStringList chosen = accepted && dialog ? dialog->selectedFiles() : QStringList();
    if (dialog) dialog->deleteLater();
    return chosen;
  };
  return panel;
}

void NSWindowControllerNewFeedback::LoadWindow() {
  m_window = MakeVendorWindow(kWidth, kHeight, &m_contentView);
  for (int i = 0; i < 3; ++i) {
    m_typeBt[i] = new QPushButton(m_contentView);
    m_typeBt[i]->setCheckable(true);
    m_typeBt[i]->setStyleSheet(kTypeStyle);
  }
  // A checkable button toggles itself before `clicked` arrives. The handlers end in SelectType,
  // which sets all three states again, so clicking the chosen type leaves it checked.
  QObject::connect(m_typeBt[0], &QPushButton::clicked, this, [this] { SelectType1BtEvent(); });
  QObject::connect(m_typeBt[1], &QPushButton::clicked, this, [this] { SelectType2BtEvent(); });
  QObject::connect(m_typeBt[2], &QPushButton::clicked, this, [this] { SelectType3BtEvent(); });
  m_content = new QPlainTextEdit(m_contentView);
  m_content->setStyleSheet(QStringLiteral("QPlainTextEdit{background:#EEF4F8;border:none;border-radius:3px;}"));
  for (int i = 0; i < kMaxPhotos; ++i) {
    m_photoBt[i] = new QPushButton(m_contentView);
    m_photoBt[i]->setStyleSheet(kSlotStyle);
    m_photoBt[i]->setIconSize(QSize(kSlot - 6, kSlot - 6));
    // The index is captured by value, so each button keeps its own slot number after the loop has
    // moved on.
    QObject::connect(m_photoBt[i], &QPushButton::clicked, this, [this, i] { AddPhoto1BtEvent(i); });
    m_deleteBt[i] = new QPushButton(QStringLiteral("×"), m_contentView);
    m_deleteBt[i]->setStyleSheet(kDeleteStyle);
    QObject::connect(m_deleteBt[i], &QPushButton::clicked, this, [this, i] { DeletePhotoBtEvent(i); });
  }
  m_submitBt = new QPushButton(m_contentView);
  m_submitBt->setStyleSheet(kButtonStyle);
  QObject::connect(m_submitBt, &QPushButton::clicked, this, [this] { SubmitBtEvent(); });
}

// Each call ends in InitData, so the form is emptied even when the window was already open. The
// widgets must exist before UpdateLanguage and InitData, which return early without a window.
void NSWindowControllerNewFeedback::Show(QObject*) {
  if (!isAvailable()) {
    AppLog(QStringLiteral("【日志】feedback host or proof text not set: the feedback window stays closed"));
    return;
  }
  if (!m_window) LoadWindow();
  UpdateLanguage();
  m_window->show();
  m_window->raise();
  m_window->activateWindow();
  InitData();
}

void NSWindowControllerNewFeedback::UpdateLanguage() {
  if (!m_window) return;
  m_window->setWindowTitle(gui::Tr(QStringLiteral("意见反馈")));
  for (int i = 0; i < 3; ++i) m_typeBt[i]->setText(gui::Tr(QString::fromUtf8(kTypeKeys[i])));
  m_content->setPlaceholderText(gui::Tr(QStringLiteral("请输入您反馈问题")));
  m_submitBt->setText(gui::Tr(QStringLiteral("提交")));
  // Placed again with every language change, since the new language may run in the other
  // direction.
  Layout();
}

void NSWindowControllerNewFeedback::Layout() {
  const int width = m_contentView->width();
  // Left-to-right places; the layout direction mirrors them.
  auto place = [](QWidget* w, int x, int y, int wd, int ht) { gui::SetLogicalGeometry(w, QRect(x, y, wd, ht)); };
  // Gives x = 20, 160 and 300, which leaves 10 between buttons of 130.
  for (int i = 0; i < 3; ++i) place(m_typeBt[i], 20 + i * 140, 20, 130, 30);
  place(m_content, 20, 64, width - 40, 200);
  for (int i = 0; i < kMaxPhotos; ++i) {
    place(m_photoBt[i], 20 + i * (kSlot + 14), 280, kSlot, kSlot);
    // The delete mark sits over the slot's top right corner: slot 0 covers x 20 to 100, its mark
    // 88 to 106, starting 6 above the slot. The next slot begins at 114, so a mark does not reach
    // its neighbour. It is raised because the two overlap.
    place(m_deleteBt[i], 20 + i * (kSlot + 14) + kSlot - 12, 274, 18, 18);
    m_deleteBt[i]->raise();
  }
  place(m_submitBt, (width - 140) / 2, 384, 140, 36);
}

void NSWindowControllerNewFeedback::InitData() {
  if (!m_window) return;
  m_content->clear();
  // setChecked does not emit `clicked`, so choosing the first type from code does not run the
  // click handlers.
  SelectType(0, 1);
  m_SelectImageArr.clear();
  RefreshPhotos();
}

// `index` is the button's place and `value` the number sent as typeid. They differ from the second
// button on: index 1 sends 3 and index 2 sends 4.
void NSWindowControllerNewFeedback::SelectType(int index, int value) {
  for (int i = 0; i < 3; ++i) m_typeBt[i]->setChecked(i == index);
  m_nSelectType = value;
}

void NSWindowControllerNewFeedback::SelectType1BtEvent() { SelectType(0, 1); }
void NSWindowControllerNewFeedback::SelectType2BtEvent() { SelectType(1, 3); }
void NSWindowControllerNewFeedback::SelectType3BtEvent() { SelectType(2, 4); }

// Redraws in two passes: the first resets every slot and leaves only slot 0 visible as "+", the
// second shows the photos and opens the slot after each. With two photos, slots 0 and 1 show
// pictures, slot 2 shows "+" and the last two stay hidden. Call it after every change to
// m_SelectImageArr.
void NSWindowControllerNewFeedback::RefreshPhotos() {
  for (int i = 0; i < kMaxPhotos; ++i) {
    m_photoBt[i]->setIcon(QIcon());
    m_photoBt[i]->setText(QStringLiteral("+"));
    m_photoBt[i]->setVisible(i == 0);
    m_deleteBt[i]->hide();
  }
  for (int i = 0; i < m_SelectImageArr.size() && i < kMaxPhotos; ++i) {
    m_photoBt[i]->setText({});
    m_photoBt[i]->setIcon(QIcon(QPixmap::fromImage(
        m_SelectImageArr[i].scaled(kSlot - 6, kSlot - 6, Qt::KeepAspectRatio, Qt::SmoothTransformation))));
    m_photoBt[i]->show();
    m_deleteBt[i]->show();
    // With five photos there is no further slot, and i + 1 would run past the array.
    if (i < kMaxPhotos - 1) m_photoBt[i + 1]->show();
  }
}

void NSWindowControllerNewFeedback::AddPhoto1BtEvent(int tag) {
  // Photos fill the slots from the left without gaps, so a tag below the count is a filled slot.
  // After a removal the later photos move one slot down.
  if (tag < m_SelectImageArr.size()) {
    m_SelectImageArr.removeAt(tag);
    RefreshPhotos();
    return;
  }
  // An empty function object counts as a cancelled panel; calling one would throw.
  const QStringList chosen = OpenPanel() ? OpenPanel()(m_window) : QStringList();
  if (!chosen.isEmpty()) AddPhotoFiles(chosen);
}

void NSWindowControllerNewFeedback::AddPhotoFiles(const QStringList& paths) {
  const int held = static_cast<int>(m_SelectImageArr.size());
  // Counts the chosen paths before loading them, so files that turn out not to be pictures count
  // too. With 3 held and 3 chosen, 6 exceeds 5: the notice names 2 as the number still free and
  // nothing is added.
  if (paths.size() + held > kMaxPhotos) {
    ShowVendorSheet(m_window, gui::Tr(QStringLiteral("SelectPhotoNum")).replace(QStringLiteral("%d"), QString::number(kMaxPhotos - held)));
    return;
  }
  for (const QString& path : paths) {
    QImageReader reader(path);
    // Applies the orientation stored in the file, so the preview and the JPEG sent later are both
    // upright.
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    // Folders and files that are no pictures are left out.
    if (image.isNull()) {
      AppLog(QStringLiteral("【日志】feedback photo not loaded: %1").arg(reader.errorString()));
      continue;
    }
    m_SelectImageArr.append(image);
  }
  RefreshPhotos();
}

void NSWindowControllerNewFeedback::DeletePhotoBtEvent(int tag) {
  // Ignores a tag with no photo behind it; removeAt needs a valid index.
  if (tag >= m_SelectImageArr.size()) return;
  m_SelectImageArr.removeAt(tag);
  RefreshPhotos();
}

int NSWindowControllerNewFeedback::getRandomNumber(int from, int to) {
  // Both ends are included: 1000 to 9999 gives a span of 9000 and remainders 0 to 8999. `from`
  // must not exceed `to`, since a span of 0 would divide by zero.
  const uint32_t span = static_cast<uint32_t>(to - from + 1);
  return from + static_cast<int>(QRandomGenerator::global()->generate() % span);
}

// Scales the longer side to 1080 and the other in proportion: 2160 x 1080 becomes 1080 x 540, and
// 1000 x 2000 becomes 540 x 1080. An image with both sides at 1080 or less keeps its size.
QByteArray NSWindowControllerNewFeedback::imageTo1080(const QImage& image) {
  QImage prepared = image;
  const double w = image.width(), h = image.height();
  if (w > 1080 || h > 1080)
    prepared = ZLImage::resizeImage1(image, w > h ? QSizeF(1080, h / w * 1080) : QSizeF(w / h * 1080, 1080));
  double rate = 0.9;
  QByteArray data = ZLImage::compressedImageDataWithImg(prepared, rate).value_or(QByteArray());
  // Tries rates 0.9, 0.45, 0.225 and so on, each time encoding the prepared image anew rather than
  // the last JPEG, so losses do not add up. A failed encoding gives an empty array, which also
  // ends the loop.
  while (data.size() > kMaxJpegBytes) {
    rate /= 2;
    data = ZLImage::compressedImageDataWithImg(prepared, rate).value_or(QByteArray());
  }
  return data;
}

QString NSWindowControllerNewFeedback::Token(int type, const QString& ts, const QString& proof) {
  // "2", the type, an empty mobile, "0", an empty code, ts and the proof text, joined.
  const QString text = QStringLiteral("2") + QString::number(type) + QStringLiteral("0") + ts + proof;
  return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

QByteArray NSWindowControllerNewFeedback::OrderBody(int type, const QString& content, const QString& ts,
                                                     const QString& token, const QList<QByteArray>& jpegs) {
  // An empty value still gets its own part, with nothing between the blank line and the line end.
  const QList<QPair<QByteArray, QString>> fields = {
      {"appid", QStringLiteral("2")}, {"typeid", QString::number(type)}, {"mobile", {}}, {"content", content},
      {"code", {}}, {"m", QStringLiteral("0")}, {"ts", ts}, {"token", token}};
  QByteArray body;
  for (const auto& [name, value] : fields)
    body += "--BOUNDARY\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value.toUtf8() + "\r\n";
  for (qsizetype n = 0; n < jpegs.size(); ++n) {
    // With ts "1700" the first photo is named 17001.jpg and the second 17002.jpg.
    const QString file = ts + QString::number(n + 1) + QStringLiteral(".jpg");
    body += "--BOUNDARY\r\nContent-Disposition: form-data; name=\"image\"; filename=\"" + file.toUtf8() + "\"\r\n\r\n";
    body += jpegs[n] + "\r\n";
  }
  // Two dashes after the boundary mark the end of the form. The word BOUNDARY must match the
  // Content-Type header set in SubmitBtEvent.
  body += "--BOUNDARY--\r\n";
  return body;
}

void NSWindowControllerNewFeedback::SubmitBtEvent() {
  if (!m_window) return;
  const QString content = m_content->toPlainText();
  if (content.isEmpty()) {
    ShowVendorSheet(m_window, gui::Tr(QStringLiteral("inputSuggest")));
    return;
  }
  // Read again here, as the settings may have changed since Show checked them.
  const VendorSettings settings = VendorSettings::Current();
  if (settings.feedbackHost.isEmpty() || settings.feedbackProofText.isEmpty()) return;
  const int r = getRandomNumber(1000, 9999);
  const QString base = QStringLiteral("http://%1").arg(settings.feedbackHost);

  http::Request timeRequest;
  timeRequest.url = QUrl(QStringLiteral("%1/time?%2").arg(base).arg(r));
  // The interface waits for the time text; the window takes no input meanwhile.
  m_window->setEnabled(false);
  const http::Reply time = http::HttpClient::shared().SendAndWait(timeRequest);
  m_window->setEnabled(true);
  // Stops only when no reply came; the text itself is not examined.
  if (!time.received) {
    AppLog(QStringLiteral("【日志】feedback time request failed: %1").arg(time.error));
    return;
  }
  const QString ts = QString::fromUtf8(time.data);

  QList<QByteArray> jpegs;
  for (const QImage& image : m_SelectImageArr) jpegs.append(imageTo1080(image));
  http::Request order;
  order.method = "POST";
  order.url = QUrl(QStringLiteral("%1/order?%2").arg(base).arg(r));
  // Token and OrderBody get the same type and ts, because the token covers both values as sent in
  // the fields.
  order.body = OrderBody(m_nSelectType, content, ts, Token(m_nSelectType, ts, settings.feedbackProofText), jpegs);
  // The length is taken from the finished body, so the headers must come after it.
  order.headers = {{"Content-Type", "multipart/form-data; boundary=BOUNDARY"},
                   {"Content-Length", QByteArray::number(order.body.size())}};
  http::HttpClient::shared().Send(order, [this](const http::Reply& reply) {
    // The reply is copied into the posted work, which may run after this handler's reference has
    // ended.
    PostToMainThread(this, [this, reply] { OrderReply(reply.received, reply.data); });
  });
}

void NSWindowControllerNewFeedback::OrderReply(bool received, const QByteArray& data) {
  if (!received) {
    ShowVendorSheet(m_window, gui::Tr(QStringLiteral("ErrNetworkLost")));
    return;
  }
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  // Text that does not parse, or is not an object, goes on with result 0 and so ends in the notice
  // below with an empty message.
  const bool object = reader->parse(data.constData(), data.constData() + data.size(), &root, &errors) && root.isObject();
  int64_t result = 0;
  if (object) {
    // A missing "result" reads as null, matches no branch and leaves 0. Otherwise true gives 1,
    // 0.7 gives 0, 1.7 gives 1 and the text "3x" gives 3. Only zero or non-zero matters
    // afterwards, so a number too large for int64_t is simply taken as 1.
    const Json::Value& value = root["result"];
    if (value.isBool()) result = value.asBool();
    else if (value.isInt64()) result = value.asInt64();
    else if (value.isUInt64()) result = 1;
    else if (value.isDouble()) result = std::fabs(value.asDouble()) >= 1 ? 1 : 0;  // its integer part
    else if (value.isString()) result = LeadingInteger(QString::fromStdString(value.asString()));
  }
  if (result != 0) {
    QWidget* window = m_window;
    ShowVendorSheet(m_window, gui::Tr(QStringLiteral("suggestOK")), [window] { window->close(); });
    return;
  }
  // `object` is tested first because looking up a key in a JSON value that is neither object nor
  // null is an error in JsonCpp.
  const QString message = object && root["msg"].isString() ? QString::fromStdString(root["msg"].asString()) : QString();
  ShowVendorSheet(m_window, message);
}

}  // namespace tovrel
