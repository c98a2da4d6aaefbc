#pragma once
// The deep-scan range window: narrows the byte range of a deep scan before it starts,
// by the two thumbs of a slider (percent of the total) or by typing start and end in
// whole megabytes (1 MB = 1,000,000 bytes). Values are bytes; megabytes exist only in
// texts. OK hands (start, end) to the handler, Cancel hands (0, total), closing the
// window hands nothing.
//
// The end always lies within 0 … total and the start within 0 … end, however they were
// reached (typed, dragged, or rounded to single precision). A typed start above the end
// or a typed end below the start is refused with an alert and the old value returns.
// A total of 0 places no thumbs. A field left showing its value (tabbed through) keeps
// the exact bytes behind it, and an end typed in the total's last megabyte is the total:
// whole megabytes never cut the end of a disk off.
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <utility>

#include "app/home/QuorSlider.h"
#include "app/kit/NSControls.h"
#include "app/kit/NSViewColor.h"

namespace tovrel {

class NSScanRangeSetWindow : public QWidget {
  Q_OBJECT
 public:
  using Handler = std::function<void(uint64_t start, uint64_t end)>;
  // Shows the refusal whose informative text is the text of `key`.
  using Alert = std::function<void(const QString& key)>;

  static constexpr int kWidth = 720, kHeight = 230;

  ~NSScanRangeSetWindow() override;

  // The one window of the program, made on first use.
  static NSScanRangeSetWindow* shareInstance();
  // Whether the shared window has been made.
  static bool isLoaded();

  explicit NSScanRangeSetWindow(QWidget* parent = nullptr);

  void SetProgressMin(uint64_t start);
  void SetProgressMax(uint64_t total);
  void setHandler(Handler handler) { m_handler = std::move(handler); }
  // Tests: where refusals go (default: a modal alert with one close button).
  void setAlert(Alert alert) { m_alert = std::move(alert); }

  void StartPointInputEvent();
  void EndPointInputEvent();
  void OKBtEvent();
  void CancelBtEvent();
  void CloseEvent();
  void UpdateLanguage();
  // The window manager places the title-bar buttons on Linux: nothing to do.
  void UpdateWindowsBt() {}

  // Whole megabytes of `bytes` as plain digits: the quotient rounded to single
  // precision, then truncated.
  static QString MB(uint64_t bytes);
  // The labels show the range the scan covers: the start rounded down and the end
  // rounded up to the scan block size (as the deep scan rounds them), exactly, in
  // megabytes with up to six decimals ("0.999936" for a start of 1 MB, "7.781376" for
  // the end of a 7.78 MB disk).
  static QString ScannedMB(uint64_t bytes, bool roundUp, uint32_t scanBlock);
  // The scan block size the labels round to (512 until set; 0 or less: no rounding).
  void SetScanBlockSize(uint32_t size);
  // Start and end from the slider's two values (percent) for `total` bytes; in a
  // right-to-left interface the left thumb gives the end. 0 % and 100 % are exactly 0
  // and the total.
  static std::pair<uint64_t, uint64_t> SliderRange(uint64_t total, float left, float right, bool rightToLeft);
  // Whole percent of `value` in `total` for placing a thumb (total > 0).
  static int ThumbPercent(uint64_t value, uint64_t total);
  // A typed end against `total`: at most the total, and the total itself for the
  // megabyte the total ends in (or the whole megabytes the end field shows for it).
  static uint64_t TypedEnd(const QString& text, uint64_t total);
  // A typed field read as a signed integer (leading blanks, sign, digits; 0 when none),
  // times 1,000,000, saturated at the 64-bit limits.
  static int64_t TypedBytes(const QString& text);

  uint64_t lTotalMax() const { return m_total; }
  uint64_t lMinProgress() const { return m_min; }
  uint64_t lMaxProgress() const { return m_max; }
  NSViewColor* ContentView() const { return m_contentView; }
  QuorSlider* Preigress() const { return m_slider; }
  QLineEdit* StartPointInput() const { return m_startInput; }
  QLineEdit* EndPointInput() const { return m_endInput; }
  NSLabel* StartPointText() const { return m_startText; }
  NSLabel* EndPointText() const { return m_endText; }
  NSViewColor* InputStartPointView() const { return m_startBox; }
  NSViewColor* InputEndPointView() const { return m_endBox; }
  QPushButton* OKBt() const { return m_okBt; }
  QPushButton* CancelBt() const { return m_cancelBt; }

 private:
  void windowDidLoad();
  void SliderMoved(float left, float right);
  void ShowStart();
  void ShowEnd();
  void PlaceThumbs();
  void Refuse(const QString& key);

  uint64_t m_total = 0, m_min = 0, m_max = 0;
  uint32_t m_scanBlock = 512;
  Handler m_handler;
  Alert m_alert;
  bool m_refusing = false;

  NSViewColor* m_contentView = nullptr;
  QuorSlider* m_slider = nullptr;
  NSViewColor* m_startBox = nullptr;
  NSViewColor* m_endBox = nullptr;
  QLineEdit* m_startInput = nullptr;
  QLineEdit* m_endInput = nullptr;
  NSLabel* m_startText = nullptr;
  NSLabel* m_endText = nullptr;
  QPushButton* m_okBt = nullptr;
  QPushButton* m_cancelBt = nullptr;
};

}  // namespace tovrel
