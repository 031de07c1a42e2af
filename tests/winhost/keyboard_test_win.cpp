// The whole helper with the keyboard alone, end to end: key presses go in as the keyboard makes
// them (SendInput, to the window in front), and the frame record tells where the focus is.
#include <regex>

#include "tests/winhost/journey_win.h"

namespace veltrania {
namespace {

using namespace std::chrono_literals;
using namespace testing;

class Keyboard : public Journey {
 protected:
  HWND w = nullptr;

  // One key, with a modifier held around it.
  void press(WORD vk, WORD modifier = 0) {
    SetForegroundWindow(w);
    std::vector<INPUT> in;
    auto add = [&](WORD k, bool up) {
      INPUT i{};
      i.type = INPUT_KEYBOARD;
      i.ki.wVk = k;
      i.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
      in.push_back(i);
    };
    if (modifier) add(modifier, false);
    add(vk, false);
    add(vk, true);
    if (modifier) add(modifier, true);
    SendInput(UINT(in.size()), in.data(), sizeof(INPUT));
  }
  std::string focus() { return frame().value("focus", ""); }
  // Tab until `id` has the focus; false when a round of the page never reaches it.
  bool tabTo(const std::string& id) {
    if (!frameWhere([&](const json& f) { return hitIn(f, id) != nullptr; })) return false;
    for (int i = 0; i < 40 && focus() != id; ++i) {
      std::string was = focus();
      press(VK_TAB);
      frameWhere([&](const json& f) { return f.value("focus", "") != was; }, 3s);
    }
    return focus() == id && frameWhere([](const json& f) { return f.value("focusShown", false); });
  }
  // Pictures of the window as it is, light and dark, ending light.
  void photographBoth(const std::string& name) {
    photograph(w, name + "-light");
    EXPECT_TRUE(useDark(true)) << name;
    photograph(w, name + "-dark");
    EXPECT_TRUE(useDark(false)) << name;
  }
  // Tab to `id` and press Enter on it.
  bool activate(const std::string& id) {
    if (!tabTo(id)) return false;
    press(VK_RETURN);
    return true;
  }
};

TEST_F(Keyboard, InstallSignInApplySwitchAndMoveAKey) {
  box.setFakeState({{"packages", json::array()}, {"package", codexPackage}});
  helper app;
  w = app.window();
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(frameWhere([](const json& f) { return f.value("panel", 0) == 1 && hitIn(f, "install"); }, 20s));

  ASSERT_TRUE(activate("install"));
  ASSERT_TRUE(frameWhere([](const json& f) { return f.value("panel", 0) == 2 && hitIn(f, "login"); }, 90s));

  // Sign in: Enter on the button, Ctrl+C for the code, the browser's approval.
  ASSERT_TRUE(activate("login"));
  std::string code;
  ASSERT_TRUE(frameWhere([&](const json& f) {
    code = newestFlow().value("user_code", "");
    return !code.empty() && hitIn(f, "copy-code");
  }));
  EXPECT_EQ(focus(), "login") << "the button stays, as 重新获取授权码";
  press('C', VK_CONTROL);
  EXPECT_TRUE(frameWhere([](const json& f) { return f.value("toast", "") == "授权码已复制"; }));
  EXPECT_EQ(clipboardText(), code);
  sim.control("POST", "/_sim/flows/approve", {{"token_ids", {1001, 1002, 1003}}});
  ASSERT_TRUE(frameWhere([](const json& f) { return f.value("panel", 0) == 3 && hitIn(f, "apply"); }, 20s));

  // Apply, with pictures of the focused primary button.
  ASSERT_TRUE(tabTo("apply"));
  photographBoth("focus-button");
  press(VK_RETURN);
  ASSERT_TRUE(frameWhere([](const json& f) { return f.value("toast", "").starts_with("已应用，默认模型 "); }, 30s))
      << frame().dump();

  // Switch keys: the selector's picker opens on the key in use; Down and Enter choose the next.
  ASSERT_TRUE(activate("key-select"));
  ASSERT_TRUE(frameWhere([](const json& f) { return f.value("picker", false) && f.value("focus", "") == "pick:0"; }));
  press(VK_DOWN);
  ASSERT_TRUE(frameWhere([](const json& f) { return f.value("focus", "") == "pick:1"; }));
  photographBoth("focus-picker-row");
  press(VK_RETURN);
  ASSERT_TRUE(frameWhere([](const json& f) { return !f.value("picker", true) && showsText(f, "换用此令牌"); }))
      << frame().dump();
  EXPECT_EQ(focus(), "key-select") << "back on the selector";
  ASSERT_TRUE(activate("apply"));
  ASSERT_TRUE(frameWhere([](const json& f) { return f.value("toast", "").starts_with("已换用令牌，默认模型 "); }, 30s))
      << frame().dump();
  json auth = json::parse(readFile(box.codexHome / "auth.json").value_or("{}"), nullptr, false);
  EXPECT_EQ(auth.value("OPENAI_API_KEY", ""), "sk-VtDemo1002cF4jT8uV1nR6kM3qD9gW2zX7a");

  // Move a key to another group, with pictures of a focused group button.
  ASSERT_TRUE(frameWhere([](const json& f) { return hitIn(f, "group:1003") != nullptr; }, 20s));
  ASSERT_TRUE(tabTo("group:1003"));
  photographBoth("focus-group");
  press(VK_RETURN);
  ASSERT_TRUE(frameWhere([](const json& f) { return f.value("picker", false); }));
  press(VK_END);
  press(VK_RETURN);
  ASSERT_TRUE(frameWhere([](const json& f) { return f.value("toast", "") == "分组已切换"; }, 20s)) << frame().dump();
  EXPECT_EQ(focus(), "group:1003");

  // Escape closes a picker without a change; F5 reads the account again.
  press(VK_RETURN);
  ASSERT_TRUE(frameWhere([](const json& f) { return f.value("picker", false); }));
  press(VK_ESCAPE);
  ASSERT_TRUE(frameWhere([](const json& f) { return !f.value("picker", true); }));
  json state = sim.control("GET", "/_sim/state");
  state["users"][0]["balance"] = 41.25;
  sim.control("PUT", "/_sim/state", state);
  press(VK_F5);
  EXPECT_TRUE(frameWhere([](const json& f) { return showsText(f, "$41.25"); }));
}

}  // namespace
}  // namespace veltrania
