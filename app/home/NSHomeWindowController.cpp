/*
 * Runs the main window as a four-step path: pick a disk, a scan mode and file types, then watch
 * the results. m_eScanViewType holds the step, 0 to 3, and after set-up setEScanViewType alone
 * changes it, moving the page and its tool row and swapping the large button. The picked disk,
 * mode and range are kept here and handed to the result page when a scan starts; an imported
 * record brings its own and jumps to the last step. Counts and scan state come back through
 * handlers. Closing the window asks first, and the program's end gives the scan record a chance to
 * be saved.
 */
#include "app/home/NSHomeWindowController.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QUrl>
#include <QGraphicsOpacityEffect>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/disk/NSKextManager.h"
#include "platform/desktop/OpenUrl.h"

#include "app/core/AppLog.h"
#include "app/core/MyExtensions.h"
#include "app/core/NSLanguage.h"
#include "app/core/NSScanDataManager.h"
#include "app/core/NSTools.h"
#include "app/core/ScanRecord.h"
#include "app/home/HomePageImages.h"
#include "app/home/NSHomeWindowMenuView.h"
#include "app/home/NSKextWindow.h"
#include "app/home/NSScanRangeSetWindow.h"
#include "app/home/NSSelectScanDiskView.h"
#include "app/home/NSSelectScanFileTypeView.h"
#include "app/home/NSSelectScanModeView.h"
#include "app/kit/KitGui.h"
#include "app/kit/NSColorExternal.h"
#include "app/kit/NSIOScanFileRecordWindow.h"
#include "app/kit/NSProgressHUD.h"
#include "app/shell/TovrelApplication.h"

namespace tovrel {

namespace {

constexpr int kInitialWidth = 1000;
constexpr int kInitialHeight = 680;
constexpr double kNavHeight = 45;
constexpr double kToolHeight = 70;
constexpr double kSwitchSeconds = 0.3;
// The same time as kSwitchSeconds, in milliseconds, so the large button comes in about when the
// slide ends. Change the two together.
constexpr int kButtonDelayMs = 300;
const char* const kSmallColor = "6aa1d4";
const char* const kLargeColor = "1e92ff";

using gui::PixelFont;

double TextWidth(const QString& text, int pixels) {
  // Rounded up, so that a label or button sized from it does not cut the last fraction of a pixel
  // off the text.
  return std::ceil(QFontMetricsF(PixelFont(pixels)).horizontalAdvance(text));
}

// Pictures of the window's bands: the resources' file when present, else a drawing.
QImage DrawnHomeImage(const QString& name) {
  const QColor ink = NSColor::ColorHex(QString::fromLatin1(kSmallColor));
  if (name == u"DataRecoveryLogo") {
    QImage image(52, 52, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(NSColor::ColorHex(QString::fromLatin1(kLargeColor)));
    p.drawRoundedRect(QRectF(2, 2, 48, 48), 11, 11);
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(11, 11, 30, 30));
    p.setBrush(NSColor::ColorHex(QString::fromLatin1(kLargeColor)));
    p.drawEllipse(QRectF(22, 22, 8, 8));
    p.setPen(QPen(NSColor::ColorHex(QString::fromLatin1(kLargeColor)), 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(30, 30), QPointF(40, 40));
    return image;
  }
  QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(ink, 3.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  if (name == u"BackBt") {
    p.drawPolyline(QPolygonF({QPointF(24, 9), QPointF(13, 20), QPointF(24, 31)}));
  } else if (name == u"InputScanBt") {
    p.drawLine(QPointF(20, 6), QPointF(20, 24));
    p.drawPolyline(QPolygonF({QPointF(13, 17), QPointF(20, 24), QPointF(27, 17)}));
    p.drawPolyline(QPolygonF({QPointF(7, 22), QPointF(7, 33), QPointF(33, 33), QPointF(33, 22)}));
  } else if (name == u"ScanRange") {
    p.drawLine(QPointF(6, 14), QPointF(34, 14));
    p.drawLine(QPointF(6, 27), QPointF(34, 27));
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(13, 14), 4, 4);
    p.drawEllipse(QPointF(27, 27), 4, 4);
  } else if (name == u"BackHomeBt") {
    p.drawPolyline(QPolygonF({QPointF(5, 20), QPointF(20, 7), QPointF(35, 20)}));
    p.drawPolyline(QPolygonF({QPointF(10, 17), QPointF(10, 33), QPointF(30, 33), QPointF(30, 17)}));
    p.drawLine(QPointF(17, 33), QPointF(17, 25));
    p.drawLine(QPointF(17, 25), QPointF(23, 25));
    p.drawLine(QPointF(23, 25), QPointF(23, 33));
  } else if (name == u"SaveScanBt") {
    p.drawRoundedRect(QRectF(7, 7, 26, 26), 3, 3);
    p.drawRect(QRectF(13, 7, 14, 8));
    p.drawRect(QRectF(12, 22, 16, 11));
  } else {
    // A name with no drawing gives a null image, which callers turn into an empty icon.
    return {};
  }
  return image;
}

QImage HomeImage(const QString& name) {
  const QImage file = PageImage(name);
  return file.isNull() ? DrawnHomeImage(name) : file;
}

// A disk as its card names it, with its device: "CARD(sdb1)". Isolated, so that it reads
// in its own direction inside a sentence of the other.
QString ShownDiskName(const NSDiskModel& disk) {
  return gui::OwnDirection(QString::fromStdString(disk.ToolTipName()));
}

// A question with the buttons in order; answers 1000 + the index of the pressed button.
int AskModal(QWidget* parent, const QString& message, const QString& informative, const QStringList& buttons) {
  QMessageBox* box = NSAlert::Make(parent, message, informative, buttons);
  box->setIcon(QMessageBox::Information);
  box->setWindowModality(Qt::ApplicationModal);
  // Blocks in an event loop of its own, so timers, scan reports and further quit commands can
  // still reach this controller while the question is open.
  box->exec();
  // When this is null, the answer is worked out from the number of buttons: with three of them
  // 1000 + 3 - 1 = 1002, the same as a press on the third. So the harmless choice has to stand
  // last in the list.
  QAbstractButton* clicked = box->clickedButton();
  // Escape or the window's close answers like the last button (cancel).
  const int response = clicked ? clicked->property("tovrelResponse").toInt()
                               : NSAlertFirstButtonReturn + static_cast<int>(buttons.size()) - 1;
  box->deleteLater();
  return response;
}

// Unlike AskModal, it hands the box back to its caller and passes the answer to handler. A null
// handler serves for a notice that has nothing to decide.
QMessageBox* Sheet(QWidget* window, const QString& informative, const QStringList& buttons,
                   std::function<void(int)> handler, QMessageBox::Icon icon = QMessageBox::Information) {
  QMessageBox* box = NSAlert::BeginSheet(window, QString(), informative, buttons, std::move(handler));
  box->setIcon(icon);
  return box;
}

// The window's content view: its size drives the layout.
class HomeContentRoot : public QWidget {
 public:
  std::function<void()> relayout;

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    if (relayout) relayout();
  }
};

class LogoView : public QWidget {
 public:
  explicit LogoView(QWidget* parent) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRectF(rect()), HomeImage(QStringLiteral("DataRecoveryLogo")));
  }
};

// Right to left, the styled button draws its title away from a centred icon: keep the
// picture and title together at the leading edge instead.
void SmallButtonStyle(QPushButton* button, bool rightToLeft) {
  // ResizeView calls this for six buttons on each resize, and setting a style sheet makes Qt
  // restyle the widget. The property remembers the direction last styled, so the sheet is set
  // again just when that changes; isValid tells a button never styled from one styled left to
  // right.
  if (button->property("tovrelRtlStyle").isValid() && button->property("tovrelRtlStyle").toBool() == rightToLeft)
    return;
  button->setProperty("tovrelRtlStyle", rightToLeft);
  button->setStyleSheet(QStringLiteral("QPushButton{border:none;background:transparent;color:#%1;%2}")
                            .arg(QString::fromLatin1(kSmallColor),
                                 rightToLeft ? QStringLiteral("text-align:left;") : QString()));
}

QString AppDisplayName() {
  const QString name = QApplication::applicationDisplayName();
  // Qt gives the application name when no display name was set, so that value counts as unset here
  // and the fixed name is used.
  return name.isEmpty() || name == QApplication::applicationName() ? QStringLiteral("Tovrel Data Recovery") : name;
}

}  // namespace

// ---- Window ----------------------------------------------------------------------------

NSHomeWindow::NSHomeWindow(NSHomeWindowController* controller) : m_controller(controller) {
  setObjectName(QStringLiteral("NSHomeWindowController"));
  // The controller owns the window and deletes it in its destructor; a close must not do so first.
  setAttribute(Qt::WA_DeleteOnClose, false);
}

void NSHomeWindow::closeEvent(QCloseEvent* event) {
  // The program's end closes every window: let it.
  if (TovrelApplication::isEnding()) {
    event->accept();
    return;
  }
  // Closing is the quit question; the window stays until the program ends.
  event->ignore();
  // Asked in a later turn, so closeEvent has returned before a question opens. With the window as
  // context, the timer is dropped if the window is deleted in between.
  QTimer::singleShot(0, this, [controller = m_controller] { controller->QuitApp(); });
}

void NSHomeWindow::resizeEvent(QResizeEvent* event) { QMainWindow::resizeEvent(event); }

void NSHomeWindow::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  // Mirrored places are computed by hand in ResizeView rather than by a Qt layout, so a change of
  // direction needs a new pass even though the size stays the same.
  if (event->type() == QEvent::LayoutDirectionChange) m_controller->ResizeView();
}

// ---- Set-up ------------------------------------------------------------------------------

NSHomeWindowController::NSHomeWindowController(ScanSessionFactory sessions, DiskPageFactory diskPage)
    : m_sessions(std::move(sessions)), m_diskPageFactory(std::move(diskPage)) {
  // Has to be settled before windowDidLoad, which copies the factory into the result page. An
  // empty one falls back to NSScanDataManager.
  if (!m_sessions) m_sessions = [] { return std::unique_ptr<ScanSession>(std::make_unique<NSScanDataManager>()); };
  m_window = new NSHomeWindow(this);
  // Boxes and small windows whose own window has gone belong to this one.
  gui::SetMainWindow(m_window);
  m_window->resize(kInitialWidth, kInitialHeight);
  m_window->setMinimumSize(860, 560);
  windowDidLoad();
  // Every orderly end (a quit signal, the session's end) keeps the scan for a later start.
  TovrelApplication::setBeforeEnd([this, alive = QPointer<QWidget>(m_window)] {
    // The hook is held outside this controller and may be called after it has gone. The guarded
    // pointer is null once the destructor has deleted the window, and the captured controller is
    // then left alone.
    if (alive) SaveBeforeEnd();
  });
}

NSHomeWindowController::~NSHomeWindowController() {
  // The page's session and its thread go with the window.
  if (m_scanFileView) m_scanFileView->ClearData();
  // Destroys the pages as children, so ClearData has to come first. Timers and button connections
  // that use the window as their context end here too.
  delete m_window;
}

QWidget* NSHomeWindowController::window() { return m_window; }

NSScanObject* NSHomeWindowController::ScanObject() {
  // Made on first use and owned here; callers get a plain pointer that lives as long as the
  // controller.
  if (!m_scanObject) m_scanObject = std::make_unique<NSScanObject>();
  return m_scanObject.get();
}

// The member and the scan object take the disk together; setting m_scanDiskModel directly would
// leave the scan object with the former one. The disk may be null, as when NextBtEvent finds no
// highlighted card.
void NSHomeWindowController::setScanDiskModel(NSDiskModelPtr disk) {
  m_scanDiskModel = std::move(disk);
  ScanObject()->setScanDisk(m_scanDiskModel);
}

void NSHomeWindowController::windowDidLoad() {
  auto* root = new HomeContentRoot();
  m_root = root;
  m_window->setCentralWidget(root);
  // Native decorations: the window manager owns the title bar and its buttons.
  QPalette palette = m_window->palette();
  palette.setColor(QPalette::Window, NSColor::ColorHex(QStringLiteral("eef3f7")));
  m_window->setPalette(palette);
  root->setPalette(palette);
  root->setAutoFillBackground(true);
  // The starting size is given by hand, because the Build methods work out their frames from
  // m_viewW and m_viewH before the window is first shown.
  root->resize(kInitialWidth, kInitialHeight);
  m_viewW = root->width();
  m_viewH = root->height();

  BuildNavView();
  BuildToolView();
  // Built last: the panel fills the space between the two bars and reads the navigation bar's
  // frame.
  BuildContentView();

  m_eScanViewType = 0;
  m_deepScanStartPoint = m_deepScanEndPoint = 0;
  m_selectFileNum = m_selectFileSize = m_scanFileNum = 0;
  UpdateLanguage();
  // Hooked up last, so a resize during set-up does not run the layout on views that are still to
  // be built. The first layout comes from UpdateLanguage, which ends in ResizeView.
  root->relayout = [this] { windowDidResize(); };
}

void NSHomeWindowController::windowDidResize() {
  m_viewW = m_root->width();
  m_viewH = m_root->height();
  ResizeView();
  UpdateWindowsBt();
}

void NSHomeWindowController::BuildNavView() {
  m_navView = new NSViewColor(m_root);
  m_navView->setObjectName(QStringLiteral("NavView"));
  // Frames in this window count y upwards from the parent's bottom edge. At a height of 680 the
  // navigation bar takes 635 to 680, at the top, and the tool bar takes 0 to 70, at the bottom.
  gui::SetFrame(m_navView, QRectF(0, m_viewH - kNavHeight, m_viewW, kNavHeight));

  // The logo and name group, measured once.
  const QString name = AppDisplayName();
  // The name's width with 10 to spare. The group is N + 56 wide: 5 inset, 26 logo, 5 gap and N for
  // the name make N + 36, which leaves 20 at the end.
  const double N = TextWidth(name, 17) + 10;
  m_appInfoView = new NSViewColor(m_navView);
  gui::SetFrame(m_appInfoView, QRectF((m_navView->width() - (N + 56)) / 2, m_navView->height() - 35, N + 56, 30));
  m_appLogo = new LogoView(m_appInfoView);
  gui::SetFrame(m_appLogo, QRectF(5, 2, 26, 26));
  m_appName = NSTextField::CreateLabel(QRectF(36, 0, N, 26), m_appInfoView);
  m_appName->setFont(PixelFont(17));
  gui::SetTextColor(m_appName, QColor(120, 120, 120));
  m_appName->setText(name);

  // The home menu (international edition), then the header bar beside it.
  if (NSLanguage::shareInstance()->International() != 0) {
    m_menuView = new NSHomeWindowMenuView(m_navView->width(), 0, m_navView->height(), m_navView);
    // The menu lives inside this window, which the controller owns: it never outlives it.
    m_menuView->setHandlerUpdateLanguage([this] {
      // The application's menu bar and direction follow, then this window.
      if (AppDelegate* delegate = AppDelegate::shareInstance()) delegate->UpdateLanguage();
      // Comes before this window's own update, whose ResizeView reads the direction to decide what
      // to mirror.
      gui::ApplyLayoutDirection();
      UpdateLanguage();
    });
  }
  // A is where the menu starts, or the bar's right edge without one. The header is 300 wide and
  // starts at A - 310, so it ends 10 before that point until ResizeView places it anew.
  const double A = m_menuView ? gui::Frame(m_menuView).x() : m_navView->width();
  m_headView = new NSHeadView(QRectF(A - 310, 0, 300, m_navView->height()), m_navView);
}

// Makes one large button, 160 by 50, with neither text nor final place: UpdateLanguage sets the
// text and ResizeView puts all four on the same spot. Showing one therefore goes with hiding the
// others.
QPushButton* NSHomeWindowController::MakeLargeButton(const QString& name, void (NSHomeWindowController::*action)()) {
  QPushButton* button = NSButton::CreateImage(QRectF(0, 0, 160, 50), QIcon(), m_toolView);
  button->setObjectName(name);
  button->setFont(PixelFont(18));
  const QColor fill = NSColor::ColorHex(QString::fromLatin1(kLargeColor));
  button->setStyleSheet(QStringLiteral("QPushButton{border:none;border-radius:8px;background-color:%1;color:white;}"
                                       "QPushButton:hover{background-color:%2;}"
                                       "QPushButton:pressed{background-color:%3;}")
                            .arg(fill.name(), fill.darker(108).name(), fill.darker(120).name()));
  QObject::connect(button, &QPushButton::clicked, m_window, [this, action] { (this->*action)(); });
  return button;
}

QPushButton* NSHomeWindowController::MakeSmallButton(QWidget* row, const QString& name, const QString& image,
                                                     void (NSHomeWindowController::*action)()) {
  QPushButton* button = NSButton::CreateImage(QRectF(0, 0, 100, 32), QIcon(QPixmap::fromImage(HomeImage(image))), row);
  button->setObjectName(name);
  // The picture's name stays on the button, so that ResizeView can pick out the back arrows and
  // flip them for right-to-left reading.
  button->setProperty("tovrelImage", image);
  button->setFont(PixelFont(16));
  button->setIconSize(QSize(18, 18));
  button->setCursor(Qt::PointingHandCursor);
  SmallButtonStyle(button, false);
  QObject::connect(button, &QPushButton::clicked, m_window, [this, action] { (this->*action)(); });
  return button;
}

void NSHomeWindowController::BuildToolView() {
  m_toolView = new NSViewColor(m_root);
  m_toolView->setObjectName(QStringLiteral("ToolView"));
  gui::SetFrame(m_toolView, QRectF(0, 0, m_viewW, kToolHeight));
  const double TW = m_toolView->width(), TH = m_toolView->height();

  m_nextBt = MakeLargeButton(QStringLiteral("NextBt"), &NSHomeWindowController::NextBtEvent);
  m_scanBt = MakeLargeButton(QStringLiteral("ScanBt"), &NSHomeWindowController::ScanBtEvent);
  m_recoveryBt = MakeLargeButton(QStringLiteral("RecvoeryBt"), &NSHomeWindowController::RecvoeryBtEvent);
  m_stopScanBt = MakeLargeButton(QStringLiteral("StopScanBt"), &NSHomeWindowController::StopScanBtEvent);

  m_diskRow = new NSViewColor(m_toolView);
  m_diskRow->setObjectName(QStringLiteral("SelectScanDiskToolView"));
  gui::SetFrame(m_diskRow, QRectF(0, 0, TW - m_nextBt->width() - 20, TH));
  m_inputScanBt = MakeSmallButton(m_diskRow, QStringLiteral("InputScanBt"), QStringLiteral("InputScanBt"),
                                  &NSHomeWindowController::InputScanBtEvent);

  // The rows share one place in the bar, and setEScanViewType pairs each with a page by its index.
  // Only the disk row starts visible, as page 0 comes first.
  m_modeRow = new NSViewColor(m_toolView);
  m_modeRow->setObjectName(QStringLiteral("SelectScanModeToolView"));
  gui::SetFrame(m_modeRow, QRectF(0, 0, TW, TH));
  m_modeRow->hide();
  m_backDiskBt = MakeSmallButton(m_modeRow, QStringLiteral("BackSelectScanDiskBt"), QStringLiteral("BackBt"),
                                 &NSHomeWindowController::BackSelectScanDiskBtEvent);

  m_fileRow = new NSViewColor(m_toolView);
  m_fileRow->setObjectName(QStringLiteral("SelectScanFileToolView"));
  gui::SetFrame(m_fileRow, QRectF(0, 0, TW, TH));
  m_fileRow->hide();
  m_backModeBt = MakeSmallButton(m_fileRow, QStringLiteral("BackSelectScanModeBt"), QStringLiteral("BackBt"),
                                 &NSHomeWindowController::BackSelectScanModeBtEvent);
  m_scanRangeBt = MakeSmallButton(m_fileRow, QStringLiteral("ScanRangeBt"), QStringLiteral("ScanRange"),
                                  &NSHomeWindowController::ScanRangeBtEvent);

  m_resultRow = new NSViewColor(m_toolView);
  m_resultRow->setObjectName(QStringLiteral("SelectRecvoeryToolView"));
  gui::SetFrame(m_resultRow, QRectF(0, 0, TW, TH));
  m_resultRow->hide();
  m_backHomeBt = MakeSmallButton(m_resultRow, QStringLiteral("BackHomeBt"), QStringLiteral("BackHomeBt"),
                                 &NSHomeWindowController::BackHomeBtEvent);
  m_saveScanBt = MakeSmallButton(m_resultRow, QStringLiteral("SaveScanBt"), QStringLiteral("SaveScanBt"),
                                 &NSHomeWindowController::SaveScanBtEvent);
  // With TH = 70 the scanned count sits at y = 42 and the selected count 28 below it, at 14.
  m_scanFileNumTitle = NSTextField::CreateLabel(QRectF(TW - 350, TH - 28, 350, 18), m_resultRow);
  m_scanFileNumTitle->setObjectName(QStringLiteral("ScanFileNumTitle"));
  m_scanFileNumTitle->setFont(PixelFont(13, true));
  m_selectFileNumTitle = new QLabel(m_resultRow);
  m_selectFileNumTitle->setObjectName(QStringLiteral("SelectRecoveryFileNumTitle"));
  gui::SetFrame(m_selectFileNumTitle, QRectF(TW - 350, TH - 28 - 28, 350, 18));
  m_selectFileNumTitle->setFont(PixelFont(13));
  m_selectFileNumTitle->setTextFormat(Qt::RichText);

  // Rows first, then the large buttons above them; only Next shows at first.
  for (QPushButton* b : {m_nextBt, m_scanBt, m_recoveryBt, m_stopScanBt}) b->raise();
  m_scanBt->hide();
  m_recoveryBt->hide();
  m_stopScanBt->hide();
}

void NSHomeWindowController::BuildContentView() {
  const double T = kToolHeight;
  const double N = gui::Frame(m_navView).y();
  m_contentView = new NSViewColor(m_root);
  m_contentView->setObjectName(QStringLiteral("ContentView"));
  // Fills the height between the bars. At the starting size of 1000 by 680 it runs from 70 to 635,
  // so the panel is 980 by 565.
  gui::SetFrame(m_contentView, QRectF(10, T, m_viewW - 20, N - T));
  m_contentView->setBackgroundColor(Qt::white);
  m_contentView->setCornerRadius(5);
  NSViewEffect::YinyingNSView(m_contentView, QColor(0, 0, 0, 26));
  const double W = m_contentView->width(), H = m_contentView->height();

  m_diskPage = m_diskPageFactory ? m_diskPageFactory() : new NSSelectScanDiskScrollView();
  // setParent hides a widget in Qt, so show() has to follow once the page has its frame. From here
  // on the panel owns the page, also one that came from the factory.
  m_diskPage->setParent(m_contentView);
  m_diskPage->setObjectName(QStringLiteral("SelectScanDiskScrollView"));
  gui::SetFrame(m_diskPage, QRectF(10, 10, W - 20, H - 20));
  m_diskPage->show();
  m_diskPage->handlerSelectScanDisk = [this](NSDiskModelPtr disk) { setScanDiskModel(std::move(disk)); };

  m_modePage = new NSSelectScanModeView(m_contentView);
  m_modePage->setObjectName(QStringLiteral("SelectScanModeView"));
  // The later pages wait hidden beyond the panel's left edge: with W = 980 this one lies from -980
  // to -20. SlideIn gives a page its real starting place when its turn comes.
  gui::SetFrame(m_modePage, QRectF(-W, 10, W - 20, H - 20));
  m_modePage->hide();

  m_fileTypePage = new NSSelectScanFileTypeView(m_contentView);
  m_fileTypePage->setObjectName(QStringLiteral("SelectScanFileTypeView"));
  gui::SetFrame(m_fileTypePage, QRectF(-W, 10, W - 20, H - 20));
  m_fileTypePage->hide();

  ScanSessionFactory sessions = m_sessions;
  m_scanFileView = MakeScanResultPage(m_contentView, std::move(sessions));
  m_scanFileView->setObjectName(QStringLiteral("ScanFileView"));
  // The result page keeps a margin of 5 where the other pages keep 10. restingX in
  // setEScanViewType and the inset in ResizeView repeat these numbers and have to change with
  // them.
  gui::SetFrame(m_scanFileView, QRectF(-W, 5, W - 10, H - 10));
  m_scanFileView->hide();

  m_scanFileView->setHandlerScanEnd([this] {
    m_backHomeBt->show();
    m_saveScanBt->show();
    // Recover shares its spot with Next and Scan, so it replaces Stop just while ScanPageShown()
    // holds. Home and Save belong to the results row and can be shown in either case.
    if (ScanPageShown()) {
      m_stopScanBt->hide();
      m_recoveryBt->show();
    }
  });
  m_scanFileView->setHandlerScanFileNum([this](uint64_t count) {
    m_scanFileNum = count;
    UpdateScanFileNumInfo();
    // The first files found bring Recover in before the scan has ended. A count of zero changes
    // the text alone and leaves Stop in place.
    if (count != 0 && ScanPageShown()) {
      m_stopScanBt->hide();
      m_recoveryBt->show();
    }
  });
  m_scanFileView->setHandlerSelectFileNum([this](uint64_t count, uint64_t bytes) {
    m_selectFileNum = count;
    m_selectFileSize = bytes;
    UpdateSelectFilsInfo();
  });
  // The reverse of the scan-end block: Home, Save and Recover go and Stop returns. Here the guard
  // covers all four buttons.
  m_scanFileView->setHandlerChangesScanType([this] {
    if (!ScanPageShown()) return;
    m_backHomeBt->hide();
    m_saveScanBt->hide();
    m_recoveryBt->hide();
    m_stopScanBt->show();
  });
}

// ---- Texts and layout --------------------------------------------------------------------

void NSHomeWindowController::SetSmallTitle(QPushButton* button, const QString& key, double width) {
  const QString title = gui::Tr(key);
  QRectF frame = gui::Frame(button);
  frame.setWidth(width);
  gui::SetFrame(button, frame);
  button->setText(title);
  NSButton::setTextColor(button, NSColor::ColorHex(QString::fromLatin1(kSmallColor)));
}

void NSHomeWindowController::UpdateLanguage() {
  const QColor white(Qt::white);
  for (auto [button, key] : {std::pair{m_recoveryBt, "RecoveryBt"}, std::pair{m_stopScanBt, "StopScanBt"},
                             std::pair{m_nextBt, "NextBt"}, std::pair{m_scanBt, "ScanBt"}}) {
    button->setText(gui::Tr(QString::fromLatin1(key)));
    NSButton::setTextColor(button, white);
  }
  const auto iconWidth = [](QPushButton* b) { return static_cast<double>(b->iconSize().width()); };
  const QString home = gui::Tr(QStringLiteral("BackHomeBt"));
  SetSmallTitle(m_backHomeBt, QStringLiteral("BackHomeBt"), TextWidth(home, 16) + 52);
  m_backHomeBt->setToolTip(home);
  SetSmallTitle(m_inputScanBt, QStringLiteral("导入扫描记录"), TextWidth(gui::Tr(QStringLiteral("导入扫描记录")), 16) + 42);
  SetSmallTitle(m_saveScanBt, QStringLiteral("SaveScanBt"), TextWidth(gui::Tr(QStringLiteral("SaveScanBt")), 16) + 42);
  const QString back = gui::Tr(QStringLiteral("BackBt"));
  for (QPushButton* b : {m_backDiskBt, m_backModeBt})
    SetSmallTitle(b, QStringLiteral("BackBt"), TextWidth(back, 16) + iconWidth(b) + 10);
  SetSmallTitle(m_scanRangeBt, QStringLiteral("扫描范围设置"), TextWidth(gui::Tr(QStringLiteral("扫描范围设置")), 16) + 42);
  // A title too long for the button keeps its end visible in the tool tip.
  const QFontMetrics homeMetrics(m_backHomeBt->font());
  // The button was just made 52 wider than the title, so width() - 30 leaves 22 more than the
  // title needs. Shortening would set in only if the button became narrower than the title plus
  // 30.
  m_backHomeBt->setText(homeMetrics.elidedText(home, Qt::ElideMiddle, m_backHomeBt->width() - 30));

  if (NSIOScanFileRecordWindow::isLoaded()) NSIOScanFileRecordWindow::shareInstance()->UpdateLanguage();
  if (NSScanRangeSetWindow::isLoaded()) NSScanRangeSetWindow::shareInstance()->UpdateLanguage();
  UpdateScanFileNumInfo();
  UpdateSelectFilsInfo();
  m_diskPage->UpdateLanguage();
  m_modePage->UpdateLanguage();
  m_fileTypePage->UpdateLanguage();
  m_scanFileView->UpdateLanguage();
  m_headView->UpdateLanguage();
  m_window->setWindowTitle(AppDisplayName());
  // Comes after the texts, because they changed button widths and the neighbours are placed from
  // those.
  ResizeView();
  UpdateWindowsBt();
}

void NSHomeWindowController::UpdateScanFileNumInfo() {
  QString format = gui::Tr(QStringLiteral("已扫描到文件: %llu"));
  // The marker is replaced as plain text and not by a format call, so a translation can put the
  // number anywhere in the sentence.
  format.replace(QStringLiteral("%llu"), QString::number(m_scanFileNum));
  m_scanFileNumTitle->setText(format);
}

void NSHomeWindowController::UpdateSelectFilsInfo() {
  const auto esc = [](const QString& s) { return s.toHtmlEscaped(); };
  const QString red = QStringLiteral("<span style=\"color:#ff0000\">%1</span>");
  // The label shows rich text, so translated parts are escaped: a "<" in one would otherwise be
  // read as a tag. All four parts go into one arg call, which fills the places in a single pass,
  // so a percent sign with a digit inside a part is not taken for another place.
  const QString text = QStringLiteral("<span style=\"color:#000000\">%1%2%3%4</span>")
                           .arg(esc(gui::Tr(QStringLiteral("已勾选: "))), red.arg(QString::number(m_selectFileNum)),
                                esc(gui::Tr(QStringLiteral("个，合计: "))),
                                red.arg(esc(NSString::byte(m_selectFileSize))));
  // white-space:pre keeps the blanks around the numbers, which rich text would otherwise fold
  // together.
  m_selectFileNumTitle->setText(QStringLiteral("<span style=\"white-space:pre\">%1</span>").arg(text));
  // The side is chosen here from the reading direction. AlignAbsolute stops Qt from swapping left
  // and right a second time.
  m_selectFileNumTitle->setAlignment((gui::IsRightToLeft() ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter |
                                     Qt::AlignAbsolute);
}

// Works out the places of bars, buttons, rows and panel for the present size and reading
// direction; it runs after a resize, a change of direction and new texts. It can run in the middle
// of a slide, so the pages and the mode, file and result rows keep the x they have and take new
// sizes only. The disk row is the exception: its x goes back to 0.
void NSHomeWindowController::ResizeView() {
  if (!m_navView || !m_contentView) return;
  const bool rtl = gui::IsRightToLeft();
  const double W = m_viewW, H = m_viewH;
  const auto frame = [](const QWidget* w) { return gui::Frame(w); };
  const auto set = [](QWidget* w, double x, double y, double width, double height) {
    gui::SetFrame(w, QRectF(x, y, width, height));
  };
  // Frames given left to right; a right-to-left parent mirrors them.
  const auto lset = [](QWidget* w, double x, double y, double width, double height) {
    gui::SetLogicalFrame(w, QRectF(x, y, width, height));
  };

  // Page positions are kept while the panel changes: read them before it does.
  QWidget* pages[] = {m_diskPage, m_modePage, m_fileTypePage, m_scanFileView};
  QRectF pageFrames[4];
  for (int i = 0; i < 4; ++i) pageFrames[i] = frame(pages[i]);

  // Navigation bar.
  set(m_navView, 0, H - m_navView->height(), W, m_navView->height());
  const double navW = m_navView->width(), navH = m_navView->height();
  // The group is centred and hangs 5 below the bar's top: 45 - 30 - 5 = 10 from the bottom.
  const QRectF info = frame(m_appInfoView);
  set(m_appInfoView, (navW - info.width()) / 2, navH - info.height() - 5, info.width(), info.height());
  const double groupH = m_appInfoView->height();
  const double logoW = m_appLogo->width(), logoH = m_appLogo->height();
  const double nameW = m_appName->width(), nameH = m_appName->height();
  // The pair keeps its 5-point left inset in both directions: swapped, not mirrored.
  if (rtl) {
    set(m_appName, 5, (groupH - nameH) / 2 - 2, nameW, nameH);
    set(m_appLogo, 5 + nameW + 5, (groupH - logoH) / 2, logoW, logoH);
  } else {
    set(m_appLogo, 5, (groupH - logoH) / 2, logoW, logoH);
    set(m_appName, 5 + logoW + 5, (groupH - nameH) / 2 - 2, nameW, nameH);
  }
  if (m_menuView) {
    const QRectF menu = frame(m_menuView);
    lset(m_menuView, navW - menu.width(), (navH - menu.height()) / 2, menu.width(), menu.height());
  }
  {
    const QRectF head = frame(m_headView);
    // Beside the menu the header goes through lset and is mirrored along with it. Without a menu
    // both x values are given outright: in a bar 1000 wide, 680 left to right and 0 right to left.
    if (m_menuView)
      lset(m_headView, gui::LogicalFrame(m_menuView).x() - head.width(), head.y(), head.width(), head.height());
    else  // right to left flush with the edge, left to right 20 inside it
      set(m_headView, rtl ? 0 : navW - head.width() - 20, head.y(), head.width(), head.height());
  }

  // Tool bar and its rows.
  set(m_toolView, 0, 0, W, m_toolView->height());
  const double TW = m_toolView->width(), TH = m_toolView->height();
  // One spot for all four: in a bar of 1000 by 70 a button of 160 by 50 stands at x = 830, y = 10,
  // or at x = 10 when mirrored.
  for (QPushButton* b : {m_nextBt, m_scanBt, m_recoveryBt, m_stopScanBt})
    lset(b, TW - b->width() - 10, (TH - b->height()) / 2, b->width(), b->height());
  const auto place = [&](QPushButton* b, double x, double rowH) { lset(b, x, (rowH - b->height()) / 2, b->width(), b->height()); };
  set(m_diskRow, 0, 0, TW, TH);
  place(m_inputScanBt, 10, TH);
  {
    const QRectF row = frame(m_modeRow);
    set(m_modeRow, row.x(), row.y(), TW, TH);
  }
  place(m_backDiskBt, 20, m_modeRow->height());
  {
    const QRectF row = frame(m_fileRow);
    set(m_fileRow, row.x(), 0, TW, TH);
  }
  place(m_backModeBt, 10, m_fileRow->height());
  // right() of the logical frame is the button's end in reading order, so the gap of 20 holds in
  // both directions. The back button has to be placed first.
  place(m_scanRangeBt, gui::LogicalFrame(m_backModeBt).right() + 20, m_diskRow->height());
  {
    const QRectF row = frame(m_resultRow);
    set(m_resultRow, row.x(), row.y(), TW, row.height());
  }
  place(m_backHomeBt, 10, TH);
  place(m_saveScanBt, gui::LogicalFrame(m_backHomeBt).right() + 20, m_resultRow->height());
  const double rowW = m_resultRow->width();
  // Read after the large buttons were placed above, since the two labels hang on this button's
  // edge. With TW = 1000 and labels 350 wide, x is 1000 - 160 - 350 = 490 left to right and 10 +
  // 160 = 170 right to left.
  const QRectF recovery = frame(m_recoveryBt);
  for (QWidget* label : {static_cast<QWidget*>(m_scanFileNumTitle), static_cast<QWidget*>(m_selectFileNumTitle)}) {
    const QRectF f = frame(label);
    // Right to left at the large button's edge, left to right 10 inside it: no mirror.
    set(label, rtl ? recovery.right() : rowW - recovery.width() - f.width(), f.y(), f.width(), f.height());
  }
  m_selectFileNumTitle->setAlignment((rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter | Qt::AlignAbsolute);
  for (QPushButton* b : {m_inputScanBt, m_backDiskBt, m_backModeBt, m_scanRangeBt, m_backHomeBt, m_saveScanBt}) {
    // Direction-bearing pictures face the reading direction.
    SmallButtonStyle(b, rtl);
    // The arrow is taken afresh from HomeImage on each pass. Flipping the icon already on the
    // button would turn it back and forth with every resize.
    const QString image = b->property("tovrelImage").toString();
    if (image == u"BackBt") b->setIcon(QIcon(QPixmap::fromImage(rtl ? NSImage::flipImage(HomeImage(image)) : HomeImage(image))));
  }

  // Content panel and its pages: sizes follow, positions stay.
  // The panel stands on the tool bar (its top-left y moves with the window's height).
  set(m_contentView, 10, m_toolView->height(), W - 20, frame(m_navView).y() - m_toolView->height());
  const double CW = m_contentView->width(), CH = m_contentView->height();
  for (int i = 0; i < 4; ++i) {
    const double inset = i == 3 ? 10 : 20;
    set(pages[i], pageFrames[i].x(), pageFrames[i].y(), CW - inset, CH - inset);
  }
}

// ---- Page switching ----------------------------------------------------------------------

void NSHomeWindowController::Animate(QWidget* view, const QRectF& from, const QRectF& to, double duration, bool fadeIn) {
  if (!view) return;
  // A running slide of the same view gives way to the new one.
  if (auto* running = view->findChild<QVariantAnimation*>(QStringLiteral("tovrelSlide"), Qt::FindDirectChildrenOnly)) {
    // stop() before the end does not emit finished, so the old slide's end block does not run and
    // cannot hide the view or move it to the old goal.
    running->stop();
    running->deleteLater();
  }
  auto* effect = new QGraphicsOpacityEffect(view);
  effect->setOpacity(fadeIn ? 0.0 : 1.0);
  // The view takes ownership of the effect and deletes the one it had, such as that of a slide cut
  // short above.
  view->setGraphicsEffect(effect);
  gui::SetFrame(view, from);
  // Shown after it has its starting frame and zero opacity, so it does not flash up at its former
  // place.
  if (fadeIn) view->show();
  auto* animation = new QVariantAnimation(view);
  animation->setObjectName(QStringLiteral("tovrelSlide"));
  animation->setStartValue(0.0);
  animation->setEndValue(1.0);
  animation->setDuration(static_cast<int>(duration * 1000));
  QPointer<QWidget> target(view);
  QObject::connect(animation, &QVariantAnimation::valueChanged, view, [target, from, to, fadeIn](const QVariant& v) {
    if (!target) return;
    const double t = v.toDouble();
    // t runs evenly from 0 to 1. A page sliding from x = 980 to 10 is at 980 - 970 * 0.5 = 495
    // halfway.
    const QRectF f(from.x() + (to.x() - from.x()) * t, from.y() + (to.y() - from.y()) * t,
                   from.width() + (to.width() - from.width()) * t, from.height() + (to.height() - from.height()) * t);
    gui::SetFrame(target, f);
    if (auto* e = qobject_cast<QGraphicsOpacityEffect*>(target->graphicsEffect())) e->setOpacity(fadeIn ? t : 1.0 - t);
  });
  ++m_pendingSwitchSteps;
  // Tied to the animation's destruction and not to its finish, so that a slide stopped halfway is
  // counted off as well.
  QObject::connect(animation, &QObject::destroyed, m_window, [this] { --m_pendingSwitchSteps; });
  QObject::connect(animation, &QVariantAnimation::finished, view, [target, to, fadeIn] {
    if (!target) return;
    gui::SetFrame(target, to);
    if (!fadeIn) target->hide();
    target->setGraphicsEffect(nullptr);
  });
  // Deletes the animation when it ends or is stopped, which also brings the step count down.
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void NSHomeWindowController::ViewAnimationIn(QWidget* view, const QRectF& StartFrame, const QRectF& EndRect,
                                             double Duration) {
  Animate(view, StartFrame, EndRect, Duration, true);
}

void NSHomeWindowController::ViewAnimationOut(QWidget* view, const QRectF& StartFrame, const QRectF& EndRect,
                                              double Duration) {
  Animate(view, StartFrame, EndRect, Duration, false);
}

// Leaves from where the view stands now. With a distance of 980 it ends at x = -980 to the left or
// 980 to the right, clear of the panel.
void NSHomeWindowController::SlideOut(QWidget* view, double distance, bool left) {
  const QRectF start = gui::Frame(view);
  QRectF end = start;
  end.moveLeft(left ? -distance : distance);
  ViewAnimationOut(view, start, end, kSwitchSeconds);
}

// The entering view starts on the side opposite to SlideOut's goal: with left true it begins at
// +distance and moves left to restingX, while the leaving view ends at -distance. Both thus travel
// the same way, as one strip.
void NSHomeWindowController::SlideIn(QWidget* view, double restingX, double distance, bool left) {
  QRectF start = gui::Frame(view);
  start.moveLeft(left ? distance : -distance);
  QRectF end = start;
  end.moveLeft(restingX);
  ViewAnimationIn(view, start, end, kSwitchSeconds);
}

// Picks Scan for page 2, Stop for page 3 and Next for pages 0 and 1. Recover is not picked here;
// the result page's handlers bring it in.
void NSHomeWindowController::ShowPageButton(int64_t page) {
  QPushButton* button = page == 2 ? m_scanBt : page == 3 ? m_stopScanBt : m_nextBt;
  QPointer<QPushButton> guarded(button);
  // Counted off when the timer fires, so the pending count covers the wait for the button as well
  // as the slides.
  ++m_pendingSwitchSteps;
  QTimer::singleShot(kButtonDelayMs, m_window, [this, guarded, page] {
    --m_pendingSwitchSteps;
    if (!guarded) return;
    // The results page may have ended its scan within the delay: its blocks have put
    // Recover in Stop's place then, and Stop must not come back over it.
    if (page == 3 && m_eScanViewType == 3 && !m_recoveryBt->isHidden()) return;
    guarded->show();
  });
}

// Switches pages. The present page or a number outside 0 to 3 changes nothing; from 3 to 0 the
// views are set without a slide; otherwise one page and its row leave, those of t enter, and the
// button follows after the delay. The new number is stored last, so whatever runs in here still
// sees the old page, but it is stored before the slides have ended.
void NSHomeWindowController::setEScanViewType(int64_t t) {
  const int64_t current = m_eScanViewType;
  if (t == current || t < 0 || t > 3) return;
  QWidget* tools[] = {m_diskRow, m_modeRow, m_fileRow, m_resultRow};
  QWidget* pages[] = {m_diskPage, m_modePage, m_fileTypePage, m_scanFileView};
  const double restingX[] = {10, 10, 10, 5};
  const double toolD = m_toolView->width(), pageD = m_contentView->width();

  if (current == 3 && t == 0) {
    // Back from the results: no slide.
    gui::SetFrame(m_diskRow, QRectF(0, gui::Frame(m_diskRow).y(), m_diskRow->width(), m_diskRow->height()));
    m_diskRow->show();
    m_resultRow->hide();
    m_nextBt->show();
    for (QPushButton* b : {m_scanBt, m_recoveryBt, m_stopScanBt}) b->hide();
    QRectF disk = gui::Frame(m_diskPage);
    disk.moveLeft(10);
    gui::SetFrame(m_diskPage, disk);
    m_diskPage->show();
    // Hidden before they move: a shown page moved to the panel's edge has its pixels
    // carried into the panel's shadow outside it, where nothing paints them over.
    for (QWidget* page : {static_cast<QWidget*>(m_modePage), static_cast<QWidget*>(m_fileTypePage),
                          static_cast<QWidget*>(m_scanFileView)}) {
      page->hide();
      // Parked at the panel's right edge, still hidden; a later SlideIn sets x anew and keeps just
      // y and the size.
      QRectF f = gui::Frame(page);
      f.moveLeft(pageD);
      gui::SetFrame(page, f);
    }
    QPointer<QPushButton> next(m_nextBt);
    ++m_pendingSwitchSteps;
    QTimer::singleShot(kButtonDelayMs, m_window, [this, next] {
      --m_pendingSwitchSteps;
      if (next) next->show();
    });
    m_eScanViewType = t;
    return;
  }

  // Which views leave: those of the current page, except on the ways the table names.
  int64_t out = current;
  // Going to the results sends out the file-type page and its row, whichever page is current. An
  // import can start from another page, so ImportedScanHandler hides the pages and rows itself
  // beforehand.
  if (t == 3) out = 2;
  else if (current == 3) out = t == 1 ? 0 : 1;
  // A step forward moves everything to the left and a step back to the right: 0 to 1 gives true, 2
  // to 1 false. Any slide that leaves the results also goes left.
  const bool left = current == 3 || t > current;

  // Each entry to the file-type page sets the range back to the whole disk, so a range chosen
  // before does not survive going back. With no disk or no known size the end is 0. The range
  // button shows for mode 1 alone, the one scan that takes a range.
  if (t == 2) {
    m_deepScanStartPoint = 0;
    m_deepScanEndPoint = m_scanDiskModel ? static_cast<int64_t>(m_scanDiskModel->DAMediaSize().value_or(0)) : 0;
    m_scanRangeBt->setVisible(m_scanMode == 1);
  }

  SlideOut(tools[out], toolD, left);
  SlideOut(pages[out], pageD, left);
  SlideIn(tools[t], 0, toolD, left);
  SlideIn(pages[t], restingX[t], pageD, left);

  // Coming back from the file types skips this, so the mode page stays as the user left it.
  if (t == 1 && current != 2) {
    m_modePage->ScanDiskModel(m_scanDiskModel);
  } else if (t == 2) {
    // False when the disk page led straight here, which means the mode step was skipped.
    m_fileTypePage->ShowScanModelSteps(current != 0);
    m_fileTypePage->AllSelect();
  }

  for (QPushButton* b : {m_nextBt, m_scanBt, m_recoveryBt, m_stopScanBt}) b->hide();
  ShowPageButton(t);
  m_eScanViewType = t;
}

// ---- Actions -----------------------------------------------------------------------------

void NSHomeWindowController::GoOnFromDiskPage() {
  // The mode page is shown for a disk that offers a delete or a formatted scan. Any other disk has
  // the deep scan left, so mode 1 is set here and page 1 is skipped; BackSelectScanModeBtEvent
  // makes the same test for the way back.
  if (m_scanDiskModel && (m_scanDiskModel->isDeleteScan() || m_scanDiskModel->isFormattedScan())) {
    setEScanViewType(1);
    return;
  }
  m_scanMode = 1;
  ScanObject()->setScanMode(1);
  setEScanViewType(2);
}

// Leads on from pages 0 and 1 and does nothing on the others. On page 0 the disk's state decides:
// 3 goes through the helper, 4 is refused, and any other value goes to the search for an autosaved
// record. On page 1 the chosen mode is stored first, because the search needs it.
void NSHomeWindowController::NextBtEvent() {
  if (m_eScanViewType == 0) {
    // Only the card that shows the picked look is scanned: a refresh, a language change
    // or the way back from an imported record leaves none, whatever was picked before.
    const NSDiskModelPtr highlighted = m_diskPage->SelectScanDiskView()->HighlightedDiskModel();
    if (highlighted != m_scanDiskModel) setScanDiskModel(highlighted);
    if (!m_scanDiskModel) {
      Sheet(m_window, gui::Tr(QStringLiteral("请先选择要恢复磁盘")), {gui::Tr(QStringLiteral("确定"))}, nullptr);
      return;
    }
    const int32_t state = m_scanDiskModel->ReadState();
    if (state == 3) {
      // A protected volume is read through the block-reader helper when it loads.
      NSKextManager& kext = NSKextManager::shareInstance();
      // Once the helper is loaded the path goes straight on, without the search for an autosaved
      // record.
      if (kext.LoadKext()) {
        GoOnFromDiskPage();
        return;
      }
      if (kext.EKextLoadState() == NSKextManager::kAwaitingApproval) {
        // The helper waits for the user's approval: show how to give it.
        NSKextWindow::shareInstance()->showWindow();
        return;
      }
      Sheet(m_window, gui::Tr(QStringLiteral("HighSierraTitle")),
            {gui::Tr(QStringLiteral("查看教程")), gui::Tr(QStringLiteral("取消"))},
            [](int response) {
              // The second button and a dismissed box fall out here and leave the disk page as it
              // is.
              if (response != NSAlertFirstButtonReturn) return;
              const bool m1 = NSTools::shareInstance()->AppleCPU() && NSLanguage::shareInstance()->International() == 0;
              // The address is itself a translation entry, so each language can lead to its own
              // page. The other key is used only when AppleCPU() holds and International() is 0.
              sys::OpenUrl(QUrl(gui::Tr(m1 ? QStringLiteral("HighSierraHelpUrlM1Clip") : QStringLiteral("HighSierraHelpUrl"))));
            },
            QMessageBox::Warning);
      return;
    }
    if (state == 4) {
      Sheet(m_window, gui::Tr(QStringLiteral("ConnectError")), {gui::Tr(QStringLiteral("确定"))}, nullptr,
            QMessageBox::Warning);
      return;
    }
    // The mode is not chosen yet, so this looks for a deep scan's record, mode 1; the mode page
    // asks again with the mode picked there. When the user continues a record, GoOnFromDiskPage
    // does not run, as the import switches the page itself.
    isAutoImportScan(m_scanDiskModel, 1, [this] { GoOnFromDiskPage(); });
  } else if (m_eScanViewType == 1) {
    // Time may have passed since the disk was picked, so its presence is checked again before the
    // mode is taken over, and once more when the scan starts.
    if (PickedDiskGone()) return;
    m_scanMode = m_modePage->SelectMode();
    ScanObject()->setScanMode(m_scanMode);
    isAutoImportScan(m_scanDiskModel, m_scanMode, [this] { setEScanViewType(2); });
  }
}

// Looks for the picked model itself in the manager's list, not for a disk of the same name. With
// no picked disk or no manager it answers true as well, and true means the user has been told and
// the caller should just return.
bool NSHomeWindowController::PickedDiskGone() {
  NSSelectScanDiskView* page = m_diskPage->SelectScanDiskView();
  if (m_scanDiskModel && page->manager()) {
    const auto all = page->manager()->AllDiskList();
    if (std::find(all.begin(), all.end(), m_scanDiskModel) != all.end()) return false;
  }
  // Unplugged after it was picked: no scan could start on it. The way back stays open.
  AppLog(QStringLiteral("【日志】所选磁盘已移除"));
  page->RefreshBtEvent();
  Sheet(m_window, gui::Tr(QStringLiteral("ConnectError")), {gui::Tr(QStringLiteral("确定"))}, nullptr,
        QMessageBox::Warning);
  return true;
}

namespace {
// The record lies in the user's cache folder: removed with the user's rights.
void RemoveAutosave(const QString& path) {
  const sys::UserAccount owner = NSTools::shareInstance()->ConsoleUser();
  scan_record::RemoveRecordFile(path.toStdString(), &owner);
}
}  // namespace

// Looks for this disk's autosaved record and settles whether to continue it. handler stands for
// going on without a record and runs within this call: with no disk, no folder or no file, after
// an unreadable or unfitting record, or when the user wants a new scan. It does not run when the
// record is continued or when the record window is busy, and the page then stays as it is for now.
void NSHomeWindowController::isAutoImportScan(const NSDiskModelPtr& disk, int64_t ScanModel,
                                              const std::function<void()>& handler) {
  if (!disk) return handler();
  const QString folder = NSTools::shareInstance()->SaveRecordCachePath();
  if (folder.isEmpty()) return handler();
  // The file's name is made from the disk, never taken from it as a path.
  const QString path = scan_record::AutosaveFilePath(folder, scan_record::DiskIdentity::Of(*disk));
  // Only the record's DiskInfo is read here; the import reads the rest.
  const QFileInfo file(path);
  // exists() follows a link and is false when its target is gone. The second test catches such a
  // link, so it goes to the reader and is reported as unreadable rather than passed over.
  if (!file.exists() && !file.isSymLink()) return handler();
  scan_record::RecordHeader header;
  // Read as the import reads it, with the console user's rights.
  const sys::UserAccount reader = NSTools::shareInstance()->ConsoleUser();
  const scan_record::ReadFailure failure = scan_record::PeekRecordHeader(path.toStdString(), header, &reader);
  if (failure != scan_record::ReadFailure::None) {
    // The next scan's autosave replaces a record that cannot be read: the user hears of
    // it first.
    AppLog(QStringLiteral("【日志】自动保存的扫描记录无法读取 [%1] (%2)")
               .arg(path, QString::fromLatin1(scan_record::ReadFailureText(failure))));
    AskModal(m_window, gui::Tr(QStringLiteral("提示")),
             gui::Tr(QStringLiteral("自动保存的扫描记录无法读取(%@)，新的扫描将替换它。"))
                 .replace(QStringLiteral("%@"), gui::Tr(scan_record::ReadFailureKey(failure))),
             {gui::Tr(QStringLiteral("确定"))});
    return handler();
  }
  // A record of another mode stays on the disk. Asked with mode 1 from the disk page, a record of
  // mode 2 is left alone and can still be found from the mode page, since the path does not depend
  // on the mode.
  if (header.recoveryType != scan_record::RecoveryTypeWord(ScanModel)) return handler();
  const auto kind = disk->DAVolumeKind();
  // A disk without a volume kind matches only a record without one; a kind on one side alone
  // counts as a difference.
  const bool sameKind = kind ? header.hasVolumeKind && header.volumeKind == QString::fromStdString(*kind)
                             : !header.hasVolumeKind;
  // The path fits this disk but the contents do not, so the record is removed; left there, it
  // would be met again at each search for this disk.
  if (!sameKind || !header.hasMediaName || header.mediaName != QString::fromStdString(disk->Name())) {
    RemoveAutosave(path);
    return handler();
  }
  NSIOScanFileRecordWindow* recordWindow = NSIOScanFileRecordWindow::shareInstance();
  if (recordWindow->isOperation()) {
    AskModal(m_window, gui::Tr(QStringLiteral("提示")), gui::Tr(QStringLiteral("正在导入中...")),
             {gui::Tr(QStringLiteral("确定"))});
    // Neither handler nor an import runs: the user stays on this page and can press Next again
    // later.
    return;
  }
  // The question names the disk whose record it found (as its card does) and how far its
  // deep scan had come.
  QString offer = gui::Tr(QStringLiteral("IsContinue")) + QStringLiteral("\n\n") + ShownDiskName(*disk);
  // end > start keeps the division from dividing by zero. With start 0, end 500 and current 125
  // the line shows 25.00, and the clamp holds a position past the end at 100.
  if (header.mode == 1 && header.end > header.start) {
    const double percent =
        std::clamp(double(header.current) / double(header.end - header.start) * 100.0, 0.0, 100.0);
    offer += QStringLiteral("\n") + gui::Tr(QStringLiteral("深度扫描进度：%.02f%@"))
                                        .replace(QStringLiteral("%.02f"), QString::number(percent, 'f', 2))
                                        .replace(QStringLiteral("%@"), QStringLiteral("%"));
  }
  const int response = AskModal(m_window, gui::Tr(QStringLiteral("提示")), offer,
                                {gui::Tr(QStringLiteral("Continue")), gui::Tr(QStringLiteral("RetScan"))});
  if (response == NSAlertFirstButtonReturn) {
    recordWindow->show();
    recordWindow->raise();
    recordWindow->InputScanFile(path);
    recordWindow->setHandlerInputData(ImportedScanHandler());
    return;
  }
  // Removed before going on, so the same offer does not come back for a scan the user has turned
  // down.
  RemoveAutosave(path);
  handler();
}

// Makes the block that takes a loaded record into the result page. It holds a guarded pointer to
// the window, because the record window may call it after this one has gone.
NSIOScanFileRecordWindow::InputDataHandler NSHomeWindowController::ImportedScanHandler() {
  QPointer<QWidget> alive(m_window);
  return [this, alive](std::vector<NSFileDataPtr> files, std::vector<NSFileTypeNodePtr> typeList,
                       std::vector<NSFilePathNodePtr> pathList, std::vector<NSFileTimeNodePtr> timeList,
                       const QStringList& words, int64_t mode, const NSDiskModelPtr& disk, int64_t scanPoint,
                       int64_t startPoint, int64_t endPoint) {
    // The page switch and the scan start come in a later turn of the main loop.
    QTimer::singleShot(0, m_window, [=, this, files = std::move(files)]() mutable {
      if (!alive) return;
      // Hidden by hand, because the switch to page 3 sends out the file-type page alone and would
      // leave, say, the disk page standing. Home and Save return with the scan-end block.
      for (QWidget* w : {static_cast<QWidget*>(m_diskPage), static_cast<QWidget*>(m_modePage),
                         static_cast<QWidget*>(m_fileTypePage), static_cast<QWidget*>(m_diskRow),
                         static_cast<QWidget*>(m_modeRow), static_cast<QWidget*>(m_fileRow),
                         static_cast<QWidget*>(m_backHomeBt), static_cast<QWidget*>(m_saveScanBt)})
        w->hide();
      m_scanFileNum = m_selectFileNum = m_selectFileSize = 0;
      UpdateScanFileNumInfo();
      UpdateSelectFilsInfo();
      setEScanViewType(3);
      std::vector<std::string> types;
      for (const QString& w : words) types.push_back(w.toStdString());
      // The scan goes on exactly where the record stopped, so no file is lost or listed twice.
      m_scanFileView->InputScanFile(disk, types, uint64_t(std::max<int64_t>(0, scanPoint)),
                                    uint64_t(std::max<int64_t>(0, startPoint)), uint64_t(std::max<int64_t>(0, endPoint)),
                                    std::move(files), std::move(typeList), std::move(pathList), std::move(timeList), mode);
    });
  };
}

void NSHomeWindowController::InputScanBtEvent() {
  QString start = NSTools::shareInstance()->DesktopPath();
  if (!QFileInfo(start).isDir()) start = NSTools::shareInstance()->HomePath();
  QFileDialog* panel = gui::MakeFileDialog(m_window, start);
  panel->setObjectName(QStringLiteral("InputScanPanel"));
  panel->setFileMode(QFileDialog::ExistingFile);
  // The second filter shows all files, so a record saved under another ending can still be picked.
  panel->setNameFilters({QStringLiteral("*.") + QLatin1String(scan_record::kFileSuffix), QStringLiteral("*")});
  panel->setLabelText(QFileDialog::Accept, gui::Tr(QStringLiteral("打开")));
  QPointer<QWidget> alive(m_window);
  QObject::connect(panel, &QFileDialog::finished, panel, [this, panel, alive](int result) {
    if (result != QDialog::Accepted || !alive) return;
    const QString path = panel->selectedFiles().value(0);
    if (path.isEmpty()) return;
    // Starts a turn later, when the file dialog has finished its own closing, and is dropped if
    // the window has been deleted by then.
    QTimer::singleShot(0, m_window, [this, path] { ImportScanRecord(path); });
  });
  panel->open();
}

void NSHomeWindowController::ImportScanRecord(const QString& path) {
  NSIOScanFileRecordWindow* recordWindow = NSIOScanFileRecordWindow::shareInstance();
  // While an import or export is under way a further request is dropped without a word, and the
  // running one keeps its handler.
  if (recordWindow->isOperation()) return;
  recordWindow->show();
  recordWindow->raise();
  recordWindow->setHandlerInputData(ImportedScanHandler());
  recordWindow->InputScanFile(path);
}

void NSHomeWindowController::BackSelectScanDiskBtEvent() { setEScanViewType(0); }

void NSHomeWindowController::BackSelectScanModeBtEvent() {
  // A disk with neither a delete nor a formatted scan came here straight from the disk page, so
  // the way back skips the mode page too.
  if (m_eScanViewType == 2 && m_scanDiskModel && !m_scanDiskModel->isDeleteScan() &&
      !m_scanDiskModel->isFormattedScan()) {
    setEScanViewType(0);
    return;
  }
  setEScanViewType(1);
}

void NSHomeWindowController::ScanRangeBtEvent() {
  // When m_rangeWindow is set it takes the place of the real window. Either way the answer ends up
  // in the same two members, which ScanBtEvent reads.
  if (!m_rangeWindow) {
    NSScanRangeSetWindow* window = NSScanRangeSetWindow::shareInstance();
    // The home window waits for it: it belongs to the home window and is modal to it.
    if (m_window && window->parentWidget() != m_window) window->setParent(m_window, window->windowFlags());
    // Qt ignores a change of modality while a window is visible, so it is set just before the
    // window is shown.
    if (!window->isVisible()) window->setWindowModality(Qt::WindowModal);
    window->show();
    window->raise();
    window->activateWindow();
    window->SetProgressMin(0);
    window->SetProgressMax(static_cast<uint64_t>(std::max<int64_t>(0, m_deepScanEndPoint)));
    // The labels show the range the scan covers: rounded to the blocks the engine steps
    // by (none when the size is not one it takes).
    const int64_t block = m_scanDiskModel ? m_scanDiskModel->ScanBlockSize() : 0;
    window->SetScanBlockSize(block > 0 && block <= INT32_MAX ? static_cast<uint32_t>(block) : 0);
    window->setHandler([this](uint64_t start, uint64_t end) {
      m_deepScanStartPoint = static_cast<int64_t>(start);
      m_deepScanEndPoint = static_cast<int64_t>(end);
    });
    return;
  }
  m_rangeWindow(m_deepScanEndPoint, [this](int64_t start, int64_t end) {
    m_deepScanStartPoint = start;
    m_deepScanEndPoint = end;
  });
}

void NSHomeWindowController::ScanBtEvent() {
  // The range window is answered first: its OK or Cancel sets the range this scan uses.
  if (NSScanRangeSetWindow::isLoaded() && NSScanRangeSetWindow::shareInstance()->isVisible()) {
    NSScanRangeSetWindow::shareInstance()->raise();
    NSScanRangeSetWindow::shareInstance()->activateWindow();
    return;
  }
  m_scanFileNum = m_selectFileNum = m_selectFileSize = 0;
  UpdateScanFileNumInfo();
  UpdateSelectFilsInfo();
  const QStringList types = m_fileTypePage->FileTypeArray();
  // Checked before the page changes, so the user stays on the file types and can tick one.
  if (types.isEmpty()) {
    Sheet(m_window, gui::Tr(QStringLiteral("SelectRecoverType")), {gui::Tr(QStringLiteral("确定"))}, nullptr);
    return;
  }
  // The first click sets page 3 at once, long before the slide ends, so a second click that is
  // already waiting stops here and starts no further scan.
  if (m_eScanViewType != 2) return;
  if (PickedDiskGone()) return;
  ScanObject()->setScanFileTypeList(types);
  m_backHomeBt->hide();
  m_saveScanBt->hide();
  // The switch comes before the scan starts, so reports from a quick scan already meet page 3.
  // ShowPageButton deals with a scan that ends within its delay.
  setEScanViewType(3);
  std::vector<std::string> words;
  words.reserve(static_cast<size_t>(types.size()));
  for (const QString& w : types) words.push_back(w.toStdString());
  // Mode 2 is the formatted scan, 1 the deep scan, and any other value the scan for deleted files.
  // The range goes to the deep scan alone, with negative points taken as 0.
  if (m_scanMode == 2) {
    m_scanFileView->FormattedScanDisk(m_scanDiskModel, words);
  } else if (m_scanMode == 1) {
    m_scanFileView->DeepScanDisk(m_scanDiskModel, words, static_cast<uint64_t>(std::max<int64_t>(0, m_deepScanStartPoint)),
                                 static_cast<uint64_t>(std::max<int64_t>(0, m_deepScanEndPoint)));
  } else {
    m_scanFileView->DeleteScanFile(m_scanDiskModel, words);
  }
}

void NSHomeWindowController::RecvoeryBtEvent() { m_scanFileView->RecoveryFile(); }

void NSHomeWindowController::StopScanBtEvent() { m_scanFileView->StopScanBtEvent(); }

void NSHomeWindowController::SaveScanBtEvent() {
  // The empty block means nothing follows the save: the user stays with the results.
  // BackHomeBtEvent and QuitApp pass their next step here instead.
  m_scanFileView->SaveScanData([] {});
}

void NSHomeWindowController::BackHomeBtEvent() {
  // No question is needed when the page says it can be left. ClearData comes before the switch on
  // each way home.
  if (m_scanFileView->isBackHome()) {
    m_scanFileView->ClearData();
    setEScanViewType(0);
    return;
  }
  // The answers are 1000 to save, 1001 to leave without saving and 1002 to cancel. Cancel matches
  // neither branch below, so nothing changes.
  const int response = AskModal(m_window, gui::Tr(QStringLiteral("返回首页")),
                                gui::Tr(QStringLiteral("是否将扫描记录保存后并且返回")),
                                {gui::Tr(QStringLiteral("保存")), gui::Tr(QStringLiteral("返回首页")),
                                 gui::Tr(QStringLiteral("取消"))});
  if (response == NSAlertFirstButtonReturn) {
    QPointer<QWidget> alive(m_window);
    // The way home lies in the block given to the save and not after the call, so the results are
    // not cleared before the save has reported back.
    m_scanFileView->SaveScanData([this, alive] {
      if (!alive) return;
      m_scanFileView->ClearData();
      setEScanViewType(0);
    });
  } else if (response == NSAlertSecondButtonReturn) {
    m_scanFileView->ClearData();
    setEScanViewType(0);
  }
}

void NSHomeWindowController::SaveBeforeEnd() {
  // No second quit question while the record is written.
  const bool asking = std::exchange(m_quitAsking, true);
  // A running import or export is ended first, then the scan's own record is written. Creating the
  // record window just to end it would be pointless, hence isLoaded.
  if (NSIOScanFileRecordWindow::isLoaded()) NSIOScanFileRecordWindow::shareInstance()->EndOperation();
  if (m_scanFileView) m_scanFileView->SaveScanRecordAtEnd();
  m_quitAsking = asking;
}

void NSHomeWindowController::EndProgram() {
  SaveBeforeEnd();
  // When set, this callback replaces the application's own end; the record has been dealt with by
  // then in both cases.
  if (m_orderlyEnd) {
    m_orderlyEnd();
    return;
  }
  TovrelApplication::OrderlyEnd();
}

// Asks before the program ends: on the results page with a blocking question that offers to save,
// elsewhere with a sheet that offers just to quit or stay. Saving and quitting both lead to
// EndProgram, staying gives the front back to the window that had it.
void NSHomeWindowController::QuitApp() {
  if (TovrelApplication::isEnding()) return;
  // One question at a time: a second close or quit command finds the first one open.
  if (m_quitSheet && m_quitSheet->isVisible()) {
    m_quitSheet->raise();
    m_quitSheet->activateWindow();
    return;
  }
  // Covers the blocking question below, whose event loop can bring in another quit command, and
  // the time SaveBeforeEnd is at work. The sheet is caught by the test above instead.
  if (m_quitAsking) return;
  // The question stands over the home window, which comes to the front with it: when the
  // user stays, the window that was in front (a preview, the filter window) is so again.
  const QPointer<QWidget> front(QApplication::activeWindow());
  const auto giveFrontBack = [this, front] {
    // Nothing is raised if that window has been deleted or hidden in the meantime, or if it was
    // the home window itself.
    if (!front || front == m_window || !front->isVisible()) return;
    front->raise();
    front->activateWindow();
  };
  if (m_eScanViewType == 3) {
    m_quitAsking = true;
    // Quitting keeps a running deep scan for the next start: the question says so.
    QString question = gui::Tr(QStringLiteral("是否将扫描记录保存后并且退出程序"));
    if (m_scanFileView && m_scanFileView->isScanRecordKept())
      question += QStringLiteral("\n\n") + gui::Tr(QStringLiteral("扫描进度会自动保存，下次启动时可以继续扫描。"));
    const int response = AskModal(m_window, gui::Tr(QStringLiteral("ExitApp")), question,
                                  {gui::Tr(QStringLiteral("保存")), gui::Tr(QStringLiteral("OutApp")),
                                   gui::Tr(QStringLiteral("取消"))});
    // Cleared before the answer is acted on, so the user can ask to quit again if a save does not
    // lead to the end. EndProgram sets it anew through SaveBeforeEnd.
    m_quitAsking = false;
    if (response == NSAlertFirstButtonReturn) {
      // The program's end is the save's follow-up step, so it waits until SaveScanData calls the
      // block.
      if (m_scanFileView) m_scanFileView->SaveScanData([this] { EndProgram(); });
    } else if (response == NSAlertSecondButtonReturn) {
      EndProgram();
    } else {
      giveFrontBack();
    }
    return;
  }
  // Kept in the member so that a second quit command finds the open sheet at the top of this
  // method and raises it.
  m_quitSheet = Sheet(m_window, gui::Tr(QStringLiteral("ExitApp")),
                      {gui::Tr(QStringLiteral("确定")), gui::Tr(QStringLiteral("取消"))},
                      [this, giveFrontBack](int response) {
                        if (response == NSAlertFirstButtonReturn)
                          EndProgram();
                        else
                          giveFrontBack();
                      });
}

}  // namespace tovrel
