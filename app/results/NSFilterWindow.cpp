/*
 * Lets the user pick one modification-time range and one size range and hands the two codes to a
 * handler. Clicking an option only records its code and moves the highlight; the handler runs when
 * one of the two buttons is pressed, and the window then closes. Layout takes two steps:
 * LoadSelectButtons() fixes the vertical places, then UpdateLanguage() sets horizontal places,
 * widths and texts, so it must run after the controls exist. A single window is made on first use
 * and keeps its choices between showings.
 */
#include "app/results/NSFilterWindow.h"

#include <QApplication>
#include <QGraphicsDropShadowEffect>

#include "app/core/NSLanguage.h"
#include "app/kit/KitGui.h"
#include "app/kit/NSColorExternal.h"

namespace tovrel {

namespace {

constexpr double kOptionWidth = 130, kOptionHeight = 30;
// The window and its panel: frames below count y upward from the bottom edge of their
// container (gui::SetFrame), so each container has its height before its children.
constexpr double kWindowWidth = 570, kWindowHeight = 430, kPanelHeight = 340;

QColor Hex(const char* hex) { return NSColor::ColorHex(QString::fromLatin1(hex)); }

// Starts from the application's font, so only the size differs from the rest of the program.
QFont SystemFont(int pixels) {
  QFont font = QApplication::font();
  font.setPixelSize(pixels);
  return font;
}

// Widening of the window for languages with long option titles.
int Widening(int64_t language) {
  switch (language) {
    case 6: return 80;               // Russian
    case 8: case 9: case 11: return 50;  // Portuguese, Spanish, Indonesian
    default: return 0;
  }
}

// The index must be 0 to 8. Index 3 gives "< 7" and the word for days; 7 and 8 share the number 90
// and differ only in the sign, "< 90" against "> 90".
QString TimeTitle(int index) {
  static constexpr int kDays[] = {0, 1, 3, 7, 14, 30, 60, 90, 90};
  if (index == 0) return gui::Tr(QStringLiteral("任何时间"));
  return QStringLiteral("%1 %2%3")
      .arg(index == 8 ? QStringLiteral(">") : QStringLiteral("<"))
      .arg(kDays[index])
      .arg(gui::Tr(QStringLiteral("天")));
}

QString SizeTitle(int index) {
  // Entry 0 is a null placeholder that keeps the table aligned with the option indexes; index 0
  // takes the translated title and never reads it.
  static const char* kTitles[] = {nullptr,       "< 1MB",     "1MB ~ 100MB", "100MB ~ 500MB", "500MB ~ 1GB",
                                  "1GB ~ 2GB",   "2GB ~ 3GB", "3GB ~ 5GB",   "> 5GB"};
  return index == 0 ? gui::Tr(QStringLiteral("任何大小")) : QString::fromLatin1(kTitles[index]);
}

}  // namespace

namespace {
// Kept apart from the static in shareInstance() so that existingInstance() can look for the window
// without creating it.
NSFilterWindow* g_instance = nullptr;
}

NSFilterWindow* NSFilterWindow::shareInstance() {
  // The constructor runs on the first call only. g_instance is assigned after it returns, so
  // existingInstance() gives null until the window is complete.
  static NSFilterWindow* instance = g_instance = new NSFilterWindow();
  return instance;
}

NSFilterWindow* NSFilterWindow::existingInstance() { return g_instance; }

NSFilterWindow::NSFilterWindow() : QWidget(nullptr, gui::CloseOnlyFlags(Qt::Dialog)) {
  setObjectName(QStringLiteral("NSFilterWindow"));
  // Closing this window must not count towards Qt's quitting when the last window closes.
  setAttribute(Qt::WA_QuitOnClose, false);
  // A dialog of the main window, kept above it; Escape closes it as its close button
  // does, handing nothing.
  gui::MakeOwnedDialog(this);
  gui::CloseOnEscape(this);
  gui::FillBackground(this, Hex("eef3f7"));
  setFixedSize(static_cast<int>(kWindowWidth), static_cast<int>(kWindowHeight));

  // The panel 10 below the top edge; the buttons stand under it.
  m_contentView = new NSViewColor(QRectF(10, kWindowHeight - 10 - kPanelHeight, 550, kPanelHeight), this);
  m_contentView->setObjectName(QStringLiteral("ContentView"));
  m_contentView->setBackgroundColor(Qt::white);
  m_contentView->setCornerRadius(5);
  auto* shadow = new QGraphicsDropShadowEffect(m_contentView);
  shadow->setColor(QColor(0, 0, 0, 26));
  shadow->setOffset(0, 0);
  shadow->setBlurRadius(3);
  m_contentView->setGraphicsEffect(shadow);

  // Both groups need the panel's height, and DefaultFilter() and UpdateLanguage() below use the
  // options made here.
  LoadSelectButtons(true);
  LoadSelectButtons(false);

  // The panel's lower edge stands at 430 - 10 - 340 = 80, so the buttons, from 15 to 50, lie clear
  // below it. Their x is set in UpdateLanguage().
  m_resetBt = NSButton::CreateColor(QRectF(0, 15, 100, 35), Qt::white, 5, this);
  m_resetBt->setObjectName(QStringLiteral("RetFilterBt"));
  m_resetBt->setFont(SystemFont(14));
  connect(m_resetBt, &QPushButton::clicked, this, &NSFilterWindow::RetFilterBtEvent);
  m_okBt = NSButton::CreateColor(QRectF(0, 15, 100, 35), Hex("0789fa"), 5, this);
  m_okBt->setObjectName(QStringLiteral("OKFilterBt"));
  m_okBt->setFont(SystemFont(14));
  connect(m_okBt, &QPushButton::clicked, this, &NSFilterWindow::OKFilterBtEvent);

  DefaultFilter(m_eFilterSize, m_eFilterTime);
  UpdateLanguage();
}

void NSFilterWindow::LoadSelectButtons(bool time) {
  // Time in the upper half, size in the lower; each caption beside its first row, the
  // next rows 40 lower.
  const double H = m_contentView->height();
  // With a panel height of 340 the time caption is at 280 and its option rows at 290, 250 and 210;
  // the size caption is at 120 and its rows at 130, 90 and 50. Caption and first row share their
  // top edge, 320 for time (280 + 40 and 290 + 30).
  const double captionY = time ? H - 60 : H * 0.5 - 50;
  NSLabel* caption = NSTextField::CreateLabel(QRectF(0, captionY, 110, 40), m_contentView);
  caption->setFont(SystemFont(14));
  caption->setWordWrap(true);
  caption->setAlignment(Qt::AlignTop | Qt::AlignRight);
  (time ? m_timeTitle : m_sizeTitle) = caption;
  auto& options = time ? m_time : m_size;
  for (int i = 0; i < kOptions; ++i) {
    // i / 3 picks the row. The x of 0 holds only until UpdateLanguage() spreads the three columns.
    QPushButton* option = NSButton::CreateColor(QRectF(0, captionY + 10 - 40 * (i / 3), kOptionWidth, kOptionHeight),
                                                Hex(kPlainColor), 5, m_contentView);
    option->setObjectName(QStringLiteral("%1%2").arg(time ? QStringLiteral("Time") : QStringLiteral("Size")).arg(i));
    option->setText(time ? TimeTitle(i) : SizeTitle(i));
    NSButton::setTextColor(option, Qt::black);
    Paint(option, kPlainColor);
    // The group and index are captured by value because the loop variable is gone when the click
    // comes; the arrays are reached through this.
    connect(option, &QPushButton::clicked, this, [this, time, i] {
      // An option changes only its own group's highlight and code.
      if (time) {
        SetNoSelectTime();
        m_eFilterTime = TimeCodeAt(i);
      } else {
        SetNoSelectSize();
        m_eFilterSize = SizeCodeAt(i);
      }
      Paint((time ? m_time : m_size)[i], kChosenColor);
    });
    options[i] = option;
  }
}

void NSFilterWindow::Paint(QPushButton* option, const char* hex) {
  // The colour is also kept as a property, which isChosen() compares, so the highlight can be read
  // without parsing the style sheet. A colour changed without Paint() would leave the two apart.
  option->setProperty("optionColor", QString::fromLatin1(hex));
  // Each call replaces the option's whole style sheet, so the border, corner radius and text
  // colour have to be repeated with it.
  option->setStyleSheet(QStringLiteral("QPushButton{border:none;background-color:#%1;border-radius:5px;color:black;}")
                            .arg(QString::fromLatin1(hex)));
}

bool NSFilterWindow::isChosen(const QPushButton* option) {
  return option->property("optionColor").toString() == QLatin1String(kChosenColor);
}

// Clears only the highlight; m_eFilterTime keeps its value until the caller sets it.
void NSFilterWindow::SetNoSelectTime() {
  for (QPushButton* option : m_time) Paint(option, kPlainColor);
}

void NSFilterWindow::SetNoSelectSize() {
  for (QPushButton* option : m_size) Paint(option, kPlainColor);
}

void NSFilterWindow::DefaultFilter(int64_t sizeCode, int64_t timeCode) {
  SetNoSelectTime();
  SetNoSelectSize();
  // Size codes are searched for, and a code that matches no option falls back to option 0. Only
  // the highlight changes here: m_eFilterSize and m_eFilterTime are not written.
  int size = 0;
  for (int i = 1; i < kOptions; ++i)
    if (SizeCodeAt(i) == sizeCode) size = i;
  Paint(m_size[size], kChosenColor);
  // A time code from 1 to 8 serves directly as the option's index. Anything else, such as 9 or a
  // negative value, highlights option 0, and the range is tested before the cast to int.
  Paint(m_time[timeCode >= 1 && timeCode <= 8 ? static_cast<int>(timeCode) : 0], kChosenColor);
}

void NSFilterWindow::OKFilterBtEvent() {
  // Both codes are handed over even if just one was changed. They stay stored, so the next showing
  // starts from the same choice.
  if (m_handler) m_handler(m_eFilterSize, m_eFilterTime);
  close();
}

void NSFilterWindow::RetFilterBtEvent() {
  SetNoSelectTime();
  SetNoSelectSize();
  // This button does more than dismiss the window: both choices go back to 0, and the handler is
  // told so before closing.
  m_eFilterSize = m_eFilterTime = 0;
  Paint(m_size[0], kChosenColor);
  Paint(m_time[0], kChosenColor);
  if (m_handler) m_handler(0, 0);
  close();
}

void NSFilterWindow::showWindow() {
  show();
  // If the window is already open, show() changes nothing, and these two calls bring it to the
  // front and give it the focus.
  raise();
  activateWindow();
}

void NSFilterWindow::UpdateLanguage() {
  setWindowTitle(gui::Tr(QStringLiteral("过滤条件")));
  const int e = Widening(NSLanguage::shareInstance()->Language());
  const double Ww = 570 + e, Wp = 550 + e;
  // The window and the panel get their new widths before their children are placed, since mirrored
  // places are worked out from the container's width.
  setFixedSize(static_cast<int>(Ww), static_cast<int>(kWindowHeight));
  m_contentView->resize(static_cast<int>(Wp), m_contentView->height());
  // Left-to-right places; the layout direction mirrors them. Rows keep the places they
  // were made at (the window's height never changes): only x and width are set here.
  for (bool time : {true, false}) {
    NSLabel* caption = time ? m_timeTitle : m_sizeTitle;
    // The whole widening goes to the caption column, while the options keep their width of 130.
    gui::SetLogicalGeometry(caption, QRect(0, caption->y(), 110 + e, 40));
    caption->setAlignment(Qt::AlignTop | Qt::AlignTrailing);
    caption->setText(gui::Tr(time ? QStringLiteral("修改时间") : QStringLiteral("文件大小")));
    const auto& options = time ? m_time : m_size;
    for (int i = 0; i < kOptions; ++i) {
      // i % 3 picks the column. Without widening the columns start at 120, 260 and 400, and the
      // last ends at 530 in a panel of 550; with a widening of 80 they start at 200, 340 and 480
      // and end at 610 of 630.
      const double x = 110 + e + 10 + 140.0 * (i % 3);
      gui::SetLogicalGeometry(options[i], QRect(static_cast<int>(x), options[i]->y(), static_cast<int>(kOptionWidth),
                                                options[i]->height()));
      options[i]->setText(time ? TimeTitle(i) : SizeTitle(i));
    }
  }
  const QRect reset(static_cast<int>(Ww) - (100 + 10), m_resetBt->y(), m_resetBt->width(), m_resetBt->height());
  gui::SetLogicalGeometry(m_resetBt, reset);
  // The second button stands one width and a gap of 15 before the first: in a window of 570 the
  // first is at 460 and this one at 345.
  gui::SetLogicalGeometry(m_okBt, reset.translated(-(100 + 15), 0));
  m_resetBt->setText(gui::Tr(QStringLiteral("取消")));
  m_resetBt->setStyleSheet(QStringLiteral("QPushButton{border:1px solid #0789fa;background:white;border-radius:5px;color:#0789fa;}"));
  m_okBt->setText(gui::Tr(QStringLiteral("过滤")));
  m_okBt->setStyleSheet(QStringLiteral("QPushButton{border:none;background:#0789fa;border-radius:5px;color:white;}"));
}

}  // namespace tovrel
