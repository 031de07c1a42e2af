// Where Codex keeps its configuration.
#include <gtest/gtest.h>

#include "codexconfig/probe.h"
#include "tests/support/sandbox.h"

namespace veltrania {
namespace {

TEST(CodexHome, FollowsCodexHomeThenTheProfile) {
  testing::sandbox box;
  // The sandbox sets CODEX_HOME to its own Codex folder.
  EXPECT_EQ(codexHome(), box.codexHome);
  // An empty CODEX_HOME counts as unset and falls back to the profile's .codex.
  box.setEnv("CODEX_HOME", "");
  EXPECT_EQ(codexHome(), box.profile / ".codex");
  box.setEnv("CODEX_HOME", std::nullopt);
  EXPECT_EQ(codexHome(), box.profile / ".codex");
  box.setEnv("USERPROFILE", std::nullopt);
  // With neither variable set, the result is a relative ".codex".
  EXPECT_EQ(codexHome(), fs::path(".codex"));
}

}  // namespace
}  // namespace veltrania
