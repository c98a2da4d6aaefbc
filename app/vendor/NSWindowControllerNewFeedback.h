#pragma once
// The photo feedback window: a text, one of three types (sent as 1, 3 or 4) and up to
// five photos go to the feedback host in two steps, both carrying one random request
// number r in 1000..9999:
//
//   GET  http://<feedback host>/time?<r>   the server's time text ts (any body counts)
//   POST http://<feedback host>/order?<r>  multipart/form-data, boundary "BOUNDARY":
//        appid "2", typeid, mobile "", content, code "", m "0", ts, token, then one
//        "image" part per photo named ts<n>.jpg (n from 1)
//
// token = md5("2" <type> "0" ts <proof text>) in lower-case hex. Photos longer than 1080
// on a side are cropped to fit 1080 on the longer side, then sent as JPEG at rate 0.9,
// halved until the bytes fit 10 MiB + 1023. The reply {"result": n, "msg": text} thanks
// the user and closes the window when n is not 0, else shows msg as plain text.
//
// The host and the proof text are settings; with either empty the window is not shown.
// GUI thread only; the POST's reply is posted back to it.
#include <QImage>
#include <QList>
#include <QObject>
#include <QStringList>

#include <functional>

class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace tovrel {

class NSViewColor;

class NSWindowControllerNewFeedback : public QObject {
 public:
  static NSWindowControllerNewFeedback* shareInstance();

  // NO when the feedback host or the proof text is not configured.
  static bool isAvailable();
  void Show(QObject* sender);
  void InitData();
  void UpdateLanguage();
  void SelectType1BtEvent();
  void SelectType2BtEvent();
  void SelectType3BtEvent();
  // A click on photo slot `tag` (0..4): removes the photo it shows, or asks for files.
  void AddPhoto1BtEvent(int tag);
  void DeletePhotoBtEvent(int tag);
  void SubmitBtEvent();
  // The step after the open panel: adds the files that load as images, unless that would
  // make more than five (then nothing is added and the user is told).
  void AddPhotoFiles(const QStringList& paths);

  static QByteArray getDataWithString(const QString& text) { return text.toUtf8(); }
  static int getRandomNumber(int from, int to);
  static QByteArray imageTo1080(const QImage& image);
  // The token over the type, the time text and the proof text.
  static QString Token(int type, const QString& ts, const QString& proof);
  // The order request's body.
  static QByteArray OrderBody(int type, const QString& content, const QString& ts, const QString& token,
                              const QList<QByteArray>& jpegs);

  // The open panel; tests replace it. Answers the chosen paths (empty when cancelled).
  using PhotoPanel = std::function<QStringList(QWidget* parent)>;
  static PhotoPanel& OpenPanel();

  bool isWindowLoaded() const { return m_window != nullptr; }
  QWidget* Window() const { return m_window; }
  int nSelectType() const { return m_nSelectType; }
  const QList<QImage>& SelectImageArr() const { return m_SelectImageArr; }
  QPlainTextEdit* ContentTextField() const { return m_content; }
  QPushButton* SelectTypeBt(int i) const { return m_typeBt[i]; }
  QPushButton* SelectPhotoBt(int i) const { return m_photoBt[i]; }
  QPushButton* DeletePhotoBt(int i) const { return m_deleteBt[i]; }
  QPushButton* SubmitBt() const { return m_submitBt; }

 private:
  NSWindowControllerNewFeedback() = default;
  void LoadWindow();
  void SelectType(int index, int value);
  void RefreshPhotos();
  void Layout();
  void OrderReply(bool received, const QByteArray& data);

  QWidget* m_window = nullptr;
  NSViewColor* m_contentView = nullptr;
  QPushButton* m_typeBt[3] = {};
  QPlainTextEdit* m_content = nullptr;
  QPushButton* m_photoBt[5] = {};
  QPushButton* m_deleteBt[5] = {};
  QPushButton* m_submitBt = nullptr;
  int m_nSelectType = 1;
  QList<QImage> m_SelectImageArr;
};

}  // namespace tovrel
