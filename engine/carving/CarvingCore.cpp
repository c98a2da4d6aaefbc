/*
 * Finds files by the signatures at the start of a block, and supplies the size, footer, rename,
 * date and log routines that format modules call. Build runs the register function of each listed
 * record. These calls land in register_header_check, which queues sorted checks in the index being
 * filled, and Build then moves the queue into nodes keyed by one byte of the block. Match looks up
 * that byte, compares the full signature and lets the header check decide. The checks keep
 * pointers into the stats array and the callers' signature bytes, so both must outlive the index,
 * and building must finish before matching starts.
 */
#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "engine/carving/Carving.h"
#include "engine/carving/CarvingHints.h"
#include "engine/carving/CarvingIndex.h"
#include "engine/carving/CarvingModules.h"

namespace tovrel {

namespace {

// The index that register_header_check fills: the process index, or the one a test
// builds while its Build runs.
CarvingIndex* g_registering = nullptr;

// Stays null in the code below, so log_redirect returns before it formats anything.
FILE* g_log = nullptr;
// Sticky: once a write or close fails, each later log_close answers 1.
int g_logError = 0;

}  // namespace

// ---- Index ------------------------------------------------------------------------

int compare_signature_checks(const signature_check& a, const signature_check& b) {
  // Checks without bytes sort first. Build takes the queue from its back, so they are placed last
  // and their nodes end up behind the others.
  if (a.length == 0 || b.length == 0) return a.length == 0 ? (b.length == 0 ? 0 : -1) : 1;
  // The unsigned difference read as signed orders correctly only while two offsets lie less than
  // 2^31 apart.
  const int32_t byOffset = int32_t(a.offset - b.offset);
  if (byOffset != 0) return byOffset;
  const uint32_t common = a.length < b.length ? a.length : b.length;
  const int bytes = std::memcmp(a.value, b.value, common);
  if (bytes != 0) return bytes;
  // When one signature is a prefix of the other, the longer is the more specific and must get its
  // chance first: "RIFFx" is tried before "RIFF" within a bucket.
  if (a.length != b.length) return a.length > b.length ? -1 : 1;  // the longer first
  return 0;
}

CarvingIndex& carving_process_index() {
  // Constructed on first use, so a registration that runs early does not depend on the order in
  // which static objects are set up.
  static CarvingIndex index;
  return index;
}

void CarvingIndex::Register(uint32_t offset, const void* value, uint32_t length, header_check_t check,
                            file_stats_entry* stats) {
  // The address of this element goes into m_pending and later into the buckets, so m_checks must
  // be a container that does not move its elements as it grows.
  m_checks.push_back({static_cast<const uint8_t*>(value), length, offset, check, stats});
  const signature_check* added = &m_checks.back();
  // Goes behind equal checks. Because Build pops from the back and Place also inserts behind
  // equals, two identical signatures end up in reverse: the one registered later runs first.
  auto it = m_pending.begin();
  while (it != m_pending.end() && compare_signature_checks(**it, *added) <= 0) ++it;
  m_pending.insert(it, added);
}

// Hangs one check into the node list, which is kept by rising offset. Build hands over the highest
// offsets first, so a signature with a lower offset can share a node that its bytes already reach,
// which saves Match a lookup.
void CarvingIndex::Place(const signature_check* check) {
  auto makeNode = [&](uint32_t offset) {
    auto node = std::make_unique<signature_offset_node>();
    node->offset = offset;
    return node;
  };
  // With no byte to key on, the check goes to bucket 0, so Match reaches it only when the block
  // holds a zero byte at that offset.
  if (check->length == 0) {
    auto node = makeNode(check->offset);
    node->buckets[0].push_back(check);
    m_nodes.push_back(std::move(node));
    return;
  }
  for (auto it = m_nodes.begin(); it != m_nodes.end(); ++it) {
    signature_offset_node& node = **it;
    // Widened to 64 bits so that a large offset plus the length cannot wrap. For offset 0 and
    // length 8 the span is 0 to 7: an existing node at offset 4 takes the check, in the bucket of
    // its fifth byte, value[4].
    const uint64_t spanEnd = uint64_t(check->offset) + check->length;
    if (node.offset >= check->offset && node.offset < spanEnd) {
      auto& bucket = node.buckets[check->value[node.offset - check->offset]];
      auto at = bucket.begin();
      while (at != bucket.end() && compare_signature_checks(**at, *check) <= 0) ++at;
      bucket.insert(at, check);
      return;
    }
    // Nodes of zero-length checks stay last.
    const bool zeroLengthNode = node.buckets[0].size() == 1 && node.buckets[0].front()->length == 0;
    // The first node beyond the span marks the place for a new one, which keeps the offsets
    // rising.
    if (node.offset > check->offset || zeroLengthNode) {
      auto added = makeNode(check->offset);
      added->buckets[check->value[0]].push_back(check);
      m_nodes.insert(it, std::move(added));
      return;
    }
  }
  auto added = makeNode(check->offset);
  added->buckets[check->value[0]].push_back(check);
  m_nodes.push_back(std::move(added));
}

file_stats_entry* CarvingIndex::Build(const file_hint* const* list) { return Build(list, carving_register_fn); }

// Turns a null-terminated list into a stats array and index nodes; a null list counts as empty.
// The lookup is a parameter so that a caller can supply its own module table.
file_stats_entry* CarvingIndex::Build(const file_hint* const* list, register_fn_t (*lookup)(const file_hint*)) {
  size_t n = 0;
  while (list && list[n]) ++n;
  // Allocated at full size before any module registers, because each check stores a pointer to its
  // entry. The extra entry is the end mark.
  m_stats.push_back(std::make_unique<file_stats_entry[]>(n + 1));
  file_stats_entry* stats = m_stats.back().get();
  // Saved and put back rather than cleared, so a Build started inside another one returns
  // registration to the outer index.
  CarvingIndex* previous = g_registering;
  g_registering = this;
  for (size_t i = 0; i < n; ++i) {
    stats[i].file_hint = list[i];
    // A record without a register function keeps its entry in the array but adds no signature.
    if (register_fn_t fn = lookup(list[i])) fn(&stats[i]);
  }
  g_registering = previous;
  m_lastPlaced = 0;
  while (!m_pending.empty()) {
    const signature_check* check = m_pending.back();
    m_pending.pop_back();
    Place(check);
    ++m_lastPlaced;
  }
  // One 256-bit map per node tells whether a bucket holds anything, so Match can drop most bytes
  // without touching the bucket. Byte 0x89 (137) is bit 9 of word 2. It is rebuilt in full because
  // placing can insert nodes in the middle and shift the positions.
  m_filled.assign(m_nodes.size(), {});
  for (size_t i = 0; i < m_nodes.size(); ++i)
    for (size_t b = 0; b < 256; ++b)
      if (!m_nodes[i]->buckets[b].empty()) m_filled[i][b >> 6] |= uint64_t(1) << (b & 63);
  log_redirect(8, "%u first-level signatures enabled\n", unsigned(m_lastPlaced));
  stats[n].file_hint = nullptr;
  return stats;
}

bool CarvingIndex::Match(const unsigned char* block, const file_recovery_state* current,
                         file_recovery_state* candidate, bool* checked) const {
  for (size_t i = 0; i < m_nodes.size(); ++i) {
    const signature_offset_node* node = m_nodes[i].get();
    // The node's byte must lie inside the block handed to header checks. A signature that merely
    // extends past 256 bytes is still compared, up to the readable limit.
    if (node->offset >= kCarvingBlockBytes) continue;
    const uint8_t byte = block[node->offset];
    if (i < m_filled.size() && !((m_filled[i][byte >> 6] >> (byte & 63)) & 1)) continue;
    for (const signature_check* check : node->buckets[byte]) {
      // The bytes compared must lie in what the caller guarantees readable.
      if (uint64_t(check->offset) + check->length > kCarvingHeaderReadable) continue;
      // The bucket vouches for a single byte only, so the whole signature is compared here.
      if (check->length != 0 && std::memcmp(block + check->offset, check->value, check->length) != 0) continue;
      // Set before the call, since a header check that rejects may already have reset or written
      // the candidate.
      if (checked) *checked = true;
      if (check->header_check(block, kCarvingBlockBytes, 0, current, candidate) != 0) {
        // Must follow the header check, whose reset_file_recovery clears this field.
        candidate->stats_entry = check->stats;
        return true;
      }
    }
  }
  return false;
}

void register_header_check(uint32_t offset, const void* value, uint32_t length, header_check_t header_check,
                           file_stats_entry* stats) {
  // Falls back to the process index when no Build is running; such a check stays queued until that
  // index's next Build.
  CarvingIndex& index = g_registering ? *g_registering : carving_process_index();
  index.Register(offset, value, length, header_check, stats);
}

// Each call adds its modules to the process index again, so a repeated call would register the
// same signatures twice; carving_load guards against that.
file_stats_entry* init_file_stats(const file_hint* const* enable_list) {
  return carving_process_index().Build(enable_list);
}

file_stats_entry* carving_load() {
  // Built once: a later scan reuses the index, whose checks refer to this array.
  static file_stats_entry* stats = init_file_stats(list_file_enable);
  return stats;
}

bool carving_match(const unsigned char* block, const file_recovery_state* current, file_recovery_state* candidate,
                   bool* checked) {
  return carving_process_index().Match(block, current, candidate, checked);
}

// Keeps block_size and zeroes everything else, including header_offset, target_name and the
// callbacks, so a header check must call it before it sets any field.
void reset_file_recovery(file_recovery_state* state) {
  const uint32_t blockSize = state->block_size;
  std::memset(state, 0, sizeof *state);
  state->block_size = blockSize;
}

// ---- Module tables ------------------------------------------------------------------

const std::vector<const carving_family*>& carving_families() {
  // The order of families does not affect matching, which follows the order of the enable list and
  // the signatures. It would matter only for a record with rows in two families, where the first
  // row wins.
  static const std::vector<const carving_family*> families = {
      &kCarvingFamilyText,     &kCarvingFamilyCustom,  &kCarvingFamilyJpeg,    &kCarvingFamilyOle2,
      &kCarvingFamilyImage,    &kCarvingFamilyDocument, &kCarvingFamilyVideo,  &kCarvingFamilyAudio,
      &kCarvingFamilyArchive,  &kCarvingFamilyDatabase, &kCarvingFamilyCadCode, &kCarvingFamilySystem,
      &kCarvingFamilyTiff,
  };
  return families;
}

register_fn_t carving_register_fn(const file_hint* hint) {
  // Records are compared by address, so a copy of a record with equal contents is not found.
  for (const carving_family* family : carving_families())
    for (size_t i = 0; i < family->count; ++i)
      if (family->modules[i].hint == hint) return family->modules[i].register_fn;
  return nullptr;
}

// ---- Sizes and footers ----------------------------------------------------------------

int data_check_size(const unsigned char*, unsigned int buffer_size, file_recovery_state* state) {
  // Stops once the half window now being looked at reaches the expected end. With 1000 bytes
  // expected and a window of 1024, size 0 goes on (512 < 1000) and size 512 stops (1024 >= 1000).
  return state->current_size + buffer_size / 2 < state->expected_size ? DC_CONTINUE : DC_STOP;
}

// Cuts a longer file to the expected size and rejects a shorter one as incomplete.
void file_check_size(file_recovery_state* state) {
  state->current_size = state->current_size >= state->expected_size ? state->expected_size : 0;
}

// Rejects a file that is too short but leaves extra bytes at the end in place.
void file_check_size_min(file_recovery_state* state) {
  if (state->current_size < state->expected_size) state->current_size = 0;
}

// Only trims: a file shorter than expected is kept as it is.
void file_check_size_max(file_recovery_state* state) {
  if (state->current_size > state->expected_size) state->current_size = state->expected_size;
}

int my_fseek(FILE* stream, int64_t offset, int whence) {
  if (stream == nullptr) return -1;
  return fseeko(stream, off_t(offset), whence);
}

// Looks backwards for the last footer that starts before offset, within the one 4096-byte stretch
// that ends there. For offset 10000 that is 8192 to 9999; for 8192 it is 4096 to 8191. The answer
// 0 means not found, so a footer at the very start of the file cannot be told apart from none.
uint64_t file_rsearch(FILE* stream, uint64_t offset, const void* footer, unsigned int footer_length) {
  constexpr uint64_t kStretch = 4096;
  if (footer_length == 0 || footer_length >= kStretch) return 0;  // caller error
  const uint64_t n = offset % kStretch == 0 ? kStretch : offset % kStretch;
  if (offset < n || offset - n > uint64_t(INT64_MAX)) return 0;
  if (my_fseek(stream, int64_t(offset - n), SEEK_SET) != 0) return 0;
  // Bytes past what was read count as zero.
  unsigned char buffer[2 * kStretch] = {};
  const size_t got = fread(buffer, 1, size_t(n), stream);
  (void)got;
  const auto* f = static_cast<const unsigned char*>(footer);
  // The compare may run past the bytes read, which is why the buffer has twice the stretch: the
  // last start is 4095 and a footer has at most 4095 bytes.
  for (uint64_t i = n; i-- > 0;)
    if (buffer[i] == f[0] && std::memcmp(buffer + i, f, footer_length) == 0) return offset - n + i;
  return 0;
}

// Ends the file after its last footer plus extra_length bytes that belong behind it. The search
// starts that much earlier, to leave room for them. A footer of 4 bytes found at 4900 with 2 extra
// gives 4906; no footer gives 0, which rejects the file.
void file_search_footer(file_recovery_state* state, const void* footer, unsigned int footer_length,
                        unsigned int extra_length) {
  if (footer_length == 0 || state->current_size <= extra_length) return;
  const uint64_t p = file_rsearch(state->output_stream, state->current_size - extra_length, footer, footer_length);
  state->current_size = p == 0 ? 0 : p + footer_length + extra_length;
}

// Extends the file by one line end that follows it. Flag 1 allows "\n", 2 allows "\r\n" and 4 a
// lone "\r". The pair is tried before the lone "\r", so flags 6 on "\r\n" add two bytes, while
// flag 4 alone adds one.
void file_allow_nl(file_recovery_state* state, unsigned int flags) {
  if (state->output_stream == nullptr || state->current_size > uint64_t(INT64_MAX)) return;
  if (my_fseek(state->output_stream, int64_t(state->current_size), SEEK_SET) != 0) return;
  unsigned char buffer[4096];
  const size_t got = fread(buffer, 1, sizeof buffer, state->output_stream);
  if ((flags & 1) && got >= 1 && buffer[0] == '\n')
    state->current_size += 1;
  else if ((flags & 2) && got >= 2 && buffer[0] == '\r' && buffer[1] == '\n')
    state->current_size += 2;
  else if ((flags & 4) && got >= 1 && buffer[0] == '\r')
    state->current_size += 1;
}

// ---- Headers inside the current file --------------------------------------------------

thread_local uint64_t ignored_header_offset = 0;

void header_ignored(const file_recovery_state* candidate) {
  if (candidate == nullptr) {
    ignored_header_offset = 0;
    return;
  }
  // Keeps the first ignored header until a reset, as zero stands for none: after 4096 is noted, a
  // later 8192 does not replace it.
  if (ignored_header_offset == 0 || candidate->header_offset == 0) ignored_header_offset = candidate->header_offset;
}

// Decides whether a header met inside the current file starts a new one. The current file's own
// check is run on what has been carved so far: a non-zero size means that file is complete, and
// the answer is 1. Otherwise the header is noted as ignored and the answer is 0. Where this cannot
// be determined, the answer is 1, except that without an output stream the header is ignored.
int header_ignored_adv(const file_recovery_state* current, const file_recovery_state* candidate) {
  if (current == nullptr || candidate == nullptr) return 1;  // caller error
  if (current->file_check == nullptr) {
    log_redirect(64, "header_ignored_adv: file_check==NULL\n");
    return 1;
  }
  if (current->output_stream == nullptr) {
    header_ignored(candidate);
    return 0;
  }
  const off_t position = ftello(current->output_stream);
  if (position < 0) return 1;
  // The file check overwrites current_size, so it works on a copy. The copy shares the stream,
  // though, and the check moves its position, hence the seek back before the header is ignored.
  file_recovery_state copy = *current;
  current->file_check(&copy);
  if (copy.current_size != 0) return 1;
  if (my_fseek(current->output_stream, position, SEEK_SET) < 0) {
    log_redirect(128, "BUG in header_ignored_adv: my_fseek() failed\n");
    return 1;
  }
  header_ignored(candidate);
  return 0;
}

// ---- Renaming from content --------------------------------------------------------------

namespace {

// Builds the new name from the path up to the first dot of its last component, a cleaned piece of
// the content and an extension. With "/out/f12.dat", content "My song" and new_ext "mp3" the
// result is "/out/f12_My_song.mp3". A step of 2 takes every second byte, which reads
// "S\0o\0n\0g\0" as "Song".
int RenameFrom(char* path, const unsigned char* buffer, int buffer_size, int offset, int step, const char* new_ext,
               int keep_ext) {
  if (buffer_size < 0) return -1;
  const std::string old(path);
  const size_t slash = old.rfind('/');
  const size_t componentStart = slash == std::string::npos ? 0 : slash + 1;
  const size_t firstDot = old.find('.', componentStart);
  const size_t lastDot = old.rfind('.');
  // The last dot was searched in the whole path, so one in a directory name must not count as the
  // file's extension.
  const bool componentHasDot = lastDot != std::string::npos && lastDot >= componentStart;
  const std::string stem = old.substr(0, firstDot == std::string::npos ? old.size() : firstDot);

  std::string content;
  if (buffer != nullptr && offset >= 0 && offset < buffer_size) {
    std::string part = "_";
    size_t kept = 0, replaced = 0;
    for (int i = offset; i < buffer_size; i += step) {
      const unsigned char c = buffer[i];
      if (c == 0) break;
      // Dropping the slash also keeps the file in its directory, whatever the content says.
      const bool keep = std::isprint(c) && !std::isspace(c) && !std::strchr("'*/:<>|\\", c);
      if (keep) {
        part += char(c);
        ++kept;
      } else {
        ++replaced;
        // A run of dropped characters becomes a single underscore, and none is added right after
        // the leading one.
        if (part.back() != '_') part += '_';
      }
    }
    // Content that is mostly unusable gives no name: "A//" keeps one character and drops two, so
    // the plain stem is used.
    if (kept > replaced) {
      while (part.size() > 1 && part.back() == '_') part.pop_back();
      content = part;
    }
  }
  std::string suffix;
  if (new_ext != nullptr)
    suffix = std::string(".") + new_ext;
  else if (keep_ext > 0 && componentHasDot)
    suffix = old.substr(lastDot);

  auto tryRename = [&](const std::string& target) {
    if (std::rename(old.c_str(), target.c_str()) != 0) return false;
    // path must point to a buffer of 2048 bytes, the size of target_name, since the new name can
    // be longer than the old.
    if (target.size() < 2048) std::memcpy(path, target.c_str(), target.size() + 1);
    return true;
  };
  if (tryRename(stem + content + suffix)) return 0;
  // The second try covers a name the file system refuses because of the content, for instance one
  // that is too long.
  if (!content.empty() && tryRename(stem + suffix)) return 0;
  return -1;
}

}  // namespace

int file_rename(char* path, const void* buffer, int buffer_size, int offset, const char* new_ext, int keep_ext) {
  return RenameFrom(path, static_cast<const unsigned char*>(buffer), buffer_size, offset, 1, new_ext, keep_ext);
}

int file_rename_unicode(char* path, const void* buffer, int buffer_size, int offset, const char* new_ext,
                        int keep_ext) {
  return RenameFrom(path, static_cast<const unsigned char*>(buffer), buffer_size, offset, 2, new_ext, keep_ext);
}

// ---- Times ---------------------------------------------------------------------------

namespace {

// Expects two digits and does not check them; "07" gives 7.
int Pair(const char* text, int at) { return 10 * (text[at] - '0') + (text[at + 1] - '0'); }

int64_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
  struct tm tm = {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // Lets mktime work out whether daylight saving applied on that date. The fields are taken as
  // local time.
  tm.tm_isdst = -1;
  return int64_t(mktime(&tm));
}

int Year4(const char* text) { return 100 * Pair(text, 0) + Pair(text, 2); }

}  // namespace

int64_t get_time_from_YYMMDDHHMMSS(const char* text) {
  // Two-digit years from 80 on are 1980 to 1999, and lower ones 2000 to 2079.
  const int yy = Pair(text, 0);
  return LocalTime(yy < 80 ? 2000 + yy : 1900 + yy, Pair(text, 2), Pair(text, 4), Pair(text, 6), Pair(text, 8),
                   Pair(text, 10));
}

// Separators are skipped by position and not examined. The text must have 19 readable bytes, and a
// year of "0000" counts as no date and gives 0.
int64_t get_time_from_YYYY_MM_DD_HH_MM_SS(const char* text) {
  if (std::memcmp(text, "0000", 4) == 0) return 0;
  return LocalTime(Year4(text), Pair(text, 5), Pair(text, 8), Pair(text, 11), Pair(text, 14), Pair(text, 17));
}

// Like the routine above, but the time has no separators, so 17 bytes are read.
int64_t get_time_from_YYYY_MM_DD_HHMMSS(const char* text) {
  if (std::memcmp(text, "0000", 4) == 0) return 0;
  return LocalTime(Year4(text), Pair(text, 5), Pair(text, 8), Pair(text, 11), Pair(text, 13), Pair(text, 15));
}

int64_t get_time_from_YYYYMMDD_HHMMSS(const char* text) {
  return LocalTime(Year4(text), Pair(text, 4), Pair(text, 6), Pair(text, 9), Pair(text, 11), Pair(text, 13));
}

int64_t td_ntfs2utc(int64_t ticks) {
  // Wraps like the unsigned difference the format's users compute.
  return int64_t(uint64_t(ticks) - 116444736000000000ULL) / 10000000;
}

int set_date(const char*, int64_t, int64_t) { return 0; }

// Table-driven, reflected CRC-32 without inversion at either end. For the usual CRC-32, pass
// 0xFFFFFFFF as seed and invert the answer. Passing an answer on as the next seed continues over
// further data.
uint32_t get_crc32(const void* data, uint32_t length, uint32_t seed) {
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  const auto* p = static_cast<const uint8_t*>(data);
  uint32_t crc = seed;
  for (uint32_t i = 0; i < length; ++i) crc = (crc >> 8) ^ table[(crc ^ p[i]) & 0xFF];
  return crc;
}

const unsigned char* find_bytes(const void* haystack, unsigned int haystack_length, const void* needle,
                                unsigned int needle_length) {
  if (needle_length > haystack_length) return nullptr;
  return static_cast<const unsigned char*>(memmem(haystack, haystack_length, needle, needle_length));
}

// Folds only the letters A to Z, regardless of locale. A difference is taken from the bytes as
// they stand, so "a" against "B" gives 97 - 66 = 31: rely on zero or non-zero, not on the sign for
// sorting.
int strncasecmp(const char* a, const char* b, unsigned int n) {
  for (unsigned int i = 0; i < n; ++i) {
    const auto ca = static_cast<unsigned char>(a[i]);
    const auto cb = static_cast<unsigned char>(b[i]);
    if (ca == 0) return -int(cb);
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : int(c); };
    if (ca != cb && lower(ca) != lower(cb)) return int(ca) - int(cb);
  }
  return 0;
}

// ---- Memory and log --------------------------------------------------------------------

void* MALLOC(size_t size) {
  // Asking for at least one byte means that a null answer can only be a failure, even for size 0.
  void* p = std::calloc(size == 0 ? 1 : size, 1);
  if (p == nullptr) {
    log_redirect(512, "\nCan't allocate %lu bytes of memory.\n", static_cast<unsigned long>(size));
    log_close();
    std::exit(1);
  }
  return p;
}

int log_redirect(unsigned int level, const char* format, ...) {
  // Level 1 alone is outside the mask 0x3FE and is dropped; 2 to 512 pass.
  if (g_log == nullptr || (level & 0x3FE) == 0) return 0;
  va_list args;
  va_start(args, format);
  const int written = vfprintf(g_log, format, args);
  va_end(args);
  if (written < 0) g_logError = 1;
  return written < 0 ? 0 : written;
}

int log_close() {
  if (g_log != nullptr && fclose(g_log) != 0) g_logError = 1;
  // Cleared so that a second call does not close the same stream again.
  g_log = nullptr;
  return g_logError;
}

}  // namespace tovrel
