// The file-type page and its cards.
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTextLayout>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "app/home/NSSelectScanFileTypeView.h"
#include "page_support.h"

namespace tovrel {
namespace {

using page_test::ScopedLanguage;
using Card = NSSelectScanFileTypeView::Card;

// The order in which selecting everything lists the categories. The All card has no entry, since
// it is a state of the page and not a category.
const QStringList kCanonical = {"IMAGE", "DOCUMENT", "PACKAGE", "AUDIO", "VIDEO", "OTHER"};

// The button covers the whole card, so a point near the corner, clear of the check image and the
// icon, must work too.
void Click(NSFileTypeItemView* card) { QTest::mouseClick(card->SelectBt(), Qt::LeftButton, {}, QPoint(5, 5)); }

// Reads the cards by their Card values 0 to 6 and on the way checks that each one's image agrees
// with its state, so every use of this also guards against the two drifting apart.
std::vector<bool> States(const NSSelectScanFileTypeView& page) {
  std::vector<bool> states;
  for (int i = 0; i < 7; ++i) {
    auto* card = page.card(static_cast<Card>(i));
    EXPECT_EQ(card->SelectImage()->imageName(), card->isSelect() ? "Select" : "NoSelect");
    states.push_back(card->isSelect());
  }
  return states;
}

// Seven entries: the six categories and the All card.
const std::vector<bool> kAll(7, true);
const std::vector<bool> kNone(7, false);

TEST(FileTypeCard, TogglesAndReports) {
  NSFileTypeItemView card(QRect(0, 0, 465, 70));
  EXPECT_FALSE(card.isSelect());
  EXPECT_EQ(card.SelectImage()->imageName(), "NoSelect");
  std::vector<bool> calls;
  card.handlerSelect = [&](bool s) {
    EXPECT_EQ(card.SelectImage()->imageName(), s ? "Select" : "NoSelect");  // the image changes first
    calls.push_back(s);
  };
  // Installing a handler must not call it with the current state.
  EXPECT_TRUE(calls.empty());
  Click(&card);
  Click(&card);
  EXPECT_EQ(calls, (std::vector<bool>{true, false}));
  card.SetSelectStatus(true);
  EXPECT_TRUE(card.isSelect());
  EXPECT_EQ(card.SelectImage()->imageName(), "Select");
  // Still two calls: setting the state from code changes the image but does not run the handler,
  // which answers to clicks alone.
  EXPECT_EQ(calls.size(), 2u);
}

TEST(FileTypeCard, LayoutInBothDirections) {
  struct Row {
    int64_t language;
    QRect check, icon, title, subTitle;
    Qt::AlignmentFlag side;
  };
  // The second row mirrors the first in a card 465 wide: the check goes to 465 − 10 − 16 = 439,
  // the icon to 465 − 26 − 48 = 391, and the titles, which ran from 74 to the right edge, now
  // start at 0.
  const Row rows[] = {
      {0, {10, 27, 16, 16}, {26, 11, 48, 48}, {74, 15, 391, 20}, {74, 35, 391, 50}, Qt::AlignLeft},
      {7, {439, 27, 16, 16}, {391, 11, 48, 48}, {0, 15, 391, 20}, {0, 35, 391, 50}, Qt::AlignRight},
  };
  for (const Row& r : rows) {
    ScopedLanguage language(r.language);
    NSFileTypeItemView card(QRect(0, 0, 465, 70));
    // The card is never shown here, so the layout is asked for directly instead of waiting for a
    // resize event.
    card.UpdateLayout();
    EXPECT_EQ(card.SelectImage()->geometry(), r.check);
    EXPECT_EQ(card.TypeIcon()->geometry(), r.icon);
    EXPECT_EQ(card.TitleText()->geometry(), r.title);
    EXPECT_EQ(card.SubTitleText()->geometry(), r.subTitle);
    EXPECT_EQ(card.SelectBt()->geometry(), QRect(0, 0, 465, 70));
    EXPECT_TRUE(card.TitleText()->alignment() & r.side);
    EXPECT_TRUE(card.SubTitleText()->alignment() & r.side);
  }
}

TEST(FileTypePage, SelectionRules) {
  NSSelectScanFileTypeView page;
  QSignalSpy changes(&page, &NSSelectScanFileTypeView::FileTypesChanged);
  EXPECT_EQ(page.FileTypeArray(), kCanonical);
  EXPECT_EQ(States(page), kAll);

  // Image off and on again: appended at the end; All follows.
  Click(page.card(Card::Image));
  EXPECT_EQ(page.FileTypeArray(), QStringList({"DOCUMENT", "PACKAGE", "AUDIO", "VIDEO", "OTHER"}));
  EXPECT_FALSE(page.card(Card::All)->isSelect());
  Click(page.card(Card::Image));
  // The list keeps the order of selection, so the same six categories can come in another order
  // than the canonical one. Code that compares lists must allow for that.
  EXPECT_EQ(page.FileTypeArray(), QStringList({"DOCUMENT", "PACKAGE", "AUDIO", "VIDEO", "OTHER", "IMAGE"}));
  EXPECT_EQ(States(page), kAll);

  // All off clears everything; one category alone leaves All off.
  Click(page.card(Card::All));
  EXPECT_TRUE(page.FileTypeArray().isEmpty());
  EXPECT_EQ(States(page), kNone);
  Click(page.card(Card::Video));
  EXPECT_EQ(page.FileTypeArray(), QStringList({"VIDEO"}));
  EXPECT_FALSE(page.card(Card::All)->isSelect());

  // All while partly selected selects everything in canonical order.
  Click(page.card(Card::All));
  // VIDEO was already in the list, yet it does not stay in front: All rebuilds the list instead of
  // adding what is missing.
  EXPECT_EQ(page.FileTypeArray(), kCanonical);
  EXPECT_EQ(States(page), kAll);

  // Every category off one by one: empty, All off.
  for (Card c : {Card::Image, Card::Audio, Card::Document, Card::Video, Card::Package, Card::Other})
    Click(page.card(c));
  EXPECT_TRUE(page.FileTypeArray().isEmpty());
  EXPECT_EQ(States(page), kNone);
  // One signal for each click, even where All switches many cards at once: two on Image, one on
  // All, one on Video, one on All again, and six for the single categories.
  EXPECT_EQ(changes.count(), 11);
  EXPECT_TRUE(changes.last()[0].toStringList().isEmpty());

  // Entering the page again starts with everything.
  page.AllSelect();
  EXPECT_EQ(page.FileTypeArray(), kCanonical);
  EXPECT_EQ(States(page), kAll);
}

TEST(FileTypePage, LayoutByWidth) {
  ScopedLanguage english(0);
  NSSelectScanFileTypeView page;
  page.show();
  // Positions are relative to the content view. The first card spans both columns, 2 × 465 = 930,
  // and the rows are 100 apart for cards 70 high.
  const QRect cards[7] = {{0, 0, 930, 70},     {0, 100, 465, 70},   {465, 100, 465, 70}, {0, 200, 465, 70},
                          {465, 200, 465, 70}, {0, 300, 465, 70},   {465, 300, 465, 70}};
  // Both blocks keep their size and are centred. At 1000 the steps start at 20 and the content at
  // 35; at 960, the width of the steps themselves, they start at 0 and 15.
  for (int width : {1000, 1400, 960}) {
    page.resize(width, 700);
    EXPECT_EQ(page.StepsView()->geometry(), QRect((width - 960) / 2, 20, 960, 50));
    EXPECT_EQ(page.ContentView()->geometry(), QRect((width - 930) / 2, 120, 930, 400));
  }
  for (int i = 0; i < 7; ++i) EXPECT_EQ(page.card(static_cast<Card>(i))->geometry(), cards[i]) << i;
  EXPECT_EQ(page.card(Card::Image)->TitleText()->text(), gui::Tr("ImageTypeText"));
  // The key is spelled this way in the lookup and has to match it letter for letter.
  EXPECT_EQ(page.card(Card::Other)->SubTitleText()->text(), gui::Tr("OtheTypeTitleText"));
  EXPECT_EQ(page.StepsText(2)->text(), gui::Tr("SelectFileTypeTitle"));
}

// Each format name of a card's list is drawn whole and left to right, in every direction:
// its characters side by side in their order ("7Z" after an Arabic word too).
TEST(FileTypePage, FormatNamesStayWholeAndLeftToRight) {
  // Two or more digits or capitals in a row count as a format name, which takes in 7Z and leaves
  // out single letters.
  static const QRegularExpression kName(QStringLiteral("[0-9A-Z]{2,}"));
  for (int64_t language : {0, 7, 17}) {
    ScopedLanguage scoped(language);
    NSSelectScanFileTypeView page;
    // Saves a picture of the page for each language when the variable names a directory; otherwise
    // this does nothing and the checks run the same.
    if (const char* shot = std::getenv("TOVREL_SHOT_DIR")) {
      page.resize(1000, 560);
      page.grab().save(QString::fromLocal8Bit(shot) + "/file-types-" + QString::number(language) + ".png");
    }
    for (Card c : {Card::Image, Card::Audio, Card::Document, Card::Video, Card::Package}) {
      const NSLabel* label = page.card(c)->SubTitleText();
      const QString text = label->text();
      // Laid out as a label lays out its plain text: in the direction of its text.
      QTextLayout layout(text, label->font());
      QTextOption option;
      // The base direction decides where neutral and Latin pieces land in mixed text, so it must
      // be set as the label would set it or the measured positions would not be those on screen.
      option.setTextDirection(text.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
      layout.setTextOption(option);
      layout.beginLayout();
      QTextLine line = layout.createLine();
      // Wide enough to keep the whole text on one line, since only this first line is examined.
      line.setLineWidth(100000);
      layout.endLayout();
      const QFontMetricsF metrics(label->font());
      int names = 0;
      for (auto it = kName.globalMatch(text); it.hasNext(); ++names) {
        const QRegularExpressionMatch name = it.next();
        std::optional<double> previous;
        for (qsizetype i = name.capturedStart(); i < name.capturedEnd(); ++i) {
          // Asks for the glyphs of a single character, so its x position can be read even where
          // the text around it runs the other way.
          const QList<QGlyphRun> runs = line.glyphRuns(int(i), 1);
          ASSERT_FALSE(runs.isEmpty() || runs.front().positions().isEmpty()) << text.toStdString();
          const double x = runs.front().positions().front().x();
          // Each character must start one advance to the right of the one before. A reversed name
          // would give a negative step and a torn one a large step; 1.5 is the slack allowed.
          if (previous)
            EXPECT_NEAR(x - *previous, metrics.horizontalAdvance(text[i - 1]), 1.5)
                << "language " << language << ": " << name.captured().toStdString() << " in " << text.toStdString();
          previous = x;
        }
      }
      // Keeps the test from passing on a text in which the pattern finds nothing to measure.
      EXPECT_GE(names, 3) << text.toStdString();
    }
  }
}

TEST(FileTypePage, StepsHeaderColumns) {
  // A column of −1 belongs to a step that is hidden in that row, and its position is not checked.
  struct Row {
    int64_t language;
    bool threeSteps;
    int diskImage, diskTitle, chevron1, modeImage, modeTitle, chevron2, typeImage, typeTitle;
  };
  // Right to left exchanges the outer steps: the disk image moves from 15 to 625 and the type
  // image from 625 to 15. With two steps the type takes the middle place, 320 and 385, in both
  // directions.
  const Row rows[] = {
      {0, true, 15, 60, 305, 320, 385, 610, 625, 690},
      {7, true, 625, 690, 640, 320, 385, 335, 15, 60},
      {0, false, 15, 60, 305, -1, -1, -1, 320, 385},
      {7, false, 625, 690, 640, -1, -1, -1, 320, 385},
  };
  // One page serves all the rows, so each row also tests the change from the state the previous
  // one left, including the return from three steps to two.
  NSSelectScanFileTypeView page;
  page.show();
  page.resize(1000, 700);
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "language " << r.language << " three steps " << r.threeSteps);
    ScopedLanguage language(r.language);
    page.UpdateLanguage();
    page.ShowScanModelSteps(r.threeSteps);
    page.AllSelect();
    EXPECT_EQ(page.StepsImage(0)->geometry().x(), r.diskImage);
    EXPECT_EQ(page.StepsText(0)->geometry().x(), r.diskTitle);
    EXPECT_EQ(page.SelectBoxImage(0)->geometry().x(), r.chevron1);
    // isHidden reports whether the widget itself was hidden, regardless of its parents.
    EXPECT_EQ(page.StepsImage(1)->isHidden(), !r.threeSteps);
    EXPECT_EQ(page.StepsText(1)->isHidden(), !r.threeSteps);
    EXPECT_EQ(page.SelectBoxImage(1)->isHidden(), !r.threeSteps);
    if (r.threeSteps) {
      EXPECT_EQ(page.StepsImage(1)->geometry().x(), r.modeImage);
      EXPECT_EQ(page.StepsText(1)->geometry().x(), r.modeTitle);
      EXPECT_EQ(page.SelectBoxImage(1)->geometry().x(), r.chevron2);
    }
    EXPECT_EQ(page.StepsImage(2)->geometry().x(), r.typeImage);
    EXPECT_EQ(page.StepsText(2)->geometry().x(), r.typeTitle);
    const QImage picture = PageImage("selectFileType_2");
    // Right to left the picture is flipped horizontally only, not upside down.
    EXPECT_EQ(page.StepsImage(2)->image(), r.language == 7 ? picture.mirrored(true, false) : picture);
    // The card grid keeps its places; the cards' contents follow the direction.
    EXPECT_EQ(page.card(Card::Audio)->geometry(), QRect(465, 100, 465, 70));
    EXPECT_EQ(page.card(Card::Audio)->SelectImage()->geometry().x(), r.language == 7 ? 439 : 10);
  }
}

}  // namespace
}  // namespace tovrel
