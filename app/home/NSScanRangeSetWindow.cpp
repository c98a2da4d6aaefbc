/*
 * Lets the user narrow a byte range with a two-thumb slider or two megabyte boxes, and hands the
 * result to a handler. The state is m_total, m_min and m_max, in bytes. Slider moves go through
 * SliderRange() and typed text through TypedBytes() or TypedEnd(); both ways end in ShowStart()
 * and ShowEnd(), which rewrite labels and boxes from the state. SetProgressMax() has to come
 * before SetProgressMin(), because the start is capped at the current end.
 */
#include "app/home/NSScanRangeSetWindow.h"

#include <QCloseEvent>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/kit/KitGui.h"
#include "app/kit/NSColorExternal.h"
#include "app/kit/NSProgressHUD.h"

namespace tovrel {

namespace {

constexpr double kBytesPerMB = 1000000.0;

// The window's fixed layout (bottom-left origins): the white panel, and inside it the
// slider between the two megabyte labels, the two input boxes below.
constexpr double kContentX = 20, kContentY = 60, kContentW = 680, kContentH = 150;
constexpr double kLabelW = 100, kLabelH = 17, kLabelY = 97;
constexpr double kSliderX = 105, kSliderY = 88;
constexpr double kBoxW = 120, kBoxH = 36, kBoxY = 25;
constexpr double kStartBoxX = 150, kEndBoxX = 410;
constexpr double kButtonW = 100, kButtonH = 35;

QString ColorOf(const char* hex) { return NSColor::ColorHex(QString::fromLatin1(hex)).name(); }

// Drops the fraction of a float. The negated test also sends NaN to 0, and the upper test is 2^64,
// from where the cast would be undefined.
uint64_t TruncateToBytes(float value) {
  if (!(value > 0)) return 0;
  if (value >= 18446744073709551616.0f) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(value);
}

QPushButton* MakeButton(QWidget* window, const QString& name, const char* fill, const char* border,
                        void (NSScanRangeSetWindow::*action)(), NSScanRangeSetWindow* owner) {
  auto* button = new QPushButton(window);
  button->setObjectName(name);
  QFont font = button->font();
  font.setPixelSize(14);
  button->setFont(font);
  button->setCursor(Qt::PointingHandCursor);
  // Without focus on click, pressing a button does not itself take the focus from a text box.
  button->setFocusPolicy(Qt::NoFocus);
  button->setStyleSheet(QStringLiteral("QPushButton{border:1px solid %1;border-radius:6px;background-color:%2;}"
                                       "QPushButton:pressed{background-color:%3;}")
                            .arg(ColorOf(border), ColorOf(fill), NSColor::ColorHex(QString::fromLatin1(fill)).darker(110).name()));
  // The owner is the connection's context object, so the link goes when the owner is destroyed.
  QObject::connect(button, &QPushButton::clicked, owner, [owner, action] { (owner->*action)(); });
  return button;
}

}  // namespace

namespace {
QPointer<NSScanRangeSetWindow>& SharedWindow() {
  // A QPointer turns null when the window is destroyed, so isLoaded() then answers false and the
  // next shareInstance() builds a new window.
  static QPointer<NSScanRangeSetWindow> instance;
  return instance;
}
}  // namespace

NSScanRangeSetWindow* NSScanRangeSetWindow::shareInstance() {
  if (!SharedWindow()) SharedWindow() = new NSScanRangeSetWindow();
  return SharedWindow();
}

bool NSScanRangeSetWindow::isLoaded() { return !SharedWindow().isNull(); }

// Closing the window as it goes takes the focus from a text box, which would finish its
// editing into a half-destroyed window.
NSScanRangeSetWindow::~NSScanRangeSetWindow() {
  // The boxes are deleted by the QWidget base destructor, when this class's members are already
  // gone. Null for signal and slot cuts every connection from the field to this window.
  if (m_startInput) disconnect(m_startInput, nullptr, this, nullptr);
  if (m_endInput) disconnect(m_endInput, nullptr, this, nullptr);
}

NSScanRangeSetWindow::NSScanRangeSetWindow(QWidget* parent) : QWidget(parent, Qt::Dialog) {
  setObjectName(QStringLiteral("NSScanRangeSetWindow"));
  setFixedSize(kWidth, kHeight);
  gui::FillBackground(this, NSColor::ColorHex(QStringLiteral("eef3f7")));

  m_contentView = new NSViewColor(QRectF(kContentX, kContentY, kContentW, kContentH), this);
  m_contentView->setObjectName(QStringLiteral("ContentView"));
  m_slider = new QuorSlider(m_contentView);
  m_slider->setObjectName(QStringLiteral("Preigress"));
  // The slider is 680 - 2 * 105 = 470 wide, which leaves room for a label at each end.
  gui::SetFrame(m_slider, QRectF(kSliderX, kSliderY, kContentW - 2 * kSliderX, QuorSlider::kThumb));
  m_startText = NSTextField::CreateLabel(QRectF(0, kLabelY, kLabelW, kLabelH), m_contentView);
  m_startText->setObjectName(QStringLiteral("StartPointText"));
  m_endText = NSTextField::CreateLabel(QRectF(kContentW - kLabelW, kLabelY, kLabelW, kLabelH), m_contentView);
  m_endText->setObjectName(QStringLiteral("EndPointText"));
  // Builds a rounded box with a frameless field inside and stores the field through the reference,
  // so m_startInput and m_endInput are set before windowDidLoad() runs.
  const auto makeBox = [this](double x, const QString& name, QLineEdit*& field, void (NSScanRangeSetWindow::*action)()) {
    auto* box = new NSViewColor(QRectF(x, kBoxY, kBoxW, kBoxH), m_contentView);
    box->setObjectName(name);
    field = new QLineEdit(box);
    field->setFrame(false);
    field->setAlignment(Qt::AlignCenter);
    field->setStyleSheet(QStringLiteral("QLineEdit{background:transparent;border:none;}"));
    field->setGeometry(10, 6, static_cast<int>(kBoxW) - 20, static_cast<int>(kBoxH) - 12);
    // editingFinished comes on Return and on loss of focus, not on setText(), so ShowStart() and
    // ShowEnd() can rewrite the fields without starting the input events again.
    connect(field, &QLineEdit::editingFinished, this, [this, action] { (this->*action)(); });
    return box;
  };
  m_startBox = makeBox(kStartBoxX, QStringLiteral("InputStartPointView"), m_startInput,
                       &NSScanRangeSetWindow::StartPointInputEvent);
  m_startInput->setObjectName(QStringLiteral("StartPointInput"));
  m_endBox = makeBox(kEndBoxX, QStringLiteral("InputEndPointView"), m_endInput, &NSScanRangeSetWindow::EndPointInputEvent);
  m_endInput->setObjectName(QStringLiteral("EndPointInput"));
  windowDidLoad();
}

void NSScanRangeSetWindow::windowDidLoad() {
  m_contentView->setBackgroundColor(Qt::white);
  m_contentView->setCornerRadius(5);
  NSViewEffect::YinyingNSView(m_contentView, QColor(0, 0, 0, 26));
  for (NSViewColor* box : {m_startBox, m_endBox}) {
    box->setBackgroundColor(NSColor::ColorHex(QStringLiteral("eef3f7")));
    box->setCornerRadius(5);
  }
  m_cancelBt = MakeButton(this, QStringLiteral("CancelBt"), "ffffff", "0789fa", &NSScanRangeSetWindow::CancelBtEvent, this);
  gui::SetFrame(m_cancelBt, QRectF(kWidth - 110, 10, kButtonW, kButtonH));
  m_okBt = MakeButton(this, QStringLiteral("OKBt"), "0789fa", "0789fa", &NSScanRangeSetWindow::OKBtEvent, this);
  gui::SetFrame(m_okBt, QRectF(kWidth - 110 - 115, 10, kButtonW, kButtonH));
  m_slider->setBlock([self = QPointer<NSScanRangeSetWindow>(this)](float left, float right) {
    if (self) self->SliderMoved(left, right);
  });
  // Comes last because it needs both buttons; it also sets the first range and places the thumbs.
  UpdateLanguage();
}

QString NSScanRangeSetWindow::MB(uint64_t bytes) {
  // Rounding to float can lift the number to the next megabyte: 999,999,999 bytes is 999.999999,
  // which becomes 1000 and shows as "1000". TypedEnd() compares against this same text.
  const float megabytes = static_cast<float>(static_cast<double>(bytes) / kBytesPerMB);
  return QString::number(TruncateToBytes(megabytes));
}

std::pair<uint64_t, uint64_t> NSScanRangeSetWindow::SliderRange(uint64_t total, float left, float right, bool rightToLeft) {
  // Fractions in double precision: a thumb at an end gives exactly 0 or the total, and
  // any other place lies within a byte of its share of totals far beyond any disk.
  const double l = static_cast<double>(left) / 100.0, r = static_cast<double>(right) / 100.0;
  // Right to left, the fractions are mirrored and the thumbs swap roles. For a total of 1000 with
  // thumbs at 25 and 50, start is 1 - 0.50 = 0.5, so 500, and end is 1 - 0.25 = 0.75, so 750. Left
  // to right the same thumbs give 250 and 500.
  const double p = rightToLeft ? 1.0 - r : l;
  const double q = rightToLeft ? 1.0 - l : r;
  const auto bytesAt = [total](double fraction) -> uint64_t {
    if (!(fraction > 0)) return 0;
    if (fraction >= 1) return total;
    const double bytes = static_cast<double>(total) * fraction;
    // A large total can round up when turned into a double, so the product is compared before the
    // cast and can't come out above the total.
    return bytes >= static_cast<double>(total) ? total : static_cast<uint64_t>(bytes);
  };
  // The end is worked out first so the start can be capped by it; crossed values give an empty
  // range, not a reversed one.
  const uint64_t end = bytesAt(q);
  const uint64_t start = std::min(bytesAt(p), end);
  return {start, end};
}

int NSScanRangeSetWindow::ThumbPercent(uint64_t value, uint64_t total) {
  if (total == 0) return 0;
  const double percent = static_cast<double>(value) / static_cast<double>(total) * 100.0;
  // Truncates, so 999 of 1000 gives 99: the thumb reaches 100 only when the value is the total or
  // above it.
  return static_cast<int>(std::clamp(percent, 0.0, 100.0));
}

uint64_t NSScanRangeSetWindow::TypedEnd(const QString& text, uint64_t total) {
  const int64_t typed = TypedBytes(text);
  if (typed < 0) return 0;
  // Testing value >= total first keeps total - value from wrapping. With a total of 7,781,376, "7"
  // is 781,376 bytes short and becomes the total, while "6" is 1,781,376 short and stays
  // 6,000,000.
  const uint64_t value = static_cast<uint64_t>(typed);
  // The field holds whole megabytes: the megabyte the total ends in, or the text the
  // field shows for the total, stands for the total itself.
  if (value >= total || total - value < 1000000) return total;
  // Covers totals so large that the float text falls a megabyte or more short. 20,000,005,000,000
  // bytes shows as "20000004", exactly 1,000,000 bytes less, which the test above lets through.
  if (QString::number(value / 1000000) == MB(total)) return total;
  return value;
}

int64_t NSScanRangeSetWindow::TypedBytes(const QString& text) {
  int i = 0;
  while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
  bool negative = false;
  // The sign is consumed whether it is plus or minus; only a minus sets the flag.
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  constexpr int64_t kLimit = std::numeric_limits<int64_t>::max() / 1000000;
  int64_t megabytes = 0;
  bool saturated = false;
  // Stops at the first character that is not a digit, so "12.5" reads as 12 and gives 12,000,000.
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    megabytes = megabytes * 10 + (text[i].unicode() - u'0');
    // Checking after each digit keeps both the next multiplication by 10 and the final one by
    // 1,000,000 within 64 bits.
    if (megabytes > kLimit) {
      saturated = true;
      break;
    }
  }
  if (saturated) return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  return (negative ? -megabytes : megabytes) * 1000000;
}

QString NSScanRangeSetWindow::ScannedMB(uint64_t bytes, bool roundUp, uint32_t scanBlock) {
  uint64_t scanned = bytes;
  if (scanBlock > 0 && bytes % scanBlock != 0) {
    scanned = bytes - bytes % scanBlock;
    // Near the top of the 64-bit range the step up would overflow, so the value then stays rounded
    // down.
    if (roundUp && scanned <= std::numeric_limits<uint64_t>::max() - scanBlock) scanned += scanBlock;
  }
  QString text = QString::number(scanned / 1000000);
  if (const uint64_t fraction = scanned % 1000000) {
    // Padding to six digits keeps the place value: a fraction of 5000 becomes "005000", then "005"
    // once the zeros are trimmed. The trimming ends because a fraction other than 0 has another
    // digit.
    QString digits = QStringLiteral("%1").arg(fraction, 6, 10, QLatin1Char('0'));
    while (digits.endsWith(QLatin1Char('0'))) digits.chop(1);
    text += QLatin1Char('.') + digits;
  }
  return text;
}

void NSScanRangeSetWindow::SetScanBlockSize(uint32_t size) {
  // Only the labels change with the block size; m_min, m_max and the text of the boxes do not
  // depend on it.
  m_scanBlock = size;
  ShowStart();
  ShowEnd();
}

void NSScanRangeSetWindow::ShowStart() {
  m_startText->setText(QStringLiteral("%1 MB").arg(ScannedMB(m_min, false, m_scanBlock)));
  m_startInput->setText(MB(m_min));
}

void NSScanRangeSetWindow::ShowEnd() {
  m_endText->setText(QStringLiteral("%1 MB").arg(ScannedMB(m_max, true, m_scanBlock)));
  m_endInput->setText(MB(m_max));
}

void NSScanRangeSetWindow::PlaceThumbs() {
  if (m_total == 0) return;
  // The end comes before the start in this call. Thumbs sit at whole percents, so their places are
  // coarser than the bytes in m_min and m_max.
  m_slider->Load(0, 100, ThumbPercent(m_max, m_total), ThumbPercent(m_min, m_total));
}

void NSScanRangeSetWindow::SetProgressMin(uint64_t start) {
  // Before a total is set m_max is 0, and so any start becomes 0.
  m_min = std::min(start, m_max);
  ShowStart();
}

void NSScanRangeSetWindow::SetProgressMax(uint64_t total) {
  // A new total drops a narrowed end. The start is kept as far as it fits, which is why m_max has
  // to be set before the next line.
  m_total = m_max = total;
  m_min = std::min(m_min, m_max);
  ShowStart();
  ShowEnd();
  m_slider->Load(0, 100, 100, 0);
}

void NSScanRangeSetWindow::SliderMoved(float left, float right) {
  std::tie(m_min, m_max) = SliderRange(m_total, left, right, gui::IsRightToLeft());
  ShowStart();
  ShowEnd();
}

void NSScanRangeSetWindow::Refuse(const QString& key) {
  // The alert can take the focus from the text box, which would finish its editing again; while
  // this flag is set both input events return at once and no second alert opens.
  m_refusing = true;
  if (m_alert)
    m_alert(key);
  else
    NSAlert::RunModal(QString(), gui::Tr(key), {gui::Tr(QStringLiteral("关闭"))}, this);
  m_refusing = false;
}

void NSScanRangeSetWindow::StartPointInputEvent() {
  if (m_refusing) return;
  // A field left as it was shown (tabbed through) keeps its exact value.
  if (m_startInput->text() == MB(m_min)) {
    // With m_min at 1,234,567 the box shows "1"; leaving that text keeps 1,234,567 where parsing
    // it would give 1,000,000.
    ShowStart();
    return;
  }
  // A negative start counts as above the end, like any start beyond it.
  const uint64_t value = static_cast<uint64_t>(TypedBytes(m_startInput->text()));
  // "-1" parses to -1,000,000, which as an unsigned number is 18,446,744,073,708,551,616 and so
  // lies above m_max. A start equal to the end is allowed and gives an empty range.
  if (value > m_max) {
    Refuse(QStringLiteral("设置失败，范围大于最大范围"));
  } else {
    m_min = value;
  }
  // Runs after a refusal too, where it puts the old value back in the box.
  ShowStart();
  PlaceThumbs();
}

void NSScanRangeSetWindow::EndPointInputEvent() {
  if (m_refusing) return;
  if (m_endInput->text() == MB(m_max)) {
    ShowEnd();
    return;
  }
  // An end beyond the total is cut to the total without an alert; a negative one becomes 0 and is
  // refused only if the start is above 0.
  const uint64_t value = TypedEnd(m_endInput->text(), m_total);
  if (value < m_min) {
    Refuse(QStringLiteral("设置失败，范围小于最小范围"));
  } else {
    m_max = value;
  }
  ShowEnd();
  PlaceThumbs();
}

void NSScanRangeSetWindow::OKBtEvent() {
  // Closing comes first: if it takes the focus from a box being edited, that box's input event
  // runs before m_min and m_max are read for the handler.
  close();
  if (m_handler) m_handler(m_min, m_max);
}

void NSScanRangeSetWindow::CancelBtEvent() {
  close();
  // Hands over the whole disk but leaves m_min and m_max as they are, so the window itself still
  // holds the narrowed range.
  if (m_handler) m_handler(0, m_total);
}

void NSScanRangeSetWindow::CloseEvent() { close(); }

void NSScanRangeSetWindow::UpdateLanguage() {
  setWindowTitle(gui::Tr(QStringLiteral("扫描范围")));
  m_okBt->setText(gui::Tr(QStringLiteral("确定")));
  NSButton::setTextColor(m_okBt, Qt::white);
  m_cancelBt->setText(gui::Tr(QStringLiteral("取消")));
  NSButton::setTextColor(m_cancelBt, NSColor::ColorHex(QStringLiteral("0789fa")));

  // Left-to-right places, which the layout direction mirrors: the buttons at the trailing
  // corner, Cancel outermost; each label at its own end of the slider, aligned towards it.
  const auto placeX = [](QWidget* view, double x) {
    QRectF frame = gui::Frame(view);
    frame.moveLeft(x);
    gui::SetLogicalFrame(view, frame);
  };
  // With the window 720 wide and buttons 100 wide, Cancel goes to 610 and OK to 610 - 115 = 495.
  const double cancelX = width() - (m_cancelBt->width() + 10);
  placeX(m_cancelBt, cancelX);
  placeX(m_okBt, cancelX - (m_cancelBt->width() + 15));
  placeX(m_startBox, kStartBoxX);
  placeX(m_endBox, kEndBoxX);

  // From here the range returns to the whole total, so a change of language discards a narrowed
  // start and end.
  m_slider->Load(0, 100, 100, 0);
  m_min = 0;
  m_max = m_total;
  ShowStart();
  ShowEnd();

  placeX(m_startText, 0);
  placeX(m_endText, m_contentView->width() - m_endText->width());
  m_startText->setLogicalAlignment(Qt::AlignTrailing | Qt::AlignVCenter);
  m_endText->setLogicalAlignment(Qt::AlignLeading | Qt::AlignVCenter);
  UpdateWindowsBt();
}

}  // namespace tovrel
