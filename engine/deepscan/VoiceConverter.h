#pragma once
// AMR-NB (8 kHz narrow-band speech) to 16-bit PCM WAVE and back, around the opencore-amr
// codec. The decoder writes a 48-byte WAVE header (a 20-byte format block); the
// encoder writes 12.2 kbit/s frames. Every call opens, codes and closes its own files.
#include <cstdint>
#include <cstdio>
#include <map>
#include <span>
#include <string>

namespace tovrel {

class VoiceConverter {
 public:
  // 1 when at least one frame was decoded, else 0 (and no WAVE file is left behind).
  static int ConvertAmrToWav(const std::string& amrPath, const std::string& wavSavePath);
  // 1 when at least one frame was encoded, else 0. The WAVE data is read as mono,
  // 16 bits per sample.
  static int ConvertWavToAmr(const std::string& wavPath, const std::string& amrSavePath);
  // Recorder settings that make such WAVE files: AVSampleRateKey, AVFormatIDKey
  // ('lpcm'), AVLinearPCMBitDepthKey, AVNumberOfChannelsKey.
  static std::map<std::string, double> GetAudioRecorderSettingDict();
};

constexpr int kPcmFrameSamples = 160;  // 20 ms at 8 kHz
constexpr int kMaxAmrFrameBytes = 32;  // mode 7, header byte included

// Length of a speech frame of `mode` (header byte included), or 0 for modes 8 to 15,
// which carry no speech frame of known length.
int AmrFrameLength(int mode);

// Frames written; 0 on failure: unreadable input, no "#!AMR\n", no whole first frame,
// a first frame without speech (modes 8 to 15), or an output that cannot be written.
int DecodeAMRFileToWAVEFile(const char* amrPath, const char* wavePath);
// The same from a stream into `wave` (for a process that may not make files): the WAVE
// header, then as many frames as fit, the header counting them. The bytes of `wave` used,
// 0 as above or when not even the header and one frame fit; `whole` tells whether the
// recording ended before `wave` was full.
size_t DecodeAMRStreamToWAVEBuffer(FILE* amr, std::span<uint8_t> wave, bool* whole);
constexpr size_t kWaveHeaderBytes = 48;
constexpr size_t kWaveFrameBytes = kPcmFrameSamples * 2;
// Frames written; 0 when a file does not open or no whole frame of samples was read.
int EncodeWAVEFileToAMRFile(const char* wavePath, const char* amrPath, int channels, int bitsPerSample);

void WriteWAVEFileHeader(FILE* file, uint32_t frames);
// Positions the file on the first sample of its "data" chunk (at the end of the file
// when there is none).
void SkipToPCMAudioData(FILE* file);
// Fills 160 samples; the number of items read (bytes for 8 bits, samples for 16), or 0
// when no whole frame was read or the layout is not 1 or 2 channels of 8 or 16 bits.
int ReadPCMFrame(int16_t samples[kPcmFrameSamples], FILE* file, int channels, int bitsPerSample);
// Reads the first frame: its header byte (kept at frame[0]), its length, its data.
bool ReadAMRFrameFirst(FILE* file, uint8_t frame[kMaxAmrFrameBytes], int* length, uint8_t* header);
// Skips to the next byte equal to `header` and reads a frame of `length` bytes.
bool ReadAMRFrame(FILE* file, uint8_t frame[kMaxAmrFrameBytes], int length, uint8_t header);

}  // namespace tovrel
