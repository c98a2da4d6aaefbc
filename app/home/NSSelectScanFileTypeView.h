#pragma once
// The file-type page (page 2 of the wizard): a steps header and seven cards (All and
// the six categories). FileTypeArray holds the selected category words: "IMAGE",
// "DOCUMENT", "PACKAGE", "AUDIO", "VIDEO", "OTHER".
//
// For the home window: on every entry call ShowScanModelSteps(came from the scan-mode
// page) and AllSelect(); on Scan read FileTypeArray() (empty: refuse); call
// UpdateLanguage after a language change. FileTypesChanged reports each change.
#include <QStringList>
#include <QWidget>

#include <array>

#include "app/home/HomePageImages.h"
#include "app/home/NSFileTypeItemView.h"
#include "app/kit/NSControls.h"
#include "app/kit/NSViewColor.h"

namespace tovrel {

class NSSelectScanFileTypeView : public QWidget {
  Q_OBJECT
 public:
  // The six category words in canonical order.
  static const QStringList& AllFileTypes();

  explicit NSSelectScanFileTypeView(QWidget* parent = nullptr);

  // Everything selected, the words in canonical order.
  void AllSelect();
  // Shows or hides the scan-mode step of the header and lays the header out.
  void ShowScanModelSteps(bool show);
  bool isScanModelStepsShown() const { return m_showModeStep; }
  // The All card follows the six category cards.
  void CheckAllTypeSelect();
  void UpdateLanguage();
  // Places header and card area for the current width and direction.
  void UpdateLayout();

  const QStringList& FileTypeArray() const { return m_fileTypes; }
  void setFileTypeArray(const QStringList& types) { m_fileTypes = types; }

  enum Card { All, Image, Audio, Document, Video, Package, Other };
  NSFileTypeItemView* card(Card which) const { return m_cards[which]; }
  NSViewColor* StepsView() const { return m_steps; }
  NSViewColor* ContentView() const { return m_content; }
  PageImageView* StepsImage(int step) const { return m_stepImages[static_cast<size_t>(step)]; }  // 0..2
  NSLabel* StepsText(int step) const { return m_stepTexts[static_cast<size_t>(step)]; }
  PageImageView* SelectBoxImage(int index) const { return m_chevrons[static_cast<size_t>(index)]; }  // 0..1

 signals:
  void FileTypesChanged(const QStringList& types);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void LayoutSteps();
  void CategoryToggled(Card which, bool select);
  void AllToggled(bool select);

  QStringList m_fileTypes;
  bool m_showModeStep = true;
  NSViewColor* m_steps = nullptr;
  std::array<PageImageView*, 3> m_stepImages{};
  std::array<NSLabel*, 3> m_stepTexts{};
  std::array<PageImageView*, 2> m_chevrons{};
  NSViewColor* m_content = nullptr;
  std::array<NSFileTypeItemView*, 7> m_cards{};
};

}  // namespace tovrel
