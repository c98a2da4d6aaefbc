#pragma once
// The tests' connection to the echo service, and what tells them it was lost.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/ipc/Ipc.h"
#include "platform/ipc/tests/echo_protocol.h"

namespace tovrel::ipc::test {

inline constexpr const char* kEcho = "com.tovrel.test.Echo";

// Counts interruptions, notes when the first came, and lets a test wait for them.
struct Interruptions {
  std::mutex mutex;
  std::condition_variable cv;
  int count = 0;
  std::chrono::steady_clock::time_point first;
  std::function<void()> handler() {
    return [this] {
      std::lock_guard lock(mutex);
      if (++count == 1) first = std::chrono::steady_clock::now();
      cv.notify_all();
    };
  }
  bool waitFor(int n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, timeout, [&] { return count >= n; });
  }
  int value() {
    std::lock_guard lock(mutex);
    return count;
  }
};

inline std::unique_ptr<Connection> ConnectEcho(Interruptions* interruptions = nullptr) {
  Connection::Options options;
  options.executableDir = TOVREL_IPC_TEST_SERVICE_DIR;
  if (interruptions) options.interruptionHandler = interruptions->handler();
  std::string error;
  auto c = Connection::Connect(kEcho, EchoProtocol(), options, &error);
  EXPECT_TRUE(c) << error;
  return c;
}

inline KeyedArchive Text(const std::string& text) {
  KeyedArchive a;
  a.encodeObject("Text", text);
  return a;
}

}  // namespace tovrel::ipc::test
