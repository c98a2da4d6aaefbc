#include "app/kit/NSProgressHUD.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMouseEvent>
#include <QPainter>

#include "app/core/MyExtensions.h"
#include "app/kit/KitGui.h"
#include "app/kit/NSColorExternal.h"
#include "app/kit/NSControls.h"

namespace tovrel {

NSProgressIndicator::NSProgressIndicator(QWidget* parent) : QWidget(parent) {
  m_timer.setInterval(80);
  connect(&m_timer, &QTimer::timeout, this, [this] {
    m_step = (m_step + 1) % 12;
    update();
  });
}

void NSProgressIndicator::startAnimation() { m_timer.start(); }
void NSProgressIndicator::stopAnimation() { m_timer.stop(); }

void NSProgressIndicator::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double side = std::min(width(), height());
  painter.translate(width() / 2.0, height() / 2.0);
  for (int i = 0; i < 12; ++i) {
    QColor c(Qt::black);
    c.setAlphaF(0.15f + 0.85f * static_cast<float>((i + 12 - m_step) % 12) / 12.0f);
    painter.setPen(QPen(c, std::max(1.5, side / 12), Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(0, -side * 0.25), QPointF(0, -side * 0.45));
    painter.rotate(30);
  }
}

void NSProgressHUDView::paintEvent(QPaintEvent*) {
  if (!m_backgroundColor.isValid()) return;
  QPainter painter(this);
  painter.fillRect(rect(), m_backgroundColor);
}

void NSProgressHUDView::mousePressEvent(QMouseEvent* event) { event->accept(); }
void NSProgressHUDView::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }
void NSProgressHUDView::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }

namespace {
// The toolkit sizes a box by its labels' least widths, which for wrapping text is its
// longest word: a short question would stand in a narrow column, and the box be too
// narrow for its title in the frame. Each text keeps its width up to kBoxTextWidth, and
// the box room for its title.
constexpr int kBoxTextWidth = 420;
void FitBox(QMessageBox* box) {
  const QString title = box->windowTitle().isEmpty() ? QApplication::applicationDisplayName() : box->windowTitle();
  const int titleRoom = QFontMetrics(box->font()).horizontalAdvance(title) + 60;
  for (QLabel* label : box->findChildren<QLabel*>()) {
    if (!label->pixmap().isNull() || label->text().isEmpty()) continue;
    int natural = 0;
    const QFontMetrics metrics(label->font());
    for (const QString& line : label->text().split(QLatin1Char('\n')))
      natural = std::max(natural, metrics.horizontalAdvance(line) + 2);
    label->setMinimumWidth(std::min(kBoxTextWidth, std::max(natural, titleRoom)));
  }
}
}  // namespace

QMessageBox* NSAlert::Make(QWidget* parent, const QString& message, const QString& informative, const QStringList& buttons) {
  // The box belongs to the window it concerns, or to the main window once that one has gone.
  QWidget* owner = gui::OwnerWindow(parent);
  auto* box = new QMessageBox(owner);
  gui::MakeOwnedDialog(box);
  gui::PlaceOverOwner(box);
  box->setIcon(QMessageBox::Warning);
  box->setTextFormat(Qt::PlainText);
  box->setText(message);
  box->setInformativeText(informative);
  // The informative label guesses its format: pin every text label to plain text.
  // Right to left, every line keeps to the right, also one that reads left to right (a
  // disk's name), which the label would otherwise start at the left.
  const bool rightToLeft = box->layoutDirection() == Qt::RightToLeft;
  for (QLabel* label : box->findChildren<QLabel*>()) {
    if (!label->pixmap().isNull()) continue;
    label->setTextFormat(Qt::PlainText);
    if (rightToLeft) label->setAlignment((label->alignment() & Qt::AlignVertical_Mask) | Qt::AlignRight | Qt::AlignAbsolute);
  }
  FitBox(box);
  const QStringList titles = buttons.isEmpty() ? QStringList{gui::Tr(QStringLiteral("确定"))} : buttons;
  for (qsizetype i = 0; i < titles.size(); ++i) {
    QPushButton* b = box->addButton(titles[i], i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
    b->setProperty("tovrelResponse", static_cast<int>(NSAlertFirstButtonReturn + i));
    if (i == 0) box->setDefaultButton(b);
  }
  // Without a window manager nobody hands the keyboard back once the box goes: the
  // window it asked over takes it, so its menu shortcuts keep working.
  if (owner) {
    QObject::connect(box, &QDialog::finished, owner, [owner = QPointer<QWidget>(owner)] {
      if (owner && owner->isVisible()) owner->activateWindow();
    });
  }
  return box;
}

namespace {
int ResponseOf(QMessageBox* box) {
  QAbstractButton* clicked = box->clickedButton();
  if (!clicked) return NSAlertFirstButtonReturn + static_cast<int>(box->buttons().size()) - 1;
  return clicked->property("tovrelResponse").toInt();
}
}  // namespace

int NSAlert::RunModal(const QString& message, const QString& informative, const QStringList& buttons, QWidget* parent) {
  QMessageBox* box = Make(parent, message, informative, buttons);
  box->setWindowModality(Qt::ApplicationModal);
  box->exec();
  const int response = ResponseOf(box);
  box->deleteLater();
  return response;
}

QMessageBox* NSAlert::BeginSheet(QWidget* window, const QString& message, const QString& informative,
                                 const QStringList& buttons, std::function<void(int)> handler,
                                 const std::function<void(QMessageBox*)>& prepare) {
  QMessageBox* box = Make(window, message, informative, buttons);
  // Whole before it shows: a box that grows once mapped is placed for its first size, and a
  // window manager may map it where the toolkit held it before the manager's answer.
  if (prepare) prepare(box);
  box->setWindowModality(box->parentWidget() ? Qt::WindowModal : Qt::ApplicationModal);
  box->setAttribute(Qt::WA_DeleteOnClose);
  // An answered box is only hidden: it goes once its handler has run.
  QObject::connect(box, &QMessageBox::finished, box, [box, handler = std::move(handler)](int) {
    if (handler) handler(ResponseOf(box));
    box->deleteLater();
  });
  box->open();
  return box;
}

void NSProgressHUD::ShowAlert(const QString& text) { NSAlert::RunModal(QString(), text, {}); }

void NSProgressHUD::ShowAlertTitle(const QString& title, const QString& message) { NSAlert::RunModal(title, message, {}); }

void NSProgressHUD::ShowAlert(const QString& text, QWidget* window, std::function<void(int)> handler) {
  NSAlert::BeginSheet(window, QString(), text, {}, std::move(handler));
}

void NSProgressHUD::ShowAlertTitle(const QString& title, QWidget* window, std::function<void(int)> handler) {
  NSAlert::BeginSheet(window, title, title, {}, std::move(handler));
}

NSProgressHUD::NSProgressHUD(QObject* parent) : QObject(parent) {}

NSProgressHUD::~NSProgressHUD() {
  if (m_mainView && !m_mainView->parent()) delete m_mainView;
}

NSProgressHUD* NSProgressHUD::initWindow(QWidget* window) {
  m_window = window ? window : QApplication::activeWindow();
  if (m_window && !parent()) setParent(m_window);
  const int W = m_window ? m_window->width() : 0;
  const int H = m_window ? m_window->height() : 0;
  m_mainView = new NSProgressHUDView(nullptr);
  m_mainView->resize(W, H);
  m_mainView->setBackgroundColor(QColor::fromRgbF(0, 0, 0, 0.6f));
  m_mainView->hide();

  m_panel = new NSViewColor(m_mainView);
  gui::SetFrame(m_panel, QRectF((W - 140) / 2.0, (H - 170) / 2.0, 140, 170));
  m_panel->setBackgroundColor(NSColor::ColorHex(QStringLiteral("F5F5F5")));
  m_panel->setCornerRadius(5);

  m_spinner = new NSProgressIndicator(m_panel);
  gui::SetFrame(m_spinner, QRectF((m_panel->width() - 30) / 2.0, m_panel->height() - 40, 30, 30));
  m_spinner->hide();

  m_title = NSTextField::CreateLabel(QRectF(10, 10, m_panel->width() - 20, m_panel->height() - 60), m_panel);
  m_title->setText(QString());
  gui::SetTextColor(m_title, Qt::black);
  QFont font = m_title->font();
  font.setPointSizeF(15);
  m_title->setFont(font);
  m_title->setLogicalAlignment(Qt::AlignCenter);
  m_title->setWordWrap(true);
  return this;
}

void NSProgressHUD::sTitle(const QString& text) {
  m_text = text;
  if (m_title) m_title->setText(text);
}

bool NSProgressHUD::EnsureBuilt() {
  if (m_mainView) return true;
  if (!m_window) return false;
  initWindow(m_window);
  m_title->setText(m_text);
  return true;
}

QSizeF NSProgressHUD::MeasureText(const QString& text) {
  // A text wider than the box counts as exactly 400 wide, whether or where it wraps.
  const double natural = NSString::WidthForString(text, 17, 1e7);
  const double width = natural > 400 ? 400 : static_cast<double>(NSString::WidthForString(text, 17, 400));
  return QSizeF(width + 50, NSString::HeightForString(text, 17, 400));
}

void NSProgressHUD::Attach() {
  if (!m_mainView) return;
  if (m_window) {
    m_mainView->setParent(m_window);
    m_mainView->setGeometry(0, 0, m_window->width(), m_window->height());
    m_mainView->raise();
    m_mainView->show();
  }
}

void NSProgressHUD::Show(float seconds) {
  if (!EnsureBuilt()) return;
  const QSizeF m = MeasureText(m_text);
  const double W = m_window ? m_window->width() : 0, H = m_window ? m_window->height() : 0;
  m_mainView->resize(static_cast<int>(W), static_cast<int>(H));
  gui::SetFrame(m_panel, QRectF((W - (m.width() + 40)) / 2, (H - (m.height() + 40)) / 2, m.width() + 40, m.height() + 40));
  gui::SetFrame(m_title, QRectF(20, 20, m.width(), m.height()));
  Attach();
  auto* timer = new QTimer(this);
  timer->setSingleShot(true);
  connect(timer, &QTimer::timeout, this, &NSProgressHUD::Hidden);
  timer->start(static_cast<int>(seconds * 1000));
  m_closeTimer = timer;
}

void NSProgressHUD::ShowMessage() {
  if (!EnsureBuilt()) return;
  const QSizeF m = MeasureText(m_text);
  const double W = m_window ? m_window->width() : 0, H = m_window ? m_window->height() : 0;
  m_mainView->resize(static_cast<int>(W), static_cast<int>(H));
  gui::SetFrame(m_panel, QRectF((W - (m.width() + 80)) / 2, (H - (m.height() + 30)) / 2, m.width() + 80, m.height() + 30));
  // The spinner leads the label: whole-pixel left-to-right frames, mirrored right to left
  // (mirroring a fractional width before rounding would move the label by a pixel).
  const double panelH = m_panel->height();
  gui::SetLogicalGeometry(m_spinner, gui::FrameFromBottomLeft(QRectF(20, (panelH - 25) / 2, 25, 25), panelH));
  const QRectF title(20 + 25 + 10, (panelH - m.height()) / 2, m.width(), m.height());
  gui::SetLogicalGeometry(m_title, gui::FrameFromBottomLeft(title, panelH));
  m_spinner->show();
  Attach();
  m_spinner->startAnimation();
}

void NSProgressHUD::Hidden() {
  if (m_spinner) m_spinner->stopAnimation();
  if (m_mainView) {
    m_mainView->hide();
    m_mainView->setParent(nullptr);
    m_mainView->deleteLater();
  }
  if (m_freesItself) deleteLater();
}

void NSProgressHUD::ShowInfo(const QString& text, QWidget* window) {
  auto* hud = new NSProgressHUD();
  hud->m_freesItself = true;
  hud->initWindow(window);
  hud->sTitle(text);
  hud->Show(2.0f);
}

NSProgressHUD* NSProgressHUD::ShowMessage(const QString& text, QWidget* window) {
  auto* hud = new NSProgressHUD();
  hud->m_freesItself = true;
  hud->initWindow(window);
  hud->sTitle(text);
  hud->ShowMessage();
  return hud;
}

}  // namespace tovrel
