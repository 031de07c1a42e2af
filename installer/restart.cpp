/*
 * Closes and reopens Codex, or reports whether it is running, through PowerShell scripts built
 * from the detected package. Each script begins with the Get-CodexProcess function from
 * codexProcesses. restart finds the package, runs closeScript, pauses if something was closed, and
 * starts the app by its family name and app id. running asks runningScript instead.
 */
#include "installer/restart.h"

#include <chrono>

#include "core/text.h"

namespace veltrania {

using namespace std::chrono_literals;

namespace {

// The Codex processes: those of the executable's name (any, without one) that run from the
// package's folder.
std::string codexProcesses(std::string_view dir, std::string_view exe) {
  // @() makes the result an array, so .Count is 0 or 1 even when no process or just one matches.
  // Processes whose path cannot be read are left out.
  return "$dir = " + psQuote(dir) + "\n$exe = " + psQuote(exe) + "\n" +
         R"ps(function Get-CodexProcess {
  if ($exe) { $all = Get-Process -Name $exe -ErrorAction SilentlyContinue } else { $all = Get-Process }
  @($all | Where-Object { $_.Path -and $_.Path.StartsWith($dir, [StringComparison]::OrdinalIgnoreCase) })
}
)ps";
}

}  // namespace

std::string runningScript(std::string_view dir, std::string_view exe) {
  return codexProcesses(dir, exe) + "if ((Get-CodexProcess).Count -eq 0) { 'none' } else { 'running' }";
}

std::string closeScript(std::string_view dir, std::string_view exe) {
  // Closing is gentle first: each main window gets a close request, then the script checks up to
  // 16 times, 250 ms apart (about 4 seconds). What remains is then stopped by force, with taskkill
  // on the process tree for any process that survives that.
  return codexProcesses(dir, exe) + R"ps($procs = Get-CodexProcess
if ($procs.Count -eq 0) { 'none'; return }
foreach ($p in $procs) { [void]$p.CloseMainWindow() }
for ($i = 0; $i -lt 16; $i++) {
  Start-Sleep -Milliseconds 250
  if ((Get-CodexProcess).Count -eq 0) { break }
}
foreach ($p in Get-CodexProcess) {
  Stop-Process -Id $p.Id -Force -ErrorAction SilentlyContinue
  if (Get-Process -Id $p.Id -ErrorAction SilentlyContinue) {
    & taskkill.exe /F /T /PID $p.Id 2>&1 | Out-Null
  }
}
'closed')ps";
}

std::string startScript(std::string_view family, std::string_view appId) {
  // For example, family F and app id A give Start-Process 'shell:AppsFolder\F!A'.
  return "Start-Process " + psQuote("shell:AppsFolder\\" + std::string(family) + "!" + std::string(appId));
}

restartResult codexRestarter::restart() {
  detection d = find_();
  if (d.err) return {false, d.err};
  if (!d.pkg || d.pkg->Dir.empty()) return {false, error::make("没有检测到 Codex")};

  toolRun closed = run_(closeScript(d.pkg->Dir, d.pkg->Exe), {closeDeadline});
  if (closed.err) return {false, error::make("关闭 Codex 失败：" + toolMessage(closed))};
  // Anything besides "closed" (a warning, say) means we cannot be sure Codex was running.
  bool wasRunning = trimSpace(closed.output) == "closed";
  if (wasRunning) sleepFor(clock_, 800ms);  // let Windows let go of the old process

  toolRun started = run_(startScript(d.pkg->Family, d.pkg->AppId), {startDeadline});
  // wasRunning is reported even when starting fails, so the caller knows Codex was closed.
  if (started.err) return {wasRunning, error::make("打开 Codex 失败：" + toolMessage(started))};
  return {wasRunning, {}};
}

bool codexRestarter::running() {
  detection d = find_();
  // Any failure of detection or of the script counts as not running.
  if (d.err || !d.pkg || d.pkg->Dir.empty()) return false;
  toolRun r = run_(runningScript(d.pkg->Dir, d.pkg->Exe), {runningDeadline});
  return !r.err && trimSpace(r.output) == "running";
}

restartResult restartCodex() {
  return codexRestart().restart();
}

bool codexRunning() { return codexRestart().running(); }

codexRestarter& codexRestart() {
  // Built on the first call with live detection, the real PowerShell runner and the system clock.
  static codexRestarter restarter([] { return findCodex(); }, powershell, systemClock());
  return restarter;
}

}  // namespace veltrania
