/*
 * Installs a downloaded package with one elevation prompt and turns what happened into an
 * installOutcome. install writes installScript, led by a UTF-8 byte order mark, into the data
 * folder, builds the elevated command around that file's SHA-256 and runs launcherScript through
 * the injected runner; the one-line log the elevated script leaves then decides the result. When
 * the prompt was answered by another account, the script provisions the package machine-wide, and
 * registerScript, run afterwards without elevation, registers it for the current user. installHint
 * and brokenPackage read Windows error text from the log or from the registration's output.
 */
#include "installer/install.h"

#include "core/datadir.h"
#include "core/process.h"
#include "core/sha256.h"
#include "core/text.h"

namespace veltrania {

// The elevated side compares its own user's SID with the one the launcher substituted. When they
// are equal, the user elevated their own account and the package is added for them. Otherwise
// another administrator answered the prompt, so the package is provisioned, and "provisioned"
// tells install to register it afterwards. Any terminating error goes to the log with exit code 1.
const std::string_view installScript = R"ps(param([string]$Package, [string]$UserSid, [string]$Log)
$ErrorActionPreference = 'Stop'
$ProgressPreference = 'SilentlyContinue'
try {
  if ([Security.Principal.WindowsIdentity]::GetCurrent().User.Value -eq $UserSid) {
    Add-AppxPackage -Path $Package -ForceApplicationShutdown
    'installed' | Out-File -FilePath $Log -Encoding utf8
  } else {
    Add-AppxProvisionedPackage -Online -PackagePath $Package -SkipLicense | Out-Null
    'provisioned' | Out-File -FilePath $Log -Encoding utf8
  }
  exit 0
} catch {
  ($_.Exception.Message + [Environment]::NewLine + ($_ | Out-String)) | Out-File -FilePath $Log -Encoding utf8
  exit 1
})ps";

const std::string_view registerScript =
    "$ProgressPreference='SilentlyContinue'; Add-AppxPackage -RegisterByFamilyName -MainPackage "
    "'OpenAI.Codex_2p2nqsd0c76g0' -ErrorAction Stop";

const std::string_view sidMarker = "<USER-SID>";
const std::string_view promptMarker = "ELEVATING";

std::string elevatedCommand(const fs::path& script, const fs::path& package, const fs::path& log,
                            std::string_view scriptSha256) {
  // The log path appears twice, in the tampering message and as -Log, so it is quoted once here.
  std::string logPath = psQuote(pathText(log));
  // The hash covers all bytes read, byte order mark included, which matches sha256Hex(bytes) in
  // install; GetString then starts at offset 3 to skip that mark. $LASTEXITCODE carries the
  // script's exit 0 or 1 out as the elevated process's exit code.
  return "$b=[IO.File]::ReadAllBytes(" + psQuote(pathText(script)) + ");"
         "$h=-join([Security.Cryptography.SHA256]::Create().ComputeHash($b)|%{$_.ToString('x2')});"
         "if($h -ne " + psQuote(scriptSha256) + "){"
         "'安装脚本在等待授权时被改动，为了安全没有运行'|Out-File -FilePath " + logPath + " -Encoding utf8;exit 1};"
         "&([ScriptBlock]::Create([Text.Encoding]::UTF8.GetString($b,3,$b.Length-3)))"
         " -Package " + psQuote(pathText(package)) + " -UserSid '" + std::string(sidMarker) + "' -Log " + logPath +
         ";exit $LASTEXITCODE";
}

// The same switches powershellArgs uses, but the command goes unwrapped, and everything is joined
// into one quoted line for Start-Process -ArgumentList.
std::string elevatedArguments(std::string_view command) {
  return commandLine({"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command", std::string(command)});
}

fs::path elevatedPowershell() { return systemProgram("WindowsPowerShell\\v1.0\\powershell.exe"); }

// The SID is substituted here, before elevation, because after the prompt the process may run as a
// different account. The marker is printed before Start-Process, so the caller's deadline ends at
// the prompt. A refused prompt or a failed start makes Start-Process throw, giving "CANCELLED" and
// exit 2.
std::string launcherScript(const fs::path& program, std::string_view arguments) {
  return "$sid = [Security.Principal.WindowsIdentity]::GetCurrent().User.Value\n"
         "$arguments = " + psQuote(arguments) + ".Replace('" + std::string(sidMarker) + "', $sid)\n"
         "[Console]::Out.WriteLine('" + std::string(promptMarker) + "'); [Console]::Out.Flush()\n"
         "try {\n"
         "  $p = Start-Process -FilePath " + psQuote(pathText(program)) +
         " -ArgumentList $arguments -Verb RunAs -WindowStyle Hidden -Wait -PassThru -ErrorAction Stop\n" +
         R"ps(} catch {
  'CANCELLED'
  exit 2
}
'EXIT ' + $p.ExitCode)ps";
}

// The checks run in order and the first match wins; the sideload test lower-cases the text, so any
// casing of the word matches. Text with no known code falls back to its first line, at most 300
// bytes.
std::string installHint(std::string_view text) {
  auto has = [&](std::string_view code) { return text.find(code) != std::string_view::npos; };
  if (has("0x80073CFF") || asciiLower(text).find("sideload") != std::string::npos) {
    return "系统未允许安装应用包，请在 设置 → 系统 → 开发者选项 中打开“从任意源安装应用”后重试";
  }
  if (has("0x80073D02")) return "Codex 正在运行，请先关闭 Codex 后重试";
  if (has("0x80073CF9") || has("0x80070070")) return "C 盘空间不足，Codex 需要约 2.5 GB 空间";
  if (has("0x80073D06")) return "电脑上已经装有更新版本的 Codex";
  return firstLine(text);
}

bool brokenPackage(std::string_view text) {
  // The text is folded to upper case so the codes match in any casing. The last code is shorter
  // than the others, so it matches every code that begins with it.
  std::string upper = asciiLower(text);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (std::string_view code : {"0X80073CF0", "0X800B0100", "0X80096010", "0X800802"}) {
    if (upper.find(code) != std::string::npos) return true;
  }
  return false;
}

installOutcome packageInstaller::install(const fs::path& package) {
  fs::path dir = dataDir_();
  fs::path script = dir / "install-codex.ps1";
  fs::path log = dir / "install-codex.log";
  removeFile(log);  // a result left from an earlier run must never pass for this one's

  // The elevated command skips exactly these three bytes before decoding the script, and hashes
  // them with the rest.
  std::string bytes = "\xEF\xBB\xBF" + std::string(installScript);
  if (error e = writePrivateFile(script, bytes)) return {error::wrap("安装失败：%w", e)};
  // The script file is removed when install returns by any path after the write succeeded, the
  // early returns below included.
  struct removeAtEnd {
    fs::path p;
    ~removeAtEnd() { removeFile(p); }
  } scriptGoes{script};

  std::string arguments = elevatedArguments(elevatedCommand(script, package, log, sha256Hex(bytes)));
  // The deadline covers only the time until the launcher prints promptMarker; from the prompt on,
  // the user may take as long as they like.
  toolRun launched = run_(launcherScript(elevatedPowershell(), arguments), {launcherDeadline, std::string(promptMarker)});

  // A missing log reads as empty. Windows PowerShell's Out-File with utf8 writes a byte order
  // mark, which is stripped before the prefix tests.
  std::string result = readFile(log).value_or("");
  if (result.starts_with("\xEF\xBB\xBF")) result.erase(0, 3);
  result = std::string(trimSpace(result));

  // Cancellation is checked first, so a refused prompt always gets the administrator message,
  // whatever the log or the runner's error says.
  if (launched.output.find("CANCELLED") != std::string::npos) {
    return {error::make("需要管理员权限：Codex 自带一个系统服务，Windows 要求以管理员身份安装。请重新点击安装，并在弹出的窗口中选择“是”")};
  }
  // A launcher failure counts only when the elevated script left no result. With a result in the
  // log, that result decides even when the runner reported an error.
  if (launched.err && result.empty()) return {error::make("安装失败：" + toolMessage(launched))};
  if (result.starts_with("installed")) return {};
  if (result.starts_with("provisioned")) {
    // Registering may take as long as installing did: no deadline.
    toolRun registered = run_(registerScript, {});
    if (registered.err) {
      std::string said = toolText(registered);
      // The failure is judged on the registration's output, or on the runner's error when that
      // output is empty. badPackage tells the caller the file itself must be downloaded again.
      return {error::make("安装失败：" + installHint(said)), brokenPackage(said)};
    }
    return {};
  }
  // Any other text in the log is an error message from the script's catch block or from the
  // tampering check.
  if (!result.empty()) return {error::make("安装失败：" + installHint(result)), brokenPackage(result)};
  return {error::make("安装失败：安装程序没有返回结果，请重试")};
}

installOutcome installPackage(const fs::path& package) {
  // Built on the first call with the real PowerShell runner and data folder, then reused for each
  // later call.
  static packageInstaller installer(powershell, dataDir);
  return installer.install(package);
}

}  // namespace veltrania
