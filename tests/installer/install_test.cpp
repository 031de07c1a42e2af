/*
 * Checks the install helpers that need no Windows: digests, turning installer error text into
 * hints, telling broken-package errors apart, building the elevated command and its launcher, and
 * packageInstaller driven by a scripted runner. The installer writes the script file, clears any
 * old result file, runs the launcher, reads what the elevated script left, may run a registration
 * script, and deletes the script file. The fixture's play function answers for both runs and
 * records each script and its limits.
 */
#include <gtest/gtest.h>

#include "core/sha256.h"
#include "core/utf.h"
#include "installer/install.h"
#include "tests/support/sandbox.h"

namespace veltrania {
namespace {

// Covers an empty input, one block, a 56-byte message whose padding must spill into a second
// block, and a million bytes over many blocks.
TEST(Sha256, KnownDigests) {
  EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(sha256Hex(std::string(1000000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// Known codes or phrases anywhere in the text map to a fixed hint; anything else falls back to its
// first line, trimmed. The code match is case-sensitive: the lower-case 0x80073cff gets no hint.
TEST(InstallHint, KnownErrorsBecomePlainHints) {
  struct {
    std::string text;
    std::string hint;
  } cases[] = {
      {"Deployment failed with HRESULT: 0x80073CFF, 需要开发者许可证", "系统未允许安装应用包，请在 设置 → 系统 → 开发者选项 中打开“从任意源安装应用”后重试"},
      {"Sideloading is disabled by policy", "系统未允许安装应用包，请在 设置 → 系统 → 开发者选项 中打开“从任意源安装应用”后重试"},
      {"失败 0x80073D02\n资源正在使用", "Codex 正在运行，请先关闭 Codex 后重试"},
      {"0x80073CF9", "C 盘空间不足，Codex 需要约 2.5 GB 空间"},
      {"磁盘已满 0x80070070", "C 盘空间不足，Codex 需要约 2.5 GB 空间"},
      {"0x80073D06 a higher version", "电脑上已经装有更新版本的 Codex"},
      {"error 0x80073cff in lower case\nsecond line", "error 0x80073cff in lower case"},
      {"  something else\r\nline two", "something else"},
  };
  for (const auto& c : cases) EXPECT_EQ(installHint(c.text), c.hint) << c.text;
}

// Only errors about the package file itself count; a blocked install, a busy app, a full disk, an
// untrusted root and empty text do not.
TEST(BrokenPackage, OnlyErrorsOfTheFileItself) {
  for (const char* broken : {"HRESULT: 0x80073CF0, 无法打开包", "0x800B0100 no signature", "0x80096010",
                             "APPX_E_CORRUPT_CONTENT 0x80080206", "hresult 0x80080204"}) {
    EXPECT_TRUE(brokenPackage(broken)) << broken;
  }
  for (const char* other : {"0x80073D02", "0x80073CFF", "0x80070070", "0x800B0109 untrusted root", ""}) {
    EXPECT_FALSE(brokenPackage(other)) << other;
  }
}

// The command reads the script by its quoted path, hashes those bytes and compares with the
// expected hash; the user's SID is left as sidMarker for the launcher to fill in.
TEST(ElevatedCommand, ChecksTheScriptItWillRunAndFitsTheElevationPrompt) {
  // A long profile folder with Chinese, blanks and typographic quotes.
  fs::path dir = pathOf("C:\\Users\\张伟 Zhang Wei’s Work Account (Bob’s ‘Second’ Laptop) 第二台电脑\\AppData\\Local\\Veltrania");
  // Any 64 hex digits do; the command only embeds the value.
  std::string hash(64, 'f');
  std::string cmd = elevatedCommand(dir / "install-codex.ps1", dir / "Codex-x64.msix", dir / "install-codex.log", hash);
  EXPECT_NE(cmd.find("ReadAllBytes(" + psQuote(pathText(dir / "install-codex.ps1")) + ")"), std::string::npos) << cmd;
  EXPECT_NE(cmd.find("if($h -ne '" + hash + "')"), std::string::npos);
  EXPECT_NE(cmd.find("-UserSid '" + std::string(sidMarker) + "'"), std::string::npos);

  // What ShellExecuteEx gets once the launcher has put in the longest security identifier there
  // is; it refuses more than about 2,048 characters.
  std::string line = elevatedArguments(cmd);
  // Every sub-authority at the 32-bit maximum gives the longest SID the launcher can put in.
  line.replace(line.find(sidMarker), sidMarker.size(), "S-1-5-21-4294967295-4294967295-4294967295-4294967295");
  // Counted in UTF-16 units, as the prompt receives it: program path, one space, then the
  // arguments, so each Chinese character counts once rather than as three bytes.
  std::size_t length = utf16(pathText(elevatedPowershell())).size() + 1 + utf16(line).size();
  EXPECT_LT(length, 1100u) << line;

  // The launcher starts the elevated PowerShell hidden, waits for it, gets its process back and
  // fails outright if Start-Process does.
  std::string launcher = launcherScript(elevatedPowershell(), elevatedArguments(cmd));
  EXPECT_NE(launcher.find("Start-Process -FilePath " + psQuote(pathText(elevatedPowershell())) +
                          " -ArgumentList $arguments -Verb RunAs -WindowStyle Hidden -Wait -PassThru -ErrorAction Stop"),
            std::string::npos)
      << launcher;
  // PowerShell is named by a full path ending in the Windows PowerShell folder, not looked up on
  // PATH.
  EXPECT_TRUE(pathText(elevatedPowershell()).ends_with("WindowsPowerShell\\v1.0\\powershell.exe"));
  EXPECT_EQ(launcher.find(" -File "), std::string::npos);  // the file is never run by name
}

// Plays the launcher and the elevated script: writes the result file as they would.
class Install : public ::testing::Test {
 public:
  testing::sandbox box;
  // The data folder sits under the sandbox's local app data.
  fs::path dir = box.localAppData / "Veltrania";
  fs::path log = dir / "install-codex.log";
  // Every script the installer ran, in order: the launcher first, the registration second.
  std::vector<std::string> scripts;
  std::vector<runLimits> limits;
  std::function<toolRun(const std::string&)> play;
  // The runner records each call and answers with play; the directory callback recreates dir
  // before handing it out.
  packageInstaller installer{[this](std::string_view s, const runLimits& l) {
                               scripts.emplace_back(s);
                               limits.push_back(l);
                               return play(std::string(s));
                             },
                             [this] {
                               createPrivateDirs(dir);
                               return dir;
                             }};
  void SetUp() override { createPrivateDirs(dir); }
  // Written with a UTF-8 BOM and CRLF, so the installer has to strip both before reading the
  // result.
  void result(const std::string& text) { writePrivateFile(log, "\xEF\xBB\xBF" + text + "\r\n"); }
};

// A CANCELLED in the launcher output wins even over a written "installed"; "provisioned" means
// another administrator approved, so a registration run follows; a broken package keeps its full
// first line instead of a hint.
TEST_F(Install, OutcomesAndTheirMessages) {
  struct {
    const char* name;
    toolRun launcher;
    std::optional<std::string> written;  // what the elevated script leaves in the result file
    std::optional<toolRun> registration;
    std::string error;
    bool badPackage;
  } cases[] = {
      {"installed", {"EXIT 0", {}}, "installed", std::nullopt, "", false},
      {"installed and more", {"EXIT 0", {}}, "installed\r\nWARNING: 已安装", std::nullopt, "", false},
      {"refused", {"some text\r\nCANCELLED", error::make("exit 2")}, std::nullopt, std::nullopt,
       "需要管理员权限：Codex 自带一个系统服务，Windows 要求以管理员身份安装。请重新点击安装，并在弹出的窗口中选择“是”", false},
      {"refused, even with a result", {"CANCELLED", error::make("exit 2")}, "installed", std::nullopt,
       "需要管理员权限：Codex 自带一个系统服务，Windows 要求以管理员身份安装。请重新点击安装，并在弹出的窗口中选择“是”", false},
      {"launcher broke", {"Start-Process : 系统找不到指定的文件。\r\n+ ...", error::make("exit 1")}, std::nullopt,
       std::nullopt, "安装失败：Start-Process : 系统找不到指定的文件。", false},
      {"PowerShell does not start", {"", error::make("找不到 Windows PowerShell")}, std::nullopt, std::nullopt,
       "安装失败：找不到 Windows PowerShell", false},
      {"launcher hangs before the prompt", {"WARNING: x", error::make("powershell.exe 运行超过 60 秒没有结束，已被停止"), true},
       std::nullopt, std::nullopt, "安装失败：powershell.exe 运行超过 60 秒没有结束，已被停止", false},
      {"another administrator", {"EXIT 0", {}}, "provisioned", toolRun{"", {}}, "", false},
      {"registration fails", {"EXIT 0", {}}, "provisioned",
       toolRun{"Add-AppxPackage : 0x80073D02 in use", error::make("exit 1")}, "安装失败：Codex 正在运行，请先关闭 Codex 后重试",
       false},
      {"registration does not start", {"EXIT 0", {}}, "provisioned", toolRun{"", error::make("找不到 Windows PowerShell")},
       "安装失败：找不到 Windows PowerShell", false},
      {"install error", {"EXIT 1", {}}, "Deployment failed with HRESULT: 0x80073CF9\r\n详细信息",
       std::nullopt, "安装失败：C 盘空间不足，Codex 需要约 2.5 GB 空间", false},
      {"broken package", {"EXIT 1", {}}, "Deployment failed with HRESULT: 0x80073CF0, 无法打开包。", std::nullopt,
       "安装失败：Deployment failed with HRESULT: 0x80073CF0, 无法打开包。", true},
      {"no result", {"EXIT 0", {}}, std::nullopt, std::nullopt, "安装失败：安装程序没有返回结果，请重试", false},
  };
  for (const auto& c : cases) {
    // Seeding before every case, successes included, means a result could only be read if the
    // installer failed to clear it.
    result("installed");  // stale, from an earlier run: must not count
    scripts.clear();
    limits.clear();
    play = [&](const std::string& s) -> toolRun {
      // The registration run is told apart by its exact script text; only cases with a
      // registration reach it.
      if (s == registerScript) return *c.registration;
      EXPECT_FALSE(fs::exists(log)) << c.name;  // removed before the launcher ran
      EXPECT_TRUE(fs::exists(dir / "install-codex.ps1")) << c.name;
      // The result file appears during the launcher's run, as the elevated script would leave it.
      if (c.written) result(*c.written);
      return c.launcher;
    };
    installOutcome r = installer.install(dir / "Codex-x64.msix");
    // Both text and truth value are checked: a success has empty text and a falsy error.
    EXPECT_EQ(r.err.text(), c.error) << c.name;
    EXPECT_EQ(static_cast<bool>(r.err), !c.error.empty()) << c.name;
    EXPECT_EQ(r.badPackage, c.badPackage) << c.name;
    // Two runs exactly when the elevated script reported "provisioned" and registration followed.
    ASSERT_EQ(scripts.size(), c.registration ? 2u : 1u) << c.name;
    // The launcher has until the prompt; from there on, and for the registration, the user's
    // machine takes as long as it takes.
    EXPECT_EQ(limits[0].deadline, launcherDeadline) << c.name;
    EXPECT_EQ(limits[0].liftedBy, promptMarker) << c.name;
    if (c.registration) {
      EXPECT_EQ(limits[1].deadline, std::nullopt) << c.name;
    }
    // Whatever the outcome the script file is deleted, while a result file written in this run
    // stays.
    EXPECT_FALSE(fs::exists(dir / "install-codex.ps1")) << c.name;
    EXPECT_EQ(fs::exists(log), c.written.has_value()) << c.name;
  }
}

TEST_F(Install, TheScriptFileHoldsWhatTheElevatedCommandChecks) {
  std::string seen;
  play = [&](const std::string&) -> toolRun {
    seen = readFile(dir / "install-codex.ps1").value_or("");
    return {"EXIT 0", {}};
  };
  installer.install(dir / "Codex-x64.msix");
  // The script file starts with a UTF-8 BOM, and the hash the command checks is over those exact
  // bytes, BOM included.
  EXPECT_EQ(seen, "\xEF\xBB\xBF" + std::string(installScript));
  EXPECT_EQ(scripts[0], launcherScript(elevatedPowershell(),
                                       elevatedArguments(elevatedCommand(dir / "install-codex.ps1", dir / "Codex-x64.msix",
                                                                         log, sha256Hex(seen)))));
}

TEST_F(Install, UnwritableScriptStopsBeforeAnyPrompt) {
  // A folder at the script's path makes writing the script fail.
  createPrivateDirs(dir / "install-codex.ps1");  // a folder where the file goes
  play = [](const std::string&) -> toolRun { return {}; };
  installOutcome r = installer.install(dir / "Codex-x64.msix");
  EXPECT_TRUE(r.err.text().starts_with("安装失败：")) << r.err.text();
  // Failing before any run means no elevation prompt appears.
  EXPECT_TRUE(scripts.empty());
}

}  // namespace
}  // namespace veltrania
