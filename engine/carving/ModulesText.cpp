// Carving modules: texts. txt tells a text and its kind from the first bytes of a
// block; fasttxt knows texts by their opening lines (no list registers it).
#include <cctype>
#include <cstring>
#include <string_view>
#include <vector>

#include "engine/carving/CarvingHints.h"
#include "engine/carving/CarvingModules.h"
#include "engine/carving/TextModules.h"

namespace tovrel {

// ---- Shared measures ----------------------------------------------------------------------

int is_text_byte(unsigned char c) {
  if (c >= 0x20 && c <= 0x7E) return 1;
  switch (c) {
    case 0x08: case 0x09: case 0x0A: case 0x0D:
    case 0x80: case 0x9C: case 0xAB: case 0xAE: case 0xB0: case 0xB4: case 0xB7: case 0xBB:
    case 0xC0: case 0xC7: case 0xC9: case 0xD6: case 0xD7: case 0xD9: case 0xF4: case 0xF6:
      return 1;
    default:
      break;
  }
  return (c >= 0x82 && c <= 0x8D) || (c >= 0x92 && c <= 0x99) || (c >= 0xA0 && c <= 0xA3) ||
         (c >= 0xA7 && c <= 0xA9) || (c >= 0xDF && c <= 0xE4) || (c >= 0xE6 && c <= 0xEB) ||
         (c >= 0xED && c <= 0xEF) || (c >= 0xF8 && c <= 0xFC);
}

namespace {

bool Continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The single byte of a three-byte sequence, 0 when unmapped.
unsigned char MapThree(unsigned char a, unsigned char b, unsigned char c) {
  if (a == 0xE2 && b == 0x84 && c == 0xA2) return 0x99;
  if (a == 0xE2 && b == 0x82 && c == 0xAC) return 0x80;
  if (a != 0xE2 || b != 0x80) return 0;
  switch (c) {
    case 0x93: return 0x96;
    case 0x94: return 0x97;
    case 0x98: return 0x91;
    case 0x99: return 0x27;
    case 0x9A: return 0x82;
    case 0x9C: return 0x93;
    case 0x9D: return 0x94;
    case 0x9E: return 0x84;
    case 0xA0: return 0x86;
    case 0xA1: return 0x87;
    case 0xA2: return 0x95;
    case 0xA6: return 0x85;
    case 0xB0: return 0x89;
    case 0xB9: return 0x8B;
    case 0xBA: return 0x9B;
    default: return 0;
  }
}

// The single byte of a two-byte sequence, 0 when unmapped.
unsigned char MapTwo(unsigned char a, unsigned char b) {
  switch (a) {
    case 0xC2: return (b & 0x3F) == 0x20 ? 0x20 : 0x80 | (b & 0x3F);
    case 0xC3: return b == 0xB3 ? 0xA2 : b | 0xC0;
    case 0xC5:
      switch (b) {
        case 0x92: return 0x8C;
        case 0x93: return 0x9C;
        case 0xA0: return 0x8A;
        case 0xA1: return 0x9A;
        case 0xB8: return 0x8F;
        case 0xBD: return 0x8E;
        case 0xBE: return 0x9E;
        default: return 0;
      }
    case 0xC6: return b == 0x92 ? 0x83 : 0;
    case 0xCB: return b == 0x86 ? 0x88 : b == 0x9C ? 0x98 : 0;
    default: return 0;
  }
}

}  // namespace

unsigned int UTF2Lat(unsigned char* out, const unsigned char* in, unsigned int length) {
  unsigned int i = 0, o = 0;
  while (o < length && i < length) {
    const unsigned char c = in[i];
    if (c == 0) break;
    unsigned char v;
    unsigned int used;
    if (c >= 0xE0 && c <= 0xEF && i + 2 < length && Continuation(in[i + 1]) && Continuation(in[i + 2])) {
      v = MapThree(c, in[i + 1], in[i + 2]);
      used = 3;
    } else if (c >= 0xC0 && c <= 0xDF && i + 1 < length && Continuation(in[i + 1])) {
      v = MapTwo(c, in[i + 1]);
      used = 2;
    } else {
      v = c >= 'A' && c <= 'Z' ? c + 32 : c;
      used = 1;
    }
    if (v == 0 || !is_text_byte(v)) break;
    out[o++] = v;
    i += used;
  }
  out[o] = 0;
  return i;
}

unsigned int text_run_length(const unsigned char* text, unsigned int length) {
  unsigned int i = 0;
  while (i < length) {
    const unsigned char c = text[i];
    if (c == 0 || c == 0xC0 || c == 0xC1 || c == 0xF7 || c >= 0xFD) return i;
    if (c >= 0xE0 && c <= 0xEF &&
        (length - i < 3 || (Continuation(text[i + 1]) && Continuation(text[i + 2])))) {
      i += 3;
    } else if (c >= 0xC0 && c <= 0xDF && (i + 1 == length || Continuation(text[i + 1]))) {
      i += 2;
    } else if (c <= 0x07 || c == 0x0B || c == 0x0C || (c >= 0x10 && c <= 0x1F) || c == 0x7F) {
      return i;
    } else {
      i += 1;
    }
  }
  return length;
}

int is_ini_section(const char* text) {
  if (text[0] != '[') return 0;
  int i = 1;
  while (text[i] == ' ' || std::isalnum(static_cast<unsigned char>(text[i]))) ++i;
  return text[i] == ']' && i - 1 >= 3 ? 1 : 0;
}

// ---- Data, file checks and renames --------------------------------------------------------

int text_data_check(const unsigned char* buffer, unsigned int size, file_recovery_state* state) {
  const unsigned int half = size / 2;
  const unsigned int n = text_run_length(buffer + half, half);
  if (n == half) {
    state->expected_size = state->current_size + half;
    return DC_CONTINUE;
  }
  if (n < 10) return DC_STOP;
  state->expected_size = state->current_size + n;
  return DC_STOP;
}

int html_data_check(const unsigned char* buffer, unsigned int size, file_recovery_state* state) {
  const unsigned int half = size / 2;
  for (unsigned int i = size < 18 ? 0 : half - 8; i + 7 < size; ++i) {
    if (strncasecmp(reinterpret_cast<const char*>(buffer + i), "</html>", 7) == 0) {
      const int64_t end = int64_t(state->current_size) + (int64_t(i) - int64_t(half)) + 7;
      state->expected_size = end < 0 ? 0 : uint64_t(end);
      return DC_STOP;
    }
  }
  return text_data_check(buffer, size, state);
}

int xml_bom_data_check(const unsigned char* buffer, unsigned int size, file_recovery_state* state) {
  if (size <= 8) return DC_CONTINUE;
  const unsigned int half = size / 2;
  const unsigned int n = text_run_length(buffer + half + 4, half - 4);
  if (n + 4 < half) {
    state->expected_size = state->current_size + n + 4;
    return DC_STOP;
  }
  state->expected_size = state->current_size + half;
  state->data_check = text_data_check;
  return DC_CONTINUE;
}

int hex_text_data_check(const unsigned char* buffer, unsigned int size, file_recovery_state* state) {
  const unsigned int half = size / 2;
  for (unsigned int i = 0; i < half; ++i) {
    const unsigned char c = buffer[half + i];
    const bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || c == '\n' || c == '\r' || c == ' ';
    if (!hex) {
      state->expected_size = state->current_size + i;
      return DC_STOP;
    }
  }
  state->expected_size = state->current_size + half;
  return DC_CONTINUE;
}

void emlx_file_check(file_recovery_state* state) {
  if (state->current_size < state->expected_size) {
    state->current_size = 0;
    return;
  }
  if (state->current_size > state->expected_size + 2048) state->current_size = state->expected_size + 2048;
  file_search_footer(state, "</plist>\n", 9, 0);
}

namespace {

template <const char* Footer>
void FooterCheck(file_recovery_state* state) {
  file_search_footer(state, Footer, unsigned(std::strlen(Footer)), 0);
  file_allow_nl(state, 7);
}

constexpr char kFooterErs[] = "DatasetHeader End";
constexpr char kFooterSmil[] = "</smil>";
constexpr char kFooterSvg[] = "</svg>";
constexpr char kFooterGpx[] = "</gpx>";
constexpr char kFooterXml[] = ">";
constexpr char kFooterVbm[] = "</BackupMeta>";

// Renames the output from the text after `opener` in its head.
void TitleRename(file_recovery_state* state, const char* opener) {
  FILE* file = fopen(state->target_name, "rbe");
  if (file == nullptr) return;
  char text[4096];
  const size_t got = fread(text, 1, sizeof text - 1, file);
  fclose(file);
  text[got] = 0;
  const size_t openerLength = std::strlen(opener);
  for (size_t i = 0; i < got; ++i) {
    if (text[i] != '<') continue;
    if (strncasecmp(text + i, "</head", 6) == 0) return;
    if (std::strncmp(text + i, opener, openerLength) == 0) {
      const char* title = text + i + openerLength;
      const char* end = std::strchr(title, '<');
      const int length = int(end ? end - title : text + got - title);
      file_rename(state->target_name, title, length, 0, nullptr, 1);
      return;
    }
  }
}

}  // namespace

void html_title_rename(file_recovery_state* state) { TitleRename(state, "<title>"); }
void fods_title_rename(file_recovery_state* state) { TitleRename(state, "<office:meta><dc:title>"); }

// ---- txt ----------------------------------------------------------------------------------

namespace {

unsigned char g_identity[256];
// The conversion buffer every txt header check of a thread reuses.
thread_local std::vector<unsigned char> g_converted;

bool ModuleIs(const file_recovery_state* state, const file_hint* hint) {
  return state->stats_entry != nullptr && state->stats_entry->file_hint == hint;
}

bool CurrentIsMbox(const file_recovery_state* current) {
  return ModuleIs(current, &file_hint_fasttxt) && current->ext_name != nullptr &&
         std::strcmp(current->ext_name, "mbox") == 0;
}

bool Prefix(const unsigned char* buffer, const char* prefix) {
  return strncasecmp(reinterpret_cast<const char*>(buffer), prefix, unsigned(std::strlen(prefix))) == 0;
}

int AcceptText(file_recovery_state* candidate, const char* ext, data_check_t dataCheck = text_data_check,
               file_check_t fileCheck = file_check_size, rename_hook_t rename = nullptr) {
  reset_file_recovery(candidate);
  candidate->ext_name = ext;
  candidate->data_check = dataCheck;
  candidate->file_check = fileCheck;
  candidate->rename_hook = rename;
  return 1;
}

// Mail-app message: a decimal length line, then a mail header.
bool Emlx(const unsigned char* buffer, file_recovery_state* candidate) {
  uint64_t value = 0;
  unsigned int digits = 0;
  while (digits < 10 && buffer[digits] >= '0' && buffer[digits] <= '9') value = value * 10 + (buffer[digits++] - '0');
  if (digits == 0 || buffer[digits] != '\n') return false;
  const unsigned char* header = buffer + digits + 1;
  if (!Prefix(header, "Return-Path: ") && !Prefix(header, "Received: from")) return false;
  reset_file_recovery(candidate);
  candidate->ext_name = "emlx";
  candidate->expected_size = digits + value + 1;
  candidate->file_check = emlx_file_check;
  return true;
}

struct TextStatistics {
  unsigned int indents = 0;
  bool separated = false;
  double ic = 0;
};

TextStatistics Measure(const char* text, size_t length, unsigned int count) {
  TextStatistics s;
  for (size_t i = 0; i + 7 <= length; ++i)
    if (std::memcmp(text + i, "\n      ", 7) == 0) ++s.indents;
  // Every line holds as many ";" as the first one, over at least ten line ends.
  int first = -1, inLine = 0;
  unsigned int lineEnds = 0;
  bool differs = false;
  for (size_t i = 0; i < length && !differs; ++i) {
    if (text[i] == ';') ++inLine;
    if (text[i] != '\n') continue;
    if (first < 0)
      first = inLine;
    else if (inLine != first)
      differs = true;
    ++lineEnds;
    inLine = 0;
  }
  s.separated = !differs && first >= 1 && lineEnds >= 10;
  unsigned int counts[256] = {};
  for (unsigned int i = 0; i < count; ++i) ++counts[static_cast<unsigned char>(text[i])];
  double sum = 0;
  for (unsigned int n : counts) sum += double(n) * (double(n) - 1);
  s.ic = count > 1 ? sum / count / (count - 1) : 0;
  return s;
}

}  // namespace

int header_check_txt(const unsigned char* buffer, unsigned int buffer_size, unsigned int safe_only,
                     const file_recovery_state* current, file_recovery_state* candidate) {
  if (Emlx(buffer, candidate)) {
    if (!CurrentIsMbox(current)) return 1;
    reset_file_recovery(candidate);
  }
  static const struct {
    const char* prefix;
    const char* ext;
  } kScripts[] = {{"@echo off", "bat"}, {"<%@ language=\"vbscript", "asp"}, {"version 4.00\r\nbegin", "vb"},
                  {"begin:vcard", "vcf"}};
  for (const auto& s : kScripts) {
    if (!Prefix(buffer, s.prefix)) continue;
    return buffer[std::strlen(s.prefix)] != 0 ? AcceptText(candidate, s.ext) : 0;
  }
  if (buffer[0] == '#' && buffer[1] == '!') {
    size_t lineEnd = 2;
    while (lineEnd < 512 && buffer[lineEnd] != '\n' && buffer[lineEnd] != 0) ++lineEnd;
    const std::string_view line(reinterpret_cast<const char*>(buffer) + 2, lineEnd - 2);
    if (line.find("perl") != std::string_view::npos) return AcceptText(candidate, "pl");
    if (line.find("python") != std::string_view::npos) return AcceptText(candidate, "py");
    if (line.find("ruby") != std::string_view::npos) return AcceptText(candidate, "rb");
  }
  if (safe_only != 0) return 0;
  const bool currentHasModule = current->stats_entry != nullptr;
  if (currentHasModule && !((ModuleIs(current, &file_hint_txt) || ModuleIs(current, &file_hint_fasttxt)) &&
                            std::strstr(current->target_name, ".html") != nullptr))
    return 0;

  const unsigned int input = buffer_size < 2048 ? buffer_size : 2048;
  if (g_converted.size() < input + 1) g_converted.assign(input + 16, 0);
  unsigned char* converted = g_converted.data();
  const unsigned int count = UTF2Lat(converted, buffer, input);
  if (count < 10) return 0;
  if (std::memchr(buffer, '\n', count < 512 ? count : 512) == nullptr) return 0;
  if (Prefix(buffer, "rem ")) return AcceptText(candidate, "bat");
  if (Prefix(buffer, "dn: ")) return AcceptText(candidate, "ldif");

  const char* text = reinterpret_cast<const char*>(converted);
  const size_t length = std::strlen(text);
  // Positions the conversion did not fill count as zero bytes.
  std::memset(converted + length, 0, count - length);
  const std::string_view view(text, length);
  auto has = [&](const char* needle) { return view.find(needle) != std::string_view::npos; };
  const TextStatistics stats = Measure(text, length, count);

  const char* ext = nullptr;
  if (has("[autorun]"))
    ext = "inf";
  else if (count >= 51 && buffer[0] == '[' && is_ini_section(text))
    ext = "ini";
  else if (has("<?php"))
    ext = "php";
  else if (stats.separated)
    ext = "csv";
  else if (has("\\begin{"))
    ext = "tex";
  else if (has("#include"))
    ext = "c";
  else if (count >= 21 && (has("<%@") || has("<%=")))
    ext = "jsp";
  else if (count >= 21 && has("<% "))
    ext = "asp";
  else if (has("<html"))
    ext = "html";
  else if (has("private static") || has("public interface"))
    ext = "jav";
  else if (has("\nimport ("))
    ext = "go";
  else if (const size_t at = view.find("\nimport "); at != std::string_view::npos) {
    const size_t stop = view.find_first_of(";\n", at + 8);
    ext = stop != std::string_view::npos && view[stop] == ';' ? "java" : "py";
  } else if (has("class ") && (count >= 100 || !currentHasModule))
    ext = "jav";
  else if (stats.indents >= 11 && stats.ic < 0.9 && has("integer"))
    ext = "f";
  else if (has("\\score {"))
    ext = "ly";
  else if (count >= 51 && has("/*"))
    ext = "h";
  else if (count < 100 || stats.ic < 0.03 || stats.ic > 0.9)
    return 0;
  else if (view.starts_with("{\""))
    ext = "json";
  else
    ext = file_hint_txt.ext_name;
  if (std::strcmp(ext, "txt") == 0 && (has("<br>") || has("<p>"))) ext = "html";
  if (currentHasModule && view.substr(0, 511).find("<html") == std::string_view::npos) return 0;
  if (std::strcmp(ext, "html") == 0) return AcceptText(candidate, "html", html_data_check, file_check_size, html_title_rename);
  return AcceptText(candidate, ext);
}

void register_txt(file_stats_entry* stats) {
  for (unsigned int b = 0; b < 256; ++b) g_identity[b] = static_cast<unsigned char>(b);
  for (unsigned int b = 0; b < 256; ++b) {
    const bool leads = is_text_byte(static_cast<unsigned char>(b)) || b == 0xC2 || b == 0xC3 || b == 0xC5 ||
                       b == 0xC6 || b == 0xCB;
    if (leads) register_header_check(0, &g_identity[b], 1, header_check_txt, stats);
  }
}

// ---- fasttxt ------------------------------------------------------------------------------

namespace {

struct PrefixRow {
  std::string_view prefix;
  const char* ext;
};

// First match wins, in this order.
constexpr PrefixRow kPrefixes[] = {
    {"#!/bin/bash", "sh"},
    {"#!/bin/ksh", "sh"},
    {"#!/bin/sh", "sh"},
    {"#! /bin/bash", "sh"},
    {"#! /bin/ksh", "sh"},
    {"#! /bin/sh", "sh"},
    {"Opera Hotlist version 2.0", "adr"},
    {"VERSION 1.0 CLASS\r\nBEGIN", "cls"},
    {"REM GENRE ", "cue"},
    {"FILE \"", "cue"},
    {"TABLE\r\n0,1\r\n", "dif"},
    {"vSg4q7j8GLrtf", "dp"},
    {"-----BEGIN DSA PRIVATE KEY-----", "dsa"},
    {"1\t\t\t\t\tthis file\t", "emk"},
    {"package main", "go"},
    {"ENVI\r\ndescription", "hdr"},
    {"MIDlet-1:", "jad"},
    {"{\"title\":\"\",\"id\":1,\"dateAdded\":", "json"},
    {"-----BEGIN RSA PRIVATE KEY-----", "key"},
    {"#LyX 1.", "lyx"},
    {"#LyX 2.", "lyx"},
    {"\n\\version \"", "ly"},
    {"#EXTM3U", "m3u"},
    {"--- Mnemosyne Data Base --- Format Version 2 ---", "mem"},
    {"// <!-- <mdb:mork:z", "msf"},
    {"-- MySQL dump ", "sql"},
    {"-- phpMyAdmin SQL Dump", "sql"},
    {"--\n-- PostgreSQL database cluster dump", "sql"},
    {"--\r\n-- PostgreSQL database cluster dump", "sql"},
    {"---- BEGIN SSH2 PUBLIC KEY ----", "ppk"},
    {"PuTTY-User-Key-File-2:", "ppk"},
    {"-----BEGIN PGP PRIVATE KEY BLOCK-----", "priv"},
    {"-----BEGIN PGP PUBLIC KEY BLOCK-----", "pub"},
    {"# ptGui project file", "pts"},
    {"ssh-dss AAAAB3", "pub"},
    {"ssh-rsa AAAAB3", "pub"},
    {"<!DOCTYPE qgis ", "qgs"},
    {"rtsp://", "ram"},
    {"REGEDIT4", "reg"},
    {"<REAPER_PROJECT ", "rpp"},
    {"#SeeNez ", "SeeNezSST"},
    {"ID;PSCALC3", "slk"},
    {"ISO-10303-21;", "stp"},
    {"[InternetShortcut]", "url"},
    {"<BackupMeta Id=\"", "vbm"},
    {"<?wpl version=\"1.0\"?>", "wpl"},
    {"BEGIN:VBKM", "url"},
    {"({\"windows\":[{\"tabs\":[{\"entries\":[{\"url\":\"", "js"},
    {"Model {", "mdl"},
    {"[.ShellClassInfo]", "Desktop.ini"},
    {"<fotobook ", "mcf"},
};
static_assert(std::size(kPrefixes) == 51);

bool Begins(const unsigned char* buffer, std::string_view prefix) {
  return std::memcmp(buffer, prefix.data(), prefix.size()) == 0;
}

bool NonZero(const unsigned char* buffer, size_t n) { return std::memchr(buffer, 0, n) == nullptr; }

int header_check_fasttxt_prefix(const unsigned char* buffer, unsigned int, unsigned int, const file_recovery_state*,
                                file_recovery_state* candidate) {
  for (const PrefixRow& row : kPrefixes) {
    if (!Begins(buffer, row.prefix)) continue;
    if (buffer[row.prefix.size()] == 0) return 0;
    AcceptText(candidate, row.ext);
    candidate->min_size = row.prefix.size() + 1;
    return 1;
  }
  return 0;
}

int header_check_dc(const unsigned char* buffer, unsigned int, unsigned int, const file_recovery_state*,
                    file_recovery_state* candidate) {
  return Begins(buffer, "00") ? AcceptText(candidate, "dc") : 0;
}

int header_check_ers(const unsigned char*, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  return AcceptText(candidate, "ers", text_data_check, FooterCheck<kFooterErs>);
}

int header_check_htm(const unsigned char* buffer, unsigned int, unsigned int, const file_recovery_state* current,
                     file_recovery_state* candidate) {
  if (buffer[14] == 0 || CurrentIsMbox(current)) return 0;
  return AcceptText(candidate, "htm", html_data_check, file_check_size, html_title_rename);
}

int header_check_ics(const unsigned char* buffer, unsigned int buffer_size, unsigned int,
                     const file_recovery_state*, file_recovery_state* candidate) {
  if (buffer[15] == 0) return 0;
  AcceptText(candidate, "ics");
  const std::string_view block(reinterpret_cast<const char*>(buffer), buffer_size);
  const size_t start = block.find("DTSTART");
  if (start != std::string_view::npos) {
    const size_t colon = block.find(':', start);
    if (colon != std::string_view::npos && colon + 1 + 15 <= block.size())
      candidate->file_time = get_time_from_YYYYMMDD_HHMMSS(block.data() + colon + 1);
  }
  return 1;
}

int header_check_mbox(const unsigned char* buffer, unsigned int, unsigned int, const file_recovery_state* current,
                      file_recovery_state* candidate) {
  if (!NonZero(buffer, 64) || CurrentIsMbox(current)) return 0;
  if (Begins(buffer, "From ") && !Begins(buffer, "From - ") && !Begins(buffer, "From MAILER-DAEMON ")) {
    size_t i = 5;
    while (i < 200 && buffer[i] != ' ' && buffer[i] != '@') ++i;
    if (buffer[i] != '@') return 0;
  }
  return AcceptText(candidate, "mbox");
}

int header_check_perl_or_java(const unsigned char* buffer, unsigned int buffer_size, unsigned int,
                              const file_recovery_state*, file_recovery_state* candidate) {
  size_t i = 0;
  while (i < 128 && buffer[i] != '\n' && buffer[i] != ';') ++i;
  if (buffer[i] != ';') return 0;
  const unsigned int head = buffer_size < 2048 ? buffer_size : 2048;
  auto has = [&](const char* text) { return find_bytes(buffer, head, text, unsigned(std::strlen(text))) != nullptr; };
  const bool java = has("class") || has("private static") || has("public interface");
  return AcceptText(candidate, java ? "jav" : "pm");
}

int header_check_rtf(const unsigned char* buffer, unsigned int, unsigned int, const file_recovery_state* current,
                     file_recovery_state* candidate) {
  if (!NonZero(buffer, 16) || ModuleIs(current, &file_hint_doc)) return 0;
  return AcceptText(candidate, "rtf");
}

int header_check_smil(const unsigned char*, unsigned int, unsigned int, const file_recovery_state*,
                      file_recovery_state* candidate) {
  return AcceptText(candidate, "smil", text_data_check, FooterCheck<kFooterSmil>);
}

int header_check_stl(const unsigned char* buffer, unsigned int buffer_size, unsigned int,
                     const file_recovery_state*, file_recovery_state* candidate) {
  const unsigned int head = buffer_size < 512 ? buffer_size : 512;
  return find_bytes(buffer, head, "facet normal", 12) != nullptr ? AcceptText(candidate, "stl") : 0;
}

int header_check_xml(const unsigned char* buffer, unsigned int buffer_size, unsigned int,
                     const file_recovery_state*, file_recovery_state* candidate) {
  struct Kind {
    const char* tag;
    const char* ext;
    data_check_t data;
    file_check_t file;
    rename_hook_t rename;
  };
  static const Kind kKinds[] = {
      {"<Grisbi>", "gsb", text_data_check, FooterCheck<kFooterXml>, nullptr},
      {"<collection type=\"GC", "gcs", text_data_check, FooterCheck<kFooterXml>, nullptr},
      {"<html", "htm", html_data_check, FooterCheck<kFooterXml>, html_title_rename},
      {"<Version>QBFSD", "fst", text_data_check, FooterCheck<kFooterXml>, nullptr},
      {"<svg", "svg", text_data_check, FooterCheck<kFooterSvg>, nullptr},
      {"<!DOCTYPE plist ", "pli", text_data_check, FooterCheck<kFooterXml>, nullptr},
      {"<gpx ", "gpx", text_data_check, FooterCheck<kFooterGpx>, nullptr},
      {"<PremiereData Version=", "prproj", nullptr, FooterCheck<kFooterXml>, nullptr},
      {"<SCRIBUS", "sla", text_data_check, FooterCheck<kFooterXml>, nullptr},
      {"<FictionBook", "fb2", text_data_check, FooterCheck<kFooterXml>, nullptr},
      {"<office:document", "fods", nullptr, FooterCheck<kFooterXml>, fods_title_rename},
  };
  // The block as a text of its own (a 0 ends it).
  char copy[kCarvingBlockBytes + 1];
  const unsigned int n = buffer_size < kCarvingBlockBytes ? buffer_size : kCarvingBlockBytes;
  std::memcpy(copy, buffer, n);
  copy[n] = 0;
  for (const char* tag = std::strchr(copy, '<'); tag != nullptr; tag = std::strchr(tag + 1, '<')) {
    for (const Kind& kind : kKinds) {
      if (strncasecmp(tag, kind.tag, unsigned(std::strlen(kind.tag))) == 0)
        return AcceptText(candidate, kind.ext, kind.data, kind.file, kind.rename);
    }
  }
  return AcceptText(candidate, "xml", text_data_check, FooterCheck<kFooterXml>);
}

int header_check_xml_bom(const unsigned char*, unsigned int, unsigned int, const file_recovery_state*,
                         file_recovery_state* candidate) {
  return AcceptText(candidate, "xml", xml_bom_data_check, FooterCheck<kFooterXml>);
}

int header_check_xml_utf16(const unsigned char*, unsigned int, unsigned int, const file_recovery_state* current,
                           file_recovery_state* candidate) {
  if (ModuleIs(current, &file_hint_doc)) return 0;
  return AcceptText(candidate, "xml", nullptr, nullptr);
}

int header_check_vbm(const unsigned char*, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  return AcceptText(candidate, "vbm", text_data_check, FooterCheck<kFooterVbm>);
}

int header_check_ttd(const unsigned char* buffer, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  if (buffer[56] < '0' || buffer[56] > '9') return 0;
  return AcceptText(candidate, "ttd", hex_text_data_check);
}

int header_check_xmp(const unsigned char* buffer, unsigned int, unsigned int, const file_recovery_state* current,
                     file_recovery_state* candidate) {
  if (buffer[35] == 0 || ModuleIs(current, &file_hint_tiff) || ModuleIs(current, &file_hint_jpg) ||
      ModuleIs(current, &file_hint_pdf))
    return 0;
  return AcceptText(candidate, "xmp");
}

int header_check_svg(const unsigned char*, unsigned int, unsigned int, const file_recovery_state*,
                     file_recovery_state* candidate) {
  return AcceptText(candidate, "svg", nullptr, FooterCheck<kFooterSvg>);
}

struct SignatureRow {
  uint32_t offset;
  std::string_view value;
  header_check_t check;
};

using namespace std::string_view_literals;

const SignatureRow kSignatures[] = {
    {4, "SC V10"sv, header_check_dc},
    {0, "DatasetHeader Begin"sv, header_check_ers},
    {0, "<!DOCTYPE html"sv, header_check_htm},
    {0, "<!DOCTYPE HTML"sv, header_check_htm},
    {0, "BEGIN:VCALENDAR"sv, header_check_ics},
    {0, "From - "sv, header_check_mbox},
    {0, "From "sv, header_check_mbox},
    {0, "Message-ID: "sv, header_check_mbox},
    {0, "MIME-Version:"sv, header_check_mbox},
    {0, "Received: from "sv, header_check_mbox},
    {0, "Reply-To: "sv, header_check_mbox},
    {0, "Return-path: "sv, header_check_mbox},
    {0, "Return-Path: "sv, header_check_mbox},
    {0, "package "sv, header_check_perl_or_java},
    {0, "package\t"sv, header_check_perl_or_java},
    {0, "{\\rtf"sv, header_check_rtf},
    {0, "<smil>"sv, header_check_smil},
    {0, "solid "sv, header_check_stl},
    {0, "<?xml version="sv, header_check_xml},
    {0, "\xEF\xBB\xBF<?xml version="sv, header_check_xml_bom},
    {0, "\xFF\xFE<\0?\0x\0m\0l\0 \0v\0e\0r\0s\0i\0o\0n\0=\0"sv, header_check_xml_utf16},
    {0, "<BackupMeta Version="sv, header_check_vbm},
    {0, "\xFF\x09\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\0"sv, header_check_ttd},
    {0, "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\""sv, header_check_xmp},
    {0, "<svg xmlns=\"http://www.w3.org/2000/svg\""sv, header_check_svg},
};

}  // namespace

void register_fasttxt(file_stats_entry* stats) {
  for (const PrefixRow& row : kPrefixes)
    register_header_check(0, row.prefix.data(), uint32_t(row.prefix.size()), header_check_fasttxt_prefix, stats);
  for (const SignatureRow& row : kSignatures)
    register_header_check(row.offset, row.value.data(), uint32_t(row.value.size()), row.check, stats);
}

namespace {

const carving_module kModules[] = {
    {&file_hint_txt, register_txt},
    {&file_hint_fasttxt, register_fasttxt},
};

}  // namespace

const carving_family kCarvingFamilyText = {"text", kModules, std::size(kModules)};

}  // namespace tovrel
