// One fuzz input over the carving index's matching, the followers of matched files, the
// text module's data checks and measures, and the filesig.conf grammar; the fuzz target
// and the malformed-input test both run it.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "engine/carving/AudioModules.h"
#include "engine/carving/Carving.h"
#include "engine/carving/CarvingFollow.h"
#include "engine/carving/CustomSignatures.h"
#include "engine/carving/DocumentModules.h"
#include "engine/carving/ImageModules.h"
#include "engine/carving/TextModules.h"
#include "engine/carving/VideoModules.h"

namespace carving_fuzz {

using namespace tovrel;

// The input as a found file on a device that ends with it.
class MemorySource : public CarvingSource {
 public:
  MemorySource(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  bool Read(uint64_t at, uint8_t* out, size_t n) override {
    std::memset(out, 0, n);
    if (at < m_size) std::memcpy(out, m_data + at, std::min<uint64_t>(n, m_size - at));
    return true;
  }
  uint64_t OnDevice() const override { return m_size; }

 private:
  const uint8_t* m_data;
  size_t m_size;
};

inline int FuzzCarving(const uint8_t* data, size_t size) {
  carving_load();
  // Every position of the first kilobyte, as the deep scan offers them, with the state
  // of the file found last as the current one.
  std::vector<uint8_t> device(data, data + size);
  device.resize(size + kCarvingHeaderReadable, 0);
  file_recovery_state current{};
  for (size_t at = 0; at < std::min<size_t>(size, 1024); at += 64) {
    file_recovery_state candidate{};
    candidate.block_size = 4096;
    if (!carving_match(device.data() + at, &current, &candidate)) continue;
    current = candidate;
    MemorySource source(data + at, size - at);
    file_recovery_state followed = candidate;
    carving_follow(followed, source);
    // The module's file check over all the bytes from the header on.
    if (candidate.file_check == nullptr || size == at) continue;
    if (FILE* stream = fmemopen(const_cast<uint8_t*>(data + at), size - at, "r")) {
      file_recovery_state checked = candidate;
      checked.output_stream = stream;
      checked.current_size = size - at;
      candidate.file_check(&checked);
      fclose(stream);
    }
  }
  // The data checks over the input as one buffer.
  std::vector<uint8_t> buffer(data, data + std::min<size_t>(size, 8192));
  buffer.resize(8192, 0);
  for (auto check : {text_data_check, html_data_check, xml_bom_data_check, hex_text_data_check, data_check_size,
                     data_check_jpg, jpg_scan_data_check, abr_data_check, emf_data_check, psp_data_check,
                     oci_data_check, fits_data_check, ps_data_check, mxf_data_check, flv_data_check,
                     mov_data_check, data_check_avi_stream, amr_data_check, caf_data_check, wv_data_check,
                     gsm_data_check}) {
    file_recovery_state s{};
    s.current_size = size;
    s.expected_size = size * 3;
    check(buffer.data(), 8192, &s);
    check(buffer.data(), unsigned(std::min<size_t>(size, 8192)), &s);
  }
  // Document, video and audio structures.
  ole_ext_from_directory(buffer.data(), unsigned(std::min<size_t>(size, 8192)));
  mpg_packet_length(buffer.data());
  uint64_t number = 0;
  ebml_read_number(data, unsigned(size), &number);
  if (FILE* stream = fmemopen(const_cast<uint8_t*>(data), size, "r")) {
    for (auto check : {ole_file_check, indd_file_check, pdf_linearized_check, pdf_footer_check, mid_file_check,
                       x4a_file_check, xm_file_check, fh5_file_check}) {
      file_recovery_state s{};
      s.output_stream = stream;
      s.current_size = size;
      s.expected_size = size / 2;
      check(&s);
    }
    fclose(stream);
  }
  // The picture structures: TIFF tags, dates and length walks, MPF indexes, JPEG file checks.
  uint64_t potential = 0;
  find_tag_from_tiff_header(data, unsigned(size), 271, &potential);
  get_date_from_tiff_header(data, unsigned(size));
  mpf_end_offset(data, 30, unsigned(size));
  if (FILE* stream = fmemopen(const_cast<uint8_t*>(data), size, "r")) {
    for (auto check : {file_check_tiff, jpg_file_check, mpf_file_check}) {
      file_recovery_state s{};
      s.output_stream = stream;
      s.current_size = s.expected_size = size;
      s.block_size = 512;
      s.ext_name = "nef";
      check(&s);
    }
    fclose(stream);
  }
  std::vector<uint8_t> out(size + 1);
  UTF2Lat(out.data(), data, unsigned(size));
  text_run_length(data, unsigned(size));
  parse_signature_text(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}

}  // namespace carving_fuzz
