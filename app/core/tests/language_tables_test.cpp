// Every interface language's table holds every key the program looks up. The keys are
// collected from the sources: the literal arguments of the lookup calls, of the functions
// that hand their argument on to one, and of the named tables looked up by computed keys.
#include "app/core/LanguageTable.h"
#include "app/core/NSLanguage.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace tovrel {
namespace {

const QString kSourceDir = QStringLiteral(TOVREL_SOURCE_DIR);

struct Source {
  QString path;  // relative to the source directory
  QString text;
};

// The code with its // and /* */ comments blanked out (string literals kept).
QString WithoutComments(QString text) {
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == '"') {
      for (++i; i < text.size() && text[i] != '"' && text[i] != '\n'; ++i)
        if (text[i] == '\\') ++i;
    } else if (text[i] == '\'' ) {
      for (++i; i < text.size() && text[i] != '\'' && text[i] != '\n'; ++i)
        if (text[i] == '\\') ++i;
    } else if (text.mid(i, 2) == "//") {
      for (; i < text.size() && text[i] != '\n'; ++i) text[i] = ' ';
    } else if (text.mid(i, 2) == "/*") {
      for (; i < text.size() && text.mid(i, 2) != "*/"; ++i)
        if (text[i] != '\n') text[i] = ' ';
      if (i < text.size()) text[i] = text[i + 1] = ' ';
    }
  }
  return text;
}

std::vector<Source> AppSources() {
  std::vector<Source> sources;
  QDirIterator it(kSourceDir + "/app", {"*.cpp", "*.h"}, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    if (path.contains("/tests/")) continue;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) continue;
    sources.push_back({path.mid(kSourceDir.size() + 1), WithoutComments(QString::fromUtf8(file.readAll()))});
  }
  return sources;
}

// The C string literals of a piece of code, unescaped.
QStringList Literals(const QString& code) {
  static const QRegularExpression literal(R"re("((?:[^"\\\n]|\\.)*)")re");
  QStringList out;
  for (auto it = literal.globalMatch(code); it.hasNext();) {
    QString text = it.next().captured(1);
    text.replace(QRegularExpression(R"(\\(.))"), "\\1");
    out << text;
  }
  return out;
}

// Text from `open` (an opening bracket) to its matching close, brackets excluded; skips
// string literals.
QString Balanced(const QString& text, qsizetype open, qsizetype* end = nullptr) {
  const QChar o = text[open], c = o == '(' ? QChar(')') : QChar('}');
  int depth = 0;
  for (qsizetype i = open; i < text.size(); ++i) {
    if (text[i] == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i)
        if (text[i] == '\\') ++i;
      continue;
    }
    if (text[i] == o) ++depth;
    if (text[i] == c && --depth == 0) {
      if (end) *end = i;
      return text.mid(open + 1, i - open - 1);
    }
  }
  return {};
}

// Splits at the commas outside brackets and literals.
QStringList TopLevel(const QString& text) {
  QStringList parts;
  int depth = 0;
  qsizetype start = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar ch = text[i];
    if (ch == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i)
        if (text[i] == '\\') ++i;
    } else if (ch == '(' || ch == '{' || ch == '[' || ch == '<') {
      ++depth;
    } else if (ch == ')' || ch == '}' || ch == ']' || ch == '>') {
      --depth;
    } else if (ch == ',' && depth == 0) {
      parts << text.mid(start, i - start).trimmed();
      start = i + 1;
    }
  }
  parts << text.mid(start).trimmed();
  return parts;
}

struct Call {
  QString file;
  QString argument;  // the argument that is looked up
};

// The lookups: the functions that turn a key into a text, and (found below) the functions
// that pass one of their parameters on to them. Each maps to the index of that argument.
using Lookups = std::map<QString, int>;

std::vector<Call> CallsOf(const std::vector<Source>& sources, const Lookups& lookups) {
  std::vector<Call> calls;
  static const QRegularExpression name(R"((->)?\b([A-Za-z_]\w*)\s*\()");
  // A parameter of the function's own declaration or definition, such as "const QString& key".
  static const QRegularExpression declaration(R"(^(?:const\s+)?[\w:]+(?:<[^>]*>)?(?:\s*[&*]+\s*|\s+)\w+(?:\s*=.*)?$)");
  for (const Source& s : sources) {
    for (auto it = name.globalMatch(s.text); it.hasNext();) {
      const auto m = it.next();
      const QString fn = m.captured(1) + m.captured(2);
      const auto found = lookups.find(fn);
      if (found == lookups.end()) continue;
      const QStringList args = TopLevel(Balanced(s.text, m.capturedEnd() - 1));
      if (found->second >= args.size() || declaration.match(args[found->second]).hasMatch()) continue;
      calls.push_back({s.path, args[found->second]});
    }
  }
  return calls;
}

// Adds the functions whose body looks a parameter up (directly or through another such
// function); returns the pass-through arguments found in their bodies.
std::set<std::pair<QString, QString>> AddForwarders(const std::vector<Source>& sources, Lookups& lookups) {
  static const QRegularExpression definition(R"(\b([A-Za-z_]\w*)\s*\(((?:[^()]|\([^()]*\))*)\)\s*(?:const\s*)?\{)");
  std::set<std::pair<QString, QString>> passThrough;
  for (bool grown = true; grown;) {
    grown = false;
    for (const Source& s : sources) {
      for (auto it = definition.globalMatch(s.text); it.hasNext();) {
        const auto m = it.next();
        if (QStringList{"if", "for", "while", "switch", "catch"}.contains(m.captured(1))) continue;
        const QString body = Balanced(s.text, m.capturedEnd() - 1);
        const QStringList params = TopLevel(m.captured(2));
        for (int i = 0; i < params.size(); ++i) {
          const QString param = params[i].section('=', 0, 0).trimmed().section(QRegularExpression(R"([\s&*])"), -1);
          if (!QRegularExpression(R"(^\w+$)").match(param).hasMatch()) continue;
          const QRegularExpression use(R"(^(?:QString::from(?:Utf8|Latin1)\()?\s*)" + param + R"(\s*\)?$)");
          for (const Call& call : CallsOf({{s.path, body}}, lookups)) {
            if (!use.match(call.argument).hasMatch()) continue;
            passThrough.insert({s.path, call.argument});
            if (lookups.emplace(m.captured(1), i).second) grown = true;
          }
        }
      }
    }
  }
  return passThrough;
}

// Keys looked up by a computed name: the call site (file, argument text) and where its
// keys are written. A source is a declaration found by `anchor`; `fields` picks fields of
// its rows ({...} groups), none means every literal of the declaration.
struct KeySource {
  const char* file;
  const char* anchor;
  std::vector<int> fields;
};
struct Computed {
  const char* file;
  const char* argument;
  std::vector<KeySource> sources;
};

const KeySource kCategoryNames{"app/core/MyExtensions.h", "kCategoryImage", {}};
const KeySource kCarvedFolder{"app/core/NSFileData.cpp", "const QString folder", {}};
const KeySource kRecordFailures{"app/core/ScanRecord.cpp", "kReadFailureKeys[] =", {}};

const std::vector<Computed> kComputed = {
    // Result tree nodes: the root names, the category names and the carved files' folder.
    {"app/results/ResultTreeModel.cpp",
     "key",
     {kCategoryNames, {"app/core/NSTreeListNode.h", "kRootType", {}}, {"app/core/NSTreeListNode.h", "kRootTime", {}},
      kCarvedFolder}},
    {"app/results/ResultTexts.cpp", "first", {kCarvedFolder}},
    {"app/core/NSRecoveryRun.cpp", "NSString::VerifyFileType(QString::fromStdString(item.FileName))", {kCategoryNames}},
    {"app/home/NSSetWindow.cpp", "QString::fromUtf8(kBoxes[i].key)", {{"app/home/NSSetWindow.cpp", "kBoxes[", {0}}}},
    {"app/home/NSSelectScanFileTypeView.cpp",
     "QString::fromUtf8(info.titleKey)",
     {{"app/home/NSSelectScanFileTypeView.cpp", "kCards[", {2, 3}}}},
    {"app/home/NSSelectScanFileTypeView.cpp", "QString::fromUtf8(info.subTitleKey)", {}},
    {"app/home/NSSelectScanFileTypeView.cpp", "QString::fromUtf8(kCards[i].titleKey)", {}},
    {"app/home/NSSelectScanFileTypeView.cpp", "QString::fromUtf8(kCards[i].subTitleKey)", {}},
    {"app/home/NSSelectScanFileTypeView.cpp",
     "QString::fromUtf8(kStepKeys[i])",
     {{"app/home/NSSelectScanFileTypeView.cpp", "kStepKeys[", {}}}},
    {"app/home/NSSelectScanModeView.cpp", "QString::fromUtf8(kStepKeys[i])", {{"app/home/NSSelectScanModeView.cpp", "kStepKeys[", {}}}},
    {"app/home/NSHomeWindowMenuView.cpp",
     "QString::fromUtf8(kFollowSystemKey)",
     {{"app/home/NSHomeWindowMenuView.cpp", "kFollowSystemKey =", {}}}},
    {"app/home/NSHomeWindowMenuView.cpp", "QString::fromUtf8(c.key)", {{"app/home/NSHomeWindowMenuView.cpp", "kCommands[] =", {1}}}},
    {"app/home/NSSelectScanModeView.cpp", "QString::fromUtf8(kTitleKeys[i])", {{"app/home/NSSelectScanModeView.cpp", "kTitleKeys[", {}}}},
    {"app/home/NSSelectScanModeView.cpp",
     "QString::fromUtf8(kSubTitleKeys[i])",
     {{"app/home/NSSelectScanModeView.cpp", "kSubTitleKeys[", {}}}},
    {"app/home/NSGuideWindowController.cpp", "QString::fromUtf8(t.key)", {{"app/home/NSGuideWindowController.cpp", "} texts[] =", {1}}}},
    {"app/home/NSHomeWindowController.cpp",
     "QString::fromLatin1(key)",
     {{"app/home/NSHomeWindowController.cpp", "for (auto [button, key]", {}}}},
    {"app/home/NSKextWindow.cpp", "QString::fromUtf8(keys[i])", {{"app/home/NSKextWindow.cpp", "const keys[] =", {}}}},
    {"app/kit/NSIOScanFileRecordWindow.cpp", "scan_record::ReadFailureKey(failure)", {kRecordFailures}},
    {"app/home/NSHomeWindowController.cpp", "scan_record::ReadFailureKey(failure)", {kRecordFailures}},
    {"app/shell/AppDelegate.cpp", "QString::fromUtf8(t.key)", {{"app/shell/AppDelegate.cpp", "} titles[] =", {1}}}},
    {"app/vendor/NSWindowControllerNewFeedback.cpp",
     "QString::fromUtf8(kTypeKeys[i])",
     {{"app/vendor/NSWindowControllerNewFeedback.cpp", "kTypeKeys[", {}}}},
};

QStringList KeysOf(const std::vector<Source>& sources, const KeySource& k) {
  for (const Source& s : sources) {
    if (s.path != k.file) continue;
    const qsizetype at = s.text.indexOf(k.anchor);
    if (at < 0) break;
    const qsizetype brace = s.text.indexOf('{', at), semicolon = s.text.indexOf(';', at);
    if (k.fields.empty() || brace < 0 || brace > semicolon) return Literals(s.text.mid(at, semicolon - at));
    QStringList keys;
    const QString block = Balanced(s.text, brace);
    for (qsizetype i = block.indexOf('{'); i >= 0; i = block.indexOf('{', i)) {
      qsizetype end = i;
      const QStringList fields = TopLevel(Balanced(block, i, &end));
      for (int f : k.fields)
        if (f < fields.size()) keys << Literals(fields[f]);
      i = end;
    }
    return keys;
  }
  ADD_FAILURE() << "no " << k.anchor << " in " << k.file;
  return {};
}

// key -> a file that looks it up
std::map<QString, QString> LookedUpKeys() {
  const auto sources = AppSources();
  Lookups lookups = {{"Tr", 0}, {"LanguageText", 0}, {"Localized", 0}, {"->Text", 0}, {"LanguageSetting", 0}};
  const auto passThrough = AddForwarders(sources, lookups);
  std::map<QString, QString> keys;
  for (const Call& call : CallsOf(sources, lookups)) {
    const QStringList literals = Literals(call.argument);
    for (const QString& key : literals) keys.emplace(key, call.file);
    if (!literals.isEmpty() || passThrough.count({call.file, call.argument})) continue;
    const auto computed = std::find_if(kComputed.begin(), kComputed.end(), [&](const Computed& c) {
      return call.file == c.file && call.argument == c.argument;
    });
    EXPECT_NE(computed, kComputed.end()) << "a key computed by " << call.argument.toStdString() << " in "
                                         << call.file.toStdString() << ": say where its keys come from";
    if (computed == kComputed.end()) continue;
    for (const KeySource& k : computed->sources)
      for (const QString& key : KeysOf(sources, k)) keys.emplace(key, call.file);
  }
  return keys;
}

// Format placeholders: %@, %d, %llu, %.02f, %1 ... and a literal %%.
QStringList Placeholders(const QString& text) {
  static const QRegularExpression placeholder(R"(%(?:%|\d+|[-+ 0#]*\d*(?:\.\d+)?(?:ll|l|h|z)?[@dDiuUxXfFeEgGsScp]))");
  QStringList out;
  for (auto it = placeholder.globalMatch(text); it.hasNext();) out << it.next().captured();
  out.sort();
  return out;
}

TEST(ShippedTables, EveryLanguageHasEveryLookedUpKeyWithItsPlaceholders) {
  const auto keys = LookedUpKeys();
  ASSERT_GT(keys.size(), 150u);
  const QString resources = kSourceDir + "/resources";
  const LanguageTable chinese = LoadLanguageStrings(resources + "/zh-Hans.lproj/Language.strings");
  for (int64_t n = 0; n < 24; ++n) {
    const QString code = NSLanguage::CodeOf(n);
    const LanguageTable table = LoadLanguageStrings(resources + "/" + code + ".lproj/Language.strings");
    int missing = 0;
    for (const auto& [key, file] : keys) {
      const auto it = table.constFind(key);
      if (it == table.constEnd()) {
        if (++missing <= 5)
          ADD_FAILURE() << code.toStdString() << " lacks \"" << key.toStdString() << "\" (" << file.toStdString() << ")";
        continue;
      }
      EXPECT_FALSE(it->trimmed().isEmpty()) << code.toStdString() << " " << key.toStdString();
      if (chinese.contains(key)) {
        EXPECT_EQ(Placeholders(*it), Placeholders(chinese.value(key))) << code.toStdString() << " " << key.toStdString();
      }
    }
    EXPECT_EQ(missing, 0) << code.toStdString();
    // A table holds the same keys as the Chinese one, so no text is left behind.
    QStringList tableKeys = table.keys(), chineseKeys = chinese.keys();
    tableKeys.sort();
    chineseKeys.sort();
    EXPECT_EQ(tableKeys, chineseKeys) << code.toStdString();
  }
}

}  // namespace
}  // namespace tovrel
