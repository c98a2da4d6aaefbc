#pragma once
// NSDiskItemView: the card of one disk or volume on the disk page: icon, name, and a
// line with the file-system kind and sizes. The whole card is one click target; the
// page gives it its frame, background and click handler. The card follows the disk
// model's mount and unmount updates itself.
#include <QColor>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <functional>

#include "app/core/NSDiskModel.h"
#include "app/home/HomePageImages.h"
#include "app/kit/NSControls.h"

namespace tovrel {

class NSDiskItemView : public QWidget {
  Q_OBJECT
 public:
  explicit NSDiskItemView(QWidget* parent = nullptr);

  NSDiskModelPtr DiskModel() const { return m_diskModel; }
  // Stores the model, makes this card the receiver of its update block, fills the texts.
  void setDiskModel(NSDiskModelPtr model);
  // Icon, name and kind-and-size texts from the model.
  void ShowDiskInfo();

  QColor backgroundColor() const { return m_backgroundColor; }
  void setBackgroundColor(const QColor& color) { m_backgroundColor = color; }

  using SelectHandler = std::function<void(NSDiskItemView*)>;
  const SelectHandler& handlerSelectDiskModel() const { return m_handlerSelectDiskModel; }
  void setHandlerSelectDiskModel(SelectHandler handler) { m_handlerSelectDiskModel = std::move(handler); }

  // Name in black / in the highlight colour "278ef2".
  void DefaultSelectTextColor();
  void SelectTextColor();
  QColor nameColor() const;

  // The select button's action: the click handler with this card, then a redraw.
  void SelectBtEvent();

  // Places the subviews for the card's size and layout direction.
  void UpdateLayout();

  PageImageView* IconImageView() const { return m_icon; }
  NSLabel* DiskName() const { return m_name; }
  NSLabel* DiskType() const { return m_type; }
  QPushButton* SelectBt() const { return m_selectBt; }
  // The whole name (the label shows it shortened in the middle when it is too long).
  QString fullName() const { return m_fullName; }

  // The kind-and-size line of a model: "NTFS      12.35GB/500.11GB" left to right,
  // "12.35GB/500.11GB      NTFS" right to left; without the free part while unmounted;
  // the total size alone for a whole disk.
  static QString KindAndSizeText(const NSDiskModel& model, bool rightToLeft);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void ShowName();

  PageImageView* m_icon = nullptr;
  NSLabel* m_name = nullptr;
  NSLabel* m_type = nullptr;
  QPushButton* m_selectBt = nullptr;
  NSDiskModelPtr m_diskModel;
  QColor m_backgroundColor;
  SelectHandler m_handlerSelectDiskModel;
  QString m_fullName;
};

}  // namespace tovrel
