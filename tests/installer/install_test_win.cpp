// Closing, starting and installing Codex through the real runner and our PowerShell stand-in,
// which does to its state file what the cmdlets would do to the machine.
#include <gtest/gtest.h>

#include "core/datadir.h"
#include "installer/install.h"
#include "installer/restart.h"
#include "tests/support/sandbox.h"

namespace veltrania {
namespace {

using json = nlohmann::json;

const json codex = {{"family", "OpenAI.Codex_2p2nqsd0c76g0"}, {"appId", "App"}, {"name", "OpenAI.Codex"},
                    {"dir", "C:\\Program Files\\WindowsApps\\Bob’s Codex"}, {"exe", "Codex"}};

json readState(testing::sandbox& box) { return json::parse(readFile(box.root / "fakeps-state.json").value_or("{}")); }

// Builds a detector and a restarter on the real runner and clock; the restarter gets detection
// through the callback.
restartResult restartNow() {
  codexDetector detector(powershell, systemClock());
  return codexRestarter([&] { return detector.detect(); }, powershell,
                        systemClock())
      .restart();
}

TEST(RestartThroughPowerShell, ClosesOnlyCodexAndStartsItAgain) {
  testing::sandbox box;
  std::string dir = codex["dir"];
  // Four processes: one closable by its window and one with a lower-case name inside the package
  // folder, one with the same name elsewhere, and another program inside the package folder. Only
  // the first two must close, so matching needs both the name, regardless of case, and the folder.
  box.useFakePowershell(
      {{"packages", {codex}},
       {"processes",
        {{{"id", 11}, {"name", "Codex"}, {"path", dir + "\\app\\Codex.exe"}, {"closes", "window"}},
         {{"id", 12}, {"name", "codex"}, {"path", dir + "\\Codex.exe"}, {"closes", "taskkill"}},
         {{"id", 13}, {"name", "Codex"}, {"path", "C:\\Other\\Codex.exe"}, {"closes", "window"}},
         {{"id", 14}, {"name", "Helper"}, {"path", dir + "\\Helper.exe"}, {"closes", "window"}}}}});
  restartResult r = restartNow();
  EXPECT_FALSE(r.err) << r.err.text();
  EXPECT_TRUE(r.wasRunning);
  json state = readState(box);
  // closedBy records how each process was ended, keyed by its id.
  EXPECT_EQ(state["closedBy"], (json{{"11", "window"}, {"12", "taskkill"}}));
  EXPECT_EQ(state["processes"].size(), 2u);  // same name elsewhere, and another program of the package
  // Started through the shell's apps folder as family!appId.
  EXPECT_EQ(state["started"], json::array({"shell:AppsFolder\\OpenAI.Codex_2p2nqsd0c76g0!App"}));

  // Not running now: nothing to close, started all the same.
  r = restartNow();
  // The two survivors do not count as running.
  EXPECT_FALSE(r.wasRunning);
  EXPECT_EQ(readState(box)["started"].size(), 2u);
}

TEST(RestartThroughPowerShell, FailuresSayWhatFailed) {
  testing::sandbox box;
  box.useFakePowershell({{"packages", {codex}}, {"startFails", "Start-Process : 找不到应用程序"}});
  restartResult r = restartNow();
  EXPECT_EQ(r.err.text(), "打开 Codex 失败：Start-Process : 找不到应用程序");
  // Nothing was running to close, so wasRunning stays false.
  EXPECT_FALSE(r.wasRunning);

  // With no packages at all, restarting stops at detection.
  box.setFakeState({{"packages", json::array()}});
  EXPECT_EQ(restartNow().err.text(), "没有检测到 Codex");
}

class InstallThroughPowerShell : public ::testing::Test {
 public:
  testing::sandbox box;
  fs::path dir = dataDir();
  fs::path package = dir / "Codex-x64.msix";
  fs::path log = dir / "install-codex.log";
  // Built on the real runner and the real data directory lookup.
  packageInstaller installer{powershell, dataDir};

  void SetUp() override { writePrivateFile(package, "msix bytes"); }
  void use(json state) {
    state["package"] = codex;
    box.useFakePowershell(state);
  }
};

TEST_F(InstallThroughPowerShell, ApprovedByTheUserOrAnotherAdministrator) {
  // "same" means the user approved the prompt, so the elevated script installs the package
  // directly.
  use({{"elevation", "same"}});
  installOutcome r = installer.install(package);
  EXPECT_FALSE(r.err) << r.err.text();
  EXPECT_EQ(readState(box)["packages"][0]["source"], pathText(package));
  EXPECT_FALSE(fs::exists(dir / "install-codex.ps1"));
  EXPECT_EQ(readFile(log), "\xEF\xBB\xBFinstalled\r\n");

  // "other" means another administrator approved: the package is provisioned, then registered for
  // this user.
  use({{"elevation", "other"}});
  r = installer.install(package);
  EXPECT_FALSE(r.err) << r.err.text();
  json state = readState(box);
  EXPECT_EQ(state["packages"].size(), 1u);  // registered for the user after provisioning
  EXPECT_EQ(state["provisioned"].size(), 0u);
  // The last run is the registration script.
  EXPECT_EQ(box.fakeLog().back()["script"], registerScript);
}

TEST(InstallWithALongProfile, TheElevatedCommandFitsAndNamesPowerShellByItsPath) {
  testing::sandbox box;
  // A long profile folder with Chinese, blanks and typographic quotes: the command line that
  // reaches the elevation prompt must still fit ShellExecuteEx's limit.
  box.setEnv("LOCALAPPDATA", pathText(box.root / pathOf("Users") /
                                      pathOf("张伟 Zhang Wei’s Work Account (Bob’s ‘Second’ Laptop) 第二台电脑的用户") /
                                      pathOf("AppData") / pathOf("Local")));
  fs::path package = dataDir() / "Codex-x64.msix";
  createPrivateDirs(dataDir());
  writePrivateFile(package, "msix bytes");
  box.useFakePowershell({{"package", codex}});
  installOutcome r = packageInstaller(powershell, dataDir).install(package);
  EXPECT_FALSE(r.err) << r.err.text();
  json state = readState(box);
  EXPECT_EQ(state["elevatedProgram"], pathText(elevatedPowershell()));
  EXPECT_LT(state["elevatedLength"].get<std::size_t>(), 1536u);  // three quarters of the limit
  EXPECT_EQ(state["packages"][0]["source"], pathText(package));
}

TEST_F(InstallThroughPowerShell, FailuresAndTheirMessages) {
  struct {
    const char* name;
    // Each case is a failed install: a refused prompt, install errors mapped to hints, an unsigned
    // package flagged as bad, a failed registration after provisioning, no result, and a script
    // changed while waiting for approval, which the hash check stops.
    json state;
    std::string error;
    bool badPackage;
  } cases[] = {
      {"refused", {{"elevation", "refuse"}},
       "需要管理员权限：Codex 自带一个系统服务，Windows 要求以管理员身份安装。请重新点击安装，并在弹出的窗口中选择“是”", false},
      {"in use", {{"install", {{"error", "Deployment failed with HRESULT: 0x80073D02, 资源正在使用"}}}},
       "安装失败：Codex 正在运行，请先关闭 Codex 后重试", false},
      {"sideloading", {{"install", {{"error", "Deployment failed with HRESULT: 0x80073CFF"}}}},
       "安装失败：系统未允许安装应用包，请在 设置 → 系统 → 开发者选项 中打开“从任意源安装应用”后重试", false},
      {"disk", {{"install", {{"error", "0x80070070 磁盘空间不足"}}}}, "安装失败：C 盘空间不足，Codex 需要约 2.5 GB 空间",
       false},
      {"newer installed", {{"install", {{"error", "HRESULT: 0x80073D06"}}}}, "安装失败：电脑上已经装有更新版本的 Codex", false},
      {"unsigned", {{"install", {{"error", "Deployment failed with HRESULT: 0x800B0100"}}}},
       "安装失败：Deployment failed with HRESULT: 0x800B0100", true},
      {"registration fails", {{"elevation", "other"}, {"registerFails", "Add-AppxPackage : 0x80073CF9 失败"}},
       "安装失败：C 盘空间不足，Codex 需要约 2.5 GB 空间", false},
      {"no result", {{"install", {{"silent", true}}}}, "安装失败：安装程序没有返回结果，请重试", false},
      {"script swapped before the prompt", {{"tamper", true}},
       "安装失败：安装脚本在等待授权时被改动，为了安全没有运行", false},
  };
  for (const auto& c : cases) {
    writePrivateFile(log, "\xEF\xBB\xBFinstalled\r\n");  // an earlier run's result
    use(c.state);
    installOutcome r = installer.install(package);
    EXPECT_EQ(r.err.text(), c.error) << c.name;
    EXPECT_EQ(r.badPackage, c.badPackage) << c.name;
    // The script file is removed after failures too.
    EXPECT_FALSE(fs::exists(dir / "install-codex.ps1")) << c.name;
    // No case leaves a package registered.
    EXPECT_EQ(readState(box).value("packages", json::array()).size(), 0u) << c.name;
  }
}

}  // namespace
}  // namespace veltrania
