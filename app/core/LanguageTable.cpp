/*
 * Turns the bytes of a strings file into a key-to-value table. LoadLanguageStrings reads the file,
 * ParseLanguageStrings decodes it to UTF-16, and a Reader walks the text once with a single
 * position that moves only forward. A bad entry costs only the text up to the next semicolon, so
 * one mistake does not empty the table.
 */
#include "app/core/LanguageTable.h"

#include "platform/system/SystemInfo.h"

#include <QStringDecoder>

namespace tovrel {

namespace {

class Reader {
 public:
  explicit Reader(const QString& text) : m_text(text) {}

  // Reads key, optional "=" and value, then requires ";". If the semicolon after "a" = "b" is
  // missing and "c" = "d"; follows, the skip ends after the second entry and both are lost. A
  // repeated key keeps its last value.
  LanguageTable Parse() {
    LanguageTable table;
    for (;;) {
      SkipBlanks();
      if (AtEnd()) break;
      QString key, value;
      bool ok = ReadToken(key);
      if (ok) {
        SkipBlanks();
        if (Peek() == u'=') {
          ++m_pos;
          SkipBlanks();
          ok = ReadToken(value);
          SkipBlanks();
        } else {
          value = key;  // "key"; alone stands for itself
        }
        ok = ok && Peek() == u';';
      }
      if (ok) {
        ++m_pos;
        table.insert(key, value);
      } else {
        SkipPast(u';');
      }
    }
    return table;
  }

 private:
  bool AtEnd() const { return m_pos >= m_text.size(); }
  // Gives zero at the end of the text, so callers can compare the result without testing for the
  // end first.
  char16_t Peek() const { return AtEnd() ? u'\0' : m_text[m_pos].unicode(); }

  void SkipBlanks() {
    while (!AtEnd()) {
      const char16_t c = Peek();
      // U+FEFF counts as a blank, so a byte-order mark left in the decoded text does not spoil the
      // first key.
      if (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == 0xFEFF) {
        ++m_pos;
      } else if (c == u'/' && m_pos + 1 < m_text.size() && m_text[m_pos + 1] == u'*') {
        const qsizetype end = m_text.indexOf(QStringLiteral("*/"), m_pos + 2);
        // A comment that is never closed swallows the rest of the text.
        m_pos = end < 0 ? m_text.size() : end + 2;
      } else if (c == u'/' && m_pos + 1 < m_text.size() && m_text[m_pos + 1] == u'/') {
        const qsizetype end = m_text.indexOf(QLatin1Char('\n'), m_pos);
        m_pos = end < 0 ? m_text.size() : end + 1;
      } else {
        return;
      }
    }
  }

  void SkipPast(char16_t c) {
    const qsizetype end = m_text.indexOf(QChar(c), m_pos);
    m_pos = end < 0 ? m_text.size() : end + 1;
  }

  // Characters allowed in a token without quotes. A slash is among them, so "a//b" is one token; a
  // comment is recognised only where SkipBlanks() runs, between tokens.
  static bool Bare(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' ||
           c == u'.' || c == u'-' || c == u'$' || c == u':' || c == u'/';
  }

  // A bare token must have at least one character, while a quoted one may be empty. A quoted token
  // fails when the text ends before its closing quote.
  bool ReadToken(QString& out) {
    if (Peek() != u'"') {
      const qsizetype start = m_pos;
      while (!AtEnd() && Bare(Peek())) ++m_pos;
      out = m_text.mid(start, m_pos - start);
      return !out.isEmpty();
    }
    ++m_pos;
    while (!AtEnd()) {
      const char16_t c = Peek();
      ++m_pos;
      if (c == u'"') return true;
      if (c != u'\\') {
        out += QChar(c);
        continue;
      }
      if (AtEnd()) return false;
      const char16_t e = Peek();
      ++m_pos;
      switch (e) {
        case u'n': out += QLatin1Char('\n'); break;
        case u't': out += QLatin1Char('\t'); break;
        case u'r': out += QLatin1Char('\r'); break;
        case u'0': out += QChar(u'\0'); break;
        case u'u':
        case u'U': {
          if (m_pos + 4 > m_text.size()) return false;
          bool ok = false;
          const uint code = m_text.mid(m_pos, 4).toUInt(&ok, 16);
          if (!ok) return false;
          out += QChar(static_cast<char16_t>(code));
          m_pos += 4;
          break;
        }
        default: out += QChar(e); break;  // \" \\ \' and anything else: the character
      }
    }
    return false;
  }

  // Held by reference, so the text must outlive the Reader.
  const QString& m_text;
  qsizetype m_pos = 0;
};

}  // namespace

LanguageTable ParseLanguageStrings(const QByteArray& bytes) {
  QString text;
  // The two-byte mark selects the byte order and is cut off before decoding. Without one the bytes
  // are taken as UTF-8.
  if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
    auto decoder = QStringDecoder(bytes.startsWith("\xFF\xFE") ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE,
                                  QStringDecoder::Flag::ConvertInvalidToNull);
    text = decoder(bytes.mid(2));
  } else {
    text = QString::fromUtf8(bytes);
  }
  return Reader(text).Parse();
}

LanguageTable LoadLanguageStrings(const QString& path) {
  const auto bytes = sys::ReadSmallFile(path.toStdString(), 8u << 20);
  if (!bytes) return {};
  return ParseLanguageStrings(QByteArray(bytes->data(), static_cast<qsizetype>(bytes->size())));
}

}  // namespace tovrel
