#pragma once
// NSFileTypeItemView: one selectable card of the file-type page: a check image, a type
// icon, a title and a grey subtitle under an invisible button. A click toggles the
// card and reports the new state through handlerSelect (and the Toggled signal);
// SetSelectStatus changes the state silently.
#include <QImage>
#include <QPushButton>
#include <QWidget>

#include <functional>

#include "app/home/HomePageImages.h"
#include "app/kit/NSControls.h"

namespace tovrel {

class NSFileTypeItemView : public QWidget {
  Q_OBJECT
 public:
  explicit NSFileTypeItemView(const QRect& frame = QRect(), QWidget* parent = nullptr);
  // A card with its frame, icon, title and subtitle.
  static NSFileTypeItemView* Create(const QRect& frame, const QImage& image, const QString& title,
                                    const QString& subTitle, QWidget* parent = nullptr);

  void SetIcon(const QImage& image);
  void SetTitle(const QString& title);
  void SetSubTitle(const QString& subTitle);

  bool isSelect() const { return m_isSelect; }
  // The user's setter: stores, shows, then tells the handler.
  void setIsSelect(bool select);
  // The owner's setter: stores and shows, tells nobody.
  void SetSelectStatus(bool select);
  void SelectBtEvent() { setIsSelect(!m_isSelect); }

  std::function<void(bool)> handlerSelect;

  // Places the contents for the card's size and layout direction.
  void UpdateLayout();

  PageImageView* SelectImage() const { return m_selectImage; }
  PageImageView* TypeIcon() const { return m_typeIcon; }
  NSLabel* TitleText() const { return m_title; }
  NSLabel* SubTitleText() const { return m_subTitle; }
  QPushButton* SelectBt() const { return m_selectBt; }

 signals:
  void Toggled(bool select);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void ShowState();

  bool m_isSelect = false;
  PageImageView* m_selectImage = nullptr;
  PageImageView* m_typeIcon = nullptr;
  NSLabel* m_title = nullptr;
  NSLabel* m_subTitle = nullptr;
  QPushButton* m_selectBt = nullptr;
};

}  // namespace tovrel
