#pragma once
// The application the service's players and pictures need in this test program: made by
// the first test that asks, kept to the end.
#include <QGuiApplication>

namespace tovrel::test {

inline void EnsureGuiApplication() {
  static int argc = 1;
  static char name[] = "service_player_tests";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new QGuiApplication(argc, argv);
}

}  // namespace tovrel::test
