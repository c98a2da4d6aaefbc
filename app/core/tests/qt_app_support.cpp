// One GUI application for the whole test program (text measurement needs fonts).
#include "tests/fixtures/QtTestApplication.h"

namespace {
[[maybe_unused]] const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new tovrel::test::QtApplicationEnvironment("app_core_tests", true));
}  // namespace
