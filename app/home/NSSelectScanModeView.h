#pragma once
// The scan-mode page (page 1 of the wizard): a three-step header and one panel per
// scan mode (0 deleted files, 1 deep scan, 2 formatted). A click anywhere on a panel
// selects its mode; exactly one panel looks selected.
//
// For the home window: call ScanDiskModel(disk) when coming from the disk page, read
// SelectMode() on Next, call UpdateLanguage after a language change; SelectModeChanged
// reports every change of the mode.
#include <QPushButton>
#include <QWidget>

#include <array>

#include "app/core/NSDiskModel.h"
#include "app/home/HomePageImages.h"
#include "app/kit/NSControls.h"
#include "app/kit/NSViewColor.h"

namespace tovrel {

class NSSelectScanModeView : public QWidget {
  Q_OBJECT
 public:
  explicit NSSelectScanModeView(QWidget* parent = nullptr);

  // Shows the panels of the modes the disk offers and selects the first offered one.
  void ScanDiskModel(const NSDiskModelPtr& disk);
  int64_t SelectMode() const { return m_selectMode; }
  // Stores the mode as given; the deep-scan panel looks selected for any value but 0 and 2.
  void setSelectMode(int64_t mode);
  void DeleteScanBtEvent() { setSelectMode(0); }
  void DeepScanBtEvent() { setSelectMode(1); }
  void FormatScanBtEvent() { setSelectMode(2); }
  // Re-reads the nine texts and lays the page out for the current direction.
  void UpdateLanguage();
  // Places header and panels for the current width and direction.
  void UpdateLayout();

  struct Panel {
    NSViewColor* view = nullptr;
    PageImageView* selectIcon = nullptr;
    NSLabel* title = nullptr;
    NSLabel* subTitle = nullptr;
    QPushButton* button = nullptr;
  };
  // Panels of modes 0, 1 and 2 (top to bottom).
  const Panel& panel(int mode) const { return m_panels[static_cast<size_t>(mode)]; }
  NSViewColor* StepsView() const { return m_steps; }
  PageImageView* StepsImage(int step) const { return m_stepImages[static_cast<size_t>(step)]; }  // 0..2
  NSLabel* StepsText(int step) const { return m_stepTexts[static_cast<size_t>(step)]; }
  PageImageView* SelectBoxImage() const { return m_selectBox; }

 signals:
  void SelectModeChanged(qint64 mode);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  Panel MakePanel(int mode);

  int64_t m_selectMode = 0;
  NSViewColor* m_steps = nullptr;
  std::array<PageImageView*, 3> m_stepImages{};
  std::array<NSLabel*, 3> m_stepTexts{};
  PageImageView* m_selectBox = nullptr;
  std::array<Panel, 3> m_panels;
};

}  // namespace tovrel
