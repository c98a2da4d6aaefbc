/*
 * Holds one record of five numbers and two optional names, and carries it to and from a keyed
 * archive and JSON text. Accessors, copying, comparison and both writers take the object's own
 * lock, while the two readers fill a fresh object nobody else can see yet and need none. A name
 * can be nil or empty, and the difference matters: comparison keeps the two apart, the getters do
 * not, and archiving turns nil into empty.
 */
#include "engine/disk/NSDeepScanFileModel.h"

#include <cinttypes>
#include <cstdio>

#include "engine/disk/JsonText.h"
#include "engine/disk/TextConvert.h"

namespace tovrel {

// The members start at their defaults and are then assigned, so that `other` is read under its
// lock.
NSDeepScanFileModel::NSDeepScanFileModel(const NSDeepScanFileModel& other) { *this = other; }

NSDeepScanFileModel& NSDeepScanFileModel::operator=(const NSDeepScanFileModel& other) {
  // Without this test, self-assignment would ask for the same lock twice.
  if (this == &other) return *this;
  // Takes both locks without deadlock, even when another thread assigns the same two objects the
  // other way round.
  std::scoped_lock both(m_lock, other.m_lock);
  m_Base = other.m_Base;
  m_Offset = other.m_Offset;
  m_FileSize = other.m_FileSize;
  m_ReadBlockSize = other.m_ReadBlockSize;
  m_ScanBlockSize = other.m_ScanBlockSize;
  m_Extname = other.m_Extname;
  m_VolumeName = other.m_VolumeName;
  return *this;
}

// Each getter returns a copy made under the lock. Two calls in a row are two separate locks, so a
// setter may run between them. A nil name reads as an empty string; only the IsNil getters tell
// them apart.
#define TOVREL_GET(type, name, expr) \
  type NSDeepScanFileModel::name() const { \
    std::lock_guard g(m_lock);            \
    return expr;                          \
  }
TOVREL_GET(uint64_t, Base, m_Base)
TOVREL_GET(uint64_t, Offset, m_Offset)
TOVREL_GET(uint64_t, FileSize, m_FileSize)
TOVREL_GET(uint64_t, ReadBlockSize, m_ReadBlockSize)
TOVREL_GET(uint64_t, ScanBlockSize, m_ScanBlockSize)
TOVREL_GET(std::string, Extname, m_Extname.value_or(std::string()))
TOVREL_GET(std::string, VolumeName, m_VolumeName.value_or(std::string()))
TOVREL_GET(bool, ExtnameIsNil, !m_Extname)
TOVREL_GET(bool, VolumeNameIsNil, !m_VolumeName)
#undef TOVREL_GET

#define TOVREL_SET(type, name, member) \
  void NSDeepScanFileModel::set##name(type v) { \
    std::lock_guard g(m_lock);                  \
    member = std::move(v);                      \
  }
TOVREL_SET(uint64_t, Base, m_Base)
TOVREL_SET(uint64_t, Offset, m_Offset)
TOVREL_SET(uint64_t, FileSize, m_FileSize)
TOVREL_SET(uint64_t, ReadBlockSize, m_ReadBlockSize)
TOVREL_SET(uint64_t, ScanBlockSize, m_ScanBlockSize)
TOVREL_SET(std::optional<std::string>, Extname, m_Extname)
TOVREL_SET(std::optional<std::string>, VolumeName, m_VolumeName)
#undef TOVREL_SET

void NSDeepScanFileModel::encodeWithCoder(KeyedArchive& coder) {
  std::lock_guard g(m_lock);
  // This changes the model itself, not just the archive: after encoding, a nil name is empty and
  // its IsNil getter returns false. The dereferences below rely on it.
  if (!m_Extname) m_Extname = std::string();
  if (!m_VolumeName) m_VolumeName = std::string();
  // The archive holds signed numbers. The cast keeps all 64 bits, and initWithCoder casts back:
  // 2^64 - 1 is stored as -1 and returns unchanged.
  coder.encodeInt64("Base", static_cast<int64_t>(m_Base));
  coder.encodeInt64("Offset", static_cast<int64_t>(m_Offset));
  coder.encodeInt64("FileSize", static_cast<int64_t>(m_FileSize));
  coder.encodeInt64("ReadBlockSize", static_cast<int64_t>(m_ReadBlockSize));
  coder.encodeInt64("ScanBlockSize", static_cast<int64_t>(m_ScanBlockSize));
  coder.encodeObject("Extname", *m_Extname);
  coder.encodeObject("VolumeName", *m_VolumeName);
}

std::shared_ptr<NSDeepScanFileModel> NSDeepScanFileModel::initWithCoder(const KeyedArchive& coder) {
  auto m = std::make_shared<NSDeepScanFileModel>();
  // A number the archive does not yield becomes 0, so decoding never fails as a whole.
  m->m_Base = static_cast<uint64_t>(coder.decodeInt64("Base").value_or(0));
  m->m_Offset = static_cast<uint64_t>(coder.decodeInt64("Offset").value_or(0));
  m->m_FileSize = static_cast<uint64_t>(coder.decodeInt64("FileSize").value_or(0));
  m->m_ReadBlockSize = static_cast<uint64_t>(coder.decodeInt64("ReadBlockSize").value_or(0));
  m->m_ScanBlockSize = static_cast<uint64_t>(coder.decodeInt64("ScanBlockSize").value_or(0));
  m->m_Extname = coder.decodeText("Extname");
  m->m_VolumeName = coder.decodeText("VolumeName");
  return m;
}

std::string NSDeepScanFileModel::JsonData() const {
  std::lock_guard g(m_lock);
  // Fits the longest case: 80 characters of fixed text, four numbers of up to 20 characters and
  // one of up to 11 make 171, plus the terminating NUL.
  char numbers[200];
  // Numbers are written as signed decimals inside quotes. ScanBlockSize alone goes out as its low
  // 32 bits, so 0xFFFFFFFF is written as -1.
  std::snprintf(numbers, sizeof numbers,
                "{\"Base\":\"%" PRId64 "\", \"Offset\":\"%" PRId64 "\", \"FileSize\":\"%" PRId64
                "\", \"ReadBlockSize\":\"%" PRId64 "\", \"ScanBlockSize\":\"%d\", ",
                static_cast<int64_t>(m_Base), static_cast<int64_t>(m_Offset), static_cast<int64_t>(m_FileSize),
                static_cast<int64_t>(m_ReadBlockSize), static_cast<int32_t>(static_cast<uint32_t>(m_ScanBlockSize)));
  // Only the names can hold characters that need escaping. A nil name is written as the text
  // (null), an empty one as an empty string.
  return std::string(numbers) + "\"Extname\":\"" + (m_Extname ? JsonEscape(*m_Extname) : "(null)") +
         "\", \"VolumeName\":\"" + (m_VolumeName ? JsonEscape(*m_VolumeName) : "(null)") + "\"}";
}

// Returns a model in every case: a missing, empty or non-string member keeps its default, and so
// does everything when the value is not an object. An unquoted number therefore counts as missing.
std::shared_ptr<NSDeepScanFileModel> NSDeepScanFileModel::JsonToObj(const Json::Value& dictionary) {
  auto m = std::make_shared<NSDeepScanFileModel>();
  if (!dictionary.isObject()) return m;
  if (auto v = JsonNonEmptyText(dictionary, "Base")) m->m_Base = static_cast<uint64_t>(TextIntegerValue(*v));
  if (auto v = JsonNonEmptyText(dictionary, "Offset")) m->m_Offset = static_cast<uint64_t>(TextIntegerValue(*v));
  if (auto v = JsonNonEmptyText(dictionary, "FileSize")) m->m_FileSize = static_cast<uint64_t>(TextIntegerValue(*v));
  if (auto v = JsonNonEmptyText(dictionary, "ReadBlockSize"))
    m->m_ReadBlockSize = static_cast<uint64_t>(TextIntegerValue(*v));
  // Widened through a signed type, so a value of -1 becomes 2^64 - 1.
  if (auto v = JsonNonEmptyText(dictionary, "ScanBlockSize"))
    m->m_ScanBlockSize = static_cast<uint64_t>(static_cast<int64_t>(TextIntValue(*v)));
  if (auto v = JsonNonEmptyText(dictionary, "Extname")) m->m_Extname = *v;
  if (auto v = JsonNonEmptyText(dictionary, "VolumeName")) m->m_VolumeName = *v;
  return m;
}

// Nil and empty names compare unequal, so a copy taken before encodeWithCoder can differ from the
// model afterwards.
bool NSDeepScanFileModel::operator==(const NSDeepScanFileModel& o) const {
  if (this == &o) return true;
  std::scoped_lock both(m_lock, o.m_lock);
  return m_Base == o.m_Base && m_Offset == o.m_Offset && m_FileSize == o.m_FileSize &&
         m_ReadBlockSize == o.m_ReadBlockSize && m_ScanBlockSize == o.m_ScanBlockSize && m_Extname == o.m_Extname &&
         m_VolumeName == o.m_VolumeName;
}

}  // namespace tovrel
