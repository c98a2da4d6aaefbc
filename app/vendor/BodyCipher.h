#pragma once
// Encryption of statistics bodies: AES block encryption (16-, 24- or 32-byte keys, the
// block primitive from OpenSSL), a streaming mode layer (ECB, CBC, OFB, CFB-128) with no
// padding or PKCS#7 padding, the statistics choice EncryEncodeBuffer (ECB, PKCS#7,
// 16-byte key) and a Base64 encoder. Encryption only.
//
// One message: CipherInit, CipherSetKey, CipherReset, CipherUpdate any number of times,
// CipherFinal once. A context belongs to one thread.
#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tovrel {

enum CipherMode : int { kCipherECB = 1, kCipherCBC = 2, kCipherOFB = 3, kCipherCFB = 4 };
enum CipherPadding : int { kPaddingNone = 1, kPaddingPKCS7 = 2 };
enum CipherError : int {
  kCipherBadMode = 4097,    // mode not 1..4, bad padding kind, or a block written over its own input
  kCipherBadKey = 4098,     // key length not 16, 24 or 32 bytes
  kCipherPartBlock = 4100,  // no padding and bytes left over at the end of ECB or CBC
};

// An expanded AES key: its length in 4-byte words (4, 6 or 8) and OpenSSL's schedule.
struct AesSchedule {
  int words = 0;
  std::shared_ptr<void> ctx;  // EVP_CIPHER_CTX
};

// Expands `key` of `words` 4-byte words; false for another length.
bool AesExpandKey(const uint8_t* key, int words, AesSchedule& schedule);
// Encrypts one 16-byte block in place (10, 12 or 14 rounds).
void AesEncryptBlock(const AesSchedule& schedule, uint8_t block[16]);

struct CipherContext {
  int mode = 0;
  int padding = 0;
  uint8_t iv[16] = {};
  uint8_t chain[16] = {};
  uint8_t pending[16] = {};
  uint32_t pendingCount = 0;
  AesSchedule schedule;
};

// Stores mode, padding kind and vector (zero when `iv` is null); touches nothing else.
void CipherInit(int mode, int padding, const uint8_t* iv, CipherContext& context);
// 0, or kCipherBadKey.
int CipherSetKey(const uint8_t* key, size_t length, CipherContext& context);
// Empties the pending block; every mode but ECB starts its chain from the vector.
int CipherReset(CipherContext& context);
// Writes whole blocks (a multiple of 16 bytes, at most pending + length) to `output`,
// keeping the rest pending. 0 or kCipherBadMode.
int CipherUpdate(CipherContext& context, const uint8_t* input, size_t length, uint8_t* output, size_t* outLength);
// The last block: padded (PKCS#7) for ECB and CBC, the bare pending bytes for OFB and CFB.
int CipherFinal(CipherContext& context, uint8_t* output, size_t* outLength);

// The statistics body cipher: AES-128-ECB with PKCS#7 under the first 16 bytes of `key`.
// 0 with `output` = 16 × (⌊n/16⌋ + 1) bytes; -1 when the key is shorter than 16 bytes or
// a step fails.
int EncryEncodeBuffer(const QByteArray& input, QByteArray* output, const QByteArray& key);

// Standard Base64 with "=" filling and no line breaks.
QString Base64Encode(const QByteArray& bytes);

}  // namespace tovrel
