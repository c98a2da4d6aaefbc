#include "app/core/NSFileData.h"

#include <QRegularExpression>

#include <chrono>
#include <ctime>
#include <list>
#include <optional>
#include <unordered_map>

#include "app/core/NSTreeListNode.h"

namespace tovrel {

namespace {

// Reads `count` decimal digits at `at`; -1 when any is not a digit.
int Digits(const QString& text, int at, int count) {
  int value = 0;
  for (int i = at; i < at + count; ++i) {
    const QChar c = text[i];
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return -1;
    value = value * 10 + (c.unicode() - '0');
  }
  return value;
}

// The items keeping a preview text, oldest first, and what their texts take. Taken
// before an item's own lock, never inside it.
struct KeptTexts {
  std::mutex mutex;
  std::list<std::pair<NSFileData*, size_t>> order;
  std::unordered_map<NSFileData*, std::list<std::pair<NSFileData*, size_t>>::iterator> where;
  size_t bytes = 0;

  void forget(NSFileData* file) {
    const auto it = where.find(file);
    if (it == where.end()) return;
    bytes -= it->second->second;
    order.erase(it->second);
    where.erase(it);
  }
};

// Never destroyed: items may outlive static objects at the program's end.
KeptTexts& Kept() {
  static auto* kept = new KeptTexts;
  return *kept;
}

}  // namespace

NSFileData::~NSFileData() {
  // An item whose text is not counted is not in the list (it is taken off under its lock).
  if (!m_textKept.load()) return;
  KeptTexts& kept = Kept();
  std::lock_guard ledger(kept.mutex);
  kept.forget(this);
}

size_t NSFileData::KeptPreviewTextBytes() {
  KeptTexts& kept = Kept();
  std::lock_guard ledger(kept.mutex);
  return kept.bytes;
}

double NSFileData::TimeIntervalStamp() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count() * 1000.0;
}

std::optional<double> NSFileData::ParseWriteTime(const QString& text) {
  // Exactly "yyyy-MM-dd HH:mm:ss".
  if (text.size() != 19) return std::nullopt;
  const auto sep = [&](int at, char c) { return text[at] == QLatin1Char(c); };
  if (!sep(4, '-') || !sep(7, '-') || !sep(10, ' ') || !sep(13, ':') || !sep(16, ':')) return std::nullopt;
  const int year = Digits(text, 0, 4), month = Digits(text, 5, 2), day = Digits(text, 8, 2);
  const int hour = Digits(text, 11, 2), minute = Digits(text, 14, 2), second = Digits(text, 17, 2);
  if (year < 0 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 59)
    return std::nullopt;
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;
  const std::time_t moment = std::mktime(&local);
  // mktime normalises 02-30 into March: such a date is not a date.
  if (moment == static_cast<std::time_t>(-1)) return std::nullopt;
  if (local.tm_mday != day || local.tm_mon != month - 1 || local.tm_year != year - 1900) return std::nullopt;
  return static_cast<double>(moment) * 1000.0;
}

QString NSFileData::FolderPath(const QString& enginePath) {
  QString path = enginePath;
  path.replace(QLatin1Char('\\'), QLatin1Char('/'));
  // The FAT16 root walk adds a "/" to a root folder that ends in one: "/mnt/x//DCIM/".
  static const QRegularExpression repeated(QStringLiteral("/{2,}"));
  return path.replace(repeated, QStringLiteral("/"));
}

QString NSFileData::DeepFilePath(const QString& extname, bool international) {
  const QString folder = international ? QStringLiteral("All Files") : QStringLiteral("所有路径");
  return QStringLiteral("/%1/%2").arg(folder, extname);
}

NSFileDataPtr NSFileData::CreateFromDeleted(const NSDeletedFileModelPtr& record, int32_t mode) {
  if (!record) return nullptr;
  auto item = std::make_shared<NSFileData>();
  item->m_deletedFile = record;
  item->m_scanMode = mode;
  item->m_fileName = QString::fromStdString(record->FileName());
  // The NTFS scanner joins folder names with backslashes (/mnt/x/A\B\); the item is
  // filed and shown under "/"-separated folders. The record keeps the engine's text,
  // which is what scan records store.
  item->m_filePath = FolderPath(QString::fromStdString(record->Path()));
  const auto time = ParseWriteTime(QString::fromStdString(record->WriteTime()));
  item->m_fileTime = time ? *time : TimeIntervalStamp();
  return item;
}

NSFileDataPtr NSFileData::CreateDelete(const NSDeletedFileModelPtr& record) {
  return CreateFromDeleted(record, kScanModeDeleted);
}

NSFileDataPtr NSFileData::CreateForm(const NSDeletedFileModelPtr& record) {
  return CreateFromDeleted(record, kScanModeFormatted);
}

NSFileDataPtr NSFileData::CreateDeep(const NSDeepScanFileModelPtr& record, const QString& FilePath) {
  if (!record) return nullptr;
  auto item = std::make_shared<NSFileData>();
  item->m_deepScanFile = record;
  item->m_scanMode = kScanModeDeep;
  item->m_filePath = FilePath;
  item->m_fileTime = TimeIntervalStamp();
  return item;
}

uint64_t NSFileData::FileSize() const {
  if (m_deletedFile) return m_deletedFile->FileSize();
  if (m_deepScanFile) return m_deepScanFile->FileSize();
  return 0;
}

QString NSFileData::FileName() const {
  std::lock_guard lock(m_lock);
  return m_fileName;
}

void NSFileData::setFileName(const QString& v) {
  std::lock_guard lock(m_lock);
  m_fileName = v;
}

QString NSFileData::FilePath() const {
  std::lock_guard lock(m_lock);
  return m_filePath;
}

void NSFileData::setFilePath(const QString& v) {
  std::lock_guard lock(m_lock);
  m_filePath = v;
}

QString NSFileData::PreviewText() const {
  std::lock_guard lock(m_lock);
  return m_previewText;
}

void NSFileData::setPreviewText(const QString& v) {
  const QString text = v.size() > qsizetype(kMaxKeptPreviewText / 2) ? v.left(qsizetype(kMaxKeptPreviewText / 2)) : v;
  const size_t bytes = size_t(text.size()) * 2;
  KeptTexts& kept = Kept();
  std::lock_guard ledger(kept.mutex);
  {
    std::lock_guard lock(m_lock);
    m_previewText = text;
  }
  kept.forget(this);
  m_textKept.store(!text.isEmpty());
  if (text.isEmpty()) return;
  kept.where[this] = kept.order.insert(kept.order.end(), {this, bytes});
  kept.bytes += bytes;
  // The oldest texts go first; the one just kept is within the bound by itself. While
  // its flag is set, an item being destroyed waits for this lock before it is freed: the
  // text is cleared first, and clearing the flag is the last touch of the item.
  while (kept.bytes > kMaxKeptPreviewText) {
    NSFileData* oldest = kept.order.front().first;
    QString dropped;
    {
      std::lock_guard lock(oldest->m_lock);
      dropped.swap(oldest->m_previewText);
    }
    kept.forget(oldest);
    oldest->m_textKept.store(false);
    if (s_textDroppedHook) s_textDroppedHook(oldest);
  }
}

NSFileData::ThumbHandler NSFileData::handlerLoadThumbImage() const {
  std::lock_guard lock(m_lock);
  return m_handlerLoadThumbImage;
}

void NSFileData::setHandlerLoadThumbImage(ThumbHandler handler) {
  std::lock_guard lock(m_lock);
  m_handlerLoadThumbImage = std::move(handler);
}

std::shared_ptr<NSFileTypeNode> NSFileData::TypeNode() const {
  std::lock_guard lock(m_lock);
  return m_typeNode.lock();
}

std::shared_ptr<NSFilePathNode> NSFileData::PathNode() const {
  std::lock_guard lock(m_lock);
  return m_pathNode.lock();
}

std::shared_ptr<NSFileTimeNode> NSFileData::TimeNode() const {
  std::lock_guard lock(m_lock);
  return m_timeNode.lock();
}

void NSFileData::setTypeNode(const std::shared_ptr<NSFileTypeNode>& node) {
  std::lock_guard lock(m_lock);
  m_typeNode = node;
}

void NSFileData::setPathNode(const std::shared_ptr<NSFilePathNode>& node) {
  std::lock_guard lock(m_lock);
  m_pathNode = node;
}

void NSFileData::setTimeNode(const std::shared_ptr<NSFileTimeNode>& node) {
  std::lock_guard lock(m_lock);
  m_timeNode = node;
}

}  // namespace tovrel
