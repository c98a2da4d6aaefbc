#pragma once
// Checks of the document and compound-document modules that other code and tests reach.
#include <string>

#include "engine/carving/Carving.h"

namespace tovrel {

int ps_data_check(const unsigned char* buffer, unsigned int size, file_recovery_state* state);
void fh5_file_check(file_recovery_state* state);
void indd_file_check(file_recovery_state* state);
void pdf_linearized_check(file_recovery_state* state);
void pdf_footer_check(file_recovery_state* state);
void pdf_date(file_recovery_state* state);
// The title of a "/Title" entry's value (hexadecimal or literal string, UTF-16 marks
// dropped, an Office file ending cut).
std::string pdf_title(const unsigned char* text, size_t length);
void pdf_title_rename(file_recovery_state* state);

// Compound documents.
const char* ole_ext_from_directory(const unsigned char* buffer, unsigned int length);
void ole_file_check(file_recovery_state* state);
void ole_title_rename(file_recovery_state* state);

}  // namespace tovrel
