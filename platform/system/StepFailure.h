#pragma once
// Internal to platform/system: a step that failed, with its reason, as the steps of
// giving up rights report it.
#include <cerrno>
#include <cstring>
#include <string>

namespace tovrel::sys::detail {

inline bool Fail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

// "step: the system's reason", from errno.
inline bool FailErrno(std::string* error, const std::string& step) {
  return Fail(error, step + ": " + std::strerror(errno));
}

}  // namespace tovrel::sys::detail
