#pragma once
// Shared helpers of the page tests: the interface language for one test, and what a
// user sees of a window's texts.
#include <QAbstractButton>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QRegularExpression>
#include <QScreen>
#include <QTextDocument>
#include <QWidget>

#include <string>

#include "app/core/NSLanguage.h"
#include "app/kit/KitGui.h"
#include "tests/fixtures/QtTestApplication.h"

namespace tovrel::page_test {

// Sets the interface language (0 English, 7 Arabic) and the application's direction;
// English again when it ends.
class ScopedLanguage {
 public:
  explicit ScopedLanguage(int64_t number) { Set(number); }
  ~ScopedLanguage() { Set(0); }
  static void Set(int64_t number) {
    NSLanguage::shareInstance()->setLanguage(number);
    gui::ApplyLayoutDirection();
  }
};

// A test name for a language number: its code.
inline std::string LanguageName(int64_t number) {
  return NSLanguage::CodeOf(number).replace(QLatin1Char('-'), QLatin1Char('_')).toStdString();
}

// The texts shown by the visible labels, buttons and fields of `window` (rich text
// as plain text), and its title.
inline QStringList VisibleTexts(const QWidget* window) {
  QStringList texts;
  if (!window->windowTitle().isEmpty()) texts << window->windowTitle();
  for (const QWidget* w : window->findChildren<QWidget*>()) {
    if (!w->isVisible()) continue;
    QString text;
    if (const auto* label = qobject_cast<const QLabel*>(w)) {
      text = label->text();
      if (label->textFormat() != Qt::PlainText && Qt::mightBeRichText(text)) {
        QTextDocument doc;
        doc.setHtml(text);
        text = doc.toPlainText();
      }
    } else if (const auto* button = qobject_cast<const QAbstractButton*>(w)) {
      text = button->text();
    } else if (const auto* field = qobject_cast<const QLineEdit*>(w)) {
      text = field->placeholderText();
    }
    if (!text.trimmed().isEmpty()) texts << text;
  }
  return texts;
}

// Texts a user should never see: a key of the language tables that has a translation
// (looked up at the wrong time, or not at all), or Chinese in a language not written
// with Han characters (told by its word for images).
inline QStringList RawKeys(const QStringList& texts) {
  static const QRegularExpression han(QStringLiteral("[\\x{4e00}-\\x{9fff}]"));
  const bool chinese = NSLanguage::shareInstance()->Text(QStringLiteral("图片")).contains(han);
  QStringList raw;
  for (const QString& text : texts)
    if (NSLanguage::shareInstance()->Text(text) != text || (!chinese && text.contains(han))) raw << text;
  return raw;
}

// The visible one-line labels, buttons and header sections of `window` whose text is
// wider than their room (cut off or elided by the widget).
inline QStringList CutTexts(const QWidget* window) {
  QStringList cut;
  const auto tooWide = [&](const QString& text, const QFont& font, int room) {
    if (!text.isEmpty() && !text.contains(QLatin1Char('\n')) && QFontMetrics(font).horizontalAdvance(text) > room)
      cut << text;
  };
  for (const QWidget* w : window->findChildren<QWidget*>()) {
    if (!w->isVisibleTo(window) || w->width() <= 0) continue;
    if (const auto* label = qobject_cast<const QLabel*>(w)) {
      if (!label->wordWrap() && label->textFormat() != Qt::RichText && !Qt::mightBeRichText(label->text()))
        tooWide(label->text(), label->font(), label->contentsRect().width());
    } else if (const auto* header = qobject_cast<const QHeaderView*>(w)) {
      if (header->orientation() != Qt::Horizontal || !header->model()) continue;
      for (int i = 0; i < header->count(); ++i)
        if (!header->isSectionHidden(i))
          tooWide(header->model()->headerData(i, Qt::Horizontal).toString(), header->font(), header->sectionSize(i) - 2);
    }
  }
  return cut;
}

using test::SaveShot;

}  // namespace tovrel::page_test
