/*
 * Builds a uniquely named temporary root from a steady-clock stamp and a process-wide counter,
 * creates its folders except codexHome, and points the environment at them. setEnv keeps each
 * variable's first value, and the destructor restores the working directory and those values
 * before deleting the tree.
 */
#include "tests/support/sandbox.h"

#include <atomic>
#include <chrono>

#include "core/env.h"

namespace veltrania::testing {

namespace {
std::atomic<int> counter = 0;
}

sandbox::sandbox() {
  auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  // The counter separates sandboxes made with the same stamp.
  root = fs::temp_directory_path() / pathOf("Veltrania 测试 Bob’s " + std::to_string(stamp) + "-" +
                                            std::to_string(counter++));
  localAppData = root / pathOf("本地 数据");
  profile = root / pathOf("用户 张伟");
  codexHome = root / pathOf("Codex 主页 ’s");
  emptyBin = root / "bin";
  fs::create_directories(localAppData);
  fs::create_directories(profile);
  fs::create_directories(emptyBin);
  setEnv("LOCALAPPDATA", pathText(localAppData));
  setEnv("USERPROFILE", pathText(profile));
  setEnv("CODEX_HOME", pathText(codexHome));
  setEnv("PATH", pathText(emptyBin));
  oldCwd_ = fs::current_path();
}

sandbox::~sandbox() {
  std::error_code ec;
  fs::current_path(oldCwd_, ec);
  for (const auto& [name, value] : saved_) setEnvVar(name, value);
  fs::remove_all(root, ec);
}

void sandbox::setEnv(const std::string& name, const std::optional<std::string>& value) {
  // Only the first value is kept: PATH set here and again by useFakePowershell still comes back as
  // it was before the sandbox.
  if (!saved_.contains(name)) saved_[name] = envVar(name);
  setEnvVar(name, value);
}

void sandbox::useFakePowershell(const nlohmann::json& state) {
  setFakeState(state);
  setEnv("FAKEPS_STATE", pathText(root / "fakeps-state.json"));
  setEnv("FAKEPS_LOG", pathText(root / "fakeps-log.jsonl"));
  setEnv("PATH", pathText(testBinDir() / "fakeps") + ";" + pathText(emptyBin));
}

void sandbox::setFakeState(const nlohmann::json& state) {
  writePrivateFile(root / "fakeps-state.json", state.dump());
}

std::vector<nlohmann::json> sandbox::fakeLog() {
  std::vector<nlohmann::json> entries;
  std::string text = readFile(root / "fakeps-log.jsonl").value_or("");
  // Lines are split on newlines, so a last line without one is still read and empty lines are
  // skipped; a missing file gives no entries, and a line that is not JSON makes parse throw.
  for (std::size_t at = 0; at < text.size();) {
    auto nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    if (nl > at) entries.push_back(nlohmann::json::parse(text.substr(at, nl - at)));
    at = nl + 1;
  }
  return entries;
}

}  // namespace veltrania::testing
