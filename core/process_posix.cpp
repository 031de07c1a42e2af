#include "core/process.h"

namespace veltrania {

// The helper's child processes (PowerShell, rundll32) exist only on Windows; the native build
// runs its logic against fakes.
fs::path systemProgram(std::string_view name) { return fs::path("/usr/bin") / pathOf(name); }

processResult runCaptured(const fs::path& exe, const std::vector<std::string>&, const runLimits&) {
  processResult r;
  r.err = error::make("无法启动 " + pathText(exe.filename()) + "：只能在 Windows 上运行");
  return r;
}

error startDetached(const fs::path& exe, const std::vector<std::string>&) {
  return error::make("无法启动 " + pathText(exe.filename()) + "：只能在 Windows 上运行");
}

}  // namespace veltrania
