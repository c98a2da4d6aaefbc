#include "app/home/FirstWindows.h"

#include <QEvent>
#include <QMainWindow>
#include <QPainter>

#include "app/home/KitGui.h"
#include "app/home/NSColorExternal.h"
#include "app/home/NSControls.h"
#include "app/home/NSHomeWindowController.h"
#include "app/home/NSViewColor.h"

namespace tovrel {

namespace {

constexpr int kWidth = 1000;
constexpr int kHeight = 680;

class PlaceholderWindow : public QMainWindow {
 public:
  std::function<void()> relayout;

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QMainWindow::resizeEvent(event);
    if (relayout) relayout();
  }
  void changeEvent(QEvent* event) override {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::LayoutDirectionChange && relayout) relayout();
  }
};

class PlaceholderController : public ShellWindowController {
 public:
  explicit PlaceholderController(bool guide) {
    m_window = new PlaceholderWindow();
    m_window->setObjectName(guide ? QStringLiteral("NSGuideWindowController") : QStringLiteral("NSHomeWindowController"));
    m_window->setAttribute(Qt::WA_DeleteOnClose, false);
    m_window->resize(kWidth, kHeight);
    m_window->setMinimumSize(800, 560);
    QPalette palette = m_window->palette();
    palette.setColor(QPalette::Window, NSColor::ColorHex(QStringLiteral("eef3f7")));
    m_window->setPalette(palette);
    auto* content = new QWidget();
    m_window->setCentralWidget(content);

    m_panel = new NSViewColor(content);
    m_panel->setBackgroundColor(NSColor::ColorHex(QStringLiteral("ffffff")));
    m_panel->setCornerRadius(5);
    NSViewEffect::YinyingNSView(m_panel, QColor(0, 0, 0, 40));
    m_title = NSTextField::CreateLabel(QRectF(0, 0, 10, 10), m_panel);
    QFont font = m_title->font();
    font.setPointSize(20);
    font.setBold(true);
    m_title->setFont(font);
    m_button = new NSButtonColor(QRectF(0, 0, 200, 40), m_panel);
    m_button->setBackgroundColor(NSColor::ColorHex(QStringLiteral("0789fa")));
    m_button->setCornerRadius(6);
    QImage arrow(16, 16, QImage::Format_ARGB32);
    arrow.fill(Qt::transparent);
    {
      QPainter p(&arrow);
      p.setRenderHint(QPainter::Antialiasing);
      p.setBrush(Qt::white);
      p.setPen(Qt::NoPen);
      p.drawPolygon(QPolygonF({QPointF(3, 2), QPointF(14, 8), QPointF(3, 14)}));
    }
    m_arrow = arrow;
    m_button->setVisible(guide);
    m_button->setAction([this] {
      if (m_complete) {
        auto complete = m_complete;
        complete();
        m_window->close();
      }
    });
    m_window->relayout = [this] { Layout(); };
    UpdateLanguage();
  }
  ~PlaceholderController() override { delete m_window; }

  QWidget* window() override { return m_window; }
  void setHandlerComplete(std::function<void()> handler) override { m_complete = std::move(handler); }

  void UpdateLanguage() override {
    m_window->setWindowTitle(gui::Tr(QStringLiteral("AppName")) == QStringLiteral("AppName")
                                 ? QStringLiteral("Tovrel Data Recovery")
                                 : gui::Tr(QStringLiteral("AppName")));
    m_title->setText(m_window->windowTitle());
    m_button->setTitle(gui::Tr(QStringLiteral("RecoveryComputer")));
    m_button->setTextColor(Qt::white);
    Layout();
  }

 private:
  // Bottom-left frames, mirrored for right-to-left languages.
  void Layout() {
    QWidget* content = m_window->centralWidget();
    const double W = content->width(), H = content->height();
    gui::SetFrame(m_panel, QRectF(20, 20, std::max(0.0, W - 40), std::max(0.0, H - 40)));
    const double pw = m_panel->width(), ph = m_panel->height();
    const bool rtl = m_window->isRightToLeft();
    auto place = [&](QWidget* w, QRectF f) {
      if (rtl) f.moveLeft(gui::MirrorX(f.x(), f.width(), pw));
      gui::SetFrame(w, f);
    };
    place(m_title, QRectF(30, ph - 70, pw - 60, 40));
    place(m_button, QRectF(30, ph - 130, 240, 40));
    m_button->setImage(QIcon(QPixmap::fromImage(rtl ? NSImage::flipImage(m_arrow) : m_arrow)));
  }

  PlaceholderWindow* m_window;
  NSViewColor* m_panel;
  NSLabel* m_title;
  NSButtonColor* m_button;
  QImage m_arrow;
  std::function<void()> m_complete;
};

}  // namespace

std::unique_ptr<ShellWindowController> MakePlaceholderWindow(bool guide) {
  return std::make_unique<PlaceholderController>(guide);
}

ShellWindowFactories MakeFirstWindowFactories() {
  ShellWindowFactories f;
  f.home = [] { return std::make_unique<NSHomeWindowController>(); };
  f.guide = [] { return MakePlaceholderWindow(true); };
  return f;
}

}  // namespace tovrel
