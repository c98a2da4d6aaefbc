/*
 * Builds a fixed-size window with a question above two choice cards and turns a click on a card
 * into its action. The constructor does all of the building: one lambda makes both cards, then
 * come the labels, their texts and the font fitting, and the window's layout last. The computer
 * choice runs the stored completion handler and queues the window's closing; the phone choice just
 * opens a web page. The controller owns the window, and the click connections end when it is
 * deleted.
 */
#include "app/home/NSGuideWindowController.h"

#include <QApplication>
#include <QBoxLayout>
#include <QMetaObject>
#include <QPointer>

#include "app/core/NSLanguage.h"
#include "app/core/WebPages.h"
#include "app/home/HomePageImages.h"
#include "app/home/MenuImages.h"
#include "app/kit/KitGui.h"
#include "app/kit/NSColorExternal.h"
#include "app/kit/NSViewColor.h"

namespace tovrel {

namespace {

constexpr int kWidth = 700;
// The layout's sum: 40 margin, 40 question, 20 gap, 300 card and 40 margin make 440. Across, two
// cards and their gap take 630 of the 660 left between the side margins. A change to one of these
// sizes has to be carried into the others.
constexpr int kHeight = 440;
constexpr double kCardW = 300, kCardH = 300;

QFont PointFont(int points, bool bold = false) {
  QFont font = QApplication::font();
  font.setPointSize(points);
  font.setBold(bold);
  return font;
}

NSLabel* Label(QWidget* parent, const char* name, int points, bool bold, const QColor& color) {
  NSLabel* label = NSTextField::CreateLabel(QRectF(0, 0, 10, 10), parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setFont(PointFont(points, bold));
  gui::SetTextColor(label, color);
  label->setWordWrap(true);
  label->setLogicalAlignment(Qt::AlignHCenter | Qt::AlignTop);
  return label;
}

// Smaller type, down to `minPoints`, for a text too long for its box in this language,
// which would otherwise lose its last wrapped line at the box's bottom.
void FitText(NSLabel* label, int minPoints) {
  QFont font = label->font();
  const QRect room = label->contentsRect();
  // Each pass takes one point off and measures the wrapped height again, so it ends at the first
  // size that fits or at minPoints. A 12-point text with minPoints 9 can go to 11, 10 and 9, and
  // stays at 9 even if that is still too high.
  while (font.pointSize() > minPoints && label->heightForWidth(room.width()) > room.height()) {
    font.setPointSize(font.pointSize() - 1);
    label->setFont(font);
  }
}

}  // namespace

NSGuideWindowController::NSGuideWindowController() { windowDidLoad(); }

NSGuideWindowController::~NSGuideWindowController() { delete m_window; }

void NSGuideWindowController::windowDidLoad() {
  m_window = new QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  m_window->setObjectName(QStringLiteral("NSGuideWindowController"));
  // Closing then merely hides the window, and m_window stays valid until the destructor deletes
  // it.
  m_window->setAttribute(Qt::WA_DeleteOnClose, false);
  m_window->setFixedSize(kWidth, kHeight);
  gui::FillBackground(m_window, NSColor::ColorHex(QStringLiteral("eef3f7")));
  m_window->setWindowTitle(QApplication::applicationDisplayName());

  m_textTitle = Label(m_window, "TextTitle", 20, true, QColor(40, 40, 40));
  // view and button are references to the members, so each call fills in one pair, such as
  // m_pcCard and m_pcBt.
  const auto card = [&](QWidget*& view, QPushButton*& button, const char* picture, const char* name) {
    auto* panel = new NSViewColor(m_window);
    panel->setObjectName(QString::fromLatin1(name));
    panel->setBackgroundColor(Qt::white);
    panel->setCornerRadius(8);
    NSViewEffect::YinyingNSView(panel, QColor(0, 0, 0, 26));
    view = panel;
    auto* image = new PageImageView(panel);
    image->setImage(MenuImage(QString::fromLatin1(picture)));
    // Centred across the card: (300 - 110) / 2 = 95 from its left edge.
    image->setGeometry(static_cast<int>((kCardW - 110) / 2), 24, 110, 110);
    // The whole card is the choice button.
    button = new QPushButton(panel);
    button->setObjectName(QString::fromLatin1(name) + QStringLiteral("Bt"));
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton{border:none;background:transparent;}"
                                         "QPushButton:hover{border:2px solid #0889fa;border-radius:8px;}"));
    button->setGeometry(0, 0, static_cast<int>(kCardW), static_cast<int>(kCardH));
    panel->setFixedSize(static_cast<int>(kCardW), static_cast<int>(kCardH));
  };
  card(m_pcCard, m_pcBt, "GuidePC", "RecoveryPC");
  card(m_phoneCard, m_phoneBt, "GuidePhone", "RecoveryiPhone");
  const QColor dark(40, 40, 40), grey(120, 120, 120);
  m_textPCTitle = Label(m_pcCard, "TextPCTitle", 16, true, dark);
  m_textPCTitle2 = Label(m_pcCard, "TextPCTitle2", 12, false, grey);
  m_textiPhoneTitle = Label(m_phoneCard, "TextiPhoneTitle", 16, true, dark);
  m_textiPhoneTitle2 = Label(m_phoneCard, "TextiPhoneTitle2", 12, false, grey);
  for (QWidget* label : {m_textPCTitle, m_textPCTitle2, m_textiPhoneTitle, m_textiPhoneTitle2})
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
  // The labels were created after the buttons and so lie above them. Raising the buttons puts the
  // click area and the hover border on top again.
  m_pcBt->raise();
  m_phoneBt->raise();
  // m_window is the context object: deleting it drops both connections, so the captured controller
  // is not called afterwards.
  QObject::connect(m_pcBt, &QPushButton::clicked, m_window, [this] { RecoveryPCBtEvent(); });
  QObject::connect(m_phoneBt, &QPushButton::clicked, m_window, [this] { RecoveryiPhoneBtEvent(); });

  const struct {
    NSLabel* label;
    const char* key;
  } texts[] = {{m_textTitle, "请选择要恢复的设备类型"},
               {m_textPCTitle, "选择电脑数据恢复"},
               {m_textPCTitle2, "恢复硬盘、U盘、存储卡、分区丢失、格式化恢复等数据丢失。"},
               {m_textiPhoneTitle, "选择手机数据恢复"},
               {m_textiPhoneTitle2, "手机的照片、视频、通讯录、短信、通话记录、微信等的恢复。"}};
  for (const auto& t : texts) t.label->setText(gui::Tr(QString::fromUtf8(t.key)));
  // Without a page for the phone application there is no phone choice.
  m_phoneCard->setVisible(!WebPages::PhoneRecovery(NSLanguage::shareInstance()->International() != 0).isEmpty());
  for (auto [title, text] : {std::pair{m_textPCTitle, m_textPCTitle2}, std::pair{m_textiPhoneTitle, m_textiPhoneTitle2}}) {
    // The picture ends at 24 + 110 = 134; the title takes 146 to 176 and the text 182 to 272,
    // inside the card's 300.
    title->setGeometry(16, 146, static_cast<int>(kCardW) - 32, 30);
    text->setGeometry(20, 182, static_cast<int>(kCardW) - 40, 90);
    // FitText measures the text against the label's box, so it has to come after both setText and
    // setGeometry.
    FitText(title, 11);
    FitText(text, 9);
  }

  // The question 40 high, 40 below the top; 20 below it the cards centred side by side, 30
  // apart, the computer first in reading order (on the right, right to left).
  m_textTitle->setFixedHeight(40);
  auto* column = new QVBoxLayout(m_window);
  column->setContentsMargins(20, 40, 20, 40);
  column->setSpacing(20);
  column->addWidget(m_textTitle);
  auto* cards = new QHBoxLayout();
  cards->setSpacing(30);
  cards->addStretch(1);
  cards->addWidget(m_pcCard);
  cards->addWidget(m_phoneCard);
  cards->addStretch(1);
  column->addLayout(cards);
  // Applies the layout at once instead of waiting for the window to be shown.
  column->activate();
}

void NSGuideWindowController::RecoveryPCBtEvent() {
  if (m_handlerComplete) m_handlerComplete();
  // Closed in a later turn, after the home window has opened.
  QPointer<QWidget> window = m_window;
  QMetaObject::invokeMethod(
      m_window, [window] {
        if (window) window->close();
      },
      Qt::QueuedConnection);
}

void NSGuideWindowController::RecoveryiPhoneBtEvent() {
  WebPages::Open(WebPages::PhoneRecovery(NSLanguage::shareInstance()->International() != 0));
}

}  // namespace tovrel
