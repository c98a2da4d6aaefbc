/*
 * Encrypts byte streams with AES in four modes, leaving only the single-block step to OpenSSL and
 * doing chaining, buffering and padding here. A CipherContext carries the state between calls:
 * CipherUpdate collects input in its pending block and sends each full block through ProcessBlock,
 * and CipherFinal deals with what is left. CipherReset has to come after CipherInit, because it
 * copies the vector into the chain. EncryEncodeBuffer runs the whole sequence for one buffer.
 */
#include "app/vendor/BodyCipher.h"

#include <openssl/evp.h>

#include <cstring>

namespace tovrel {

namespace {

// `out` may be the same array as `a` or `b`, since each byte is read before it is written; the CFB
// branch relies on this.
void Xor(uint8_t* out, const uint8_t* a, const uint8_t* b, size_t n) {
  for (size_t i = 0; i < n; ++i) out[i] = a[i] ^ b[i];
}

// One block of the running mode from `in` into `out` (which may not be `in` for ECB/CBC
// callers that care; every path below copies through a local block).
void ProcessBlock(CipherContext& c, const uint8_t* in, uint8_t* out) {
  uint8_t block[16];
  switch (c.mode) {
    case kCipherECB:
      std::memcpy(block, in, 16);
      AesEncryptBlock(c.schedule, block);
      std::memcpy(out, block, 16);
      break;
    case kCipherCBC:
      Xor(block, in, c.chain, 16);
      AesEncryptBlock(c.schedule, block);
      std::memcpy(c.chain, block, 16);
      std::memcpy(out, block, 16);
      break;
    // The chain is encrypted in place and serves as the key stream, so the data never enters it.
    // In CBC and CFB the chain takes the encrypted block instead.
    case kCipherOFB:
      AesEncryptBlock(c.schedule, c.chain);
      Xor(out, in, c.chain, 16);
      break;
    case kCipherCFB:
      std::memcpy(block, c.chain, 16);
      AesEncryptBlock(c.schedule, block);
      Xor(block, block, in, 16);
      std::memcpy(c.chain, block, 16);
      std::memcpy(out, block, 16);
      break;
  }
}

bool ValidMode(int mode) { return mode >= kCipherECB && mode <= kCipherCFB; }

}  // namespace

// Four, six or eight words choose AES-128, AES-192 or AES-256. The schedule is changed only after
// OpenSSL has accepted the key, so a failure leaves the earlier one in place.
bool AesExpandKey(const uint8_t* key, int words, AesSchedule& schedule) {
  const EVP_CIPHER* cipher = words == 4 ? EVP_aes_128_ecb() : words == 6 ? EVP_aes_192_ecb()
                           : words == 8 ? EVP_aes_256_ecb() : nullptr;
  if (!cipher || !key) return false;
  // The deleter travels with the pointer, so the header needs no OpenSSL types. Copies of a
  // schedule share one OpenSSL context, which is freed with the last of them.
  std::shared_ptr<void> ctx(EVP_CIPHER_CTX_new(), [](void* p) { EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(p)); });
  auto* evp = static_cast<EVP_CIPHER_CTX*>(ctx.get());
  if (!evp || EVP_EncryptInit_ex(evp, cipher, nullptr, key, nullptr) != 1) return false;
  EVP_CIPHER_CTX_set_padding(evp, 0);
  schedule.words = words;
  schedule.ctx = std::move(ctx);
  return true;
}

void AesEncryptBlock(const AesSchedule& schedule, uint8_t block[16]) {
  auto* evp = static_cast<EVP_CIPHER_CTX*>(schedule.ctx.get());
  if (!evp) return;
  // EVP_EncryptUpdate may write up to 15 bytes more than its input, so 16 bytes in need room for
  // 31.
  uint8_t out[32];
  int written = 0;
  // ECB without padding: one block in, the same block encrypted out.
  if (EVP_EncryptUpdate(evp, out, &written, block, 16) == 1 && written == 16) std::memcpy(block, out, 16);
}

void CipherInit(int mode, int padding, const uint8_t* iv, CipherContext& c) {
  c.mode = mode;
  c.padding = padding;
  if (iv)
    std::memcpy(c.iv, iv, 16);
  else
    std::memset(c.iv, 0, 16);
}

int CipherSetKey(const uint8_t* key, size_t length, CipherContext& c) {
  // Tested before the division, which would otherwise let 17 bytes through as 4 words.
  if (length != 16 && length != 24 && length != 32) return kCipherBadKey;
  if (!AesExpandKey(key, static_cast<int>(length / 4), c.schedule)) return kCipherBadKey;
  return 0;
}

int CipherReset(CipherContext& c) {
  // Key and vector stay in place, so another call starts a new message under both.
  c.pendingCount = 0;
  if (c.mode != kCipherECB) std::memcpy(c.chain, c.iv, 16);
  return 0;
}

int CipherUpdate(CipherContext& c, const uint8_t* input, size_t n, uint8_t* output, size_t* outLength) {
  if (!ValidMode(c.mode)) return kCipherBadMode;
  const size_t p = c.pendingCount;
  // With 5 bytes pending, 10 more are only stored; 11 more complete a block.
  if (p + n <= 15) {
    if (n) std::memcpy(c.pending + p, input, n);
    c.pendingCount = static_cast<uint32_t>(p + n);
    *outLength = 0;
    return 0;
  }
  // Output may run ahead of input: with 5 bytes pending, the first block reads 11 input bytes but
  // writes 16, which in place would destroy 5 unread ones.
  if (output == input) return kCipherBadMode;
  size_t used = 16 - p;
  std::memcpy(c.pending + p, input, used);
  ProcessBlock(c, c.pending, output);
  size_t written = 16;
  // `n - used` cannot wrap, since at least 16 bytes are present in all. With 5 pending and 40 new
  // bytes, `used` goes from 11 to 27, 32 bytes are written and 13 stay pending.
  while (n - used >= 16) {
    ProcessBlock(c, input + used, output + written);
    used += 16;
    written += 16;
  }
  const size_t rest = n - used;
  if (rest) std::memcpy(c.pending, input + used, rest);
  c.pendingCount = static_cast<uint32_t>(rest);
  *outLength = written;
  return 0;
}

int CipherFinal(CipherContext& c, uint8_t* output, size_t* outLength) {
  const size_t p = c.pendingCount;
  *outLength = 0;
  switch (c.mode) {
    case kCipherECB:
    case kCipherCBC:
      if (c.padding == kPaddingPKCS7) {
        // Each filling byte holds the number of bytes added: 5 pending bytes get eleven of value
        // 11, and an empty block becomes sixteen of value 16.
        std::memset(c.pending + p, static_cast<int>(16 - p), 16 - p);
        ProcessBlock(c, c.pending, output);
        *outLength = 16;
      } else if (c.padding == kPaddingNone) {
        if (p) return kCipherPartBlock;
      } else {
        return kCipherBadMode;
      }
      break;
    case kCipherOFB:
    case kCipherCFB: {
      // Only the first `p` bytes of the key stream are used, so the output of these modes is as
      // long as the input.
      uint8_t stream[16];
      std::memcpy(stream, c.chain, 16);
      AesEncryptBlock(c.schedule, stream);
      Xor(output, c.pending, stream, p);
      *outLength = p;
      break;
    }
    default:
      return kCipherBadMode;
  }
  c.pendingCount = 0;
  return 0;
}

int EncryEncodeBuffer(const QByteArray& input, QByteArray* output, const QByteArray& key) {
  // A short key would be read past its end: refused.
  if (key.size() < 16 || !output) return -1;
  static const uint8_t kVector[16] = {0x12, 0x34, 0x56, 0x78, 0x90, 0xAB, 0xCD, 0xEF,
                                      0x12, 0x34, 0x56, 0x78, 0x90, 0xAB, 0xCD, 0xEF};
  // Padding adds 1 to 16 bytes, so 16 spare ones are enough: 20 bytes of input get 36 here and are
  // cut to 32 below.
  QByteArray buffer(input.size() + 16, '\0');
  CipherContext context;
  CipherInit(kCipherECB, kPaddingPKCS7, kVector, context);
  size_t written = 0, last = 0;
  auto* out = reinterpret_cast<uint8_t*>(buffer.data());
  if (CipherSetKey(reinterpret_cast<const uint8_t*>(key.constData()), 16, context) != 0 || CipherReset(context) != 0 ||
      CipherUpdate(context, reinterpret_cast<const uint8_t*>(input.constData()), input.size(), out, &written) != 0 ||
      CipherFinal(context, out + written, &last) != 0)
    return -1;
  // The caller's output is assigned only after all steps have succeeded; on -1 it keeps its old
  // content.
  buffer.truncate(static_cast<qsizetype>(written + last));
  *output = buffer;
  return 0;
}

QString Base64Encode(const QByteArray& bytes) { return QString::fromLatin1(bytes.toBase64()); }

}  // namespace tovrel
