#pragma once
// A horizontal slider with two thumbs that pick a sub-range of a value range: the left
// thumb gives the lower value, the right thumb the upper one. Positions run over the
// track length L = width − 35 and stand for min + (max − min) × position ÷ L. Every
// accepted drag step reports both values through the block; Load places the thumbs
// without reporting.
//
// A drag keeps its base position (the stored one) until it ends; the end is accepted or
// refused as a whole. While dragging, the left thumb may reach the right one but not
// pass it, the right thumb stays strictly between the left one and the track's end;
// the right thumb reaches the end only when a drag ends beyond it.
#include <QWidget>

#include <functional>

#include "app/kit/DecorationViews.h"

namespace tovrel {

class QuorSlider : public QWidget {
  Q_OBJECT
 public:
  enum class PanState { Began, Changed, Ended, Cancelled };
  using Block = std::function<void(float left, float right)>;

  // Thumb and height of the slider; the track is inset by half a thumb on each side.
  static constexpr double kThumb = 35;

  explicit QuorSlider(QWidget* parent = nullptr);

  // Value range, then both values; moves thumbs and covers, does not call the block.
  void Load(int minimum, int maximum, int right, int left);

  // Drag steps: `translation` is the horizontal distance since the drag began.
  void LeftImageEvent(PanState state, double translation);
  void RightImageEvent(PanState state, double translation);

  void setBlock(Block block) { m_block = std::move(block); }

  double TrackLength() const { return width() - kThumb; }
  int nMinValue() const { return m_min; }
  int nMaxValue() const { return m_max; }
  double fLeftValue() const { return m_leftValue; }
  double fRightValue() const { return m_rightValue; }
  double fLeftPontX() const { return m_leftX; }
  double fRightPontX() const { return m_rightX; }
  QWidget* LeftCenterImage() const { return m_leftThumb; }
  QWidget* RightCenterImage() const { return m_rightThumb; }
  QWidget* LeftSliderView() const { return m_leftCover; }
  QWidget* RightSliderView() const { return m_rightCover; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  double ValueAt(double position) const;
  void PlaceLeft(double x);
  void PlaceRight(double x);
  void NoticeMessgae();

  int m_min = 0, m_max = 100;
  double m_leftValue = 0, m_rightValue = 100;
  double m_leftX = 0, m_rightX = 0;
  double m_leftTranslation = 0, m_rightTranslation = 0;
  Block m_block;

  NSBlueColorView* m_track = nullptr;
  NSGrayColorView* m_leftCover = nullptr;
  NSGrayColorView* m_rightCover = nullptr;
  QWidget* m_leftThumb = nullptr;
  QWidget* m_rightThumb = nullptr;
  // The mouse drag in progress: which thumb and where it began (global x).
  QWidget* m_dragging = nullptr;
  double m_dragStartX = 0;
};

}  // namespace tovrel
