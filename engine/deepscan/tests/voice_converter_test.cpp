// AMR/WAVE converter: round trips with sox as the peer codec, and files that must fail
// or be read around their damage.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "engine/deepscan/VoiceConverter.h"
#include "engine/deepscan/tests/deepscan_support.h"

namespace tovrel {
namespace {

using Bytes = std::vector<uint8_t>;

// Reads four bytes, lowest first. There is no bounds check, so callers assert the file size before
// they read at a fixed offset. Each byte is widened before its shift, so a top byte of 0x80 or
// more doesn't shift into an int's sign bit.
uint32_t LE32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

void Put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// The stream is a temporary, so it is flushed and closed at the end of the statement and the next
// call can already read the whole file.
void Write(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Root mean square of the 16-bit samples after a WAVE header of `header` bytes.
double Rms(const Bytes& wave, size_t header) {
  double sum = 0;
  size_t n = 0;
  // Stops at the last whole pair: an odd trailing byte is ignored, and a file no longer than its
  // header gives no samples.
  for (size_t i = header; i + 1 < wave.size(); i += 2, ++n) {
    // The pair is joined low byte first, then reinterpreted as signed: 0x30, 0xF8 becomes 0xF830,
    // which is -2000.
    const double s = int16_t(uint16_t(wave[i] | wave[i + 1] << 8));
    sum += s * s;
  }
  return n ? std::sqrt(sum / double(n)) : 0;
}

class VoiceConverterRoundTrip : public ::testing::Test {
 protected:
  // Runs before each test of the fixture, so each gets its own folder and tone. A failed assertion
  // here is fatal and gtest then skips the test body.
  void SetUp() override {
    sox = test::RequireTool("/usr/bin/sox");
    // Two seconds of a 440 Hz tone at 8 kHz, mono, 16 bits: 100 frames of 160 samples.
    ASSERT_EQ(test::RunArgv({sox, "-n", "-r", "8000", "-c", "1", "-b", "16", wav, "synth", "2", "sine", "440", "vol", "0.5"}), 0);
    // The file written by sox has a 44-byte header, while the converter's own WAVE files are
    // measured from byte 48.
    inputRms = Rms(test::ReadFile(wav), 44);
  }
  // Must stay declared before wav, whose initializer calls dir.file().
  test::TempDir dir;
  std::string sox;
  std::string wav = dir.file("in.wav");
  double inputRms = 0;
};

TEST_F(VoiceConverterRoundTrip, SoxAmrDecodesToWave) {
  struct Mode {
    const char* compression;
    int frameLength;
  };
  // The highest and the lowest AMR narrowband mode. A frame is one header byte plus the speech
  // bits rounded up to bytes: 244 bits give 1 + 31 = 32, and 95 bits give 1 + 12 = 13.
  for (Mode mode : {Mode{"7", 32}, Mode{"0", 13}}) {
    SCOPED_TRACE(mode.compression);
    const std::string amr = dir.file(std::string("sox") + mode.compression + ".amr");
    const std::string out = dir.file(std::string("sox") + mode.compression + ".wav");
    ASSERT_EQ(test::RunArgv({sox, wav, "-t", "amr-nb", "-C", mode.compression, amr}), 0);
    ASSERT_EQ(std::filesystem::file_size(amr), 6u + 100u * unsigned(mode.frameLength));

    EXPECT_EQ(VoiceConverter::ConvertAmrToWav(amr, out), 1);
    const Bytes wave = test::ReadFile(out);
    // Each frame decodes to 160 samples of two bytes, 320 bytes, whatever its mode. This has to be
    // an ASSERT because the checks below index into the bytes.
    ASSERT_EQ(wave.size(), 48u + 100u * 320u);
    // The RIFF length leaves out its own first 8 bytes: 48 + 32000 - 8 = 32040.
    EXPECT_EQ(LE32(wave, 4), 32040u);
    EXPECT_EQ(LE32(wave, 44), 32000u);
    // The 20-byte format block explains the header size: 12 bytes of RIFF and WAVE, 8 of chunk
    // header, 20 of format and 8 of data chunk header make 48.
    EXPECT_EQ(LE32(wave, 16), 20u);  // format block
    // The speech codec keeps the tone's loudness roughly.
    EXPECT_GT(Rms(wave, 48), inputRms * 0.5);
    EXPECT_LT(Rms(wave, 48), inputRms * 1.5);
    // sox reads the WAVE back.
    std::string stat;
    EXPECT_EQ(test::RunArgv({sox, out, "-t", "raw", "-"}, &stat), 0);
    EXPECT_EQ(stat.size(), 32000u);
  }
}

TEST_F(VoiceConverterRoundTrip, EncodedAmrDecodesWithSox) {
  const std::string amr = dir.file("ours.amr"), back = dir.file("back.wav");
  ASSERT_EQ(VoiceConverter::ConvertWavToAmr(wav, amr), 1);
  const Bytes bytes = test::ReadFile(amr);
  ASSERT_EQ(bytes.size(), 6u + 100u * 32u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 6), "#!AMR\n");
  // Byte 6 is the first frame's header, right after the magic, and bits 3 to 6 hold the mode: 0x3C
  // >> 3 is 7.
  EXPECT_EQ((bytes[6] >> 3) & 15, 7);  // 12.2 kbit/s
  ASSERT_EQ(test::RunArgv({sox, amr, "-b", "16", back}), 0);
  const Bytes wave = test::ReadFile(back);
  EXPECT_EQ(wave.size(), 44u + 32000u);
  EXPECT_GT(Rms(wave, 44), inputRms * 0.5);
  EXPECT_LT(Rms(wave, 44), inputRms * 1.5);
}

// Builds a frame of the full 32 bytes whose payload is just a repeated byte. Different fills make
// neighbouring frames distinguishable.
Bytes Frame7(uint8_t fill) {
  Bytes f(32, fill);
  f[0] = 0x3C;  // mode 7, quality bit
  return f;
}

// Joins the parts after the magic without checking them, so a case can pass cut frames or stray
// bytes.
Bytes Amr(std::initializer_list<Bytes> parts) {
  Bytes out = {'#', '!', 'A', 'M', 'R', '\n'};
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct AmrCase {
  const char* name;
  Bytes amr;
  int frames;  // 0: a failure, and no WAVE file is left
};

// gtest finds this by argument lookup and prints the case's name in place of its raw bytes.
void PrintTo(const AmrCase& c, std::ostream* out) { *out << c.name; }

class AmrDecode : public ::testing::TestWithParam<AmrCase> {};

TEST_P(AmrDecode, Frames) {
  test::TempDir dir;
  const std::string amr = dir.file("in.amr"), wav = dir.file("out.wav");
  Write(amr, GetParam().amr);
  EXPECT_EQ(DecodeAMRFileToWAVEFile(amr.c_str(), wav.c_str()), GetParam().frames);
  // In memory: the same frames and the same bytes as the file in a buffer of their size;
  // one frame fewer in a buffer a byte short, its header counting what it holds.
  Bytes bytes = GetParam().amr;
  const size_t size = 48 + 320 * size_t(GetParam().frames);
  // Opens a new stream on each call, so decoding starts at the magic again, and trims the buffer
  // to the bytes reported as used.
  auto decode = [&bytes](size_t room, bool* whole) {
    std::string out(room, '\0');
    FILE* in = ::fmemopen(bytes.data(), bytes.size(), "rb");
    const size_t used = DecodeAMRStreamToWAVEBuffer(in, {reinterpret_cast<uint8_t*>(out.data()), out.size()}, whole);
    std::fclose(in);
    out.resize(used);
    return out;
  };
  bool whole = false;
  // With no frames expected, size is only 48. The larger minimum leaves room for one frame, so an
  // empty result is due to the input and not to a small buffer.
  const std::string inMemory = decode(std::max<size_t>(size, 48 + 320), &whole);
  if (GetParam().frames == 0) {
    EXPECT_FALSE(std::filesystem::exists(wav));
    EXPECT_TRUE(inMemory.empty());
  } else {
    EXPECT_TRUE(whole);
    EXPECT_EQ(std::filesystem::file_size(wav), size);
    std::ifstream file(wav, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), inMemory);
    const std::string cut = decode(size - 1, &whole);
    // For two frames, size is 688; a 687-byte buffer holds one frame, 368 bytes. For a single
    // frame nothing fits, and the result is empty with no bare header.
    EXPECT_EQ(cut.size(), GetParam().frames > 1 ? size - 320 : 0u);
    if (GetParam().frames > 1) {
      EXPECT_FALSE(whole);
      EXPECT_EQ(cut.substr(48), inMemory.substr(48, size - 48 - 320));
      // Three bytes of the data length are enough for these small sizes; for the two-frame cases
      // they must give 320.
      EXPECT_EQ(uint8_t(cut[44]) | uint8_t(cut[45]) << 8 | uint8_t(cut[46]) << 16, 320 * (GetParam().frames - 1));
    }
  }
}

// The header 0x7C carries type 15 (no data) and 0x44 type 8 (comfort noise, 6 bytes). Either one
// in first place fails the file, although a good frame follows. The case names become test names,
// so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Cases, AmrDecode,
    ::testing::Values(
        AmrCase{"WrongMagic", Bytes{'#', '!', 'A', 'M', 'R', '-', 'W', 'B', '\n', 0x3C}, 0},
        AmrCase{"MagicOnly", Amr({}), 0},
        AmrCase{"FirstFrameCutShort", Amr({Bytes(10, 0x3C)}), 0},
        AmrCase{"NoDataFrame", Amr({Bytes{0x7C}, Frame7(1)}), 0},
        AmrCase{"ComfortNoiseFrame", Amr({Bytes(6, 0x44), Frame7(1)}), 0},
        AmrCase{"LastFrameCutShortIsDropped", Amr({Frame7(1), Frame7(2), Bytes(5, 0x3C)}), 2},
        AmrCase{"BytesBetweenFramesSkipped", Amr({Frame7(1), Bytes{0, 1, 2, 0xFF}, Frame7(2)}), 2}),
    [](const auto& info) { return info.param.name; });

TEST(AmrDecode, MissingInputOrUnwritableOutput) {
  test::TempDir dir;
  const std::string wav = dir.file("out.wav");
  EXPECT_EQ(VoiceConverter::ConvertAmrToWav(dir.file("none.amr"), wav), 0);
  EXPECT_FALSE(std::filesystem::exists(wav));
  // The input is valid here, so the failure below can only come from the missing output folder.
  Write(dir.file("in.amr"), Amr({Frame7(1)}));
  EXPECT_EQ(VoiceConverter::ConvertAmrToWav(dir.file("in.amr"), dir.file("no/such/folder.wav")), 0);
}

// A WAVE file: RIFF header, a format chunk of `formatLength` bytes, the chunks in
// `before`, then `samples` mono 16-bit samples (no data chunk when samples < 0).
Bytes Wave(uint32_t formatLength, const Bytes& before, int samples) {
  Bytes w = {'R', 'I', 'F', 'F'};
  // The RIFF length stays 0, so the cases that expect frames also require the encoder not to
  // depend on it.
  Put32(w, 0);
  for (char c : std::string("WAVEfmt ")) w.push_back(uint8_t(c));
  Put32(w, formatLength);
  // PCM, one channel, 8000 samples and 16000 bytes a second, 2 bytes per sample frame, 16 bits.
  // Longer format chunks are these 16 bytes padded with zeros.
  Bytes format = {1, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x80, 0x3E, 0, 0, 2, 0, 16, 0};
  format.resize(formatLength, 0);
  w.insert(w.end(), format.begin(), format.end());
  w.insert(w.end(), before.begin(), before.end());
  if (samples >= 0) {
    for (char c : std::string("data")) w.push_back(uint8_t(c));
    Put32(w, uint32_t(samples) * 2);
    for (int i = 0; i < samples; ++i) {
      const int16_t s = int16_t(8000 * std::sin(i * 0.3));
      w.push_back(uint8_t(s));
      w.push_back(uint8_t(uint16_t(s) >> 8));
    }
  }
  return w;
}

struct WaveCase {
  const char* name;
  Bytes wave;
  int frames;
};

void PrintTo(const WaveCase& c, std::ostream* out) { *out << c.name; }

class WaveEncode : public ::testing::TestWithParam<WaveCase> {};

TEST_P(WaveEncode, Frames) {
  test::TempDir dir;
  const std::string wav = dir.file("in.wav"), amr = dir.file("out.amr");
  Write(wav, GetParam().wave);
  EXPECT_EQ(EncodeWAVEFileToAMRFile(wav.c_str(), amr.c_str(), 1, 16), GetParam().frames);
  // Unlike a failed decode, an encode of zero frames still leaves a file, holding just the 6-byte
  // magic.
  EXPECT_EQ(std::filesystem::file_size(amr), 6u + 32u * unsigned(GetParam().frames));
}

// The length field says 3 and doesn't count the pad byte. A reader that skipped only 3 bytes would
// look for the data chunk one byte too early.
const Bytes kListChunk = {'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 0};  // odd length, padded

INSTANTIATE_TEST_SUITE_P(
    Cases, WaveEncode,
    ::testing::Values(
        // 1000 samples: six whole frames, the last 40 samples dropped.
        WaveCase{"PartialFrameDropped", Wave(16, {}, 1000), 6},
        WaveCase{"FormatChunkOf18Bytes", Wave(18, {}, 1000), 6},
        WaveCase{"FormatChunkOf40Bytes", Wave(40, {}, 1000), 6},
        WaveCase{"ChunkBeforeData", Wave(16, kListChunk, 1000), 6},
        WaveCase{"NoDataChunk", Wave(16, kListChunk, -1), 0},
        WaveCase{"TooShortForAFrame", Wave(16, {}, 159), 0}),
    [](const auto& info) { return info.param.name; });

struct PcmCase {
  const char* name;
  int channels, bits;
  Bytes sample;  // the bytes of one sample frame (all channels), repeated
  size_t frames;  // how many sample frames the file holds
  // Counts samples over both channels: 160 stereo sample frames answer 320. A short read or an
  // unsupported format answers 0.
  int read;       // the answer
  int16_t first;  // the first sample when read
};

void PrintTo(const PcmCase& c, std::ostream* out) { *out << c.name; }

class PcmFrame : public ::testing::TestWithParam<PcmCase> {};

TEST_P(PcmFrame, Samples) {
  const PcmCase& c = GetParam();
  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  for (size_t i = 0; i < c.frames; ++i) std::fwrite(c.sample.data(), 1, c.sample.size(), file);
  std::rewind(file);
  int16_t samples[kPcmFrameSamples] = {};
  EXPECT_EQ(ReadPCMFrame(samples, file, c.channels, c.bits), c.read);
  if (c.read) EXPECT_EQ(samples[0], c.first);
  std::fclose(file);
}

// Two channels of 20000 sum to 40000, beyond 16 bits, yet must average to 20000. The 8-bit cases
// expect the byte times 128: 255 gives 32640, and in stereo 2 gives 256 with the second channel's
// 200 left out.
INSTANTIATE_TEST_SUITE_P(
    Cases, PcmFrame,
    ::testing::Values(
        PcmCase{"Mono16", 1, 16, {0x30, 0xF8}, 160, 160, -2000},
        // The mean of two loud channels, where a 2-byte sum would wrap.
        PcmCase{"Stereo16Loud", 2, 16, {0x20, 0x4E, 0x20, 0x4E}, 160, 320, 20000},
        PcmCase{"Stereo16Lowest", 2, 16, {0x00, 0x80, 0x00, 0x80}, 160, 320, -32768},
        PcmCase{"Mono8", 1, 8, {0xFF}, 160, 160, 32640},
        PcmCase{"Stereo8FirstChannel", 2, 8, {0x02, 0xC8}, 160, 320, 256},
        PcmCase{"ShortFrame", 1, 16, {1, 0}, 159, 0, 0},
        PcmCase{"ThreeChannels", 3, 16, {1, 0, 1, 0, 1, 0}, 160, 0, 0},
        PcmCase{"TwentyFourBits", 1, 24, {1, 0, 0}, 160, 0, 0}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tovrel
