/*
 * Shows a fixed-size help window that explains in a picture and four steps how to grant disk
 * access, with two buttons that open web pages. The window is built on first use by window(), then
 * kept and shown again. windowDidLoad sets up the frames and connections and leaves captions,
 * picture, text colours and button visibility to UpdateLanguage, which can be repeated whenever
 * the language changes.
 */
#include "app/home/NSKextWindow.h"

#include <QApplication>

#include "app/core/NSLanguage.h"
#include "app/core/NSTools.h"
#include "app/core/WebPages.h"
#include "app/home/HomePageImages.h"
#include "app/home/MenuImages.h"
#include "app/kit/KitGui.h"
#include "app/kit/NSColorExternal.h"

namespace tovrel {

namespace {

// The frames below are worked out from these two sizes, and the window can't be resized, so there
// is no layout pass.
constexpr int kWidth = 600;
constexpr int kHeight = 520;

bool International() { return NSLanguage::shareInstance()->International() != 0; }

}  // namespace

NSKextWindow* NSKextWindow::shareInstance() {
  // Created on the first call and never deleted, so no destructor of it runs at program exit.
  static NSKextWindow* instance = new NSKextWindow();
  return instance;
}

QString NSKextWindow::ImageName(int64_t language) {
  static const char* const suffixes[] = {"",    "",    "_tw", "_jp", "_kr", "_de",
                                         "_ru", "_ar", "_pt", "_es", "_fr", "_id"};
  // The code is the index into the table: 2 gives "KextAuthorization_tw", 1 gives the bare name,
  // and 0 or 12 falls through to the "_en" picture. Entry 0 just fills the unused index. A longer
  // table needs a higher upper bound here.
  if (language >= 1 && language <= 11) return QStringLiteral("KextAuthorization") + QString::fromLatin1(suffixes[language]);
  return QStringLiteral("KextAuthorization_en");
}

QWidget* NSKextWindow::window() {
  if (!m_window) windowDidLoad();
  return m_window;
}

// raise and activateWindow matter when the window is already open behind others, where show alone
// changes nothing.
void NSKextWindow::showWindow() {
  QWidget* w = window();
  w->show();
  w->raise();
  w->activateWindow();
}

void NSKextWindow::windowDidLoad() {
  // 1, 2. Only the close button; background "eef3f7".
  m_window = new QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  m_window->setObjectName(QStringLiteral("NSKextWindow"));
  gui::MakeOwnedDialog(m_window);
  // Closing hides the window. If it were deleted, m_window would dangle and the next showWindow
  // would use it.
  m_window->setAttribute(Qt::WA_DeleteOnClose, false);
  // Keeps this window out of Qt's check for the last closed window, so closing it doesn't end the
  // program.
  m_window->setAttribute(Qt::WA_QuitOnClose, false);
  m_window->setFixedSize(kWidth, kHeight);
  gui::FillBackground(m_window, NSColor::ColorHex(QStringLiteral("eef3f7")));
  m_window->setWindowTitle(QApplication::applicationDisplayName());

  // 3. The white panel.
  m_contentView = new NSViewColor(m_window);
  m_contentView->setObjectName(QStringLiteral("ContentView"));
  m_contentView->setBackgroundColor(Qt::white);
  m_contentView->setCornerRadius(5);
  NSViewEffect::YinyingNSView(m_contentView, QColor(0, 0, 0, static_cast<int>(0.1 * 255)));
  gui::SetFrame(m_contentView, QRectF(15, 15, kWidth - 30, kHeight - 30));
  // The panel measures 570 by 490. Its children are placed from the bottom edge, so H minus a
  // value counts down from the top.
  const double W = m_contentView->width(), H = m_contentView->height();

  m_textTitle = NSTextField::CreateLabel(QRectF(20, H - 62, W - 40, 50), m_contentView);
  m_textTitle->setObjectName(QStringLiteral("TextTitle"));
  QFont title = QApplication::font();
  title.setPointSize(15);
  title.setBold(true);
  m_textTitle->setFont(title);
  m_textTitle->setWordWrap(true);
  m_textTitle->setLogicalAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
  m_instructionsImage = new PageImageView(m_contentView);
  m_instructionsImage->setObjectName(QStringLiteral("InstructionsImage"));
  gui::SetFrame(m_instructionsImage, QRectF(20, H - 252, W - 40, 182));
  for (int i = 0; i < 4; ++i) {
    // The rows stand at y = 200, 168, 136 and 104, each 28 high with a gap of 4. The last one ends
    // 18 above the settings button, whose top is at 86.
    m_instructions[i] = NSTextField::CreateLabel(QRectF(40, H - 290 - i * 32, W - 80, 28), m_contentView);
    m_instructions[i]->setObjectName(QStringLiteral("TextInstructions%1").arg(i + 1));
    m_instructions[i]->setWordWrap(true);
  }
  m_openSetBt = new QPushButton(m_contentView);
  m_openSetBt->setObjectName(QStringLiteral("OpenSetBt"));
  m_openSetBt->setCursor(Qt::PointingHandCursor);
  m_openSetBt->setStyleSheet(QStringLiteral("QPushButton{border:none;border-radius:6px;background:#0889fa;}"));
  gui::SetFrame(m_openSetBt, QRectF((W - 200) / 2, 50, 200, 36));
  m_otheBt = new QPushButton(m_contentView);
  m_otheBt->setObjectName(QStringLiteral("OtheBt"));
  m_otheBt->setFlat(true);
  m_otheBt->setCursor(Qt::PointingHandCursor);
  m_otheBt->setStyleSheet(QStringLiteral("QPushButton{border:none;background:transparent;}"));
  gui::SetFrame(m_otheBt, QRectF(20, 14, W - 40, 28));
  // The window is the context object, so these connections end with it.
  QObject::connect(m_openSetBt, &QPushButton::clicked, m_window, [this] { OpenSetBtEvent(); });
  QObject::connect(m_otheBt, &QPushButton::clicked, m_window, [this] { OtheBtOtheBt(); });
  // 4.
  UpdateLanguage();
}

void NSKextWindow::UpdateLanguage() {
  // A language change before the first showing needs no work, because windowDidLoad ends with this
  // call.
  if (!m_window) return;
  m_instructionsImage->setImage(MenuImage(ImageName(NSLanguage::shareInstance()->Language())));
  m_textTitle->setText(gui::Tr(QStringLiteral("允许Vorquin数据恢复获取您电脑磁盘访问权限")));
  // The order is that of the four labels made in windowDidLoad; the loop below pairs them by
  // index.
  const char* const keys[] = {"1、打开“系统偏好设置”->“安全性与隐私”->“通用”", "2、“点按解锁按钮以进行更改”并且输入开机密码解锁设置",
                              "3、点击“允许”获取访问磁盘权限后进行扫描数据", "4、重新启动Mac然后重试"};
  for (int i = 0; i < 4; ++i) m_instructions[i]->setText(gui::Tr(QString::fromUtf8(keys[i])));
  m_openSetBt->setText(gui::Tr(QStringLiteral("前往设置")));
  m_otheBt->setText(gui::Tr(QStringLiteral("使用其他方式获取磁盘读取权限？")));
  NSButton::setTextColor(m_openSetBt, Qt::white);
  NSButton::setTextColor(m_otheBt, Qt::red);
  // A button whose page setting is empty is hidden.
  const bool intl = International();
  // The conditions ask for the same pages as the click handlers, so a button without a page is not
  // offered. The second page also depends on the processor type.
  m_openSetBt->setVisible(!WebPages::DiskAccessHelp(intl).isEmpty());
  m_otheBt->setVisible(!WebPages::OtherDiskAccess(intl, NSTools::shareInstance()->AppleCPU()).isEmpty());
}

void NSKextWindow::OpenSetBtEvent() { WebPages::Open(WebPages::DiskAccessHelp(International())); }

void NSKextWindow::OtheBtOtheBt() {
  WebPages::Open(WebPages::OtherDiskAccess(International(), NSTools::shareInstance()->AppleCPU()));
}

}  // namespace tovrel
