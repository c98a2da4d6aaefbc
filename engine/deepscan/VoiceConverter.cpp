#include "engine/deepscan/VoiceConverter.h"

#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tovrel {
namespace {

constexpr char kAmrMagic[] = "#!AMR\n";
constexpr size_t kAmrMagicLength = 6;
constexpr int kAmrEncodeRates[8] = {4750, 5150, 5900, 6700, 7400, 7950, 10200, 12200};
constexpr uint32_t kPcmFrameBytes = kPcmFrameSamples * 2;
// The WAVE lengths are 4-byte numbers: no more frames than they can count.
constexpr uint32_t kMaxWaveFrames = (UINT32_MAX - 40) / kPcmFrameBytes;

void PutLE(uint8_t* at, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = uint8_t(value >> (8 * i));
}

uint32_t GetLE32(const uint8_t* at) {
  return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

bool ReadExactly(FILE* file, void* buffer, size_t length) { return std::fread(buffer, 1, length, file) == length; }

struct File {
  FILE* f;
  explicit File(FILE* opened) : f(opened) {}
  ~File() {
    if (f) std::fclose(f);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
};

}  // namespace

int AmrFrameLength(int mode) {
  if (mode < 0 || mode > 7) return 0;
  const int t = int(kAmrEncodeRates[mode] / 50.0 / 8.0 + 0.5);
  return t + 1;
}

namespace {

void WaveHeader(uint8_t (&h)[kWaveHeaderBytes], uint32_t frames) {
  std::memset(h, 0, sizeof h);
  std::memcpy(h, "RIFF", 4);
  PutLE(h + 4, frames * kPcmFrameBytes + 40, 4);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  PutLE(h + 16, 20, 4);     // format block length
  PutLE(h + 20, 1, 2);      // PCM
  PutLE(h + 22, 1, 2);      // channels
  PutLE(h + 24, 8000, 4);   // samples per second
  PutLE(h + 28, 16000, 4);  // bytes per second
  PutLE(h + 32, 2, 2);      // bytes per sample frame
  PutLE(h + 34, 16, 2);     // bits per sample
  std::memcpy(h + 40, "data", 4);
  PutLE(h + 44, frames * kPcmFrameBytes, 4);
}

// Decodes the first frame (read already into `frame`) and those after it until the
// recording ends, `put` fails or `maxFrames` are given to `put`; the frames given, and
// in `ended` whether the recording ended.
template <class Put>
uint32_t DecodeFrames(FILE* amr, uint8_t (&frame)[kMaxAmrFrameBytes], int length, uint8_t header,
                      uint32_t maxFrames, bool* ended, Put put) {
  *ended = false;
  void* decoder = Decoder_Interface_init();
  if (!decoder) return 0;
  uint32_t frames = 0;
  while (frames < maxFrames) {
    int16_t samples[kPcmFrameSamples] = {};
    Decoder_Interface_Decode(decoder, frame, samples, 0);
    uint8_t bytes[kPcmFrameBytes];
    for (int i = 0; i < kPcmFrameSamples; ++i) PutLE(bytes + 2 * i, uint16_t(samples[i]), 2);
    if (!put(bytes)) break;
    ++frames;
    if (!ReadAMRFrame(amr, frame, length, header)) {
      *ended = true;
      break;
    }
  }
  Decoder_Interface_exit(decoder);
  return frames;
}

}  // namespace

void WriteWAVEFileHeader(FILE* file, uint32_t frames) {
  uint8_t h[kWaveHeaderBytes];
  WaveHeader(h, frames);
  std::fwrite(h, 1, sizeof h, file);
}

void SkipToPCMAudioData(FILE* file) {
  uint8_t riff[12];
  if (!ReadExactly(file, riff, sizeof riff)) return;
  // Chunks, the format chunk first, each skipped by its stated length (and the pad
  // byte of an odd length) until "data".
  uint8_t chunk[8];
  while (ReadExactly(file, chunk, sizeof chunk)) {
    if (std::memcmp(chunk, "data", 4) == 0) return;
    const uint32_t length = GetLE32(chunk + 4);
    if (std::fseek(file, long(length) + long(length & 1), SEEK_CUR) != 0) return;
  }
}

int ReadPCMFrame(int16_t samples[kPcmFrameSamples], FILE* file, int channels, int bitsPerSample) {
  if ((channels != 1 && channels != 2) || (bitsPerSample != 8 && bitsPerSample != 16)) return 0;
  const size_t items = size_t(channels) * kPcmFrameSamples;
  if (bitsPerSample == 8) {
    uint8_t bytes[2 * kPcmFrameSamples];
    if (std::fread(bytes, 1, items, file) != items) return 0;
    for (int i = 0; i < kPcmFrameSamples; ++i) samples[i] = int16_t(bytes[i * channels] * 128);
    return int(items);
  }
  uint8_t bytes[4 * kPcmFrameSamples];
  if (std::fread(bytes, 2, items, file) != items) return 0;
  for (int i = 0; i < kPcmFrameSamples; ++i) {
    const uint8_t* at = bytes + 2 * channels * i;
    const int left = int16_t(uint16_t(at[0] | at[1] << 8));
    if (channels == 1) {
      samples[i] = int16_t(left);
    } else {
      // The mean of both channels, without the wrap of a 2-byte sum.
      const int right = int16_t(uint16_t(at[2] | at[3] << 8));
      samples[i] = int16_t((left + right) >> 1);
    }
  }
  return int(items);
}

bool ReadAMRFrameFirst(FILE* file, uint8_t frame[kMaxAmrFrameBytes], int* length, uint8_t* header) {
  std::memset(frame, 0, kMaxAmrFrameBytes);
  if (!ReadExactly(file, header, 1)) return false;
  *length = AmrFrameLength((*header >> 3) & 15);
  if (*length == 0) return false;
  frame[0] = *header;
  return ReadExactly(file, frame + 1, size_t(*length - 1));
}

bool ReadAMRFrame(FILE* file, uint8_t frame[kMaxAmrFrameBytes], int length, uint8_t header) {
  if (length <= 0 || length > kMaxAmrFrameBytes) return false;
  std::memset(frame, 0, kMaxAmrFrameBytes);
  int c;
  while ((c = std::fgetc(file)) != EOF && uint8_t(c) != header) {
  }
  if (c == EOF) return false;
  frame[0] = header;
  return ReadExactly(file, frame + 1, size_t(length - 1));
}

// Decodes `amr` into `wave` (a stream it may seek back in for the header's length);
// frames written, 0 when there is no recording or the output fails. The caller removes
// what a failure wrote.
int DecodeAMRStreamToWAVEStream(FILE* amr, FILE* wave) {
  char magic[kAmrMagicLength];
  if (!ReadExactly(amr, magic, kAmrMagicLength) || std::memcmp(magic, kAmrMagic, kAmrMagicLength) != 0) return 0;

  // An empty file or one whose first frame carries no speech is no recording: nothing
  // is written for it.
  uint8_t frame[kMaxAmrFrameBytes];
  int length = 0;
  uint8_t header = 0;
  if (!ReadAMRFrameFirst(amr, frame, &length, &header)) return 0;

  WriteWAVEFileHeader(wave, 0);
  bool written = true, ended = false;
  const uint32_t frames = DecodeFrames(amr, frame, length, header, kMaxWaveFrames, &ended, [&](const uint8_t* bytes) {
    written = std::fwrite(bytes, 1, kPcmFrameBytes, wave) == kPcmFrameBytes;
    return written;
  });
  std::printf("frame = %u\n", frames);

  // The header learns the length; the stream is left at its end again (a stream in
  // memory ends where it stands when closed).
  const long end = std::ftell(wave);
  if (end > 0 && std::fseek(wave, 0, SEEK_SET) == 0) {
    WriteWAVEFileHeader(wave, frames);
    std::fseek(wave, end, SEEK_SET);
  }
  return written && std::fflush(wave) == 0 ? int(frames) : 0;
}

int DecodeAMRFileToWAVEFile(const char* amrPath, const char* wavePath) {
  File amr(std::fopen(amrPath, "rbe"));
  if (!amr.f) return 0;
  // Nothing is made for a file that is no recording.
  char magic[kAmrMagicLength];
  if (!ReadExactly(amr.f, magic, kAmrMagicLength) || std::memcmp(magic, kAmrMagic, kAmrMagicLength) != 0) return 0;
  uint8_t frame[kMaxAmrFrameBytes];
  int length = 0;
  uint8_t header = 0;
  if (!ReadAMRFrameFirst(amr.f, frame, &length, &header)) return 0;
  std::rewind(amr.f);

  File wave(std::fopen(wavePath, "wbe"));
  if (!wave.f) return 0;
  const int frames = DecodeAMRStreamToWAVEStream(amr.f, wave.f);
  const bool closed = std::fclose(wave.f) == 0;
  wave.f = nullptr;
  if (frames == 0 || !closed) {
    std::remove(wavePath);
    return 0;
  }
  return frames;
}

size_t DecodeAMRStreamToWAVEBuffer(FILE* amr, std::span<uint8_t> wave, bool* whole) {
  *whole = false;
  char magic[kAmrMagicLength];
  if (!ReadExactly(amr, magic, kAmrMagicLength) || std::memcmp(magic, kAmrMagic, kAmrMagicLength) != 0) return 0;
  uint8_t frame[kMaxAmrFrameBytes];
  int length = 0;
  uint8_t header = 0;
  if (wave.size() < kWaveHeaderBytes + kPcmFrameBytes || !ReadAMRFrameFirst(amr, frame, &length, &header)) return 0;
  const size_t room = std::min<size_t>((wave.size() - kWaveHeaderBytes) / kPcmFrameBytes, kMaxWaveFrames);
  uint8_t* at = wave.data() + kWaveHeaderBytes;
  bool ended = false;
  const uint32_t frames = DecodeFrames(amr, frame, length, header, uint32_t(room), &ended, [&at](const uint8_t* bytes) {
    std::memcpy(at, bytes, kPcmFrameBytes);
    at += kPcmFrameBytes;
    return true;
  });
  if (frames == 0) return 0;
  uint8_t h[kWaveHeaderBytes];
  WaveHeader(h, frames);
  std::memcpy(wave.data(), h, sizeof h);
  *whole = ended;
  return kWaveHeaderBytes + size_t(frames) * kPcmFrameBytes;
}

int EncodeWAVEFileToAMRFile(const char* wavePath, const char* amrPath, int channels, int bitsPerSample) {
  File wave(std::fopen(wavePath, "rbe"));
  if (!wave.f) return 0;
  File amr(std::fopen(amrPath, "wbe"));
  if (!amr.f) return 0;
  std::fwrite(kAmrMagic, 1, kAmrMagicLength, amr.f);
  SkipToPCMAudioData(wave.f);
  void* encoder = Encoder_Interface_init(0);
  if (!encoder) return 0;
  int frames = 0;
  int16_t samples[kPcmFrameSamples];
  while (ReadPCMFrame(samples, wave.f, channels, bitsPerSample) > 0) {
    uint8_t out[64];
    const int bytes = Encoder_Interface_Encode(encoder, MR122, samples, out, 0);
    if (bytes > 0) std::fwrite(out, 1, size_t(bytes), amr.f);
    ++frames;
  }
  Encoder_Interface_exit(encoder);
  return frames;
}

int VoiceConverter::ConvertAmrToWav(const std::string& amrPath, const std::string& wavSavePath) {
  return DecodeAMRFileToWAVEFile(amrPath.c_str(), wavSavePath.c_str()) > 0 ? 1 : 0;
}

int VoiceConverter::ConvertWavToAmr(const std::string& wavPath, const std::string& amrSavePath) {
  return EncodeWAVEFileToAMRFile(wavPath.c_str(), amrSavePath.c_str(), 1, 16) > 0 ? 1 : 0;
}

std::map<std::string, double> VoiceConverter::GetAudioRecorderSettingDict() {
  return {
      {"AVSampleRateKey", 8000.0},
      {"AVFormatIDKey", 1819304813.0},  // 'lpcm'
      {"AVLinearPCMBitDepthKey", 16.0},
      {"AVNumberOfChannelsKey", 1.0},
  };
}

}  // namespace tovrel
