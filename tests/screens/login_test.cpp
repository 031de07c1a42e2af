// The sign-in panel: its idle and waiting forms, which error it shows, the code well, copying the
// code, reopening the approval page, and starting a flow from the window.
#include <gtest/gtest.h>

#include "screens/screens.h"
#include "tests/screens/harness.h"

namespace veltrania {
namespace {

using namespace std::chrono_literals;
using testing::heldCalls;
using testing::screenHarness;

helperState installedWith(loginState l) {
  helperState s;
  s.CodexInstalled = true;
  s.Login = std::move(l);
  return s;
}

class SignIn : public ::testing::Test {
 protected:
  // What the background jobs touch is declared before the harness, which waits for them when it
  // goes; the held calls after it, so that they are let go first.
  std::vector<std::string> copied, opened;
  std::vector<bool> adds;
  bool copyWorks = true;
  screenHarness h;
  heldCalls<error> start{error::make("closing")};
  void SetUp() override {
    h.a.act.startLogin = [this, held = start.fn()](bool add) {
      adds.push_back(add);
      return held();
    };
    h.a.act.copyText = [this](std::string_view t) {
      copied.emplace_back(t);
      return copyWorks;
    };
    h.a.act.openUrl = [this](const std::string& url) { opened.push_back(url); };
  }
  void show(const helperState& s) {
    h.publish(s);
    h.frame();
    h.settle();
  }
};

TEST_F(SignIn, FormsAndWhichErrorShows) {
  struct {
    const char* what;
    loginState login;
    std::string loginErr;
    bool waitingForm;
    std::string error;  // "" = no error block
  } cases[] = {
      {"idle", {}, "", false, ""},
      {"start failed", {}, "连接中转站失败：超时", false, "连接中转站失败：超时"},
      {"waiting", {loginPhase::waiting, "ABCD-2345", "http://x/device", "", false}, "", true, ""},
      {"flow failed", {loginPhase::error, "", "", "用户拒绝了授权", false}, "", false, "用户拒绝了授权"},
      {"flow failed wins over a later start error", {loginPhase::error, "", "", "授权已过期", false}, "网络错误", false, "授权已过期"},
      {"start error shows again once the phase moves on", {loginPhase::idle, "", "", "", false}, "网络错误", false, "网络错误"},
      {"an add flow leaves the panel idle", {loginPhase::waiting, "WXYZ-6789", "http://x/d", "", true}, "", false, ""},
      {"an add flow's error is not the panel's", {loginPhase::error, "", "", "加错了", true}, "", false, ""},
  };
  for (auto& k : cases) {
    h.a.loginErr = k.loginErr;
    show(installedWith(k.login));
    EXPECT_EQ(h.a.panel, panelKind::signIn);
    EXPECT_EQ(h.shows("重新获取授权码"), k.waitingForm) << k.what;
    EXPECT_EQ(h.shows("在本地登录"), !k.waitingForm) << k.what;
    EXPECT_EQ(h.find("copy-code") != nullptr, k.waitingForm) << k.what;
    EXPECT_EQ(h.find("reopen") != nullptr, k.waitingForm) << k.what;
    EXPECT_EQ(h.shows("在浏览器中确认登录。助手只能查看余额、令牌和切换分组。"), !k.waitingForm) << k.what;
    if (!k.error.empty()) {
      EXPECT_TRUE(h.shows(k.error)) << k.what;
    }
    std::size_t blocks = h.drawing([&] {
      stack body(h.u, 0, 0, 400, bodySecondGap, bodyLaterGap);
      loginBody(h.a, body);
      return body.pieces();
    });
    EXPECT_EQ(blocks, (k.waitingForm ? 3u : 2u) + (k.error.empty() ? 0u : 1u)) << k.what;
  }
  // The code is drawn one character per cell, the hyphen in a cell of its own.
  show(installedWith({loginPhase::waiting, "ABCD-2345", "http://x/device", "", false}));
  for (const char* ch : {"A", "B", "C", "D", "-", "2", "3", "4", "5"}) EXPECT_TRUE(h.shows(ch)) << ch;
}

TEST_F(SignIn, CodeWellHasEqualCells) {
  for (float scale : {1.0f, 1.5f}) {
    h.u.scale = scale;
    h.drawing([&] {
      sizeF cell = h.u.c.measure("W", true, true, 26, 0);
      sizeF nine = userCodeSize(h.u, "ABCD-2345");
      EXPECT_FLOAT_EQ(nine.W, 9 * cell.W + (8 * 5 + 40) * scale);
      EXPECT_FLOAT_EQ(nine.H, cell.H + 28 * scale);
      // Characters of any width take the same cells; a byte that is not UTF-8 takes one.
      EXPECT_FLOAT_EQ(userCodeSize(h.u, "码码码").W, userCodeSize(h.u, "iii").W);
      EXPECT_FLOAT_EQ(userCodeSize(h.u, "A\xFF").W, userCodeSize(h.u, "AB").W);
      return 0;
    });
  }
}

TEST_F(SignIn, CopyAndReopen) {
  show(installedWith({loginPhase::waiting, "ABCD-2345", "http://127.0.0.1:8790/device?code=ABCD-2345", "", false}));
  h.clickOn("copy-code");
  h.frame();
  EXPECT_EQ(copied, (std::vector<std::string>{"ABCD-2345"}));
  EXPECT_EQ(h.u.toastMsg, "授权码已复制");
  h.u.toastMsg.clear();
  copyWorks = false;
  h.clickOn("copy-code");
  h.frame();
  EXPECT_EQ(copied.size(), 2u);
  EXPECT_EQ(h.u.toastMsg, "") << "a failed copy says nothing";
  // Ctrl+C anywhere does the same as the click.
  copyWorks = true;
  h.u.keyDown(key::copy, false, false);
  h.frame();
  EXPECT_EQ(copied.size(), 3u);
  EXPECT_EQ(h.u.toastMsg, "授权码已复制");

  // "没有打开？" opens the page again and shows its address, to paste into any browser.
  EXPECT_FALSE(h.shows("http://127.0.0.1:8790/device?code=ABCD-2345"));
  h.clickOn("reopen");
  h.frame();
  EXPECT_EQ(opened, (std::vector<std::string>{"http://127.0.0.1:8790/device?code=ABCD-2345"}));
  h.settle();
  EXPECT_TRUE(h.shows("http://127.0.0.1:8790/device?code=ABCD-2345"));
  h.clickOn("copy-url");
  h.frame();
  EXPECT_EQ(copied.back(), "http://127.0.0.1:8790/device?code=ABCD-2345");
  EXPECT_EQ(h.u.toastMsg, "链接已复制");
  // A new flow hides the old flow's address until asked again.
  show(installedWith({loginPhase::waiting, "WXYZ-6789", "http://127.0.0.1:8790/device?code=WXYZ-6789", "", false}));
  EXPECT_EQ(h.find("copy-url"), nullptr);

  // An address the helper refuses to open: nothing opened, the panel says why instead of "the
  // browser is open", and offers nothing that would open it.
  for (const char* refused : {"", "file:///C:/Windows/System32/calc.exe", "http://relay.test/device?code=A B"}) {
    show(installedWith({loginPhase::waiting, "ABCD-2345", refused, "", false}));
    EXPECT_TRUE(h.shows("中转站给出的授权地址无法安全打开（不是普通的网页地址），请点“重新获取授权码”再试。")) << refused;
    EXPECT_FALSE(h.shows("浏览器已打开，核对授权码后点击“确认授权”。")) << refused;
    EXPECT_EQ(h.find("reopen"), nullptr) << refused;
    EXPECT_EQ(h.find("copy-url"), nullptr) << refused;
  }
  EXPECT_EQ(opened.size(), 1u);

  // While the picker is open the code is not copied, even if its click were pending.
  h.u.openPicker("x", {{1, "", "one", ""}}, 0, nullptr);
  h.frame();
  h.u.click = "copy-code";
  h.frame();
  h.u.keyDown(key::copy, false, false);
  h.frame();
  EXPECT_EQ(copied.size(), 4u);

  // Without the waiting form, Ctrl+C copies nothing.
  h.u.pick.open = false;
  show(installedWith({}));
  h.u.keyDown(key::copy, false, false);
  h.frame();
  EXPECT_EQ(copied.size(), 4u);
}

TEST_F(SignIn, LoginClickStartsAFlowAndItsErrorLandsInThePanel) {
  show(installedWith({}));
  h.clickOn("login");
  h.frame();
  ASSERT_TRUE(start.waitCalls(1));
  start.answer(0, error::make("连接中转站失败：无法连接"));
  ASSERT_TRUE(h.waitQueued());
  h.frame();
  h.frame();
  EXPECT_EQ(h.a.loginErr, "连接中转站失败：无法连接");
  EXPECT_TRUE(h.shows("连接中转站失败：无法连接"));
  EXPECT_TRUE(h.shows("在本地登录")) << "the user can try again";

  // A new attempt clears the old message at once; success leaves it empty.
  h.clickOn("login");
  h.frame();
  EXPECT_EQ(h.a.loginErr, "");
  ASSERT_TRUE(start.waitCalls(2));
  start.answer(1, {});
  ASSERT_TRUE(h.waitQueued());
  h.frame();
  EXPECT_EQ(h.a.loginErr, "");
  show(installedWith({loginPhase::waiting, "NEWC-0DE1", "http://x", "", false}));
  EXPECT_TRUE(h.shows("重新获取授权码"));
  h.clickOn("login");
  h.frame();
  ASSERT_TRUE(start.waitCalls(3)) << "while waiting the button gets a new code";
  EXPECT_EQ(adds, (std::vector<bool>{false, false, false}));
}

}  // namespace
}  // namespace veltrania
