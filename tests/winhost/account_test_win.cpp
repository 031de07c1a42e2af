// The account row end to end, and the whole helper in one journey from a fresh machine to signing
// out: the real program, our PowerShell stand-in and the relay simulator, clicked through the
// frame record.
#include <algorithm>
#include <regex>

#include "tests/winhost/journey_win.h"

namespace veltrania {
namespace {

using namespace std::chrono_literals;
using namespace testing;

bool panelIs(const json& f, int panel) { return f.value("panel", 0) == panel; }
bool loaded(const json& f) { return f.contains("state") && f["state"].value("accountLoaded", false); }

class Account : public Journey {
 protected:
  // The picker row of `target` in the group picker of a key whose group is `keyGroup`: the groups
  // as the helper orders them ("auto" first, then by name), after the key's own group when the
  // relay does not list it.
  int groupRow(const std::string& keyGroup, const std::string& target) {
    std::vector<std::string> names;
    json state = sim.control("GET", "/_sim/state");
    for (const json& g : state["groups"]) names.push_back(g.value("name", ""));
    std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
      if ((a == "auto") != (b == "auto")) return a == "auto";
      return a < b;
    });
    // A key without a group is in the relay's "default" group: no row of its own then.
    auto isDefault = [](const std::string& n) { return n.empty() || n == "default"; };
    if (std::none_of(names.begin(), names.end(),
                     [&](const std::string& n) { return n == keyGroup || (isDefault(n) && isDefault(keyGroup)); })) {
      names.insert(names.begin(), keyGroup);
    }
    return int(std::find(names.begin(), names.end(), target) - names.begin());
  }
  int requestsTo(const std::string& path) {
    int n = 0;
    for (const json& r : sim.requests()) n += r.value("path", "") == path;
    return n;
  }
  // Gives the demo account `n` keys of its own (the first one bound) and stores its session.
  void demoWithKeys(int n) {
    json state = sim.control("GET", "/_sim/state");
    json& user = state["users"][0];
    json ids = json::array();
    user["keys"] = json::array();
    for (int i = 0; i < n; ++i) {
      std::int64_t id = 6000 + i;
      user["keys"].push_back({{"id", id},
                              {"name", "令牌 " + std::to_string(i + 1)},
                              {"secret", "sk-acct" + std::to_string(id)},
                              {"group", i % 2 ? "vip" : "cheap"},
                              {"remain", 1.5 * i},
                              {"unlimited", i % 5 == 4}});
      ids.push_back(id);
    }
    user["app_tokens"][0]["keys"] = ids;
    user["app_tokens"][0]["bound"] = 6000;
    sim.control("PUT", "/_sim/state", state);
    storeSession("demo-app-token", "sk-acct6000", 6000);
  }
};

TEST_F(Account, RowShowsTheAccountRefreshesAndOpensTheRelaysPages) {
  box.setFakeState({{"packages", json::array({codexPackage})}});
  storeSession("demo-app-token", "sk-VtDemo1001aQ7mZ2xK9pL4rN8sB3wE6yH5z", 1001);
  // Codex on the relay with the session's key, as an earlier apply left it.
  fs::create_directories(box.codexHome);
  writePrivateFile(box.codexHome / "auth.json", R"({"OPENAI_API_KEY": "sk-VtDemo1001aQ7mZ2xK9pL4rN8sB3wE6yH5z"})");
  writePrivateFile(box.codexHome / "config.toml",
                   "model_provider = \"veltrania\"\nmodel = \"gpt-5\"\n\n"
                   "[model_providers.veltrania]\nname = \"Veltrania\"\nbase_url = \"" +
                       sim.origin() + "/v1\"\nrequires_openai_auth = true\n");
  helper app;
  HWND w = app.window();
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(frameWhere([](const json& f) { return panelIs(f, 3) && loaded(f) && hitIn(f, "row:1003"); }, 20s));
  for (const char* text : {"$25.50", "累计消费 $4.50", "Codex 主力", "VIP 高速", "自动分组", "$18.75", "不限", "$5.00",
                           "sk-VtD…yH5z", "使用中", "vip  ×1.5", "自动（推荐）", "默认分组"}) {
    EXPECT_TRUE(showsText(frame(), text)) << text;
  }
  photographAll(w, "account");
  // The widths where the table's columns are tightest: every value whole.
  SIZE wide = clientSize(w);
  for (int width : {720, 820, 935}) {
    setClientSize(w, width, wide.cy);
    ASSERT_TRUE(frameWhere([&](const json& f) { return f.value("w", 0.0) == double(width); }));
    photograph(w, "account-" + std::to_string(width) + "-light");
  }
  setClientSize(w, wide.cx, wide.cy);

  json state = sim.control("GET", "/_sim/state");
  state["users"][0]["balance"] = 30.25;
  sim.control("PUT", "/_sim/state", state);
  ASSERT_TRUE(click(w, "refresh"));
  EXPECT_TRUE(frameWhere([](const json& f) { return showsText(f, "$30.25"); }));

  ASSERT_TRUE(click(w, "recharge"));
  EXPECT_TRUE(frameWhere([&](const json& f) { return f.value("url", "") == sim.origin() + "/console/wallet"; }));
  ASSERT_TRUE(click(w, "manage"));
  EXPECT_TRUE(frameWhere([&](const json& f) { return f.value("url", "") == sim.origin() + "/console/keys"; }));

  // The relay revokes the token: the next call meets a 401 and the window returns to sign-in.
  state["users"][0]["app_tokens"] = json::array();
  sim.control("PUT", "/_sim/state", state);
  ASSERT_TRUE(click(w, "refresh"));
  EXPECT_TRUE(frameWhere(
      [](const json& f) { return panelIs(f, 2) && !hitIn(f, "refresh") && showsText(f, "在本地登录"); }, 15s));
  EXPECT_FALSE(storedSession());
}

TEST_F(Account, OneKeyTwentyKeysAndTheHighDpiRow) {
  box.setFakeState({{"packages", json::array({codexPackage})}});
  demoWithKeys(20);
  {
    helper app;
    HWND w = app.window();
    ASSERT_NE(w, nullptr);
    // The rows out of view are not drawn; the record counts them all.
    ASSERT_TRUE(frameWhere(
        [](const json& f) { return loaded(f) && f.value("lists", json::object()).value("keys", 0) == 20; }, 20s));
    EXPECT_GT(frame().value("contentH", 0.0), 780) << "twenty keys make the page scroll";
    wheel(w, 500, 400, -30);
    ASSERT_TRUE(frameWhere([](const json& f) { return f.value("scroll", 0.0) > 300 && !f.value("animating", true); }));
    photograph(w, "account-20-keys-scrolled-light");
    ASSERT_TRUE(useDark(true));
    photograph(w, "account-20-keys-scrolled-dark");
    ASSERT_TRUE(useDark(false));
  }
  demoWithKeys(1);
  setDword(desktop, L"LogPixels", 144);
  helper app;
  HWND w = app.window();
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(
      frameWhere([](const json& f) { return f.value("scale", 0.0) == 1.5 && loaded(f) && hitIn(f, "row:6000"); }, 20s));
  json shown = frame();
  const json* row = hitIn(shown, "row:6000");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ((*row)["h"], 52 * 1.5);
  photograph(w, "account-1-key-144dpi-light");
}

// The account cannot be read: the keys card says why and offers "重试"; applying the stored key
// stays possible.
TEST_F(Account, FailingRelayIsShownInTheCardWithARetryAndSignOutLeaves) {
  box.setFakeState({{"packages", json::array({codexPackage})}});
  storeSession("demo-app-token", "sk-VtDemo1001aQ7mZ2xK9pL4rN8sB3wE6yH5z", 1001);
  sim.fault({{"path", "/api/app/me"}, {"kind", "envelope"}, {"status", 500}, {"message", "中转站维护中"}});
  helper app;
  HWND w = app.window();
  ASSERT_NE(w, nullptr);
  // The account may fail before detection has found Codex: the apply panel follows.
  ASSERT_TRUE(frameWhere([](const json& f) { return showsText(f, "中转站维护中") && hitIn(f, "account-retry"); }, 20s));
  EXPECT_TRUE(showsText(frame(), "$—"));
  EXPECT_FALSE(showsText(frame(), "正在读取…"));
  EXPECT_TRUE(frameWhere([](const json& f) { return panelIs(f, 3) && hitIn(f, "apply"); }))
      << "the stored key can still be applied";
  photograph(w, "account-failing-light");
  // Held back for 15 s: a few seconds later the relay has been asked once.
  std::this_thread::sleep_for(4s);
  EXPECT_EQ(requestsTo("/api/app/me"), 1);
  sim.control("DELETE", "/_sim/faults");
  ASSERT_TRUE(click(w, "account-retry"));
  ASSERT_TRUE(frameWhere([](const json& f) { return loaded(f) && hitIn(f, "row:1001"); }));
  EXPECT_FALSE(showsText(frame(), "中转站维护中"));

  ASSERT_TRUE(click(w, "logout"));
  ASSERT_TRUE(click(w, "pick:0"));  // "只退出登录"
  EXPECT_TRUE(frameWhere([](const json& f) { return f.value("toast", "") == "已退出登录"; }));
  EXPECT_TRUE(
      frameWhere([](const json& f) { return panelIs(f, 2) && !hitIn(f, "logout") && !hitIn(f, "refresh"); }, 15s));
  EXPECT_FALSE(storedSession());
  EXPECT_EQ(requestsTo("/api/app/logout"), 1);
  EXPECT_EQ(frame().value("toast", ""), "已退出登录") << "no fetch without a session tells otherwise";
}

// Everything a user does, in order, on a fresh machine.
TEST_F(Account, WholeJourneyFromAFreshMachineToSigningOut) {
  NEEDS_CODEX_CLI();
  box.setFakeState({{"packages", json::array()}, {"package", codexPackage}});
  helper app;
  HWND w = app.window();
  ASSERT_NE(w, nullptr);

  // Install.
  ASSERT_TRUE(click(w, "install"));
  ASSERT_TRUE(frameWhere([](const json& f) { return panelIs(f, 2) && hitIn(f, "login"); }, 90s));

  // Sign in, approving in the simulator.
  ASSERT_TRUE(click(w, "login"));
  ASSERT_TRUE(frameWhere([](const json& f) { return hitIn(f, "copy-code") != nullptr; }));
  std::string code = newestFlow().value("user_code", "");
  EXPECT_EQ(frame().value("url", ""), sim.origin() + "/device?code=" + code);
  sim.control("POST", "/_sim/flows/approve", {{"user_code", code}});
  ASSERT_TRUE(frameWhere([](const json& f) { return panelIs(f, 3) && loaded(f) && hitIn(f, "apply"); }, 20s));
  EXPECT_TRUE(showsText(frame(), "演示用户"));

  // Apply.
  ASSERT_TRUE(click(w, "apply"));
  ASSERT_TRUE(frameWhere([](const json& f) { return f.value("toast", "").starts_with("已应用，默认模型 "); }, 30s));
  ASSERT_TRUE(frameWhere([](const json& f) { return showsText(f, "重新应用"); }, 15s));
  expectCodexDoesWhatTheWindowSays();

  // Move the bound key to the VIP group; the change is in flight for a moment.
  sim.fault(
      {{"method", "PUT"}, {"path", "/api/app/keys/1001/group"}, {"kind", "delay"}, {"delay_ms", 3000}, {"times", 1}});
  ASSERT_TRUE(click(w, "group:1001"));
  ASSERT_TRUE(frameWhere([](const json& f) { return f.value("picker", false) && !f.value("animating", true); }));
  photograph(w, "group-picker-light");
  ASSERT_TRUE(click(w, "pick:" + std::to_string(groupRow("", "vip"))));
  ASSERT_TRUE(frameWhere([](const json& f) { return showsText(f, "正在切换…") && !hitIn(f, "group:1001"); }));
  photograph(w, "group-change-in-flight-light");
  ASSERT_TRUE(frameWhere(
      [](const json& f) {
        return f.value("toast", "") == "分组已切换，点击「应用更改」后 Codex 才会使用新分组" &&
               showsText(f, "应用更改");
      },
      15s));
  json state = sim.control("GET", "/_sim/state");
  for (const json& k : state["users"][0]["keys"]) {
    if (k.value("id", 0) == 1001) {
      EXPECT_EQ(k.value("group", ""), "vip");
    }
  }

  // Apply the change: Codex now uses the VIP group's model.
  ASSERT_TRUE(click(w, "apply"));
  std::string vipModel = state["models"]["vip"][0];
  ASSERT_TRUE(
      frameWhere([&](const json& f) { return f.value("toast", "").starts_with("已应用，默认模型 " + vipModel); }, 30s));
  EXPECT_NE(readFile(box.codexHome / "config.toml").value_or("").find("model = \"" + vipModel + "\""),
            std::string::npos);
  ASSERT_TRUE(
      frameWhere([&](const json& f) { return showsText(f, "已应用 · " + vipModel) && showsText(f, "重新应用"); }));
  expectCodexDoesWhatTheWindowSays();

  // Authorise one more key.
  ASSERT_TRUE(click(w, "add-keys"));
  std::string addCode;
  ASSERT_TRUE(frameWhere([&](const json& f) {
    addCode = newestFlow().value("user_code", "");
    return !addCode.empty() && addCode != code && showsText(f, "在浏览器里勾选要添加的令牌并确认，授权码 " + addCode) &&
           hitIn(f, "add-reopen") && !hitIn(f, "add-keys");
  }));
  photograph(w, "add-keys-waiting-light");
  ASSERT_TRUE(useDark(true));
  photograph(w, "add-keys-waiting-dark");
  ASSERT_TRUE(useDark(false));
  json approved = sim.control("POST", "/_sim/flows/approve",
                              {{"user_code", addCode}, {"token_ids", json::array()}, {"new_key", "旅途中的新令牌"}});
  int toasts = 0;
  std::string last;
  ASSERT_TRUE(frameWhere(
      [&](const json& f) {
        std::string t = f.value("toast", "");
        if (t != last && t == "已添加令牌") ++toasts;
        last = t;
        return showsText(f, "旅途中的新令牌") && hitIn(f, "add-keys");
      },
      20s));
  frameWhere([](const json& f) { return f.value("toast", "").empty(); }, 5s);
  EXPECT_EQ(toasts, 1) << "announced once";

  // A refused add flow says so under the header.
  ASSERT_TRUE(click(w, "add-keys"));
  ASSERT_TRUE(frameWhere([](const json& f) { return hitIn(f, "add-reopen") != nullptr; }));
  sim.control("POST", "/_sim/flows/deny", json::object());
  ASSERT_TRUE(frameWhere([](const json& f) { return showsText(f, "用户拒绝了授权") && hitIn(f, "add-keys"); }));
  photograph(w, "add-keys-refused-light");

  // Sign out.
  ASSERT_TRUE(click(w, "logout"));
  ASSERT_TRUE(click(w, "pick:0"));  // "只退出登录"
  ASSERT_TRUE(frameWhere([](const json& f) { return panelIs(f, 2) && f.value("toast", "") == "已退出登录"; }, 15s));
  EXPECT_FALSE(storedSession());
  EXPECT_EQ(requestsTo("/api/app/logout"), 1);
  bool launched = false;
  for (const json& run : box.fakeLog()) launched |= run.value("script", "").find("-Verb RunAs") != std::string::npos;
  EXPECT_TRUE(launched) << "the package was installed through the elevated launcher";
}

}  // namespace
}  // namespace veltrania
