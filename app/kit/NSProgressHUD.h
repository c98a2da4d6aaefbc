#pragma once
// Short messages over a window (a dark cover with a light rounded panel), and alerts.
#include <QLabel>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <functional>

#include "app/kit/NSControls.h"
#include "app/kit/NSViewColor.h"

namespace tovrel {

// The spinning indicator of a persistent message.
class NSProgressIndicator : public QWidget {
  Q_OBJECT
 public:
  explicit NSProgressIndicator(QWidget* parent = nullptr);
  void startAnimation();
  void stopAnimation();
  bool isAnimating() const { return m_timer.isActive(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QTimer m_timer;
  int m_step = 0;
};

// The cover: fills itself with its colour and swallows every click.
class NSProgressHUDView : public QWidget {
  Q_OBJECT
 public:
  explicit NSProgressHUDView(QWidget* parent = nullptr) : QWidget(parent) {}
  QColor backgroundColor() const { return m_backgroundColor; }
  void setBackgroundColor(const QColor& color) { m_backgroundColor = color; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  QColor m_backgroundColor;
};

// Alert buttons answer 1000, 1001, 1002 in their order.
enum NSModalResponse : int { NSAlertFirstButtonReturn = 1000, NSAlertSecondButtonReturn = 1001, NSAlertThirdButtonReturn = 1002 };

// Questions and notices. Texts are shown as plain text (never as rich text), so disk- or
// server-supplied text cannot inject markup. Button titles are given as shown.
struct NSAlert {
  static QMessageBox* Make(QWidget* parent, const QString& message, const QString& informative, const QStringList& buttons);
  // Application-modal; answers 1000 + the index of the pressed button.
  static int RunModal(const QString& message, const QString& informative, const QStringList& buttons, QWidget* parent = nullptr);
  // A sheet on `window` (window-modal); returns at once; `handler` gets 1000 + index.
  // `prepare` finishes the box (icon, check box, ...) before it is shown.
  static QMessageBox* BeginSheet(QWidget* window, const QString& message, const QString& informative,
                                 const QStringList& buttons, std::function<void(int)> handler,
                                 const std::function<void(QMessageBox*)>& prepare = nullptr);
};

class NSProgressHUD : public QObject {
  Q_OBJECT
 public:
  // Timed message for 2 seconds over `window` (the active window when null).
  static void ShowInfo(const QString& text, QWidget* window = nullptr);
  // Persistent message with a spinner; the caller sends Hidden, which also frees the
  // HUD (hold it in a QPointer).
  static NSProgressHUD* ShowMessage(const QString& text, QWidget* window = nullptr);
  // One-button alerts ("确定"), modal or as a sheet.
  static void ShowAlert(const QString& text);
  static void ShowAlertTitle(const QString& title, const QString& message);
  static void ShowAlert(const QString& text, QWidget* window, std::function<void(int)> handler);
  static void ShowAlertTitle(const QString& title, QWidget* window, std::function<void(int)> handler);

  explicit NSProgressHUD(QObject* parent = nullptr);
  ~NSProgressHUD() override;
  NSProgressHUD* initWindow(QWidget* window);
  void sTitle(const QString& text);
  void Show(float seconds);
  void ShowMessage();
  // Hides the cover and frees it (a later Show builds a new one). A HUD made by a
  // class operation frees itself too.
  void Hidden();

  NSProgressHUDView* MainView() const { return m_mainView; }
  NSViewColor* backgroundColor() const { return m_panel; }
  QLabel* Title() const { return m_title; }
  QWidget* Window() const { return m_window; }
  QTimer* CloseTimer() const { return m_closeTimer; }
  NSProgressIndicator* LoadAnimation() const { return m_spinner; }

  // Label size from the text in the 17-point measuring font (at most 400 wide) + 50.
  static QSizeF MeasureText(const QString& text);

 private:
  void Attach();
  // The cover again after Hidden freed it.
  bool EnsureBuilt();

  QPointer<QWidget> m_window;
  QPointer<NSProgressHUDView> m_mainView;
  QPointer<NSViewColor> m_panel;
  QPointer<NSLabel> m_title;
  QPointer<NSProgressIndicator> m_spinner;
  QPointer<QTimer> m_closeTimer;
  QString m_text;
  bool m_freesItself = false;
};

}  // namespace tovrel
