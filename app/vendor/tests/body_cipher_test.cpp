#include "app/vendor/BodyCipher.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <ostream>
#include <string>

namespace tovrel {
namespace {

QByteArray Hex(const char* text) { return QByteArray::fromHex(text); }
const uint8_t* U(const QByteArray& b) { return reinterpret_cast<const uint8_t*>(b.constData()); }

// The published example of the AES standard's appendix C: plaintext 00112233…eeff under
// the key 000102…, of 16, 24 and 32 bytes.
struct BlockVector {
  const char* name;
  const char* key;
  const char* cipher;
};

void PrintTo(const BlockVector& c, std::ostream* out) { *out << c.name; }

class AesBlock : public ::testing::TestWithParam<BlockVector> {};

TEST_P(AesBlock, EncryptsTheStandardExample) {
  const QByteArray key = Hex(GetParam().key);
  AesSchedule schedule;
  ASSERT_TRUE(AesExpandKey(U(key), static_cast<int>(key.size() / 4), schedule));
  QByteArray block = Hex("00112233445566778899aabbccddeeff");
  AesEncryptBlock(schedule, reinterpret_cast<uint8_t*>(block.data()));
  EXPECT_EQ(block.toHex(), QByteArray(GetParam().cipher));
}

INSTANTIATE_TEST_SUITE_P(
    Fips197, AesBlock,
    ::testing::Values(BlockVector{"Aes128", "000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
                      BlockVector{"Aes192", "000102030405060708090a0b0c0d0e0f1011121314151617",
                                  "dda97ca4864cdfe06eaf70a0ec0d7191"},
                      BlockVector{"Aes256", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
                                  "8ea2b7ca516745bfeafc49904b496089"}),
    [](const auto& info) { return std::string(info.param.name); });

// The recommendation for block cipher modes, AES-128 encryption examples (F.1.1 ECB,
// F.2.1 CBC, F.3.13 CFB128, F.4.1 OFB): four blocks under one key.
struct ModeVector {
  const char* name;
  int mode;
  const char* cipher;
};

void PrintTo(const ModeVector& c, std::ostream* out) { *out << c.name; }

constexpr char kModeKey[] = "2b7e151628aed2a6abf7158809cf4f3c";
constexpr char kModeIv[] = "000102030405060708090a0b0c0d0e0f";
constexpr char kModePlain[] =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";

class CipherModes : public ::testing::TestWithParam<ModeVector> {};

TEST_P(CipherModes, EncryptTheRecommendationsExamples) {
  const QByteArray key = Hex(kModeKey), iv = Hex(kModeIv), plain = Hex(kModePlain);
  CipherContext context;
  CipherInit(GetParam().mode, kPaddingNone, U(iv), context);
  ASSERT_EQ(CipherSetKey(U(key), key.size(), context), 0);
  ASSERT_EQ(CipherReset(context), 0);
  // In uneven pieces: the pending block carries over between updates.
  QByteArray out(plain.size() + 16, '\0');
  size_t total = 0;
  for (const auto& [from, length] : {std::pair{0, 7}, {7, 20}, {27, 37}}) {
    size_t written = 0;
    ASSERT_EQ(CipherUpdate(context, U(plain) + from, length, reinterpret_cast<uint8_t*>(out.data()) + total, &written), 0);
    EXPECT_EQ(written % 16, 0u);
    total += written;
  }
  size_t last = 0;
  ASSERT_EQ(CipherFinal(context, reinterpret_cast<uint8_t*>(out.data()) + total, &last), 0);
  out.truncate(static_cast<qsizetype>(total + last));
  EXPECT_EQ(out.toHex(), QByteArray(GetParam().cipher));
}

INSTANTIATE_TEST_SUITE_P(
    Sp80038a, CipherModes,
    ::testing::Values(
        ModeVector{"Ecb", kCipherECB,
                   "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"
                   "43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4"},
        ModeVector{"Cbc", kCipherCBC,
                   "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
                   "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
        ModeVector{"Cfb128", kCipherCFB,
                   "3b3fd92eb72dad20333449f8e83cfb4ac8a64537a0b3a93fcde3cdad9f1ce58b"
                   "26751f67a3cbb140b1808cf187a4f4dfc04b05357c5d1c0eeac4c66f9ff7f2e6"},
        ModeVector{"Ofb", kCipherOFB,
                   "3b3fd92eb72dad20333449f8e83cfb4a7789508d16918f03f53c52dac54ed825"
                   "9740051e9c5fecf64344f7a82260edcc304c6528f659c77866a510d9c1d6ae5e"}),
    [](const auto& info) { return std::string(info.param.name); });

// The stream modes end with the bare leftover bytes: a 20-byte message gives 20 bytes,
// the prefix of the four-block result.
TEST(CipherModes, StreamModesEndWithoutPadding) {
  const QByteArray key = Hex(kModeKey), iv = Hex(kModeIv), plain = Hex(kModePlain).left(20);
  CipherContext context;
  CipherInit(kCipherOFB, kPaddingNone, U(iv), context);
  CipherSetKey(U(key), 16, context);
  CipherReset(context);
  uint8_t out[48];
  size_t written = 0, last = 0;
  ASSERT_EQ(CipherUpdate(context, U(plain), plain.size(), out, &written), 0);
  ASSERT_EQ(CipherFinal(context, out + written, &last), 0);
  EXPECT_EQ(written + last, 20u);
  EXPECT_EQ(QByteArray(reinterpret_cast<char*>(out), 20).toHex(), QByteArray("3b3fd92eb72dad20333449f8e83cfb4a7789508d"));
}

// What OpenSSL's own AES-128-ECB with PKCS#7 makes of `plain`: the server's view.
QByteArray Decrypt(const QByteArray& cipher, const QByteArray& key) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  QByteArray out(cipher.size() + 16, '\0');
  int a = 0, b = 0;
  EVP_DecryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, U(key), nullptr);
  const bool ok = EVP_DecryptUpdate(ctx, reinterpret_cast<uint8_t*>(out.data()), &a, U(cipher), cipher.size()) == 1 &&
                  EVP_DecryptFinal_ex(ctx, reinterpret_cast<uint8_t*>(out.data()) + a, &b) == 1;
  EVP_CIPHER_CTX_free(ctx);
  return ok ? out.left(a + b) : QByteArray("<bad padding>");
}

TEST(EncryEncodeBuffer, LengthsAndPaddingAsTheServerReadsThem) {
  const QByteArray key = "0123456789abcdefEXTRA";  // only the first 16 bytes count
  for (const int n : {0, 1, 15, 16, 17, 32, 100}) {
    const QByteArray plain(n, 'x');
    QByteArray cipher;
    ASSERT_EQ(EncryEncodeBuffer(plain, &cipher, key), 0) << n;
    EXPECT_EQ(cipher.size(), 16 * (n / 16 + 1)) << n;
    EXPECT_EQ(Decrypt(cipher, key.left(16)), plain) << n;
    EXPECT_EQ(Base64Encode(cipher).size(), 4 * ((cipher.size() + 2) / 3)) << n;
  }
  // Empty input: one block, the encryption of sixteen bytes of value 16.
  QByteArray empty;
  ASSERT_EQ(EncryEncodeBuffer({}, &empty, key), 0);
  AesSchedule schedule;
  AesExpandKey(U(key), 4, schedule);
  QByteArray padding(16, '\x10');
  AesEncryptBlock(schedule, reinterpret_cast<uint8_t*>(padding.data()));
  EXPECT_EQ(empty, padding);
}

TEST(EncryEncodeBuffer, RefusesAShortKeyInsteadOfReadingPastIt) {
  QByteArray out = "untouched";
  EXPECT_EQ(EncryEncodeBuffer("body", &out, "fifteen-bytes!!"), -1);
  EXPECT_EQ(EncryEncodeBuffer("body", &out, {}), -1);
  EXPECT_EQ(out, QByteArray("untouched"));
}

TEST(CipherContext, SplitUpdatesAndErrorCodes) {
  const QByteArray key = Hex(kModeKey);
  uint8_t buffer[64] = {};
  size_t written = 99;

  CipherContext c;
  CipherInit(kCipherECB, kPaddingPKCS7, nullptr, c);
  EXPECT_EQ(CipherSetKey(U(key), 20, c), kCipherBadKey);
  ASSERT_EQ(CipherSetKey(U(key), 16, c), 0);
  CipherReset(c);
  const QByteArray ten(10, 'a');
  ASSERT_EQ(CipherUpdate(c, U(ten), 10, buffer, &written), 0);
  EXPECT_EQ(written, 0u);
  ASSERT_EQ(CipherUpdate(c, U(ten), 10, buffer, &written), 0);
  EXPECT_EQ(written, 16u);
  ASSERT_EQ(CipherFinal(c, buffer + 16, &written), 0);
  EXPECT_EQ(written, 16u);
  // The last block was the 4 leftover bytes and twelve bytes of value 12.
  QByteArray expected = QByteArray(4, 'a') + QByteArray(12, '\x0c');
  AesEncryptBlock(c.schedule, reinterpret_cast<uint8_t*>(expected.data()));
  EXPECT_EQ(QByteArray(reinterpret_cast<char*>(buffer) + 16, 16), expected);

  // A block written over its own input is refused; a short update writes nothing anyway.
  CipherReset(c);
  EXPECT_EQ(CipherUpdate(c, buffer, 32, buffer, &written), kCipherBadMode);
  EXPECT_EQ(CipherUpdate(c, buffer, 8, buffer, &written), 0);

  // No padding and a part block left: an error, not a silent loss.
  CipherInit(kCipherECB, kPaddingNone, nullptr, c);
  CipherReset(c);
  CipherUpdate(c, U(ten), 5, buffer, &written);
  EXPECT_EQ(CipherFinal(c, buffer, &written), kCipherPartBlock);

  CipherInit(7, kPaddingPKCS7, nullptr, c);
  EXPECT_EQ(CipherUpdate(c, U(ten), 5, buffer, &written), kCipherBadMode);
  EXPECT_EQ(CipherFinal(c, buffer, &written), kCipherBadMode);
  CipherInit(kCipherCBC, 3, nullptr, c);
  EXPECT_EQ(CipherFinal(c, buffer, &written), kCipherBadMode);
}

TEST(Base64Encode, Rfc4648Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : cases) EXPECT_EQ(Base64Encode(plain), QString::fromLatin1(encoded)) << plain;
  // Both ends of the alphabet, and 16 bytes ending in "==" without line breaks.
  EXPECT_EQ(Base64Encode(Hex("fbff")), QStringLiteral("+/8="));
  const QString sixteen = Base64Encode(QByteArray(16, '\xff'));
  EXPECT_EQ(sixteen.size(), 24);
  EXPECT_TRUE(sixteen.endsWith(QStringLiteral("==")));
}

}  // namespace
}  // namespace tovrel
