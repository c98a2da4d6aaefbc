#pragma once
// A home folder of the test program's own in place of the console user's: autosaved
// scan records, preview copies and downloads of every test land in a temporary folder,
// never in a real user's (a test may still set a home of its own for a while).
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <optional>

#include "app/core/NSTools.h"

namespace tovrel::test {

class PrivateHomeEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    m_home.emplace();
    ASSERT_TRUE(m_home->isValid());
    NSTools::shareInstance()->setProgramHomeForTesting(m_home->path());
  }
  void TearDown() override {
    NSTools::shareInstance()->setProgramHomeForTesting(QString());
    m_home.reset();
  }

 private:
  std::optional<QTemporaryDir> m_home;
};

}  // namespace tovrel::test
