#pragma once
// The scan animation: the frames of the "ScanAnimation" GIF cycled every 0.05 seconds
// between StartAnimation and StopAnimation, in a 150 × 150 image view kept centred.
#include <QLabel>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <cstdint>

namespace tovrel {

class NSScanAnimationView : public QWidget {
  Q_OBJECT
 public:
  // Frames from <resources>/ScanAnimation.gif, first picture <resources>/ScanIcon.png;
  // the program's own drawn frames and picture where those files are missing.
  explicit NSScanAnimationView(QWidget* parent = nullptr);
  // Frames and first picture from the given files (tests; other resources).
  NSScanAnimationView(const QString& gifPath, const QString& iconPath, QWidget* parent = nullptr);

  void StartAnimation();
  void StopAnimation();
  // Reads every frame of the GIF, each sized like frame 0; nothing when unreadable.
  void LoadingGif(const QString& gifPath);
  // One tick: the next frame (back to 0 after the last). Without frames nothing changes.
  void AnimationTimeEvent();

  // The drawn animation: a disk under a turning sweep with a magnifier going round it.
  static QList<QPixmap> DrawnFrames();
  static QPixmap DrawnIcon();

  QTimer* AnimationTime() const { return m_timer; }
  QLabel* ScanImageView() const { return m_imageView; }
  const QList<QPixmap>& ImageArr() const { return m_frames; }
  int64_t PayNum() const { return m_payNum; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Center();

  QPointer<QTimer> m_timer;
  QLabel* m_imageView = nullptr;
  QList<QPixmap> m_frames;
  int64_t m_payNum = 0;
};

}  // namespace tovrel
