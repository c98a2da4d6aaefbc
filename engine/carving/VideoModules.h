#pragma once
// Walks and readers of the video modules that other code and tests reach.
#include <cstdint>

#include "engine/carving/Carving.h"

namespace tovrel {

// A Matroska variable-length number: its length in bytes (0: invalid or past
// `available`), its value with the length marker cleared in *value.
unsigned int ebml_read_number(const unsigned char* p, unsigned int available, uint64_t* value);
// Length of the MPEG packet or header starting at p (0: none); reads up to 14 bytes.
unsigned int mpg_packet_length(const unsigned char* p);

int mxf_data_check(const unsigned char* buffer, unsigned int size, file_recovery_state* state);
// Keeps the last tag's data size between calls; flv_reset forgets it.
int flv_data_check(const unsigned char* buffer, unsigned int size, file_recovery_state* state);
void flv_reset();
int mov_data_check(const unsigned char* buffer, unsigned int size, file_recovery_state* state);
int data_check_avi_stream(const unsigned char* buffer, unsigned int size, file_recovery_state* state);

}  // namespace tovrel
