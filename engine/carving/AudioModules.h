#pragma once
// Walks and file checks of the audio modules that tests reach.
#include "engine/carving/Carving.h"

namespace tovrel {

int amr_data_check(const unsigned char* buffer, unsigned int size, file_recovery_state* state);
int caf_data_check(const unsigned char* buffer, unsigned int size, file_recovery_state* state);
int wv_data_check(const unsigned char* buffer, unsigned int size, file_recovery_state* state);
int gsm_data_check(const unsigned char* buffer, unsigned int size, file_recovery_state* state);
void mid_file_check(file_recovery_state* state);
void x4a_file_check(file_recovery_state* state);
void xm_file_check(file_recovery_state* state);

}  // namespace tovrel
