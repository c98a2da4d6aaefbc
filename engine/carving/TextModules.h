#pragma once
// The text modules (txt, which the enable list registers, and fasttxt, whose records
// and checks exist but which no list registers) and the measures they share.
#include <cstddef>

#include "engine/carving/Carving.h"

namespace tovrel {

// One of the 162 byte values that may stand in a text.
int is_text_byte(unsigned char byte);
// UTF-8 to a single-byte Latin text in lower case: at most `length` characters, never
// past `length` input bytes, 0 after the last; answers the input bytes consumed.
unsigned int UTF2Lat(unsigned char* out, const unsigned char* in, unsigned int length);
// Length of the leading text run, at most `length`.
unsigned int text_run_length(const unsigned char* text, unsigned int length);
// 1 when the text begins an ini section header with at least three characters.
int is_ini_section(const char* text);

int text_data_check(const unsigned char* buffer, unsigned int size, file_recovery_state* state);
int html_data_check(const unsigned char* buffer, unsigned int size, file_recovery_state* state);
int xml_bom_data_check(const unsigned char* buffer, unsigned int size, file_recovery_state* state);
int hex_text_data_check(const unsigned char* buffer, unsigned int size, file_recovery_state* state);
void emlx_file_check(file_recovery_state* state);
void html_title_rename(file_recovery_state* state);
void fods_title_rename(file_recovery_state* state);

void register_txt(file_stats_entry* stats);
void register_fasttxt(file_stats_entry* stats);
int header_check_txt(const unsigned char* buffer, unsigned int buffer_size, unsigned int safe_only,
                     const file_recovery_state* current, file_recovery_state* candidate);

}  // namespace tovrel
