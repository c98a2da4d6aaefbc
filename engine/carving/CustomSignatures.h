#pragma once
// Custom signatures: "filesig.conf" in the working directory lists, one a line, an
// extension, an optional offset and the bytes found there (strings, characters and
// hexadecimal runs). Each line becomes a signature of the module "sig", whose header
// check names the file with that line's extension.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/carving/Carving.h"

namespace tovrel {

struct custom_signature {
  std::string extension;
  std::vector<uint8_t> value;  // at least one byte
  uint32_t offset = 0;
};

struct SignatureParse {
  std::vector<custom_signature> lines;  // in file order, up to an error
  bool failed = false;
  std::string failedAt;  // the text from the failing position on (empty at the end)
};

SignatureParse parse_signature_text(std::string_view text);

// The file's text when it may be read: a regular file of at most 104857600 bytes,
// owned by root, by the process's user or by `consoleUid`, not writable by others.
std::optional<std::string> read_signature_file(const char* path, std::optional<uid_t> consoleUid);

// The user whose own filesig.conf is trusted besides root's (the console user).
void carving_set_console_uid(uid_t uid);

void register_sig(file_stats_entry* stats);

}  // namespace tovrel
