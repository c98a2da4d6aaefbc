// Carving modules: keys, wallets, mail, web and system files. One row per module built: {&file_hint_<name>, register_<name>}.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "engine/carving/CarvingBytes.h"
#include "engine/carving/CarvingHints.h"
#include "engine/carving/CarvingModules.h"

namespace tovrel {

using namespace std::string_view_literals;

namespace {

// ---- OpenPGP -------------------------------------------------------------------------------

bool PublicKeyAlgorithm(unsigned int a) { return a == 1 || a == 2 || a == 3 || a == 16 || a == 17 || a == 20; }
// These are the OpenPGP cipher numbers; 5 and 6 are reserved, so data with them is refused.
bool SymmetricAlgorithm(unsigned int a) { return (a >= 1 && a <= 4) || (a >= 7 && a <= 10); }

// One packet header: tag, body length, header length; partial bodies and packets that
// run to the end are flagged.
struct PgpHeader {
  unsigned int tag = 0;
  uint64_t length = 0;
  // Bytes taken by the tag and the length field. The next header lies size + length bytes further
  // on.
  unsigned int size = 0;
  bool partial = false;
  // Set for the old format's open-ended length; length stays 0 then and must not be used to step
  // on.
  bool toEnd = false;
};

// Decodes a new-format length. It adds to size and doesn't set it, so the tag byte that
// PacketHeader has already counted is kept.
void NewLength(const unsigned char* p, PgpHeader* h) {
  const unsigned int first = p[0];
  if (first < 192) {
    h->length = first;
    h->size += 1;
  } else if (first < 224) {
    // Two bytes cover 192 to 8383: the bytes 197 and 16 give 5 * 256 + 16 + 192 = 1488.
    h->length = uint64_t(first - 192) * 256 + p[1] + 192;
    h->size += 2;
  } else if (first == 255) {
    h->length = be32(p + 1);
    h->size += 5;
  } else {
    // First bytes 224 to 254 announce one piece of a body, with a power of two as its size: 0xE9
    // gives 1 << 9 = 512. Another length field follows that piece.
    h->length = uint64_t(1) << (first & 0x1F);
    h->partial = true;
    h->size += 1;
  }
}

// Reads a header at p; false when p holds no packet tag.
bool PacketHeader(const unsigned char* p, bool continuing, PgpHeader* h) {
  *h = PgpHeader{};
  // After a partial piece comes a bare length without a tag, so tag stays 0 and callers skip the
  // body tests.
  if (continuing) {
    NewLength(p, h);
    return true;
  }
  if ((p[0] & 0x80) == 0) return false;
  h->size = 1;
  // Bit 6 selects the new format with a 6-bit tag. The old one has a 4-bit tag and uses the two
  // low bits for the width of the length.
  if (p[0] & 0x40) {
    h->tag = p[0] & 0x3F;
    NewLength(p + 1, h);
    return true;
  }
  // 0x99, for example, gives tag 6, a public key, and length type 1, so two length bytes follow.
  h->tag = (p[0] >> 2) & 0x0F;
  switch (p[0] & 3) {
    case 0: h->length = p[1]; h->size += 1; break;
    case 1: h->length = be16(p + 1); h->size += 2; break;
    case 2: h->length = be32(p + 1); h->size += 4; break;
    default: h->toEnd = true; break;
  }
  return true;
}

// The body tests shared by the header check and the file check.
bool KeyPacket(const unsigned char* r) {
  // Versions 2 and 3 have a two-byte validity period after the creation time, which moves the
  // algorithm from byte 5 to byte 7.
  if (r[0] == 2 || r[0] == 3) return PublicKeyAlgorithm(r[7]);
  return r[0] == 4 && PublicKeyAlgorithm(r[5]);
}

// Tests the first bytes of a body by packet type. bodyAt and size serve just the second number of
// a session key; file_check_gpg passes 0 for both, which skips that read beyond its small buffer.
bool BodyOk(unsigned int tag, const unsigned char* r, uint64_t length, uint64_t bodyAt, unsigned int size) {
  switch (tag) {
    case 1: {
      // A session key packet holds the version, an 8-byte key id, the algorithm at 9 and then a
      // number with its bit count in front.
      if (r[0] != 3 || !PublicKeyAlgorithm(r[9])) return false;
      const unsigned int bits = be16(r + 10);
      // Bits are rounded up to bytes: 2047 bits take 256 bytes, so the body needs at least 268. A
      // zero or oversized number is refused.
      const uint64_t n = (bits + 7) / 8;
      if (bits > 16384 || n == 0 || length < n + 12) return false;
      // Algorithms 16 and 20 (Elgamal) store two numbers. The second is tested if its bit count
      // lies within the buffer.
      if ((r[9] == 16 || r[9] == 20) && bodyAt + n + 14 < size) {
        const unsigned int bits2 = be16(r + n + 12);
        const uint64_t m = (bits2 + 7) / 8;
        if (bits2 > 16384 || m == 0 || length < n + m + 14) return false;
      }
      return true;
    }
    case 2:
      // A version 4 signature has its algorithm at byte 2. Version 3 puts it at 15, after a fixed
      // length of 5, the type, the time and the key id.
      if (r[0] == 4) return PublicKeyAlgorithm(r[2]);
      return r[0] == 3 && r[1] == 5 && PublicKeyAlgorithm(r[15]);
    // Version 4, a known cipher, and one of the key derivation kinds 0 (simple), 1 (salted) or 3
    // (iterated).
    case 3: return r[0] == 4 && SymmetricAlgorithm(r[1]) && (r[2] == 0 || r[2] == 1 || r[2] == 3);
    case 4: return r[0] == 3 && SymmetricAlgorithm(r[1]);
    case 5: case 6: case 7: case 14: return KeyPacket(r);
    default: return true;
  }
}

// Walks the saved file packet by packet. The size stays 0, which rejects the file, unless at least
// two packets were completed.
void file_check_gpg(file_recovery_state* state) {
  const uint64_t size = state->current_size;
  state->current_size = 0;
  unsigned char p[32];
  uint64_t at = 0;
  unsigned int packets = 0;
  bool partial = false;
  while (at < size) {
    if (!read_at(state->output_stream, at, p, std::min<uint64_t>(32, size - at)) && size - at >= 32) return;
    // Fewer than 32 bytes are left here, so the rest of p is zeroed; otherwise the tests would
    // look at bytes of the packet before.
    if (size - at < 32) std::memset(p + (size - at), 0, 32 - (size - at));
    PgpHeader h;
    if (!PacketHeader(p, partial, &h)) {
      if (packets > 1) state->current_size = size;
      return;
    }
    if (h.toEnd) {
      if (packets > 1) state->current_size = at + h.size;
      return;
    }
    // Body tests make sense only at the start of a packet; a continued piece begins in the middle
    // of the data.
    if (!partial) {
      const unsigned char* r = p + h.size;
      const bool ok = h.tag == 18 ? r[0] == 1
                      : h.tag == 10 ? packets == 0
                      : (h.tag >= 1 && h.tag <= 7) || h.tag == 14 ? BodyOk(h.tag, r, h.length, 0, 0)
                                                                  : true;
      if (!ok) return;
    }
    partial = h.partial;
    // A body sent in pieces counts as one packet, when its last piece is reached.
    if (!partial) ++packets;
    at += h.size + h.length;
  }
  if (packets > 1) state->current_size = size;
}

int header_check_gpg(const unsigned char* b, unsigned int size, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  // Tags are stored from slot 1 in the order found. 17 slots are enough because the loop leaves
  // after 16 packets.
  unsigned int tags[17] = {};
  unsigned int packets = 0;
  bool partial = false, ended16 = false;
  uint64_t at = 0;
  // size is unsigned, so size > 20 must be tested before the subtraction.
  while (size > 20 && at < size - 20) {
    PgpHeader h;
    if (!PacketHeader(b + at, partial, &h)) break;
    const bool continuing = partial;
    if (!continuing) {
      tags[packets + 1] = h.tag;
      const uint64_t bodyAt = at + h.size;
      const unsigned char* r = b + bodyAt;
      bool ok = BodyOk(h.tag, r, h.length, bodyAt, size);
      // Encrypted data (9 or 18) is plausible only after a session key packet (1 or 3). Tag 18
      // must also start with version 1.
      if (h.tag == 9 || h.tag == 18) {
        bool keyBefore = false;
        for (unsigned int i = 1; i <= packets; ++i) keyBefore |= tags[i] == 1 || tags[i] == 3;
        ok = ok && keyBefore && (h.tag == 9 || r[0] == 1);
      }
      // A marker packet is accepted as the very first packet and nowhere else.
      if (h.tag == 10) ok = packets == 0;
      if (!ok) return 0;
    }
    partial = h.partial;
    if (!partial) ++packets;
    if (h.toEnd) break;
    at += h.size + h.length;
    if (packets == 16) {
      ended16 = true;
      break;
    }
  }
  // A single packet proves too little, since most of the signatures are just one byte long.
  if (!ended16 && packets < 2) return 0;
  const char* ext;
  // 0xA8 is an old-format marker packet (tag 10) with the three-byte body "PGP".
  if (std::memcmp(b, "\xA8\x03PGP", 5) == 0) {
    ext = "pgp";
  } else {
    // Slots that weren't filled hold 0, so a list shorter than the sequence doesn't match.
    auto starts = [&tags](std::initializer_list<unsigned int> seq) {
      unsigned int i = 1;
      for (unsigned int t : seq)
        if (tags[i++] != t) return false;
      return true;
    };
    // Either a message, meaning a session key followed by encrypted data, or a key export: key (6
    // or 5), user id (13), signature (2), then another user id or a subkey. Other orders are
    // refused even if each packet looked valid.
    const bool message = (tags[1] == 1 || tags[1] == 3) && (tags[2] == 9 || tags[2] == 18);
    if (!message && !starts({6, 13, 2, 12}) && !starts({6, 13, 2, 14}) && !starts({5, 13, 2, 12}) &&
        !starts({5, 61, 61, 61}))
      return 0;
    ext = "gpg";
  }
  accept_as(candidate, ext);
  candidate->file_check = file_check_gpg;
  return 1;
}

// ---- Record walks ----------------------------------------------------------------------------

int data_check_ab(const unsigned char* buffer, unsigned int size, file_recovery_state* state) {
  // expected_size is the offset of the next record. The loop takes every record whose 8-byte head
  // is in the window and asks for more data when the index is negative.
  for (;;) {
    const int64_t i = window_index(state, size, state->expected_size, 8);
    if (i < 0) return DC_CONTINUE;
    const unsigned char* p = buffer + i;
    // The length counts the 8-byte head too, so anything smaller is refused; a zero would keep the
    // loop on the same record for good.
    if (p[0] != 'L' || p[1] != 'J' || p[3] != 0 || be32(p + 4) < 8) return DC_STOP;
    state->expected_size += be32(p + 4);
  }
}

int header_check_ab(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state*,
                    file_recovery_state* candidate) {
  // Byte 2 must be 0x0A or 0x1A in the first record. The later records in data_check_ab may have
  // other values there.
  if (b[3] != 0 || (b[2] != 0x0A && b[2] != 0x1A) || be32(b + 4) <= 7) return 0;
  accept_as(candidate, "ab");
  // The walk needs 8 bytes of a record at once, so it is set up only for blocks that can hold
  // them. It starts at the second record, as the first was tested here.
  if (candidate->block_size > 7) {
    candidate->expected_size = be32(b + 4);
    candidate->data_check = data_check_ab;
    candidate->file_check = file_check_size;
  }
  return 1;
}

bool ZopeStatus(unsigned char c) { return c == 'c' || c == 'p' || c == 'u' || c == ' '; }

int data_check_fs(const unsigned char* buffer, unsigned int size, file_recovery_state* state) {
  for (;;) {
    const int64_t i = window_index(state, size, state->expected_size, 17);
    if (i < 0) return DC_CONTINUE;
    // A transaction has its id at 0, its length at 8 and its status at 16. The length leaves out
    // its own 8-byte copy at the end, so a length of 100 moves on by 108.
    const uint64_t length = be64(buffer + i + 8);
    // The last test keeps the sum below from wrapping, which would send the walk back to an
    // earlier offset.
    if (length < 15 || !ZopeStatus(buffer[i + 16]) || length > UINT64_MAX - 8 - state->expected_size)
      return DC_STOP;
    state->expected_size += length + 8;
  }
}

int header_check_fs(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state*,
                    file_recovery_state* candidate) {
  // The first transaction follows the 4-byte signature, so its length is at 12 and its status at
  // 20.
  if (be64(b + 12) <= 14 || !ZopeStatus(b[20])) return 0;
  accept_as(candidate, "fs");
  if (candidate->block_size > 16) {
    // The walk starts right after the signature and so goes over the first transaction again.
    candidate->expected_size = 4;
    candidate->data_check = data_check_fs;
    candidate->file_check = file_check_size;
  }
  return 1;
}

int data_check_evt(const unsigned char* buffer, unsigned int size, file_recovery_state* state) {
  static const unsigned char kEnd[4][4] = {
      {0x11, 0x11, 0x11, 0x11}, {0x22, 0x22, 0x22, 0x22}, {0x33, 0x33, 0x33, 0x33}, {0x44, 0x44, 0x44, 0x44}};
  for (;;) {
    const int64_t i = window_index(state, size, state->expected_size, 8);
    if (i < 0) return DC_CONTINUE;
    const unsigned char* p = buffer + i;
    // Ordinary records have "LfLe" after their length. The end record has the bytes 11, 22, 33 and
    // 44 patterns there, and matching the first of them lets the walk include it.
    bool known = std::memcmp(p + 4, "LfLe", 4) == 0;
    for (const auto& end : kEnd) known = known || std::memcmp(p + 4, end, 4) == 0;
    // The length covers at least its own field and the mark, so a value under 8 stops the walk.
    if (!known || le32(p) <= 7) return DC_STOP;
    state->expected_size += le32(p);
  }
}

int header_check_evt(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  // The file header is 48 bytes long and says so in its first field. The first record's length
  // directly after it must be plausible as well.
  if (le32(b) != 48 || le32(b + 48) < 8) return 0;
  accept_as(candidate, "evt");
  if (candidate->block_size > 7) {
    candidate->expected_size = 48;
    candidate->data_check = data_check_evt;
    candidate->file_check = file_check_size;
  }
  return 1;
}

// Index entries have a fixed size of 48 bytes and start with the same mark, so the walk needs no
// length field.
int data_check_idx(const unsigned char* buffer, unsigned int size, file_recovery_state* state) {
  for (;;) {
    const int64_t i = window_index(state, size, state->expected_size, 48);
    if (i < 0) return DC_CONTINUE;
    if (std::memcmp(buffer + i, "RT60", 4) != 0) return DC_STOP;
    state->expected_size += 48;
  }
}

int header_check_rt60(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state* current,
                      file_recovery_state* candidate) {
  // "RT60" opens both video and index files. "XVID" at 8 picks the video, and other data is left
  // to header_check_idx.
  if (std::memcmp(b + 8, "XVID", 4) == 0) {  // the video module
    // The mark may recur inside a recording, so a hit while such a file is being recovered doesn't
    // start a new one.
    if (module_is(current, &file_hint_dvr)) return 0;
    accept_as(candidate, "dvr");
    candidate->min_size = 16;
    return 1;
  }
  return 0;
}

int header_check_idx(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state* current,
                     file_recovery_state* candidate) {
  // The second condition keeps entries of an index that is already being walked from being taken
  // for new files.
  if (std::memcmp(b + 24, "RT60", 4) != 0 || (current != nullptr && current->data_check == data_check_idx)) return 0;
  accept_as(candidate, "idx");
  candidate->min_size = 48;
  candidate->data_check = data_check_idx;
  return 1;
}

int data_check_vault(const unsigned char* buffer, unsigned int size, file_recovery_state* state) {
  if (size > 8) {
    // New data starts at the middle of the buffer. The search begins 28 bytes earlier, so an
    // identifier cut by the block border is still found.
    for (unsigned int j = size / 2 >= 28 ? size / 2 - 28 : 0; j + 28 < size; ++j)
      if (buffer[j] == '-' && buffer[j + 5] == '-' && buffer[j + 10] == '-' && buffer[j + 15] == '-' &&
          buffer[j + 28] == 0) {
        // The dashes fit the tail of a GUID, and the zero at j + 28 ends it, so the file ends at j
        // + 29. With a 1024-byte buffer and j = 600, that is 629 - 512 = 117 bytes into the new
        // half.
        state->expected_size = state->current_size + (j + 29) - size / 2;
        return DC_STOP;
      }
  }
  // Without an end so far, the new half is counted as part of the file, so file_check_size has a
  // matching size if the data stops here.
  state->expected_size = state->current_size + size / 2;
  return DC_CONTINUE;
}

int header_check_vault(const unsigned char*, unsigned int, unsigned int, const file_recovery_state*,
                       file_recovery_state* candidate) {
  accept_as(candidate, "vault");
  candidate->data_check = data_check_vault;
  candidate->file_check = file_check_size;
  return 1;
}

// ---- Sized headers -------------------------------------------------------------------------

int header_check_jsonlz4(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state*,
                         file_recovery_state* candidate) {
  // The field at 8 is the unpacked size, not the length of the file, hence file_check_size_max
  // here. Zero is refused.
  if (le32(b + 8) == 0) return 0;
  accept_sized(candidate, "jsonlz4", le32(b + 8));
  candidate->file_check = file_check_size_max;
  return 1;
}

int header_check_key(const unsigned char*, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  return accept_sized(candidate, "key", 32);
}

int header_check_itunes(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state*,
                        file_recovery_state* candidate) {
  // The total length stands at 8 to 11 and can't be less than the 12 bytes up to its own end. The
  // minimum of 104 is the header length 0x68 from the signature.
  if (le32(b + 8) < 12) return 0;
  accept_sized(candidate, "itu", le32(b + 8));
  candidate->min_size = 104;
  return 1;
}

int header_check_pfx(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  // The signature matched at 11, so the bytes before it are tested here: an outer DER sequence
  // with a two-byte length, the version number 3 and an inner sequence.
  if (b[0] != 0x30 || b[1] != 0x82 || std::memcmp(b + 4, "\x02\x01\x03\x30\x82", 5) != 0 || be16(b + 2) <= 17)
    return 0;
  // The DER length leaves out its own 4-byte head: 0x0A00 gives 2560 + 4 = 2564 bytes.
  return accept_sized(candidate, "pfx", uint64_t(be16(b + 2)) + 4);
}

int header_check_dat_cache(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state*,
                           file_recovery_state* candidate) {
  // The file size follows the 28-byte signature and must at least cover itself.
  if (le32(b + 28) < 32) return 0;
  accept_sized(candidate, "dat", le32(b + 28));
  candidate->min_size = 32;
  return 1;
}

int header_check_dat(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  // Serves three signatures. The minimum is where the tested text ends: 48 + 12 = 60, or 66 for
  // the layout that is shifted by 6 bytes.
  uint64_t min;
  if (b[0] == '0') min = 8;
  else if (std::memcmp(b + 4, "NFPKDDAT", 8) == 0 && std::memcmp(b + 48, "BrowserVisit", 12) == 0) min = 60;
  else if (std::memcmp(b + 10, "NFPKDDAT", 8) == 0 && std::memcmp(b + 54, "BrowserVisit", 12) == 0) min = 66;
  else return 0;
  accept_as(candidate, "dat");
  candidate->min_size = min;
  return 1;
}

// ---- Header-only modules -----------------------------------------------------------------------

int header_check_torrent(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state*,
                         file_recovery_state* candidate) {
  // The key "announce" is followed by a bencoded string, which starts with its length in decimal,
  // so byte 11 has to be a digit.
  return std::isdigit(b[11]) ? accept_as(candidate, "torrent") : 0;
}

void rename_pzh(file_recovery_state* state) {
  unsigned char head[2600];
  const size_t got = read_saved_head(state, head, sizeof head);
  // The name is taken from offset 2510, right behind the 10-byte signature at 2500. Shorter files
  // keep the name they have.
  if (got > 2510) file_rename(state->target_name, head, int(got), 2510, "pzh", 0);
}

int header_check_pzh(const unsigned char*, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  accept_as(candidate, "pzh");
  candidate->min_size = 2510;
  candidate->rename_hook = rename_pzh;
  return 1;
}

int header_check_jks(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  // The entry count follows the magic and the version; a key store without entries is refused.
  if (le32(b + 8) == 0) return 0;
  accept_as(candidate, "jks");
  candidate->min_size = 26;
  return 1;
}

// Walks the sections that follow the 16-byte identifier. Each has a 4-byte length, which includes
// its head, and a type byte.
void file_check_axx(file_recovery_state* state) {
  unsigned char h[13];
  uint64_t at = 16;
  while (read_at(state->output_stream, at, h, 5)) {
    const uint32_t length = le32(h);
    if (h[4] == 63) {
      // Type 63 is the last section: 4 + 1 + 8 = 13 bytes, the last 8 giving the length of the
      // data behind it.
      if (length != 13 || !read_at(state->output_stream, at + 5, h + 5, 8)) break;
      const uint64_t end = at + 13 + le64(h + 5);
      // end >= at catches a data length that wraps the sum. A file shorter than end is rejected,
      // and a longer one is trimmed.
      state->current_size = end >= at && end <= state->current_size ? end : 0;
      return;
    }
    // A section shorter than its own head is damaged, and a length of zero would repeat the same
    // read without end.
    if (length < 5) break;
    at += length;
  }
  state->current_size = 0;
}

int header_check_axx(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  // The signature includes the first section's length, 0x15 = 21, so the second section starts at
  // 16 + 21 = 37. The file must hold that one in full.
  if (le32(b + 37) < 5) return 0;
  accept_as(candidate, "axx");
  candidate->min_size = uint64_t(le32(b + 37)) + 37;
  candidate->file_check = file_check_axx;
  return 1;
}

int header_check_prd(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  // The signature is just a 1 and seven zero bytes, which is common in other data, so the two
  // repeated marks carry the decision.
  if (std::memcmp(b + 13, "\xDB\xE4\x40", 3) != 0 || std::memcmp(b + 21, "\xDB\xE4\x40", 3) != 0) return 0;
  return accept_as(candidate, "prd");
}

int header_check_rlv(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  if (b[4] < 1 || b[4] > 2 || b[5] != 0 || b[9] != 0 || b[10] != 0 || b[11] != 0) return 0;
  accept_as(candidate, "rlv");
  candidate->min_size = 28;
  return 1;
}

void rename_xml(file_recovery_state* state) {
  unsigned char head[4096];
  const size_t got = read_saved_head(state, head, sizeof head);
  // The tag in UTF-16LE. sizeof counts the zero that the compiler adds to the literal, so 1 is
  // taken off to get 20 bytes; the name starts directly behind them.
  static const unsigned char kTag[] = "<\0f\0i\0l\0e\0n\0a\0m\0e\0>\0";
  const unsigned char* tag = find_bytes(head, unsigned(got), kTag, sizeof kTag - 1);
  if (tag != nullptr)
    file_rename_unicode(state->target_name, head, int(got), int(tag - head + sizeof kTag - 1), nullptr, 1);
}

int header_check_xml(const unsigned char*, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  accept_as(candidate, "xml");
  candidate->min_size = 512;
  candidate->rename_hook = rename_xml;
  return 1;
}

// min_size holds the plain size from the header. The encrypted file also has a header and padding,
// so up to 1 MiB more is kept and the excess is cut.
void file_check_ecryptfs(file_recovery_state* state) {
  const uint64_t size = state->min_size;
  if (state->current_size < size) state->current_size = 0;
  else if (state->current_size > size + (1 << 20)) state->current_size = size + (1 << 20);
}

int header_check_ecryptfs(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state*,
                          file_recovery_state* candidate) {
  const uint64_t size = be64(b);
  // Two zero bytes as a signature say almost nothing; the fixed XOR of the words at 8 and 12 is
  // what identifies the file. The upper limit on size also keeps size + 1 MiB in
  // file_check_ecryptfs from wrapping.
  if ((le32(b + 8) ^ le32(b + 12)) != 0xF5B7813C || size < 23 || size > uint64_t(INT64_MAX)) return 0;
  accept_as(candidate, "ecr");
  candidate->min_size = size;
  candidate->expected_size = size;
  candidate->data_check = nullptr;
  candidate->file_check = file_check_ecryptfs;
  return 1;
}

void file_check_vmg(file_recovery_state* state) {
  // The text is UTF-16LE, so the leading 0 is the high byte of the character before the line
  // break.
  static const unsigned char kFooter[21] = {0, '\n', 0, 'E', 0, 'N', 0, 'D', 0, ':', 0,
                                            'V', 0, 'M', 0, 'S', 0, 'G', 0, '\n', 0};
  file_search_footer(state, kFooter, sizeof kFooter, 0);
}

int header_check_vmg(const unsigned char*, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  accept_as(candidate, "vmg");
  candidate->file_check = file_check_vmg;
  return 1;
}

int header_check_reg(const unsigned char* b, unsigned int size, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  // The two signatures lead to different layouts. "regf" has a type at 28 and a file time at 12,
  // which becomes the date of the recovered file.
  if (b[0] == 'r') {
    if (le32(b + 28) > 1) return 0;
    accept_as(candidate, "reg");
    candidate->file_time = td_ntfs2utc(int64_t(le64(b + 12)));
  } else {
    const uint32_t at = le32(b + 8);
    // "CREG" gives the offset of its "RGDB" block at 8. size is compared with 4 first, because
    // size - 4 is unsigned and could wrap.
    if (size < 4 || at > size - 4 || std::memcmp(b + at, "RGDB", 4) != 0) return 0;
    accept_as(candidate, "reg");
  }
  candidate->min_size = 4096;
  return 1;
}

int header_check_nsf(const unsigned char* b, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  return b[16] == 0x25 && b[17] == 0x85 ? accept_as(candidate, "nsf") : 0;
}

// Outlook nickname cache: rows of 16-byte properties, variable ones with a length.
void file_check_nk2(file_recovery_state* state) {
  // Steps through rows and properties to find the end. The row count stands at 12, behind the
  // signature and another 4 bytes.
  unsigned char p[16];
  uint64_t at = 12;
  if (!read_at(state->output_stream, at, p, 4)) {
    state->current_size = 0;
    return;
  }
  const uint32_t rows = le32(p);
  at += 4;
  for (uint32_t row = 0; row < rows; ++row) {
    // A missing property count ends the walk without an immediate rejection; the size test at the
    // end then decides.
    if (!read_at(state->output_stream, at, p, 4)) break;
    const uint32_t count = le32(p);
    at += 4;
    for (uint32_t k = 0; k < count; ++k) {
      if (!read_at(state->output_stream, at, p, 16)) {
        state->current_size = 0;
        return;
      }
      const unsigned int type = le16(p);
      at += 16;
      switch (type) {
        // Values of these types fit in the 16 bytes already read, so nothing more has to be
        // skipped.
        case 0x0002: case 0x0003: case 0x0004: case 0x0005: case 0x0006: case 0x0007: case 0x000A:
        case 0x000B: case 0x0014: case 0x0040: case 0x0048:
          break;
        // Types 31 (Unicode string) and 258 (binary) have a 4-byte length and the data behind the
        // property.
        case 31: case 258:
          if (!read_at(state->output_stream, at, p, 4)) {
            state->current_size = 0;
            return;
          }
          at += 4 + uint64_t(le32(p));
          break;
        default:
          // The size of an unknown type can't be known, so the walk can't go on. at has already
          // moved past the property, hence the - 16 in the log and in bad_offset.
          log_redirect(8, "nk2   entry %04x size=? at 0x%llx\n", type, static_cast<unsigned long long>(at - 16));
          state->bad_offset = at - 16;
          state->current_size = 0;
          return;
      }
      // Testing after each property ends the walk as soon as a damaged length leads past the end
      // of the file.
      if (at > state->current_size) {
        state->current_size = 0;
        return;
      }
    }
  }
  // 12 closing bytes follow the last row and belong to the file.
  at += 12;
  state->current_size = at <= state->current_size ? at : 0;
}

int header_check_nk2(const unsigned char*, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  accept_as(candidate, "nk2");
  candidate->file_check = file_check_nk2;
  return 1;
}

// The sv suffix matters in these tables: it keeps the length of the literal, so zero bytes inside
// or at the end of a signature are compared too.
const signature_row kTorrent[] = {{0, "d8:announce"sv, header_check_torrent}};
// The literal is split because a hex escape takes in every hex digit that follows; "\x018" would
// be read as one number.
const signature_row kPzh[] = {{2500, "\x00\x00\x01" "8.0\x00\x02\x05\x03"sv, header_check_pzh}};
const signature_row kJks[] = {{0, "\xFE\xED\xFE\xED\x00\x00\x00\x02"sv, header_check_jks}};
const signature_row kJsonlz4[] = {{0, "mozLz40\x00"sv, header_check_jsonlz4}};
const signature_row kAxx[] = {
    {0, "\xC0\xB9\x07\x2E\x4F\x93\xF1\x46\xA0\x15\x79\x2C\xA1\xD9\xE8\x21\x15\x00\x00\x00\x02"sv, header_check_axx}};
const signature_row kDvr[] = {{0, "RT60"sv, header_check_rt60}};
const signature_row kPrd[] = {{0, "\x01\x00\x00\x00\x00\x00\x00\x00"sv, header_check_prd}};
const signature_row kAddressbook[] = {{0, "LJ"sv, header_check_ab}};
const signature_row kRlv[] = {{0, "rvl\x00"sv, header_check_rlv}};
// Digits stand in literals of their own, since "\0" directly before a digit from 0 to 7 would be
// read as a longer octal escape.
const signature_row kXml[] = {
    {0, "<\0?\0x\0m\0l\0 \0v\0e\0r\0s\0i\0o\0n\0=\0\"\0" "1\0.\0" "0\0\"\0 \0e\0n\0c\0o\0d\0i\0n\0g\0=\0\"\0U\0T\0F\0-\0"
        "1\0" "6\0\"\0?\0>\0<\0!\0-\0-\0G\0E\0T\0R\0S\0F\0i\0l\0e\0H\0e\0a\0d\0e\0r\0S\0i\0z\0e\0=\0" "0\0x\0" "0\0"
        "0\0" "0\0" "0\0" "0\0" "8\0"sv,
     header_check_xml}};
const signature_row kSqm[] = {{0, "MSQMx\x00"sv, header_check_plain<&file_hint_sqm>}};
const signature_row kEcryptfs[] = {{0, "\x00\x00"sv, header_check_ecryptfs}};
const signature_row kKey[] = {{0, "323382b3c4f1c6d2"sv, header_check_key}};
const signature_row kWnk[] = {{0, "RPKWI\x02"sv, header_check_plain<&file_hint_wnk>}};
const signature_row kVault[] = {{0, "SafeBootEncVol1\x00\x01\x01"sv, header_check_vault}};
const signature_row kWallet[] = {{0, "\xBAWALLET\x00"sv, header_check_plain<&file_hint_wallet>}};
const signature_row kPcap[] = {{0, "\xD4\xC3\xB2\xA1\x01\x00"sv, header_check_plain<&file_hint_pcap>},
                               {0, "\xD4\xC3\xB2\xA1\x02\x00"sv, header_check_plain<&file_hint_pcap>}};
const signature_row kApple[] = {{0, "\x00\x05\x16\x07\x00\x02\x00\x00"sv, header_check_plain<&file_hint_apple>}};
const signature_row kTz[] = {{0, "TZif\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"sv, header_check_plain<&file_hint_tz>},
                             {0, "TZif2\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"sv, header_check_plain<&file_hint_tz>}};
const signature_row kItunes[] = {{0, "mhbd\x68\x00\x00\x00"sv, header_check_itunes}};
const signature_row kHttp[] = {{0, "HTTP/1.1 200 OK\x0D\x0A" "Date:"sv, header_check_plain<&file_hint_http>}};
const signature_row kIdx[] = {{0, "RT60"sv, header_check_idx}};
const signature_row kVmg[] = {
    {0, "B\0E\0G\0I\0N\0:\0V\0M\0S\0G\0\x0A\0V\0E\0R\0S\0I\0O\0N\0:\0" "1\0"sv, header_check_vmg}};
const signature_row kReg[] = {{0, "regf"sv, header_check_reg}, {0, "CREG"sv, header_check_reg}};
const signature_row kNsf[] = {{0, "\x1A\x00\x00\x04\x00\x00"sv, header_check_nsf}};
const signature_row kFs[] = {{0, "FS21"sv, header_check_fs}};
const signature_row kNk2[] = {{0, "\x0D\xF0\xAD\xBA\x0A\x00\x00\x00"sv, header_check_nk2}};
const signature_row kKdb[] = {{0, "\x03\xD9\xA2\x9A\x65\xFB\x4B\xB5"sv, header_check_plain<&file_hint_kdb, 124>}};
const signature_row kDat[] = {{0, "0~\0\0\0\0\0\0"sv, header_check_dat},
                              {0, "Client UrlCache MMF Ver 5.2\x00"sv, header_check_dat_cache},
                              {4, "NFPKDDAT"sv, header_check_dat},
                              {10, "NFPKDDAT"sv, header_check_dat}};
const signature_row kRfp[] = {{0, "URL3:ver3:"sv, header_check_plain<&file_hint_rfp>}};
const signature_row kFreeway[] = {{16, "\x13" "Freeway 5 Pro 5"sv, header_check_plain<&file_hint_freeway>}};
// Offset 11 is the sum of the outer head (4), the version (3) and the inner head (4), which
// header_check_pfx tests afterwards.
const signature_row kPfx[] = {{11, "\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x07\x01"sv, header_check_pfx}};
const signature_row kImb[] = {{1, "\x00\x00\x00Incredimail "sv, header_check_plain<&file_hint_imb, 16>}};
const signature_row kKdbx[] = {{0, "\x03\xD9\xA2\x9A\x67\xFB\x4B\xB5"sv, header_check_plain<&file_hint_kdbx, 124>}};
// Old-format first bytes: 0x95 is a secret key, 0x99 a public key, 0x85 and 0x8C are session keys,
// and 0xA8 is the marker.
const signature_row kGpg[] = {{0, "\x95"sv, header_check_gpg}, {0, "\x8C"sv, header_check_gpg},
                              {0, "\x85"sv, header_check_gpg}, {0, "\xA8\x03PGP"sv, header_check_gpg},
                              {0, "\x99"sv, header_check_gpg}};
const signature_row kEvt[] = {{0, "\x30\x00\x00\x00LfLe"sv, header_check_evt}};

// Builds register_<name> from the table k<name>, so the two names must match in spelling and case.
#define ROWS(name) \
  void register_##name(file_stats_entry* stats) { register_rows(k##name, stats); }
ROWS(Torrent) ROWS(Pzh) ROWS(Jks) ROWS(Jsonlz4) ROWS(Axx) ROWS(Dvr) ROWS(Prd) ROWS(Addressbook) ROWS(Rlv) ROWS(Xml)
ROWS(Sqm) ROWS(Ecryptfs) ROWS(Key) ROWS(Wnk) ROWS(Vault) ROWS(Wallet) ROWS(Pcap) ROWS(Apple) ROWS(Tz) ROWS(Itunes)
ROWS(Http) ROWS(Idx) ROWS(Vmg) ROWS(Reg) ROWS(Nsf) ROWS(Fs) ROWS(Nk2) ROWS(Kdb) ROWS(Dat) ROWS(Rfp) ROWS(Freeway)
ROWS(Pfx) ROWS(Imb) ROWS(Kdbx) ROWS(Gpg) ROWS(Evt)
#undef ROWS

const carving_module kModules[] = {
    {&file_hint_torrent, register_Torrent}, {&file_hint_pzh, register_Pzh},
    {&file_hint_jks, register_Jks},         {&file_hint_jsonlz4, register_Jsonlz4},
    {&file_hint_axx, register_Axx},         {&file_hint_dvr, register_Dvr},
    {&file_hint_prd, register_Prd},         {&file_hint_addressbook, register_Addressbook},
    {&file_hint_rlv, register_Rlv},         {&file_hint_xml, register_Xml},
    {&file_hint_sqm, register_Sqm},         {&file_hint_ecryptfs, register_Ecryptfs},
    {&file_hint_key, register_Key},         {&file_hint_wnk, register_Wnk},
    {&file_hint_vault, register_Vault},     {&file_hint_wallet, register_Wallet},
    {&file_hint_pcap, register_Pcap},       {&file_hint_apple, register_Apple},
    {&file_hint_tz, register_Tz},           {&file_hint_itunes, register_Itunes},
    {&file_hint_http, register_Http},       {&file_hint_idx, register_Idx},
    {&file_hint_vmg, register_Vmg},         {&file_hint_reg, register_Reg},
    {&file_hint_nsf, register_Nsf},         {&file_hint_fs, register_Fs},
    {&file_hint_nk2, register_Nk2},         {&file_hint_kdb, register_Kdb},
    {&file_hint_dat, register_Dat},         {&file_hint_rfp, register_Rfp},
    {&file_hint_freeway, register_Freeway}, {&file_hint_pfx, register_Pfx},
    {&file_hint_imb, register_Imb},         {&file_hint_kdbx, register_Kdbx},
    {&file_hint_gpg, register_Gpg},         {&file_hint_evt, register_Evt},
};

}  // namespace

// The count comes from std::size, so a new module needs a signature table, a ROWS entry and a row
// in kModules, but no number to update.
const carving_family kCarvingFamilySystem = {"system", kModules, std::size(kModules)};

}  // namespace tovrel
