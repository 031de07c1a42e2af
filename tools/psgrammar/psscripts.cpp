// Prints every PowerShell script the helper generates, as JSON, for the grammar check next to it
// (check.mjs): each script built with hostile values in each of its interpolated places, and the
// string literals each value must come out as. A value that escaped its literal would show as a
// parse error or as a literal that is not there.
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "installer/detect.h"
#include "installer/install.h"
#include "installer/powershell.h"
#include "installer/restart.h"

using namespace veltrania;
using json = nlohmann::ordered_json;

namespace {

// A literal the parsed script must hold `count` times.
json literal(const std::string& value, int count = 1) { return {{"value", value}, {"count", count}}; }

json script(const std::string& name, const std::string& text, json literals) {
  return {{"name", name}, {"script", text}, {"literals", std::move(literals)}};
}

}  // namespace

int main() {
  const std::vector<std::string> hostile = {
      "张伟的文件夹",
      "two  blanks and a tab\there",
      "Bob’s",
      "‘left’ ‚low‛",
      "it's",
      "'",
      "’",
      "''",
      "$env:TEMP $(Remove-Item C:\\ -Recurse) ${x}",
      "back`tick`",
      "a; Stop-Computer; b",
      "say \"hi\" \"",
      "line\nfeed\r\nand more",
      "'; Stop-Computer; '",
      "’; Stop-Computer; ‘",
      "@(1) #comment <# block",
      "\\",
      "",
  };
  const std::string sid = "S-1-5-21-4294967295-4294967295-4294967295-1001";
  const fs::path base = pathOf("C:\\Users\\张伟 Bob’s\\AppData\\Local\\Veltrania");
  const std::string hash(64, 'a');
  auto withSid = [&](std::string text) {
    if (auto at = text.find(sidMarker); at != std::string::npos) text.replace(at, sidMarker.size(), sid);
    return text;
  };

  json out = json::array();
  // What PowerShell runs through the runner is the wrapped script.
  out.push_back(script("detection", wrapScript(detectScript), json::array()));
  out.push_back(script("registration", wrapScript(registerScript), json::array()));
  out.push_back(script("install script", std::string(installScript), json::array()));

  for (const auto& v : hostile) {
    out.push_back(script("close, folder " + v, wrapScript(closeScript(v, "Codex")),
                         json::array({literal(v), literal("Codex")})));
    out.push_back(script("close, executable " + v, wrapScript(closeScript("C:\\Apps\\Codex", v)),
                         json::array({literal("C:\\Apps\\Codex"), literal(v)})));
    out.push_back(script("running, folder " + v, wrapScript(runningScript(v, "Codex")),
                         json::array({literal(v), literal("Codex")})));
    out.push_back(script("start, family " + v, wrapScript(startScript(v, "App")),
                         json::array({literal("shell:AppsFolder\\" + v + "!App")})));
    out.push_back(script("start, application " + v, wrapScript(startScript("OpenAI.Codex_2p2nqsd0c76g0", v)),
                         json::array({literal("shell:AppsFolder\\OpenAI.Codex_2p2nqsd0c76g0!" + v)})));

    // The elevated command, as the elevated PowerShell reads it once the launcher put in the SID,
    // with the value in each of its places.
    fs::path folder = base / pathOf(v);
    struct place {
      std::string name;
      fs::path script, package, log;
      std::string hash;
    };
    const place places[] = {
        {"script", folder / "install-codex.ps1", base / "Codex-x64.msix", base / "install-codex.log", hash},
        {"package", base / "install-codex.ps1", folder / "Codex-x64.msix", base / "install-codex.log", hash},
        {"log", base / "install-codex.ps1", base / "Codex-x64.msix", folder / "install-codex.log", hash},
        {"hash", base / "install-codex.ps1", base / "Codex-x64.msix", base / "install-codex.log", v},
    };
    for (const auto& p : places) {
      std::string command = elevatedCommand(p.script, p.package, p.log, p.hash);
      out.push_back(script("elevated command, " + p.name + " " + v, withSid(command),
                           json::array({literal(pathText(p.script)), literal(pathText(p.package)),
                                        literal(pathText(p.log), 2), literal(p.hash), literal(sid)})));
      std::string arguments = elevatedArguments(command);
      fs::path program = pathOf("C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe");
      out.push_back(script("launcher, " + p.name + " " + v, wrapScript(launcherScript(program, arguments)),
                           json::array({literal(pathText(program)), literal(arguments)})));
    }
    fs::path program = pathOf("C:\\" + v + "\\powershell.exe");
    out.push_back(script("launcher, program " + v, wrapScript(launcherScript(program, "-NoProfile")),
                         json::array({literal(pathText(program)), literal("-NoProfile")})));
  }
  std::cout << out.dump(1) << "\n";
}
