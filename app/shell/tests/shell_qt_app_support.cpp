// One GUI application for the whole test program, with its settings in a private folder.
#include "tests/fixtures/QtTestApplication.h"

namespace {
[[maybe_unused]] const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new tovrel::test::QtApplicationEnvironment("app_shell_tests", true));
}  // namespace
