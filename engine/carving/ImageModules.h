#pragma once
// The picture modules: JPEG, TIFF with the TIFF structure routines that EXIF data and
// camera raw formats share, and the other image, raw-photo and graphics modules.
#include <cstdint>

#include "engine/carving/Carving.h"
#include "engine/carving/CarvingWalk.h"

namespace tovrel {

// ---- TIFF structures ---------------------------------------------------------------

constexpr uint64_t kTiffError = ~uint64_t(0);

unsigned int tiff_type2size(unsigned int type);
// The value field of the first entry with `tag`, as an offset from `tiff` (for
// offset tags: where the data lies), searched in the first IFD, the EXIF IFD and the
// second IFD; -1 when none. An entry with an unknown type records its position + 3 in
// *potential_error (offset from tiff; 0: none yet) when that is lower.
int64_t find_tag_from_tiff_header(const unsigned char* tiff, unsigned int size, unsigned int tag,
                                  uint64_t* potential_error);
int64_t find_tag_from_tiff_header_le(const unsigned char* tiff, unsigned int size, unsigned int tag,
                                     uint64_t* potential_error);
int64_t find_tag_from_tiff_header_be(const unsigned char* tiff, unsigned int size, unsigned int tag,
                                     uint64_t* potential_error);
// The picture's date (DateTimeOriginal, DateTimeDigitized, DateTime), 0 when none.
int64_t get_date_from_tiff_header(const unsigned char* tiff, unsigned int size);
// Length of the TIFF file in state->output_stream as far as the IFD at ifd_offset and
// what it references tell; kTiffError on error.
uint64_t header_check_tiff_le(const file_recovery_state* state, uint64_t ifd_offset, unsigned int depth,
                              unsigned int chain);
uint64_t header_check_tiff_be(const file_recovery_state* state, uint64_t ifd_offset, unsigned int depth,
                              unsigned int chain);
int header_check_tiff_le_new(const unsigned char* buffer, unsigned int buffer_size, unsigned int safe_only,
                             const file_recovery_state* current, file_recovery_state* candidate);
int header_check_tiff_be_new(const unsigned char* buffer, unsigned int buffer_size, unsigned int safe_only,
                             const file_recovery_state* current, file_recovery_state* candidate);
void file_check_tiff(file_recovery_state* state);
// The length file_check_tiff computed last.
uint64_t tiff_last_length();
void register_tiff(file_stats_entry* stats);

// ---- JPEG ----------------------------------------------------------------------------

int header_check_jpg(const unsigned char* buffer, unsigned int buffer_size, unsigned int safe_only,
                     const file_recovery_state* current, file_recovery_state* candidate);
int data_check_jpg(const unsigned char* buffer, unsigned int size, file_recovery_state* state);
int jpg_scan_data_check(const unsigned char* buffer, unsigned int size, file_recovery_state* state);
// 0 sound, 2 damaged.
int jpg_dht_check(const unsigned char* buffer, unsigned int size, unsigned int position,
                  unsigned int segment_length);
uint64_t mpf_end_offset(const unsigned char* header, uint64_t base, unsigned int length);
void jpg_file_check(file_recovery_state* state);
void mpf_file_check(file_recovery_state* state);
void jpg_search_marker(file_recovery_state* state);
void register_jpg(file_stats_entry* stats);

// ---- Other pictures --------------------------------------------------------------------

int abr_data_check(const unsigned char* buffer, unsigned int size, file_recovery_state* state);
int emf_data_check(const unsigned char* buffer, unsigned int size, file_recovery_state* state);
int psp_data_check(const unsigned char* buffer, unsigned int size, file_recovery_state* state);
int oci_data_check(const unsigned char* buffer, unsigned int size, file_recovery_state* state);
int fits_data_check(const unsigned char* buffer, unsigned int size, file_recovery_state* state);
void pct_file_check(file_recovery_state* state);

}  // namespace tovrel
