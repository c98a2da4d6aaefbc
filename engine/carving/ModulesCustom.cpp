// Carving module: custom signatures from filesig.conf.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <deque>

#include "engine/carving/CarvingHints.h"
#include "engine/carving/CarvingModules.h"
#include "engine/carving/CustomSignatures.h"
#include "engine/disk/EngineLog.h"

namespace tovrel {

namespace {

// Turns the text of filesig.conf into header checks that run while carving. register_sig reads the
// file, parses it into records of extension, offset and byte pattern, refuses those that reach too
// far, and stores the rest in g_customList before registering them. All these records share one
// callback, header_check_sig, which searches g_customList again to learn which pattern matched. A
// console user id has to be set before register_sig runs if that user's file is to be accepted.
constexpr uint64_t kMaxSignatureFile = 104857600;

bool Space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

uint8_t Escape(char c) {
  switch (c) {
    case '0': return 0;
    case 'b': return 8;
    case 'n': return 10;
    case 'r': return 13;
    case 't': return 9;
    default: return uint8_t(c);
  }
}

// Registered records, newest first; never released.
std::deque<custom_signature> g_customList;
std::optional<uid_t> g_consoleUid;

// The callback is not told which record fired, so it compares each one in turn; the first match
// wins, which is the newest when several fit. It does no bounds check of its own and relies on the
// limit applied in register_sig. The extension pointer refers to the string inside the list
// element, so that element must stay alive.
int header_check_sig(const unsigned char* buffer, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  for (const custom_signature& s : g_customList) {
    if (std::memcmp(buffer + s.offset, s.value.data(), s.value.size()) != 0) continue;
    reset_file_recovery(candidate);
    candidate->ext_name = s.extension.c_str();
    return 1;
  }
  return 0;
}

}  // namespace

// One cursor moves through the text, and the lambda at() answers NUL beyond the end, so lookahead
// needs no separate bounds test. A NUL inside the text therefore also ends parsing. On failure the
// records completed so far stay in the result, and register_sig still uses them.
SignatureParse parse_signature_text(std::string_view text) {
  SignatureParse out;
  size_t pos = 0;
  const size_t n = text.size();
  auto at = [&](size_t i) { return i < n ? text[i] : '\0'; };
  auto fail = [&](size_t where) {
    out.failed = true;
    if (where < n && text[where] != '\0') {
      out.failedAt = std::string(text.substr(where));
      log_redirect(64, "Can't parse signature: %s\n", out.failedAt.c_str());
    }
    return out;
  };
  while (pos < n && at(pos) != '\0') {
    if (at(pos) == '#') {
      while (pos < n && at(pos) != '\n') ++pos;
      if (pos >= n) break;
      ++pos;
      continue;
    }
    const size_t start = pos;
    while (at(pos) != '\0' && !Space(at(pos))) ++pos;
    if (at(pos) == '\0') break;  // no white space before the end: the line is dropped
    custom_signature line;
    line.extension = std::string(text.substr(start, pos - start));
    while (Space(at(pos))) ++pos;
    if (at(pos) == '0' && (at(pos + 1) == 'x' || at(pos + 1) == 'X')) {
      pos += 2;
      // Each digit shifts the sum by one hex place: "0x1A" gives 1 * 16 + 10 = 26.
      for (int h; (h = HexValue(at(pos))) >= 0; ++pos) line.offset = line.offset * 16 + uint32_t(h);
    } else {
      for (; at(pos) >= '0' && at(pos) <= '9'; ++pos) line.offset = line.offset * 10 + uint32_t(at(pos) - '0');
    }
    bool atEnd = false;
    // Pieces of different kinds join into one pattern until the newline: 0x8950, "NG" becomes the
    // bytes 89 50 4E 47.
    for (;;) {
      const char c = at(pos);
      if (c == '\0') {
        atEnd = true;
        break;
      }
      if (c == '\n') {
        ++pos;
        break;
      }
      if (c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == ',' || c == '\r') {
        ++pos;
      } else if (c == '"') {
        ++pos;
        for (;;) {
          char ch = at(pos);
          if (ch == '\0') return fail(pos);
          ++pos;
          if (ch == '"') break;
          // An escaped quote reaches Escape and comes back unchanged, so it is stored instead of
          // closing the string.
          if (ch == '\\') {
            if (at(pos) == '\0') return fail(pos);
            ch = char(Escape(at(pos++)));
          }
          line.value.push_back(uint8_t(ch));
        }
      } else if (c == '\'') {
        ++pos;
        char ch = at(pos);
        if (ch == '\0') return fail(pos);
        ++pos;
        if (ch == '\\') {
          if (at(pos) == '\0') return fail(pos);
          ch = char(Escape(at(pos++)));
        }
        if (at(pos) != '\'') return fail(pos);
        ++pos;
        line.value.push_back(uint8_t(ch));
      } else if (c == '0' && (at(pos + 1) == 'x' || at(pos + 1) == 'X')) {
        pos += 2;
        // Digits are taken in pairs. "0x123" stores 0x12, then the leftover 3 fits no kind of
        // piece and the parse fails.
        while (HexValue(at(pos)) >= 0 && HexValue(at(pos + 1)) >= 0) {
          line.value.push_back(uint8_t(HexValue(at(pos)) * 16 + HexValue(at(pos + 1))));
          pos += 2;
        }
      } else {
        return fail(pos);
      }
    }
    // An empty pattern would compare equal at every position, so it is dropped.
    if (!line.value.empty()) out.lines.push_back(std::move(line));
    if (atEnd) break;
  }
  return out;
}

std::optional<std::string> read_signature_file(const char* path, std::optional<uid_t> consoleUid) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> text;
  // The checks use the open descriptor, so they describe the same file that is read below.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const bool trustedOwner = st.st_uid == 0 || st.st_uid == geteuid() || (consoleUid && st.st_uid == *consoleUid);
    if (!trustedOwner || (st.st_mode & S_IWOTH) != 0) {
      EngineLog("【日志】%s is not read: owned by another user or writable by others\n", path);
    } else if (uint64_t(st.st_size) <= kMaxSignatureFile) {
      log_redirect(8, "Open signature file %s\n", path);
      std::string bytes(size_t(st.st_size), '\0');
      size_t got = 0;
      while (got < bytes.size()) {
        const ssize_t r = read(fd, bytes.data() + got, bytes.size() - got);
        if (r <= 0) break;
        got += size_t(r);
      }
      // A read error or a file that shrank leaves got short, and the caller gets no text instead
      // of a partial one.
      if (got == bytes.size()) text = std::move(bytes);
    }
  }
  close(fd);
  return text;
}

void carving_set_console_uid(uid_t uid) { g_consoleUid = uid; }

void register_sig(file_stats_entry* stats) {
  const std::optional<std::string> text = read_signature_file("filesig.conf", g_consoleUid);
  if (!text || text->empty()) return;
  for (custom_signature& line : parse_signature_text(*text).lines) {
    // Header checks may read only so far from the tested position.
    if (uint64_t(line.offset) + line.value.size() > kCarvingHeaderReadable) {
      EngineLog("【日志】filesig.conf: signature for %s at offset %u is refused: it ends past byte %u\n",
              line.extension.c_str(), line.offset, kCarvingHeaderReadable);
      continue;
    }
    log_redirect(8, "register a signature for %s\n", line.extension.c_str());
    // The record moves into the list first because the registration below receives pointers into
    // it. Adding at the front of a deque leaves references to existing elements valid, so earlier
    // registrations keep working.
    g_customList.push_front(std::move(line));
    const custom_signature& kept = g_customList.front();
    register_header_check(kept.offset, kept.value.data(), uint32_t(kept.value.size()), header_check_sig, stats);
  }
}

namespace {

const carving_module kModules[] = {{&file_hint_sig, register_sig}};

}  // namespace

const carving_family kCarvingFamilyCustom = {"custom", kModules, std::size(kModules)};

}  // namespace tovrel
