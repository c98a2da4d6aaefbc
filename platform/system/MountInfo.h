#pragma once
// Internal to platform/system: the fields of /proc/PID/mountinfo.
#include <string>

namespace tovrel::sys::detail {

// A path of a mountinfo line as a path (its spaces, tabs, newlines and backslashes are
// written as octal escapes).
inline std::string Unescaped(const std::string& field) {
  std::string path;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string digits = field.substr(i + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string::npos) {
        path.push_back(char(std::stoi(digits, nullptr, 8)));
        i += 3;
        continue;
      }
    }
    path.push_back(field[i]);
  }
  return path;
}

}  // namespace tovrel::sys::detail
