#pragma once
// What a volume opener or on-disk parser gives back: its value, or an error with a
// code callers can act on and a reason for the log and the tests.
#include <optional>
#include <string>
#include <utility>

namespace tovrel {

enum class ErrorCode {
  None,
  NoAccess,           // the device or image does not open or read
  NotThisFileSystem,  // no signature of the file system asked for
  BadField,           // a field holds a value no volume may have
  BadRelation,        // fields that cannot stand together
  Damaged,            // metadata that breaks off or contradicts itself
};

struct EngineError {
  ErrorCode code = ErrorCode::None;
  std::string text;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : m_value(std::move(value)) {}
  Result(EngineError error) : m_error(std::move(error)) {}
  static Result Fail(ErrorCode code, std::string text) { return Result(EngineError{code, std::move(text)}); }

  bool has_value() const { return m_value.has_value(); }
  explicit operator bool() const { return has_value(); }
  const T& operator*() const { return *m_value; }
  T& operator*() { return *m_value; }
  const T* operator->() const { return &*m_value; }
  T* operator->() { return &*m_value; }

  const EngineError& error() const { return m_error; }  // code None with a value
  ErrorCode code() const { return m_error.code; }
  const std::string& text() const { return m_error.text; }

 private:
  std::optional<T> m_value;
  EngineError m_error;
};

// A result without a value.
struct Done {};
using Status = Result<Done>;

}  // namespace tovrel
