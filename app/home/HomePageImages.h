#pragma once
// Named pictures of the wizard pages: <resources>/images/<name>.png when present, else a
// simple drawing of our own ("DownIcon", "Disk_Logic_Icon", "selectDisk_2", "Select", ...).
#include <QIcon>
#include <QImage>
#include <QString>
#include <QWidget>

namespace tovrel {

// The picture of `name`; a null image for a name we do not know.
QImage PageImage(const QString& name);
QIcon PageIcon(const QString& name);
// The picture mirrored left to right when `mirrored` (right-to-left interfaces).
QIcon PageIcon(const QString& name, bool mirrored);

// An image view: its picture scaled to fit, aspect ratio kept, centred.
class PageImageView : public QWidget {
  Q_OBJECT
 public:
  explicit PageImageView(QWidget* parent = nullptr);
  QImage image() const { return m_image; }
  // The name last shown through setImageNamed (empty for other images).
  QString imageName() const { return m_name; }
  void setImage(const QImage& image);
  void setImageNamed(const QString& name, bool mirrored = false);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage m_image;
  QString m_name;
};

}  // namespace tovrel
