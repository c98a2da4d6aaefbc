#pragma once
// Signature carving: the records a format module fills, the signature index, and the
// routines modules share.
//
// Module interface. A module is plain data and functions, no objects:
//   - its record `file_hint_<name>` is defined in CarvingHints.cpp (extension,
//     description, largest size, flags) and declared in CarvingHints.h, so that any
//     module can compare a state's stats_entry->file_hint with another module's record;
//   - a register routine `void register_<name>(file_stats_entry* stats)` that calls
//     register_header_check(offset, bytes, length, header_check, stats) once per
//     signature (the bytes are held by reference: pass static data);
//   - a header check `int (const unsigned char* buffer, unsigned int buffer_size,
//     unsigned int safe_only, const file_recovery_state* current,
//     file_recovery_state* candidate)`: non-zero accepts; before accepting it calls
//     reset_file_recovery(candidate) and sets ext_name and what it knows (min_size,
//     expected_size, file_time, data_check, file_check, rename_hook). buffer_size is
//     256, and at least kCarvingHeaderReadable bytes from buffer on are readable
//     (zeros past the device end). current is the file found last and is only read;
//   - optional data checks `int (const unsigned char* buffer, unsigned int
//     buffer_size, file_recovery_state* state)`: buffer[buffer_size / 2 + k] is the
//     file's byte at state->current_size + k and the first half holds the bytes before
//     it (zeros before the file's start); 1 goes on, any other answer ends the file,
//     whose end is then state->expected_size (or the file check's answer);
//   - optional file checks `void (file_recovery_state*)` that read the carved bytes
//     through state->output_stream (a read-only stream of current_size bytes) and set
//     current_size to the true size, or 0 to reject.
// Each family of modules is one table file (CarvingModules.h): an array of
// {&file_hint_<name>, register_<name>} rows. A record without a row registers nothing.
//
// The index, its stats and the custom signatures are built once per process and only
// read afterwards; the state of a scan (the current file, the text conversion buffer,
// ignored_header_offset) belongs to the scan's bridge or thread.
#include <cstdint>
#include <cstdio>
#include <ctime>

namespace tovrel {

struct file_hint;
struct file_stats_entry;
struct file_recovery_state;

// Bytes a header check may read from its buffer on (the block and what follows it).
constexpr unsigned int kCarvingHeaderReadable = 8192;
// Bytes the bridge hands to a header check as the block's size.
constexpr unsigned int kCarvingBlockBytes = 256;

using header_check_t = int (*)(const unsigned char* buffer, unsigned int buffer_size, unsigned int safe_only,
                               const file_recovery_state* current, file_recovery_state* candidate);
using data_check_t = int (*)(const unsigned char* buffer, unsigned int buffer_size, file_recovery_state* state);
using file_check_t = void (*)(file_recovery_state* state);
using rename_hook_t = void (*)(file_recovery_state* state);
using register_fn_t = void (*)(file_stats_entry* stats);

// Data check answers.
enum : int { DC_CONTINUE = 1, DC_STOP = 2, DC_ERROR = 3 };

struct file_hint {
  const char* ext_name;     // without dot
  const char* description;
  uint64_t max_size;
  uint32_t recover_flag;
  uint32_t enabled_by_default;
};

struct file_stats_entry {
  const struct file_hint* file_hint;  // null in the end entry
};

struct file_recovery_state {
  char target_name[2048];
  uint64_t header_offset;
  const file_stats_entry* stats_entry;
  FILE* output_stream;
  int64_t file_time;
  uint64_t current_size;
  const char* ext_name;
  uint64_t min_size;
  uint64_t good_offset;
  uint64_t bad_offset;
  uint64_t extra_bytes;
  uint64_t expected_size;
  data_check_t data_check;
  file_check_t file_check;
  rename_hook_t rename_hook;
  uint32_t block_size;
  uint32_t flags;
};

// ---- Registration and the index ---------------------------------------------------

void register_header_check(uint32_t offset, const void* value, uint32_t length, header_check_t header_check,
                           file_stats_entry* stats);
// Registers every listed module into the process index and answers the stats array
// (one entry per listed record, then an end entry). The array lives as long as the
// process: the index keeps referring to it.
file_stats_entry* init_file_stats(const file_hint* const* enable_list);
void reset_file_recovery(file_recovery_state* state);

// The process index built from list_file_enable, once per process; later calls answer
// the same array. Custom signatures are read at that first build.
file_stats_entry* carving_load();
// Runs the header checks whose signature the block carries, in index order (nodes of
// offset 256 and more are passed over); candidate->stats_entry is set on acceptance.
// At least kCarvingHeaderReadable bytes from block on must be readable. *checked (when
// given) turns true when a header check ran, that is, when candidate may have changed.
bool carving_match(const unsigned char* block, const file_recovery_state* current, file_recovery_state* candidate,
                   bool* checked = nullptr);

// ---- Shared routines ---------------------------------------------------------------

int data_check_size(const unsigned char* buffer, unsigned int buffer_size, file_recovery_state* state);
void file_check_size(file_recovery_state* state);
void file_check_size_min(file_recovery_state* state);
void file_check_size_max(file_recovery_state* state);
void file_search_footer(file_recovery_state* state, const void* footer, unsigned int footer_length,
                        unsigned int extra_length);
uint64_t file_rsearch(FILE* stream, uint64_t offset, const void* footer, unsigned int footer_length);
void file_allow_nl(file_recovery_state* state, unsigned int flags);
int my_fseek(FILE* stream, int64_t offset, int whence);

extern thread_local uint64_t ignored_header_offset;
void header_ignored(const file_recovery_state* candidate);
int header_ignored_adv(const file_recovery_state* current, const file_recovery_state* candidate);

int file_rename(char* path, const void* buffer, int buffer_size, int offset, const char* new_ext, int keep_ext);
int file_rename_unicode(char* path, const void* buffer, int buffer_size, int offset, const char* new_ext,
                        int keep_ext);

int64_t get_time_from_YYMMDDHHMMSS(const char* text);
int64_t get_time_from_YYYY_MM_DD_HH_MM_SS(const char* text);
int64_t get_time_from_YYYY_MM_DD_HHMMSS(const char* text);
int64_t get_time_from_YYYYMMDD_HHMMSS(const char* text);
int64_t td_ntfs2utc(int64_t ticks);
int set_date(const char* path, int64_t access_time, int64_t modify_time);
uint32_t get_crc32(const void* data, uint32_t length, uint32_t seed);
// First place of needle in haystack, or null (also when needle is longer).
const unsigned char* find_bytes(const void* haystack, unsigned int haystack_length, const void* needle,
                                unsigned int needle_length);
// Case-insensitive compare of at most n bytes (the carving layer's own rules).
int strncasecmp(const char* a, const char* b, unsigned int n);
// Zero-filled memory; ends the process when memory is exhausted.
void* MALLOC(size_t size);

// The carving log. No log is ever opened, so messages are formatted for no one.
int log_redirect(unsigned int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
int log_close();

}  // namespace tovrel
