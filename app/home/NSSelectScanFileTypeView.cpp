/*
 * Keeps a list of chosen category words in step with seven toggle cards, and lays out a three-step
 * header above them. A click on a card comes back through its handlerSelect to AllToggled or
 * CategoryToggled, which change the list, bring the other cards into line and emit
 * FileTypesChanged. The Card enum value doubles as the index into kCards and m_cards, so the enum
 * and the table must keep the same order. Language changes and resizes both end in UpdateLayout.
 */
#include "app/home/NSSelectScanFileTypeView.h"

#include <QPointer>
#include <QRegularExpression>

#include <cmath>

#include "app/home/WizardStepsHeader.h"
#include "app/kit/KitGui.h"
#include "app/kit/NSColorExternal.h"

namespace tovrel {

namespace {

struct CardInfo {
  const char* word;  // nullptr: the All card
  const char* icon;
  const char* titleKey;
  const char* subTitleKey;
  QRect frame;
};

// Rows stand in Card enum order, which differs from the order of AllFileTypes: AUDIO is row 2 here
// but fourth in that list. Frames are relative to the 930 × 400 card area; two half-width cards of
// 465 fill a row, and rows start 100 apart.
const CardInfo kCards[7] = {
    {nullptr, "AllFileType", "AllTypeText", "AllTypeTitleText", QRect(0, 0, 930, 70)},
    {"IMAGE", "ImageFileType", "ImageTypeText", "ImageTypeTitleText", QRect(0, 100, 465, 70)},
    {"AUDIO", "AudioFileType", "AudioTypeText", "AudioTypeTitleText", QRect(465, 100, 465, 70)},
    {"DOCUMENT", "DocumentFileType", "DocumentTypeText", "DocumentTypeTitleText", QRect(0, 200, 465, 70)},
    {"VIDEO", "VideoFileType", "VideoTypeText", "VideoTypeTitleText", QRect(465, 200, 465, 70)},
    {"PACKAGE", "PackageFileType", "PackageTypeText", "PackageTypeTitleText", QRect(0, 300, 465, 70)},
    {"OTHER", "OtheFileType", "OtheTypeText", "OtheTypeTitleText", QRect(465, 300, 465, 70)},
};

const char* const kStepKeys[3] = {"SelectDiskTitle", "ScanModeTitle", "SelectFileTypeTitle"};

using gui::PixelFont;

// A card's list of formats in the interface's language ("ZIP, RAR, 7Z, GZ, DMG and
// more"): each format name (capitals and digits) whole and left to right, also in a
// right-to-left line, where "7Z" after an Arabic word would fall in two.
QString FormatList(const QString& text) {
  // Needs at least one capital, so "7Z" matches while "and" or a bare number does not. For "ZIP,
  // 7Z and more" the loop wraps "ZIP" and "7Z" and copies ", " unchanged between them.
  static const QRegularExpression kName(QStringLiteral("\\b[0-9]*[A-Z][0-9A-Z]*\\b"));
  QString out;
  qsizetype at = 0;
  for (auto names = kName.globalMatch(text); names.hasNext();) {
    const QRegularExpressionMatch name = names.next();
    out += text.mid(at, name.capturedStart() - at) + gui::LeftToRight(name.captured());
    at = name.capturedEnd();
  }
  // Adds what follows the last name; a text without a match comes back whole, since the position
  // is still 0.
  return out + text.mid(at);
}

}  // namespace

const QStringList& NSSelectScanFileTypeView::AllFileTypes() {
  static const QStringList kWords = {QStringLiteral("IMAGE"), QStringLiteral("DOCUMENT"), QStringLiteral("PACKAGE"),
                                     QStringLiteral("AUDIO"), QStringLiteral("VIDEO"),    QStringLiteral("OTHER")};
  return kWords;
}

NSSelectScanFileTypeView::NSSelectScanFileTypeView(QWidget* parent) : QWidget(parent) {
  gui::SetFlipped(this, true);
  // Steps header, 960 × 50; LayoutSteps places its parts.
  m_steps = new NSViewColor(this);
  m_steps->setGeometry(0, 20, 960, 50);
  for (int i = 0; i < 3; ++i) {
    m_stepImages[i] = new PageImageView(m_steps);
    m_stepImages[i]->resize(320, 50);
    m_stepTexts[i] = NSTextField::CreateLabel(QRectF(), m_steps);
    m_stepTexts[i]->setLogicalAlignment(Qt::AlignCenter);
    m_stepTexts[i]->setFont(PixelFont(13));
    gui::SetTextColor(m_stepTexts[i], NSColor::ColorHex(QStringLiteral("1e92ff")));
  }
  for (auto& chevron : m_chevrons) {
    chevron = new PageImageView(m_steps);
    chevron->resize(15, 15);
  }
  // Card area, 930 × 400, with the seven cards.
  m_content = new NSViewColor(this);
  m_content->setFlipped(true);
  m_content->setGeometry(15, 120, 930, 400);
  // The card callbacks hold the page weakly, so one that runs after the page is gone returns
  // without touching it.
  QPointer<NSSelectScanFileTypeView> weak(this);
  for (int i = 0; i < 7; ++i) {
    const CardInfo& info = kCards[i];
    m_cards[i] = NSFileTypeItemView::Create(info.frame, PageImage(QString::fromLatin1(info.icon)),
                                            gui::Tr(QString::fromUtf8(info.titleKey)),
                                            FormatList(gui::Tr(QString::fromUtf8(info.subTitleKey))), m_content);
    const Card which = static_cast<Card>(i);
    m_cards[i]->handlerSelect = [weak, which](bool select) {
      if (!weak) return;
      if (which == All)
        weak->AllToggled(select);
      else
        weak->CategoryToggled(which, select);
    };
  }
  m_fileTypes = QStringList();
  // Must follow the card loop, because it sets the state of all seven. The signal it emits here
  // finds no listener, as nobody can connect before the constructor returns.
  AllSelect();
  UpdateLanguage();
}

void NSSelectScanFileTypeView::AllSelect() {
  m_fileTypes = AllFileTypes();
  for (auto* card : m_cards) card->SetSelectStatus(true);
  emit FileTypesChanged(m_fileTypes);
}

// Only for the six categories: the All row has no word to add or remove. Taking the word out
// before appending keeps it from appearing twice, and puts a newly picked one last. Clearing and
// picking AUDIO again turns the canonical list into IMAGE, DOCUMENT, PACKAGE, VIDEO, OTHER, AUDIO,
// so readers must not rely on the order.
void NSSelectScanFileTypeView::CategoryToggled(Card which, bool select) {
  const QString word = QString::fromLatin1(kCards[which].word);
  m_fileTypes.removeAll(word);
  if (select) m_fileTypes.append(word);
  CheckAllTypeSelect();
  emit FileTypesChanged(m_fileTypes);
}

// Sets the six category cards only; the All card is the one that was clicked. Switching it off
// leaves the list empty.
void NSSelectScanFileTypeView::AllToggled(bool select) {
  m_fileTypes.clear();
  for (int i = Image; i <= Other; ++i) m_cards[i]->SetSelectStatus(select);
  if (select) m_fileTypes = AllFileTypes();
  emit FileTypesChanged(m_fileTypes);
}

// Reads the cards rather than the word list, so a clicked card must already hold its new state
// when its callback runs. One unselected category is enough to clear the All card.
void NSSelectScanFileTypeView::CheckAllTypeSelect() {
  bool all = true;
  for (int i = Image; i <= Other; ++i) all = all && m_cards[i]->isSelect();
  m_cards[All]->SetSelectStatus(all);
}

void NSSelectScanFileTypeView::ShowScanModelSteps(bool show) {
  m_showModeStep = show;
  m_stepImages[1]->setVisible(show);
  m_stepTexts[1]->setVisible(show);
  // The second chevron belongs to the scan-mode step and goes with it; the first stays between the
  // two remaining steps.
  m_chevrons[1]->setVisible(show);
  LayoutSteps();
}

void NSSelectScanFileTypeView::LayoutSteps() {
  // Without the scan-mode step the file-type step takes the middle slot.
  static const char* const kImages[3] = {"selectDisk_2", "selectScanMode_2", "selectFileType_2"};
  // With the step hidden, steps 1 and 2 share slot 1, which does no harm because the parts of step
  // 1 are invisible.
  const int slotOf[3] = {0, 1, m_showModeStep ? 2 : 1};
  for (int i = 0; i < 3; ++i)
    PlaceWizardStep(i, slotOf[i], m_stepImages[i], QString::fromLatin1(kImages[i]), m_stepTexts[i],
                    i < 2 ? m_chevrons[i] : nullptr);
}

void NSSelectScanFileTypeView::UpdateLayout() {
  const int W = width();
  // Rounds down to a whole pixel: a width of 1000 puts the header at x = 20 and the card area at
  // 35. Below 960 the header's x turns negative, so it is cut off on both sides instead of
  // shrinking.
  m_steps->setGeometry(static_cast<int>(std::floor((W - 960) / 2.0)), 20, 960, 50);
  m_content->setGeometry(static_cast<int>(std::floor((W - 930) / 2.0)), 20 + 50 + 50, 930, 400);
  LayoutSteps();
  for (auto* card : m_cards) card->UpdateLayout();
}

void NSSelectScanFileTypeView::UpdateLanguage() {
  for (int i = 0; i < 3; ++i) m_stepTexts[i]->setText(gui::Tr(QString::fromUtf8(kStepKeys[i])));
  for (int i = 0; i < 7; ++i) {
    m_cards[i]->SetTitle(gui::Tr(QString::fromUtf8(kCards[i].titleKey)));
    // The translated text is plain again, so the format names need their left-to-right wrapping
    // anew.
    m_cards[i]->SetSubTitle(FormatList(gui::Tr(QString::fromUtf8(kCards[i].subTitleKey))));
  }
  UpdateLayout();
  update();
}

void NSSelectScanFileTypeView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  UpdateLayout();
}

}  // namespace tovrel
