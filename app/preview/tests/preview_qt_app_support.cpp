// One GUI application for the whole test program, with its settings in a private folder.
#include "app/core/tests/private_home.h"
#include "app/preview/ServicePlayer.h"
#include "tests/fixtures/QtTestApplication.h"

namespace {
[[maybe_unused]] const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new tovrel::test::QtApplicationEnvironment("app_preview_tests", true));
// Records, previews and downloads go to a home of the program's own.
[[maybe_unused]] const auto* const kHome = ::testing::AddGlobalTestEnvironment(new tovrel::test::PrivateHomeEnvironment);
// Sound and video play in the player service of the build's bin folder.
struct PlayerServiceEnvironment : ::testing::Environment {
  void SetUp() override { tovrel::players::ServicePlayer::setServiceFolder(TOVREL_BIN_DIR); }
};
[[maybe_unused]] const auto* const kPlayer = ::testing::AddGlobalTestEnvironment(new PlayerServiceEnvironment);
}  // namespace
