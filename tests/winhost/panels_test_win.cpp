// Signing in and applying a key from the window, end to end: the real program, our PowerShell
// stand-in with Codex installed, and the relay simulator, which issues the codes, approves, denies
// and expires flows on the test's word, and serves the models of each key's group.
#include <algorithm>
#include <regex>

#include "tests/winhost/journey_win.h"

namespace veltrania {
namespace {

using namespace std::chrono_literals;
using namespace testing;

bool panelIs(const json& f, int panel) { return f.value("panel", 0) == panel; }

TEST_F(Journey, SignInFromTheWindow) {
  box.setFakeState({{"packages", json::array({codexPackage})}});
  helper app;
  HWND w = app.window();
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(frameWhere([](const json& f) { return panelIs(f, 2) && showsText(f, "在本地登录"); }, 20s));

  // The relay cannot be reached when the user clicks: the reason shows under the description.
  sim.fault({{"path", "/api/app/device/start"}, {"kind", "drop"}, {"times", 1}});
  ASSERT_TRUE(click(w, "login"));
  ASSERT_TRUE(frameWhere([](const json& f) { return !textStarting(f, "连接中转站失败：").empty(); }));
  EXPECT_TRUE(showsText(frame(), "在本地登录"));
  photograph(w, "sign-in-error-light");

  // A flow: the code the simulator issued, its page asked for, the code copied on a click.
  ASSERT_TRUE(click(w, "login"));
  std::string code;
  ASSERT_TRUE(frameWhere([&](const json& f) {
    code = newestFlow().value("user_code", "");
    return !code.empty() && showsText(f, "重新获取授权码") && hitIn(f, "copy-code");
  }));
  EXPECT_EQ(frame().value("url", ""), sim.origin() + "/device?code=" + code);
  for (char ch : code) EXPECT_TRUE(showsText(frame(), std::string(1, ch))) << ch;
  EXPECT_TRUE(textStarting(frame(), "连接中转站失败").empty()) << "the old error is gone";
  ASSERT_TRUE(click(w, "copy-code"));
  EXPECT_TRUE(frameWhere([](const json& f) { return f.value("toast", "") == "授权码已复制"; }));
  EXPECT_EQ(clipboardText(), code);
  photographAll(w, "sign-in-waiting");

  // The browser did not come up: "没有打开？" shows the address, which copies for any browser.
  const std::string address = sim.origin() + "/device?code=" + code;
  ASSERT_TRUE(click(w, "reopen"));
  ASSERT_TRUE(frameWhere([&](const json& f) { return showsText(f, address) && hitIn(f, "copy-url"); }));
  ASSERT_TRUE(click(w, "copy-url"));
  EXPECT_TRUE(frameWhere([](const json& f) { return f.value("toast", "") == "链接已复制"; }));
  EXPECT_EQ(clipboardText(), address);
  photograph(w, "sign-in-address-light");

  // A new code replaces the old one.
  ASSERT_TRUE(click(w, "login"));
  std::string second;
  ASSERT_TRUE(frameWhere([&](const json& f) {
    second = newestFlow().value("user_code", "");
    return second != code && !second.empty() && showsText(f, second.substr(0, 1)) && hitIn(f, "copy-code");
  }));

  // Expired: its message, and "在本地登录" again.
  sim.control("POST", "/_sim/flows/expire", json::object());
  ASSERT_TRUE(
      frameWhere([](const json& f) { return showsText(f, "授权已过期，请重新操作") && showsText(f, "在本地登录"); }));

  // Denied in the browser: the relay's message, and "在本地登录" again.
  ASSERT_TRUE(click(w, "login"));
  ASSERT_TRUE(frameWhere([](const json& f) { return hitIn(f, "copy-code") != nullptr; }));
  sim.control("POST", "/_sim/flows/deny", json::object());
  ASSERT_TRUE(frameWhere([](const json& f) { return showsText(f, "用户拒绝了授权") && showsText(f, "在本地登录"); }));

  // Approved: within about a second the apply panel, with the session stored.
  ASSERT_TRUE(click(w, "login"));
  ASSERT_TRUE(frameWhere([](const json& f) { return hitIn(f, "copy-code") != nullptr; }));
  json approved = sim.control("POST", "/_sim/flows/approve", json::object());
  auto at = std::chrono::steady_clock::now();
  ASSERT_TRUE(frameWhere([](const json& f) { return panelIs(f, 3); }, 10s));
  EXPECT_LT(std::chrono::steady_clock::now() - at, 4s);
  std::optional<session> stored = storedSession();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->AppToken, approved.value("app_token", ""));
  EXPECT_EQ(stored->TokenID, 1001);
}

TEST_F(Journey, ApplyAndSwitchKeysFromTheWindow) {
  NEEDS_CODEX_CLI();
  const json codexRunning = {{"id", 4242},
                             {"name", "Codex"},
                             {"path", codexPackage["dir"].get<std::string>() + "\\Codex.exe"},
                             {"closes", "window"}};
  box.setFakeState({{"packages", json::array({codexPackage})}, {"processes", json::array({codexRunning})}});
  storeSession("demo-app-token", "sk-VtDemo1001aQ7mZ2xK9pL4rN8sB3wE6yH5z", 1001);
  helper app;
  HWND w = app.window();
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(
      frameWhere([](const json& f) { return panelIs(f, 3) && hitIn(f, "apply") && hitIn(f, "key-select"); }, 20s));
  // Codex holds no key yet: none is called current.
  EXPECT_TRUE(showsText(frame(), "Codex 主力  ·  默认分组"));
  EXPECT_FALSE(showsText(frame(), "Codex 主力  ·  默认分组  （当前使用）"));
  EXPECT_TRUE(showsText(frame(), "应用到 Codex"));
  photographAll(w, "apply");

  // Codex is open: the window asks before closing it, and cancelling writes nothing.
  auto asking = [](const json& f) {
    return f.value("picker", false) && showsText(f, "Codex 正在运行") && hitIn(f, "pick:1");
  };
  ASSERT_TRUE(click(w, "apply"));
  ASSERT_TRUE(frameWhere(asking, 30s)) << frame().dump();
  EXPECT_TRUE(showsText(frame(), "应用会先关闭 Codex 再重新打开，未保存的对话会丢失。"));
  photograph(w, "confirm-close-light");
  ASSERT_TRUE(useDark(true));
  photograph(w, "confirm-close-dark");
  ASSERT_TRUE(useDark(false));
  ASSERT_TRUE(click(w, "pick:0"));
  ASSERT_TRUE(frameWhere([](const json& f) { return !f.value("picker", true) && hitIn(f, "apply"); }));
  EXPECT_FALSE(fs::exists(box.codexHome / "config.toml"));
  EXPECT_FALSE(fs::exists(box.codexHome / "auth.json"));

  // Apply: the model from the key's group, both files written, Codex closed and started again.
  ASSERT_TRUE(click(w, "apply"));
  ASSERT_TRUE(frameWhere(asking, 30s));
  ASSERT_TRUE(click(w, "pick:1"));
  const std::regex applied("已应用，默认模型 (.+)，Codex 已重新打开");
  std::smatch m;
  std::string toast;
  ASSERT_TRUE(frameWhere(
      [&](const json& f) {
        toast = f.value("toast", "");
        return std::regex_match(toast, m, applied);
      },
      30s))
      << frame().dump();
  // The toast slides in over a few frames, and the display shows a frame a moment after it is drawn.
  std::this_thread::sleep_for(500ms);
  keep(capture(w), "window-toast-applied-light.png");
  json machineNow = json::parse(readFile(box.root / "fakeps-state.json").value_or("{}"), nullptr, false);
  EXPECT_EQ(machineNow["closedBy"].value("4242", ""), "window");
  std::string model = m[1];
  json models = sim.control("GET", "/_sim/state")["models"]["default"];
  EXPECT_NE(std::find(models.begin(), models.end(), model), models.end()) << model << " is one of the group's models";
  std::string config = readFile(box.codexHome / "config.toml").value_or("");
  EXPECT_NE(config.find("model = \"" + model + "\""), std::string::npos) << config;
  EXPECT_NE(config.find(sim.origin()), std::string::npos) << config;
  json auth = json::parse(readFile(box.codexHome / "auth.json").value_or("{}"), nullptr, false);
  EXPECT_EQ(auth.value("OPENAI_API_KEY", ""), "sk-VtDemo1001aQ7mZ2xK9pL4rN8sB3wE6yH5z");
  bool started = false;
  for (const json& run : box.fakeLog())
    started |= run.value("script", "").find("shell:AppsFolder") != std::string::npos;
  EXPECT_TRUE(started) << "Codex was started through the application folder";
  ASSERT_TRUE(frameWhere(
      [](const json& f) { return showsText(f, "Codex 已接入 Veltrania") && showsText(f, "重新应用"); }, 15s));
  photograph(w, "apply-configured-light");
  expectCodexDoesWhatTheWindowSays();

  // The picker lists every key; another one turns the button into a switch.
  ASSERT_TRUE(click(w, "key-select"));
  ASSERT_TRUE(frameWhere([](const json& f) {
    return f.value("picker", false) && hitIn(f, "pick:2") && showsText(f, "Codex 使用哪个令牌");
  }));
  EXPECT_FALSE(hitIn(frame(), "pick:3"));
  photograph(w, "picker-light");
  ASSERT_TRUE(useDark(true));
  photograph(w, "picker-dark");
  ASSERT_TRUE(useDark(false));
  ASSERT_TRUE(click(w, "pick:1"));
  ASSERT_TRUE(
      frameWhere([](const json& f) { return showsText(f, "换用此令牌") && showsText(f, "VIP 高速  ·  vip  ×1.5"); }));
  photographAll(w, "apply-switching");

  // A relay failing while the models are read: the reason under the selector, the switch kept,
  // and the session back on the key Codex still holds, which stays the one in use.
  sim.fault({{"path", "/v1/models"}, {"kind", "html"}, {"status", 502}, {"times", 1}});
  ASSERT_TRUE(click(w, "apply"));
  ASSERT_TRUE(frameWhere([](const json& f) { return showsText(f, "读取模型列表失败") && hitIn(f, "apply"); }, 30s));
  EXPECT_TRUE(showsText(frame(), "换用此令牌"));
  EXPECT_EQ(storedSession()->TokenID, 1001);
  ASSERT_TRUE(click(w, "refresh"));
  EXPECT_TRUE(frameWhere([](const json& f) {
    return showsText(f, "Codex 已接入 Veltrania") && showsText(f, "换用此令牌") && !f.value("animating", true);
  }));
  photograph(w, "apply-error-light");

  ASSERT_TRUE(click(w, "apply"));
  const std::string switched =
      "已换用令牌，默认模型 " + sim.control("GET", "/_sim/state")["models"]["vip"][0].get<std::string>();
  ASSERT_TRUE(frameWhere([&](const json& f) { return f.value("toast", "").starts_with(switched + "，Codex "); }, 30s))
      << frame().dump();
  auth = json::parse(readFile(box.codexHome / "auth.json").value_or("{}"), nullptr, false);
  EXPECT_EQ(auth.value("OPENAI_API_KEY", ""), "sk-VtDemo1002cF4jT8uV1nR6kM3qD9gW2zX7a");
  json state = sim.control("GET", "/_sim/state");
  EXPECT_EQ(state["users"][0]["app_tokens"][0].value("bound", 0), 1002);
  EXPECT_TRUE(frameWhere([](const json& f) {
    return showsText(f, "VIP 高速  ·  vip  ×1.5  （当前使用）") && !textStarting(f, "已应用 · ").empty();
  }));
  expectCodexDoesWhatTheWindowSays();

  // A legacy profile, which current Codex does not start with. Named in a way Codex does not take,
  // it is the user's to rename; then it is moved into a file of its own once the user agrees.
  const std::string relayed = readFile(box.codexHome / "config.toml").value_or("");
  auto legacy = [&](const std::string& name) {
    return "profile = \"" + name + "\"\n" + relayed + "\n[profiles.\"" + name + "\"]\nmodel = \"o3\" # 我的\n";
  };
  writePrivateFile(box.codexHome / "config.toml", legacy("工作’s"));
  ASSERT_TRUE(frameWhere(
      [](const json& f) {
        return !textStarting(f, "Codex 现在无法启动：配置方案「工作’s」的名称新版 Codex 不接受").empty() &&
               showsText(f, "未应用") && !f.value("animating", true);
      },
      15s))
      << frame().dump();
  EXPECT_FALSE(codexDoctor(box.codexHome).configLoads) << "the real Codex agrees";
  photograph(w, "apply-profile-name-light");
  const std::string profiled = legacy("work_2");
  writePrivateFile(box.codexHome / "config.toml", profiled);
  ASSERT_TRUE(frameWhere(
      [](const json& f) {
        return !textStarting(f, "Codex 现在无法启动：config.toml 里的 profile = \"work_2\"").empty() &&
               showsText(f, "应用到 Codex") && showsText(f, "未应用");
      },
      15s))
      << frame().dump();
  EXPECT_FALSE(codexDoctor(box.codexHome).configLoads) << "the real Codex agrees";
  photograph(w, "apply-legacy-profile-light");
  ASSERT_TRUE(click(w, "apply"));
  ASSERT_TRUE(frameWhere(
      [](const json& f) {
        return f.value("picker", false) && showsText(f, "Codex 的配置需要先改一处") && hitIn(f, "pick:1");
      },
      15s));
  photograph(w, "legacy-profile-sheet-light");
  ASSERT_TRUE(useDark(true));
  photograph(w, "legacy-profile-sheet-dark");
  ASSERT_TRUE(useDark(false));
  ASSERT_TRUE(click(w, "pick:0"));
  ASSERT_TRUE(frameWhere([](const json& f) { return !f.value("picker", true) && hitIn(f, "apply"); }));
  EXPECT_EQ(readFile(box.codexHome / "config.toml"), profiled) << "nothing written on cancel";

  ASSERT_TRUE(click(w, "apply"));
  ASSERT_TRUE(frameWhere([](const json& f) { return f.value("picker", false) && showsText(f, "移动并应用"); }, 15s));
  ASSERT_TRUE(click(w, "pick:1"));
  ASSERT_TRUE(frameWhere(
      [](const json& f) {
        return showsText(
                   f, "应用时还改了：配置方案「work_2」已移到 work_2.config.toml（用 codex --profile work_2 使用）") &&
               showsText(f, "Codex 已接入 Veltrania");
      },
      30s))
      << frame().dump();
  EXPECT_EQ(readFile(box.codexHome / "work_2.config.toml"), "model = \"o3\" # 我的\n");
  photograph(w, "apply-profile-moved-light");
  expectCodexDoesWhatTheWindowSays();
}

// Back to how Codex was: apply twice, restore the first apply's files, then the user's own, then
// sign out with the restore; cancelling writes nothing. Codex is not running here: the question
// before closing it is the apply's own, tested above.
TEST_F(Journey, RestoreCodexConfigFromTheWindowAndOnSignOut) {
  NEEDS_CODEX_CLI();
  box.setFakeState({{"packages", json::array({codexPackage})}});
  // The user's own provider, played by the simulator's stand-in for one, on loopback.
  const std::string userConfig =
      "# 张伟’s own\nmodel_provider = \"mine\"\nmodel = \"o3\"\n\n[model_providers.mine]\n"
      "name = \"Mine\"\nbase_url = \"" +
      sim.origin() +
      "/elsewhere/v1\"\nwire_api = "
      "\"responses\"\nrequires_openai_auth = true\n";
  const std::string userAuth = "{\"OPENAI_API_KEY\": \"sk-users-own\"}";
  const codexRequest usersOwn{"/elsewhere/v1/responses", "sk-users-own", "o3"};
  auto sendsUsersOwn = [&] {
    codexRequest sent = codexSends();
    EXPECT_EQ(sent.path, usersOwn.path);
    EXPECT_EQ(sent.key, usersOwn.key);
    EXPECT_EQ(sent.model, usersOwn.model);
  };
  ASSERT_FALSE(createPrivateDirs(box.codexHome));
  ASSERT_FALSE(writePrivateFile(box.codexHome / "config.toml", userConfig));
  ASSERT_FALSE(writePrivateFile(box.codexHome / "auth.json", userAuth));
  storeSession("demo-app-token", "sk-VtDemo1001aQ7mZ2xK9pL4rN8sB3wE6yH5z", 1001);
  helper app;
  HWND w = app.window();
  ASSERT_NE(w, nullptr);
  auto toastIs = [&](std::string_view start) {
    return frameWhere([&](const json& f) { return f.value("toast", "").starts_with(start); }, 30s);
  };
  auto files = [&] {
    return std::pair{readFile(box.codexHome / "config.toml").value_or("<none>"),
                     readFile(box.codexHome / "auth.json").value_or("<none>")};
  };
  auto applyOnce = [&] {
    ASSERT_TRUE(click(w, "apply"));
    ASSERT_TRUE(toastIs("已应用"));
    // Backups are named by the second: the next write is in another one.
    std::this_thread::sleep_for(1100ms);
  };
  ASSERT_TRUE(frameWhere([](const json& f) { return panelIs(f, 3) && hitIn(f, "apply") && hitIn(f, "restore"); }, 20s));
  // Codex on the user's own settings: told as what the apply will change, not as a fault.
  ASSERT_TRUE(frameWhere([](const json& f) {
    return showsText(
               f, "Codex 现在用的是你自己的设置和令牌。\n应用后改用上面的令牌，原来的配置会先备份，可以随时还原。") &&
           showsText(f, "未应用") && !f.value("animating", true);
  }));
  photograph(w, "apply-own-settings-light");
  sendsUsersOwn();
  applyOnce();
  auto firstApply = files();
  applyOnce();
  ASSERT_NE(firstApply.first, userConfig);

  // The list: the user's own configuration first, then the two backups, newest first.
  ASSERT_TRUE(click(w, "restore"));
  ASSERT_TRUE(frameWhere([](const json& f) {
    return f.value("picker", false) && showsText(f, "还原 Codex 配置") && hitIn(f, "pick:2") && !hitIn(f, "pick:3");
  }));
  EXPECT_TRUE(showsText(frame(), "使用中转站之前的配置"));
  EXPECT_TRUE(showsText(frame(), "mine · o3"));
  EXPECT_FALSE(textStarting(frame(), "今天 ").empty());
  photograph(w, "restore-sheet-light");
  ASSERT_TRUE(useDark(true));
  photograph(w, "restore-sheet-dark");
  ASSERT_TRUE(useDark(false));
  ASSERT_TRUE(click(w, "pick:1"));
  ASSERT_TRUE(toastIs("Codex 配置已还原"));
  EXPECT_EQ(files(), firstApply);
  // The first apply's files hold the same key and model: the window says so, and Codex does it.
  ASSERT_TRUE(frameWhere([](const json& f) { return !textStarting(f, "已应用 · ").empty(); }, 15s));
  expectCodexDoesWhatTheWindowSays();
  firstApply = files();  // as Codex left them

  ASSERT_TRUE(click(w, "restore"));
  ASSERT_TRUE(frameWhere([](const json& f) { return f.value("picker", false) && hitIn(f, "pick:0"); }));
  ASSERT_TRUE(click(w, "pick:0"));
  ASSERT_TRUE(frameWhere(
      [](const json& f) { return f.value("toast", "") == "Codex 配置已还原" && showsText(f, "选择 Codex 使用的令牌"); },
      30s))
      << frame().dump();
  EXPECT_EQ(files(), std::pair(userConfig, userAuth));
  ASSERT_TRUE(frameWhere([](const json& f) { return showsText(f, "应用到 Codex") && showsText(f, "未应用"); }, 15s))
      << "step 3 reads the new state";
  photograph(w, "restored-light");
  sendsUsersOwn();

  // Sign-out asks; Escape and "取消" paths leave everything as it is.
  applyOnce();
  auto applied = files();
  ASSERT_TRUE(click(w, "logout"));
  ASSERT_TRUE(
      frameWhere([](const json& f) { return f.value("picker", false) && showsText(f, "退出并还原 Codex 配置"); }));
  photograph(w, "sign-out-sheet-light");
  ASSERT_TRUE(useDark(true));
  photograph(w, "sign-out-sheet-dark");
  ASSERT_TRUE(useDark(false));
  SetForegroundWindow(w);
  INPUT esc[2]{};
  esc[0].type = esc[1].type = INPUT_KEYBOARD;
  esc[0].ki.wVk = esc[1].ki.wVk = VK_ESCAPE;
  esc[1].ki.dwFlags = KEYEVENTF_KEYUP;
  SendInput(2, esc, sizeof(INPUT));
  ASSERT_TRUE(frameWhere([](const json& f) { return !f.value("picker", true) && hitIn(f, "logout"); }));
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(storedSession());
  EXPECT_EQ(files(), applied);

  ASSERT_TRUE(click(w, "logout"));
  ASSERT_TRUE(click(w, "pick:1"));  // 退出并还原 Codex 配置
  ASSERT_TRUE(frameWhere(
      [](const json& f) { return panelIs(f, 2) && f.value("toast", "") == "已退出登录，Codex 配置已还原"; }, 30s))
      << frame().dump();
  EXPECT_FALSE(storedSession());
  EXPECT_EQ(files(), std::pair(userConfig, userAuth));
  sendsUsersOwn();
}

// Settings Codex reads from outside its files, as Windows keeps them (here in the test's prefix):
// the window names each with where it lives and says "已应用" only once none stands. The real
// Codex agrees: with the variable it sends that key, not the one the helper wrote.
TEST_F(Journey, SettingsOutsideTheFilesAreNamedAndNothingSaysApplied) {
  NEEDS_CODEX_CLI();
  box.setFakeState({{"packages", json::array({codexPackage})}});
  storeSession("demo-app-token", "sk-VtDemo1001aQ7mZ2xK9pL4rN8sB3wE6yH5z", 1001);
  fs::path data = box.root / pathOf("程序 数据");
  ASSERT_FALSE(createPrivateDirs(data / "OpenAI" / "Codex"));
  box.setEnv("ProgramData", pathText(data));
  const std::string variable = "sk-VtDemo1003hY5bN2pQ8tJ4mC7vL1xS6dR9b";
  const wchar_t* environment = L"Environment";
  const wchar_t* policy = L"SOFTWARE\\Policies\\OpenAI\\Codex";
  auto setText = [](HKEY root, const wchar_t* key, const wchar_t* name, const std::string& value) {
    std::wstring w = wide(value);
    return RegSetKeyValueW(root, key, name, REG_SZ, w.c_str(), DWORD((w.size() + 1) * sizeof(wchar_t)));
  };
  struct cleanUp {
    ~cleanUp() {
      RegDeleteKeyValueW(HKEY_CURRENT_USER, L"Environment", L"CODEX_API_KEY");
      RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Policies\\OpenAI\\Codex", L"RequirementsPath");
    }
  } registry;
  ASSERT_EQ(setText(HKEY_CURRENT_USER, environment, L"CODEX_API_KEY", variable), ERROR_SUCCESS);
  helper app;
  HWND w = app.window();
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(
      frameWhere([](const json& f) { return panelIs(f, 3) && hitIn(f, "apply") && hitIn(f, "key-select"); }, 20s));

  const std::string named =
      "Codex 不会使用中转站：用户环境变量 CODEX_API_KEY 会代替 auth.json 里的令牌，Codex 不会用助手写入的令牌";
  ASSERT_TRUE(click(w, "apply"));
  ASSERT_TRUE(frameWhere(
      [](const json& f) { return f.value("toast", "") == "配置已写入，但 Codex 还不会使用中转站，原因见上方"; }, 30s))
      << frame().dump();
  ASSERT_TRUE(frameWhere([&](const json& f) {
    return showsText(f, named) && showsText(f, "未应用") && showsText(f, "应用到 Codex") && !f.value("animating", true);
  }));
  EXPECT_TRUE(windowSaysCodexUses().key.empty()) << "no key is in use";
  photograph(w, "apply-blocked-light");
  codexRequest sent = codexSends({.env = {"CODEX_API_KEY=" + variable}});
  EXPECT_EQ(sent.key, variable) << "the variable's key, not the one written\n"
                                << sent.said << "\n"
                                << sim.requests().size();

  // Gone from the environment: Codex uses what the window applied.
  RegDeleteKeyValueW(HKEY_CURRENT_USER, environment, L"CODEX_API_KEY");
  ASSERT_TRUE(
      frameWhere([](const json& f) { return !textStarting(f, "已应用 · ").empty() && showsText(f, "重新应用"); }, 15s));
  expectCodexDoesWhatTheWindowSays();

  // An administrator's requirements that leave the relay out, where %ProgramData% says, then where
  // the policy points.
  fs::path requirements = data / "OpenAI" / "Codex" / "requirements.toml";
  ASSERT_FALSE(writePrivateFile(requirements, "allowed_model_providers = [\"openai\"]\n"));
  const std::string refused =
      "Codex 现在无法启动：" + pathText(requirements) + " 不允许中转站（veltrania）作为模型提供方";
  ASSERT_TRUE(frameWhere([&](const json& f) { return showsText(f, refused) && showsText(f, "未应用"); }, 15s))
      << frame().dump();
  photograph(w, "apply-requirements-light");
  ASSERT_TRUE(removeFile(requirements));
  fs::path elsewhere = box.root / pathOf("策略 ’s.toml");
  ASSERT_FALSE(writePrivateFile(elsewhere, "allowed_login_methods = [\"chatgpt\"]\n"));
  ASSERT_EQ(setText(HKEY_LOCAL_MACHINE, policy, L"RequirementsPath", pathText(elsewhere)), ERROR_SUCCESS);
  const std::string chatgpt =
      "Codex 不会使用中转站：" + pathText(elsewhere) + " 只允许用 ChatGPT 登录，Codex 不会发送令牌";
  ASSERT_TRUE(frameWhere([&](const json& f) { return showsText(f, chatgpt) && showsText(f, "未应用"); }, 15s))
      << frame().dump();
  RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, policy, L"RequirementsPath");
  EXPECT_TRUE(frameWhere([](const json& f) { return !textStarting(f, "已应用 · ").empty(); }, 15s));
}

// Codex had no files: restoring the original takes the helper's away, and no empty config.toml
// stays behind.
TEST_F(Journey, RestoringAnOriginalOfNothingLeavesNoFiles) {
  box.setFakeState({{"packages", json::array({codexPackage})}});
  storeSession("demo-app-token", "sk-VtDemo1001aQ7mZ2xK9pL4rN8sB3wE6yH5z", 1001);
  helper app;
  HWND w = app.window();
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(click(w, "apply"));
  ASSERT_TRUE(frameWhere([](const json& f) { return f.value("toast", "").starts_with("已应用"); }, 30s));
  ASSERT_TRUE(fs::exists(box.codexHome / "config.toml"));
  ASSERT_TRUE(click(w, "restore"));
  ASSERT_TRUE(
      frameWhere([](const json& f) { return f.value("picker", false) && showsText(f, "Codex 原本没有配置文件"); }));
  ASSERT_TRUE(click(w, "pick:0"));
  ASSERT_TRUE(frameWhere([](const json& f) { return f.value("toast", "") == "Codex 配置已还原"; }, 30s));
  EXPECT_FALSE(fs::exists(box.codexHome / "config.toml"));
  EXPECT_FALSE(fs::exists(box.codexHome / "auth.json"));
}

TEST_F(Journey, ThirtyKeysScrollInThePicker) {
  json state = sim.control("GET", "/_sim/state");
  json& user = state["users"][0];
  json ids = json::array();
  for (int i = 0; i < 30; ++i) {
    std::int64_t id = 5000 + i;
    user["keys"].push_back({{"id", id},
                            {"name", "令牌 " + std::to_string(i + 1)},
                            {"secret", "sk-many" + std::to_string(id)},
                            {"group", i % 3 ? "vip" : "auto"},
                            {"remain", i}});
    ids.push_back(id);
  }
  user["app_tokens"][0]["keys"] = ids;
  user["app_tokens"][0]["bound"] = 5000;
  sim.control("PUT", "/_sim/state", state);
  box.setFakeState({{"packages", json::array({codexPackage})}});
  storeSession("demo-app-token", "sk-many5000", 5000);
  helper app;
  HWND w = app.window();
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(frameWhere([](const json& f) { return panelIs(f, 3) && hitIn(f, "key-select"); }, 20s));
  ASSERT_TRUE(click(w, "key-select"));
  ASSERT_TRUE(frameWhere([](const json& f) { return hitIn(f, "pick:0") && !f.value("animating", true); }));
  EXPECT_FALSE(hitIn(frame(), "pick:29")) << "the list is longer than the sheet";
  photograph(w, "picker-long-light");
  json shown = frame();
  const json* sheet = hitIn(shown, "pick:sheet");
  ASSERT_NE(sheet, nullptr);
  int x = int((*sheet)["x"].get<double>() + 40), y = int((*sheet)["y"].get<double>() + (*sheet)["h"].get<double>() / 2);
  PostMessageW(w, WM_MOUSEMOVE, 0, MAKELPARAM(x, y));
  wheel(w, x, y, -40);
  ASSERT_TRUE(frameWhere(
      [](const json& f) { return hitIn(f, "pick:29") && !hitIn(f, "pick:0") && !f.value("animating", true); }));
  photograph(w, "picker-scrolled-light");
  ASSERT_TRUE(click(w, "pick:29"));
  // Codex holds no key yet: the picked key is simply the one applied.
  EXPECT_TRUE(
      frameWhere([](const json& f) { return showsText(f, "应用到 Codex") && showsText(f, "令牌 30  ·  vip  ×1.5"); }));
}

}  // namespace
}  // namespace veltrania
