// The stream reader over record-shaped lists: what it hands over, and every kind of
// hostile or broken input refused with its reason.
#include "platform/plist/PropertyListStream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace tovrel::plist {
namespace {

namespace fs = std::filesystem;

// Ends with the plist element still open, so each text built on it must supply its own </plist>.
// The document type here has no bracketed subset; rows that test declarations bring their own
// prolog instead.
const std::string kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                          "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n";

// Hands DiskInfo and Version over whole and ScanData item by item (as `items` says),
// and keeps them; items handed over flat are kept as their trees.
class RecordVisitor : public RootVisitor {
 public:
  // The take given here steers ScanData alone; the other keys are handled the same in every run,
  // so two visitors differ only in how items arrive.
  explicit RecordVisitor(Take items = Take::Items) : m_items(items) {}
  Take OnKey(const std::string& key) override {
    // Recorded before the take is chosen, so a key whose value is skipped still shows up in the
    // list, in document order.
    keys.push_back(key);
    if (key == "ScanData") return m_items;
    if (key == "Skipped") return Take::Skip;
    return Take::Whole;
  }
  bool OnValue(const std::string& key, Value value) override {
    whole[key] = std::move(value);
    return true;
  }
  bool OnItem(const std::string&, Value item) override {
    items.push_back(std::move(item));
    flat.push_back(false);
    // The item is stored before the test, so stopAfter = 1 keeps exactly one item: the size is
    // then 1, 1 < 1 is false, and the reading stops. A negative stopAfter never stops.
    return stopAfter < 0 || int(items.size()) < stopAfter;
  }
  bool OnFields(const std::string&, const Fields& fields) override {
    // Turned back into a tree so that a flat item can be compared with what Items gives for the
    // same text.
    items.push_back(fields.ToValue());
    flat.push_back(true);
    return stopAfter < 0 || int(items.size()) < stopAfter;
  }
  std::vector<std::string> keys;
  Dictionary whole;
  std::vector<Value> items;
  // Runs parallel to items: both callbacks push to the two vectors together, so flat[i] tells how
  // items[i] arrived.
  std::vector<bool> flat;  // handed over as Fields
  int stopAfter = -1;

 private:
  Take m_items;
};

// The two takes that hand over items. Tests loop over both because the choice must not change the
// status of a reading.
const RootVisitor::Take kItemTakes[] = {RootVisitor::Take::Items, RootVisitor::Take::Fields};

// The entries go unescaped into the ScanData array, so a caller can pass broken markup as well as
// good. In the default, a&amp;b&#x41; mixes a named entity with a hexadecimal reference and must
// come out as a&bA. Version stands after Skipped, which shows that reading picks up again behind a
// skipped value.
std::string Record(const std::string& entries = "<dict><key>FileName</key><string>a&amp;b&#x41;</string></dict>"
                                                "<dict><key>FileName</key><string>second</string></dict>") {
  return kHead + "<dict>\n\t<key>DiskInfo</key>\n\t<dict><key>MediaName</key><string>CARD</string></dict>\n"
                 "\t<key>ScanData</key>\n\t<array>" + entries + "</array>\n"
                 "\t<key>Skipped</key><array><dict><key>x</key><string>y</string></dict></array>\n"
                 "\t<key>Version</key>\n\t<string>300</string>\n</dict>\n</plist>\n";
}

TEST(PropertyListStream, HandsOverValuesAndItemsInOrder) {
  RecordVisitor v;
  ASSERT_EQ(StreamParse(Record(), v), StreamStatus::Ok);
  // Skipped is listed because the visitor is asked about every key of the root dictionary; the
  // check on whole below shows that its value never arrives.
  EXPECT_EQ(v.keys, (std::vector<std::string>{"DiskInfo", "ScanData", "Skipped", "Version"}));
  EXPECT_EQ(v.whole.at("Version").text, "300");
  EXPECT_EQ(v.whole.at("DiskInfo").find("MediaName")->text, "CARD");
  EXPECT_FALSE(v.whole.count("Skipped"));
  ASSERT_EQ(v.items.size(), 2u);
  EXPECT_EQ(v.items[0].find("FileName")->text, "a&bA");
  EXPECT_EQ(v.items[1].find("FileName")->text, "second");
  // The visitor may stop the reading.
  RecordVisitor stopping;
  stopping.stopAfter = 1;
  // A stop asked for by the visitor has a status of its own, so a caller can tell it from a
  // complete reading and from broken input.
  EXPECT_EQ(StreamParse(Record(), stopping), StreamStatus::Stopped);
  EXPECT_EQ(stopping.items.size(), 1u);
}

TEST(PropertyListStream, RefusesHostileAndBrokenInputWithItsReason) {
  const auto repeat = [](const std::string& piece, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) out += piece;
    return out;
  };
  // Opening and closing tags balance, so depth is the only thing wrong with this text. The row
  // that hides closing tags in a comment reuses it and must fail on the comment first.
  const std::string nested = repeat("<array>", 175000) + repeat("</array>", 175000);
  // Closes a plist element that it does not open, for the rows that write their own prolog and
  // opening tag.
  const std::string body = "<dict><key>DiskInfo</key><dict/></dict></plist>";
  // Fully expanded, c would be 8 times b, b 8 times a, and a 10 characters: 640 in all, far below
  // any size limit tested here. The expected NotWellFormed therefore comes from the declarations
  // and not from the size of the result.
  const std::string laughs = "<!DOCTYPE plist [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">"
                             "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\">]>";
  // Each row pins the exact reason, not just a refusal. The depth rows mark the boundary: six
  // arrays under the root dictionary read and seven are TooDeep, although they sit under a key
  // that is skipped, so skipping a value does not switch off the checks. The large value is one
  // byte over 1 << 20.
  const struct {
    const char* name;
    std::string text;
    StreamStatus status;
  } rows[] = {
      {"PrologCommentAndInstructionRead", "<?xml version=\"1.0\"?><!-- by hand --><?keep x?>\n<plist>" + body, StreamStatus::Ok},
      {"EntityDeclared", "<?xml version=\"1.0\"?>" + laughs + "<plist><dict><key>DiskInfo</key><string>&c;</string></dict></plist>",
       StreamStatus::NotWellFormed},
      {"ExternalEntity", "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>"
                         "<plist><dict><key>DiskInfo</key><string>&e;</string></dict></plist>", StreamStatus::NotWellFormed},
      {"ParameterEntity", "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY % p SYSTEM \"file:///etc/passwd\"> %p;]>"
                          "<plist>" + body, StreamStatus::NotWellFormed},
      {"ElementDeclared", "<!DOCTYPE plist [<!ELEMENT plist ANY>]><plist>" + body, StreamStatus::NotWellFormed},
      {"UndeclaredEntity", kHead + "<dict><key>DiskInfo</key><string>&e;</string></dict></plist>", StreamStatus::NotWellFormed},
      {"ZeroCharacterReference", kHead + "<dict><key>DiskInfo</key><string>a&#0;</string></dict></plist>", StreamStatus::NotWellFormed},
      {"CommentInTheBody", kHead + "<dict><!-- note --><key>DiskInfo</key><dict/></dict></plist>", StreamStatus::NotWellFormed},
      {"CommentHidesClosingTags", kHead + "<dict><key>K</key><!-- " + repeat("</array>", 1000) + " -->" + nested + "</dict></plist>",
       StreamStatus::NotWellFormed},
      {"CData", kHead + "<dict><key>DiskInfo</key><string><![CDATA[</array>]]></string></dict></plist>", StreamStatus::NotWellFormed},
      {"InstructionInTheBody", kHead + "<dict><?keep x?><key>DiskInfo</key><dict/></dict></plist>", StreamStatus::NotWellFormed},
      {"Nested175000Levels", kHead + "<dict><key>Skipped</key>" + nested + "</dict></plist>", StreamStatus::TooDeep},
      {"OneLevelTooDeep", kHead + "<dict><key>Skipped</key>" + repeat("<array>", 7) + repeat("</array>", 7) + "</dict></plist>",
       StreamStatus::TooDeep},
      {"AtTheDepthLimit", kHead + "<dict><key>Skipped</key>" + repeat("<array>", 6) + repeat("</array>", 6) + "</dict></plist>",
       StreamStatus::Ok},
      {"NotXml", "International = 1", StreamStatus::NotWellFormed},
      {"Binary", std::string("bplist00\xd1\x01\x02", 11), StreamStatus::NotWellFormed},
      {"Empty", "", StreamStatus::Truncated},
      {"MismatchedTags", kHead + "<dict><key>DiskInfo</key><dict></array></dict></plist>", StreamStatus::NotWellFormed},
      {"ContentAfterTheRoot", Record() + "<plist/>", StreamStatus::NotWellFormed},
      {"ArrayRoot", kHead + "<array><string>x</string></array></plist>", StreamStatus::NotAList},
      {"NoPlistElement", "<dict><key>DiskInfo</key><dict/></dict>", StreamStatus::NotAList},
      {"KeyWithoutValue", kHead + "<dict><key>DiskInfo</key></dict></plist>", StreamStatus::NotAList},
      {"ValueWithoutKey", kHead + "<dict><string>x</string></dict></plist>", StreamStatus::NotAList},
      {"TextBetweenValues", kHead + "<dict>text<key>DiskInfo</key><dict/></dict></plist>", StreamStatus::NotAList},
      {"UnknownElement", kHead + "<dict><key>DiskInfo</key><script/></dict></plist>", StreamStatus::NotAList},
      {"ValueTooLarge", kHead + "<dict><key>DiskInfo</key><string>" + std::string((1 << 20) + 1, 'x') + "</string></dict></plist>",
       StreamStatus::ValueTooLarge},
  };
  for (const auto& row : rows) {
    for (const auto take : kItemTakes) {
      SCOPED_TRACE(std::string(row.name) + (take == RootVisitor::Take::Fields ? " (fields)" : ""));
      // A new visitor for each run, since keys, values and items pile up in it.
      RecordVisitor v(take);
      const StreamStatus status = StreamParse(row.text, v);
      EXPECT_EQ(status, row.status) << StatusText(status);
    }
  }
}

// A record cut anywhere inside its list is truncated, never read.
TEST(PropertyListStream, EveryCutOfARecordIsTruncated) {
  const std::string text = Record();
  // The offset just behind the opening plist tag. The search cannot stop at the document type,
  // where the word follows "<!DOCTYPE " and not "<".
  const size_t rootOpen = text.find("<plist") + std::string("<plist version=\"1.0\">").size();
  const size_t end = text.rfind("</plist>") + std::string("</plist>").size();
  for (const auto take : kItemTakes) {
    // The cuts stop short of end because a text that includes </plist> is complete; the newline
    // after it adds nothing. A cut of zero, the empty text, is a row of the table above.
    for (size_t cut = 1; cut < end; ++cut) {
      RecordVisitor v(take);
      // The bytes behind the cut are still in memory, so the reader has to go by the length of the
      // view and not by a terminator.
      const StreamStatus status = StreamParse(std::string_view(text).substr(0, cut), v);
      ASSERT_NE(status, StreamStatus::Ok) << cut;
      // Inside the prolog a cut only has to fail, with whatever reason; from the opened plist
      // element on, the reason must be Truncated.
      if (cut >= rootOpen) {
        ASSERT_EQ(status, StreamStatus::Truncated) << cut << " " << StatusText(status);
      }
    }
  }
}

// Items taken as Fields: a dictionary of scalars comes flat (a key given twice keeps its
// later value, as in a tree), anything else as the tree Items would give, and both read
// the same values; the flat items keep every limit and check of the values.
TEST(PropertyListStream, DictionaryItemsComeFlatWithTheValuesOfTheTree) {
  // Five items: one of scalars only, one with a dictionary between two scalars, a bare string, an
  // empty dictionary, and one ending in an array. The first gives Name twice and pads its integer
  // with spaces and a plus sign.
  const std::string entries =
      "<dict><key>Name</key><string>a&amp;b</string><key>N</key><integer> +7 </integer><key>Yes</key><true/>"
      "<key>R</key><real>2.5</real><key>D</key><data>AAEC</data><key>T</key><date>2024-01-02T03:04:05Z</date>"
      "<key>Name</key><string>later</string></dict>"
      "<dict><key>A</key><string>x</string><key>Sub</key><dict><key>q</key><string>r</string></dict>"
      "<key>C</key><string>z</string></dict>"
      "<string>not a dictionary</string>"
      "<dict/>"
      "<dict><key>A</key><string>x</string><key>List</key><array><string>1</string></array></dict>";
  RecordVisitor tree, fields(RootVisitor::Take::Fields);
  ASSERT_EQ(StreamParse(Record(entries), tree), StreamStatus::Ok);
  ASSERT_EQ(StreamParse(Record(entries), fields), StreamStatus::Ok);
  ASSERT_EQ(fields.items.size(), 5u);
  // An empty dictionary counts as flat. One nested value is enough to turn the whole item into a
  // tree, even when scalars came before it, so those already read must be carried over.
  EXPECT_EQ(fields.flat, (std::vector<bool>{true, false, false, true, false}));
  ASSERT_EQ(tree.items.size(), fields.items.size());
  // Comparing the written XML covers whole trees at once, including the scalars read before and
  // after the nested value.
  for (size_t i = 0; i < tree.items.size(); ++i) EXPECT_EQ(ToXml(fields.items[i]), ToXml(tree.items[i])) << i;
  EXPECT_EQ(fields.items[0].find("Name")->text, "later");
  EXPECT_EQ(fields.items[0].find("N")->integer, 7);
  EXPECT_EQ(fields.items[1].find("Sub")->find("q")->text, "r");
  EXPECT_EQ(fields.items[1].find("C")->text, "z");

  // What a visitor sees of a flat item.
  class FieldsSeen : public RootVisitor {
   public:
    Take OnKey(const std::string& key) override { return key == "ScanData" ? Take::Fields : Take::Skip; }
    bool OnValue(const std::string&, Value) override { return true; }
    bool OnItem(const std::string&, Value) override { return true; }
    bool OnFields(const std::string& key, const Fields& f) override {
      EXPECT_EQ(key, "ScanData");
      // The empty dictionary also arrives here, after the full one. Without this return,
      // find("Name") would give null and be dereferenced, and the size noted earlier would be
      // overwritten.
      if (f.size() == 0) return true;
      size = f.size();
      name = f.find("Name")->text;
      type = f.find("N")->type;
      yes = f.find("Yes")->boolean;
      absent = f.find("Missing") == nullptr;
      return true;
    }
    size_t size = 0;
    std::string name;
    // Starts as a type other than the expected Integer, so the check fails if the callback never
    // ran.
    Value::Type type = Value::Type::String;
    bool yes = false, absent = false;
  } seen;
  ASSERT_EQ(StreamParse(Record(entries), seen), StreamStatus::Ok);
  // Seven entries for six different keys: size counts both Name entries, while find returns the
  // later one.
  EXPECT_EQ(seen.size, 7u);
  EXPECT_EQ(seen.name, "later");
  EXPECT_EQ(seen.type, Value::Type::Integer);
  EXPECT_TRUE(seen.yes);
  EXPECT_TRUE(seen.absent);

  const struct {
    const char* name;
    std::string entries;
    StreamStatus status;
  } rows[] = {
      {"BadInteger", "<dict><key>N</key><integer>7x</integer></dict>", StreamStatus::NotAList},
      {"TextInBoolean", "<dict><key>B</key><true>x</true></dict>", StreamStatus::NotAList},
      {"KeyWithoutValue", "<dict><key>A</key></dict>", StreamStatus::NotAList},
      {"ValueWithoutKey", "<dict><string>x</string></dict>", StreamStatus::NotAList},
      {"UnknownElement", "<dict><key>A</key><script/></dict>", StreamStatus::NotAList},
      {"ItemTooLarge", "<dict><key>A</key><string>" + std::string((1 << 20) + 1, 'x') + "</string></dict>",
       StreamStatus::ValueTooLarge},
      {"ManyValuesTooLarge", [] {
         std::string d = "<dict>";
         // No single value is large, but 40000 strings of 10 bytes make 400000 bytes of text in
         // one item. A tree would keep just one entry for the repeated key, yet the refusal is
         // expected in both takes, so the limit covers everything read and not what is left at the
         // end.
         for (int i = 0; i < 40000; ++i) d += "<key>k</key><string>0123456789</string>";
         return d + "</dict>";
       }(), StreamStatus::ValueTooLarge},
  };
  for (const auto& row : rows) {
    for (const auto take : kItemTakes) {
      SCOPED_TRACE(std::string(row.name) + (take == RootVisitor::Take::Fields ? " (fields)" : ""));
      RecordVisitor v(take);
      const StreamStatus status = StreamParse(Record(row.entries), v);
      EXPECT_EQ(status, row.status) << StatusText(status);
    }
  }
  // The visitor may stop at a flat item.
  RecordVisitor stopping(RootVisitor::Take::Fields);
  stopping.stopAfter = 1;
  EXPECT_EQ(StreamParse(Record(entries), stopping), StreamStatus::Stopped);
  EXPECT_EQ(stopping.items.size(), 1u);
}

// Items have a limit of their own, below that of values taken whole, and a counted
// item is measured as one handed over would be: every reading refuses the same list.
TEST(PropertyListStream, ItemsKeepTheirOwnLimitInEveryTake) {
  StreamLimits limits;
  // Only the item limit is lowered; the limit for whole values keeps its default, which is what
  // lets the 1000-byte header through.
  limits.maxItemBytes = 64;
  const std::string header(1000, 'h');  // a whole value past the items' limit
  const auto record = [&](const std::string& entry) {
    return kHead + "<dict>\n\t<key>DiskInfo</key>\n\t<dict><key>MediaName</key><string>" + header +
           "</string></dict>\n\t<key>ScanData</key>\n\t<array>" + entry + "</array>\n</dict>\n</plist>\n";
  };
  // The measure takes in more than characters: a text of 60 plus the one-letter key is 61, below
  // 64, and is still refused. The bare string needs 65 to be over by its text alone.
  const struct {
    const char* name;
    std::string entry;
    StreamStatus status;
  } rows[] = {
      {"WithinTheLimit", "<dict><key>A</key><string>" + std::string(20, 'x') + "</string></dict>", StreamStatus::Ok},
      {"TextPastTheLimit", "<dict><key>A</key><string>" + std::string(60, 'x') + "</string></dict>",
       StreamStatus::ValueTooLarge},
      {"NestedPastTheLimit", "<array><array><string>" + std::string(60, 'x') + "</string></array></array>",
       StreamStatus::ValueTooLarge},
      {"ScalarPastTheLimit", "<string>" + std::string(65, 'x') + "</string>", StreamStatus::ValueTooLarge},
  };
  for (const auto& row : rows) {
    // Count is included because a list must not pass when counted and then fail when its items are
    // read.
    for (const auto take : {RootVisitor::Take::Items, RootVisitor::Take::Fields, RootVisitor::Take::Count}) {
      SCOPED_TRACE(std::string(row.name) + " take " + std::to_string(int(take)));
      RecordVisitor v(take);
      const StreamStatus status = StreamParse(record(row.entry), v, limits);
      EXPECT_EQ(status, row.status) << StatusText(status);
      if (status == StreamStatus::Ok) {
        EXPECT_EQ(v.whole.at("DiskInfo").find("MediaName")->text, header);
      }
    }
  }
}

std::string InputText(const fs::path& path) {
  if (path.extension() != ".gz") {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string text;
  gzFile file = gzopen(path.c_str(), "rb");
  if (!file) return text;
  char buffer[1 << 16];
  // gzread gives 0 at the end and a negative number on an error, and both end the loop; the text
  // read up to then is returned.
  for (int n; (n = gzread(file, buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
  gzclose(file);
  return text;
}

// The inputs kept for the tree reader fail cleanly in the stream reader too.
TEST(PropertyListStream, MalformedInputFailsCleanly) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator(TOVREL_TEST_DATA_DIR "/malformed")) {
    ++count;
    for (const auto take : kItemTakes) {
      RecordVisitor v(take);
      EXPECT_NE(StreamParse(InputText(entry.path()), v), StreamStatus::Ok) << entry.path();
    }
  }
  // Guards against a folder that has lost its inputs, where the loop would check nothing and the
  // test would still pass.
  EXPECT_GE(count, 8);
}

}  // namespace
}  // namespace tovrel::plist
