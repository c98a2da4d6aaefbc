/*
 * Holds the record of one found file and converts it to archive entries or JSON text and back.
 * Accessors, copies, comparisons and both writers work under the record's own mutex, so one call
 * sees consistent fields, while two calls in a row may see a change in between. The two static
 * readers fill a record nobody else holds yet and so set its fields without locking. Nil texts and
 * a nil size stay distinct from empty text and 0 until encodeWithCoder replaces them.
 */
#include "engine/disk/NSDeletedFileModel.h"

#include <cinttypes>
#include <cstdio>

#include "engine/disk/JsonText.h"
#include "engine/disk/TextConvert.h"

namespace tovrel {
namespace {
// Gives the text that goes between the quotes JsonData adds; the result carries no quotes itself.
std::string QuotedOrNull(const std::optional<std::string>& text) {
  return text ? JsonEscape(*text) : std::string("(null)");
}
}  // namespace

NSDeletedFileModel::NSDeletedFileModel(const NSDeletedFileModel& other) { *this = other; }

NSDeletedFileModel& NSDeletedFileModel::operator=(const NSDeletedFileModel& other) {
  // Without this exit a self-assignment would lock the same non-recursive mutex twice, which is
  // undefined.
  if (this == &other) return *this;
  // Both mutexes are taken with deadlock avoidance, so a = b on one thread and b = a on another
  // cannot block each other.
  std::scoped_lock both(m_lock, other.m_lock);
  m_FileName = other.m_FileName;
  m_Path = other.m_Path;
  m_WriteTime = other.m_WriteTime;
  m_FileSize = other.m_FileSize;
  m_StartCluster = other.m_StartCluster;
  m_PerRecoverSuccess = other.m_PerRecoverSuccess;
  m_FileRecord = other.m_FileRecord;
  m_DeleteMark = other.m_DeleteMark;
  return *this;
}

// The return value is built before the guard lets go, so callers get a copy, not a view into the
// record.
#define TOVREL_GET(type, name, expr) \
  type NSDeletedFileModel::name() const { \
    std::lock_guard g(m_lock);           \
    return expr;                         \
  }
TOVREL_GET(std::string, FileName, m_FileName.value_or(std::string()))
TOVREL_GET(std::string, Path, m_Path.value_or(std::string()))
TOVREL_GET(std::string, WriteTime, m_WriteTime.value_or(std::string()))
TOVREL_GET(uint64_t, FileSize, m_FileSize.value_or(0))
TOVREL_GET(bool, FileNameIsNil, !m_FileName)
TOVREL_GET(bool, PathIsNil, !m_Path)
TOVREL_GET(bool, WriteTimeIsNil, !m_WriteTime)
TOVREL_GET(bool, FileSizeIsNil, !m_FileSize)
TOVREL_GET(uint64_t, StartCluster, m_StartCluster)
TOVREL_GET(int64_t, PerRecoverSuccess, m_PerRecoverSuccess)
TOVREL_GET(uint64_t, FileRecord, m_FileRecord)
TOVREL_GET(bool, DeleteMark, m_DeleteMark)
#undef TOVREL_GET

#define TOVREL_SET(type, name, member) \
  void NSDeletedFileModel::set##name(type v) { \
    std::lock_guard g(m_lock);                 \
    member = std::move(v);                     \
  }
TOVREL_SET(std::optional<std::string>, FileName, m_FileName)
TOVREL_SET(std::optional<std::string>, Path, m_Path)
TOVREL_SET(std::optional<std::string>, WriteTime, m_WriteTime)
TOVREL_SET(std::optional<uint64_t>, FileSize, m_FileSize)
TOVREL_SET(uint64_t, StartCluster, m_StartCluster)
TOVREL_SET(int64_t, PerRecoverSuccess, m_PerRecoverSuccess)
TOVREL_SET(uint64_t, FileRecord, m_FileRecord)
TOVREL_SET(bool, DeleteMark, m_DeleteMark)
#undef TOVREL_SET

void NSDeletedFileModel::encodeWithCoder(KeyedArchive& coder) {
  std::lock_guard g(m_lock);
  // The encode calls below dereference these optionals, so each must hold a value first.
  // Afterwards PathIsNil() answers false even if Path was nil before.
  if (!m_FileName) m_FileName = std::string();
  if (!m_Path) m_Path = std::string();
  if (!m_WriteTime) m_WriteTime = std::string();
  if (!m_FileSize) m_FileSize = 0;
  coder.encodeObject("FileName", *m_FileName);
  coder.encodeObject("Path", *m_Path);
  coder.encodeObject("WriteTime", *m_WriteTime);
  coder.encodeNumber("FileSize", *m_FileSize);
  // Passed as signed and cast back in initWithCoder, so the bits survive: 18446744073709551615 is
  // stored as -1 and read back unchanged.
  coder.encodeInt64("StartCluster", static_cast<int64_t>(m_StartCluster));
  coder.encodeInt64("PerRecoverSuccess", m_PerRecoverSuccess);
  coder.encodeInt64("FileRecord", static_cast<int64_t>(m_FileRecord));
  coder.encodeBool("DeleteMark", m_DeleteMark);
}

std::shared_ptr<NSDeletedFileModel> NSDeletedFileModel::initWithCoder(const KeyedArchive& coder) {
  auto m = std::make_shared<NSDeletedFileModel>();
  m->m_FileName = coder.decodeText("FileName");
  m->m_Path = coder.decodeText("Path");
  m->m_WriteTime = coder.decodeText("WriteTime");
  m->m_FileSize = coder.decodeUInt64("FileSize");
  m->m_StartCluster = static_cast<uint64_t>(coder.decodeInt64("StartCluster").value_or(0));
  m->m_PerRecoverSuccess = coder.decodeInt64("PerRecoverSuccess").value_or(0);
  m->m_FileRecord = static_cast<uint64_t>(coder.decodeInt64("FileRecord").value_or(0));
  m->m_DeleteMark = coder.decodeInt64("DeleteMark").value_or(0) != 0;
  return m;
}

std::string NSDeletedFileModel::JsonData() const {
  std::lock_guard g(m_lock);
  char numbers[160];
  // The longest result is 137 characters plus the terminator, so 160 bytes hold it; redo this sum
  // when adding a field. StartCluster is printed signed, FileRecord unsigned.
  std::snprintf(numbers, sizeof numbers,
                "\"StartCluster\":\"%" PRId64 "\", \"PerRecoverSuccess\":\"%" PRId64 "\", \"FileRecord\":\"%" PRIu64
                "\", \"DeleteMark\":\"%d\"}",
                static_cast<int64_t>(m_StartCluster), m_PerRecoverSuccess, m_FileRecord, m_DeleteMark ? 1 : 0);
  std::string out = "{\"FileName\":\"" + QuotedOrNull(m_FileName) + "\", \"Path\":\"" + QuotedOrNull(m_Path) +
                    "\", \"WriteTime\":\"" + QuotedOrNull(m_WriteTime) + "\", \"FileSize\":\"" +
                    (m_FileSize ? std::to_string(*m_FileSize) : std::string("(null)")) + "\", ";
  // The numbers come last because their format string carries the closing brace.
  return out + numbers;
}

std::shared_ptr<NSDeletedFileModel> NSDeletedFileModel::JsonToObj(const Json::Value& dictionary) {
  auto m = std::make_shared<NSDeletedFileModel>();
  // Anything but a JSON object gives a record with its initial values, not a null pointer.
  if (!dictionary.isObject()) return m;
  if (auto v = JsonNonEmptyText(dictionary, "FileName")) m->m_FileName = *v;
  if (auto v = JsonNonEmptyText(dictionary, "Path")) m->m_Path = *v;
  if (auto v = JsonNonEmptyText(dictionary, "WriteTime")) m->m_WriteTime = *v;
  if (auto v = JsonNonEmptyText(dictionary, "FileSize")) m->m_FileSize = static_cast<uint64_t>(TextIntegerValue(*v));
  if (auto v = JsonNonEmptyText(dictionary, "StartCluster")) m->m_StartCluster = static_cast<uint64_t>(TextIntegerValue(*v));
  if (auto v = JsonNonEmptyText(dictionary, "PerRecoverSuccess")) m->m_PerRecoverSuccess = TextIntegerValue(*v);
  if (auto v = JsonNonEmptyText(dictionary, "FileRecord")) m->m_FileRecord = static_cast<uint64_t>(TextIntegerValue(*v));
  if (const Json::Value* mark = dictionary.find("DeleteMark", "DeleteMark" + 10)) {
    // JsonData writes the mark as the string "1" or "0", but booleans and whole numbers are taken
    // too. Numbers are read as unsigned where they fit, because asInt64 throws above the signed
    // range. Other types leave the mark false.
    if (mark->isString()) m->m_DeleteMark = TextBoolValue(mark->asString());
    else if (mark->isBool()) m->m_DeleteMark = mark->asBool();
    else if (mark->isIntegral()) m->m_DeleteMark = mark->isUInt64() ? mark->asUInt64() != 0 : mark->asInt64() != 0;
  }
  return m;
}

bool NSDeletedFileModel::operator==(const NSDeletedFileModel& o) const {
  if (this == &o) return true;
  std::scoped_lock both(m_lock, o.m_lock);
  // Optionals compare nil as different from empty, so a record with a nil Path stops matching its
  // earlier copy once it has been encoded.
  return m_FileName == o.m_FileName && m_Path == o.m_Path && m_WriteTime == o.m_WriteTime &&
         m_FileSize == o.m_FileSize && m_StartCluster == o.m_StartCluster &&
         m_PerRecoverSuccess == o.m_PerRecoverSuccess && m_FileRecord == o.m_FileRecord &&
         m_DeleteMark == o.m_DeleteMark;
}

}  // namespace tovrel
