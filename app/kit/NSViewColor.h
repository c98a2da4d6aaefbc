#pragma once
// A plain view that paints a colour with optional rounded corners and border, and a
// coloured view that wraps a button.
#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <functional>

namespace tovrel {

class NSViewColor : public QWidget {
  Q_OBJECT
 public:
  explicit NSViewColor(QWidget* parent = nullptr);
  NSViewColor(const QRectF& frame, QWidget* parent);

  QColor backgroundColor() const { return m_backgroundColor; }
  void setBackgroundColor(const QColor& color) { m_backgroundColor = color; }
  float cornerRadius() const { return m_cornerRadius; }
  void setCornerRadius(float radius) { m_cornerRadius = radius; }
  // Border of the view's layer: drawn only when the view is layer-backed.
  float miaobianW() const { return m_miaobianW; }
  void setMiaobianW(float width) { m_miaobianW = width; }
  QColor miaobianColor() const { return m_miaobianColor; }
  void setMiaobianColor(const QColor& color) { m_miaobianColor = color; }
  bool wantsLayer() const { return m_wantsLayer; }
  void setWantsLayer(bool wants) { m_wantsLayer = wants; }
  bool isFlipped() const;
  void setFlipped(bool flipped);
  void setHandlerMouseDown(std::function<void(QMouseEvent*)> handler) { m_handlerMouseDown = std::move(handler); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QColor m_backgroundColor;  // invalid: none
  float m_cornerRadius = 0;
  float m_miaobianW = 0;
  QColor m_miaobianColor;
  bool m_wantsLayer = false;
  std::function<void(QMouseEvent*)> m_handlerMouseDown;
};

class NSButtonColor : public QWidget {
  Q_OBJECT
 public:
  NSButtonColor(const QRectF& frame, QWidget* parent = nullptr);

  QPushButton* Bt() const { return m_bt; }
  void setBt(QPushButton* button) { m_bt = button; }
  void setTitle(const QString& title);
  void setFont(const QFont& font);
  void setTextColor(const QColor& color);
  void setImage(const QIcon& image);
  // Target and action in one: `action` runs when the inner button is clicked.
  void setAction(std::function<void()> action);
  QColor backgroundColor() const { return m_backgroundColor; }
  void setBackgroundColor(const QColor& color);
  float cornerRadius() const { return m_cornerRadius; }
  void setCornerRadius(float radius) { m_cornerRadius = radius; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QPointer<QPushButton> m_bt;
  QColor m_backgroundColor;
  float m_cornerRadius = 0;
  QMetaObject::Connection m_action;
};

}  // namespace tovrel
