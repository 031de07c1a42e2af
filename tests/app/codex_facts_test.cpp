// What the window may say of Codex, decided once from what Codex reads, the session and the
// account: which of the account's keys Codex sends to the relay, and whether it is "已应用".
#include <gtest/gtest.h>

#include "tests/app/harness.h"
#include "tests/support/demo.h"

namespace veltrania {
namespace {

TEST(CodexFacts, AListingFitsTheKeyOnlyAroundItsMask) {
  const std::string secret = "sk-VtDemo1001aQ7mZ2xK9pL4rN8sB3wE6yH5z";
  struct {
    const char* listed;
    bool fits;
  } cases[] = {
      {"sk-VtDemo1001aQ7mZ2xK9pL4rN8sB3wE6yH5z", true},  // listed whole
      {"sk-VtD…yH5z", true},
      {"sk-VtD...yH5z", true},
      {"sk-VtDe**********yH5z", true},
      {"VtDe**********yH5z", true},  // without its "sk-"
      {"sk-••••yH5z", true},
      {"****yH5z", true},
      {"sk-VtD…zX7a", false},  // another key's end
      {"sk-Abc…yH5z", false},
      {"sk-VtDemo1001aQ7mZ2xK9pL4rN8sB3wE6yH5z…yH5z", false},  // more than the key holds
      {"…", false},
      {"sk-VtDemo1001", false},  // no mask, not the key
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(listedAs(c.listed, secret), c.fits) << c.listed;
  EXPECT_FALSE(listedAs("sk-VtD…yH5z", ""));
}

TEST(CodexFacts, InUseOnlyWhenCodexUsesTheRelayWithAKeyTheAccountListsAsThatKey) {
  ui u{canvas()};
  app a(u);
  a.st = testing::machine(true, true);
  a.acc = testing::demoAccount();
  testing::codexOnRelay(a.st, 1002);
  ASSERT_NE(inUseKey(a), nullptr);
  EXPECT_EQ(inUseKey(a)->ID, 1002);
  EXPECT_TRUE(codexApplied(a));

  // A note that names 1002 for a key the account does not list so: not in use.
  a.st.Codex.key = "sk-proj-the-users-own";
  EXPECT_EQ(inUseKey(a), nullptr);
  EXPECT_EQ(codexKeyState(a), codexKeyNote::foreign);
  EXPECT_FALSE(codexApplied(a));

  // The session's own key is the session's key, whatever the relay's listing looks like.
  a.acc->Keys[1].Key = "a listing of another kind";
  a.st.Codex.key = testing::demoSecret(1002);
  EXPECT_EQ(inUseKey(a), nullptr);
  a.st.CodexKeyIsSessions = true;
  EXPECT_EQ(inUseKey(a)->ID, 1002);
  EXPECT_TRUE(codexApplied(a));

  // Not on the relay, or stopped: the key in auth.json is not in use.
  a.st.Codex.relay = false;
  EXPECT_EQ(inUseKey(a), nullptr);
  a.st.Codex.relay = true;
  a.st.Codex.stops = {{"用户环境变量 CODEX_API_KEY 会代替 auth.json 里的令牌"}};
  EXPECT_EQ(inUseKey(a), nullptr);
  EXPECT_FALSE(codexApplied(a));
}

}  // namespace
}  // namespace veltrania
