// The demo account and machine states the screen tests and the benchmarks share.
#pragma once

#include <string>
#include <vector>

#include "core/state.h"
#include "relay/relay.h"

namespace veltrania::testing {

// The demo user with `keys` keys: "Codex 主力" in the default group (bound), "VIP 高速" in vip
// (unlimited), "自动分组" in auto and "图像专用" in a group the relay does not list; further keys
// are "令牌 N", alternately in auto and vip. The groups are auto, Beta and vip (×1.5).
inline accountData demoAccount(int keys = 3) {
  accountData a;
  a.Me = {"demo", "演示用户", 25.5, 4.5};
  std::vector<appKey> first = {{1001, "Codex 主力", "sk-VtD…yH5z", "", 1, false, 18.75, 3.25, true},
                               {1002, "VIP 高速", "sk-VtD…zX7a", "vip", 1, true, 99, 1.25, false},
                               {1003, "自动分组", "sk-VtD…dR9b", "auto", 1, false, 5, 0, false},
                               {1004, "图像专用", "sk-VtD…jL1c", "media", 1, false, 2.5, 0, false}};
  for (int i = 0; i < keys; ++i) {
    if (i < int(first.size())) {
      a.Keys.push_back(first[std::size_t(i)]);
    } else {
      a.Keys.push_back({1001 + i, "令牌 " + std::to_string(i + 1), "sk-VtD…" + std::to_string(1001 + i).substr(1),
                        i % 2 ? "vip" : "auto", 1, false, 12.5, 3.25, false});
    }
  }
  a.Groups = {{"auto", "自动选择最快的分组", "", std::nullopt},
              {"Beta", "Beta", "", std::nullopt},
              {"vip", "VIP 高速通道", "", 1.5}};
  return a;
}

// The secret of a demo key, as its listing in demoAccount masks it.
inline std::string demoSecret(std::int64_t id) {
  switch (id) {
    case 1001:
      return "sk-VtDemo1001aQ7mZ2xK9pL4rN8sB3wE6yH5z";
    case 1002:
      return "sk-VtDemo1002cF4jT8uV1nR6kM3qD9gW2zX7a";
    case 1003:
      return "sk-VtDemo1003hY5bN2pQ8tJ4mC7vL1xS6dR9b";
    case 1004:
      return "sk-VtDemo1004kP3wR7yB2nF6tH9mQ4cV8jL1c";
    default:
      return "sk-VtDemo" + std::to_string(id) + "x" + std::to_string(id).substr(1);
  }
}

// Codex as an apply leaves it: the relay, `model`, and the key written as `keyId` in auth.json.
inline void codexOnRelay(helperState& s, std::int64_t keyId, std::string model = "gpt-5") {
  s.Codex = {};
  s.Codex.provider = "veltrania";
  s.Codex.model = std::move(model);
  s.Codex.relay = true;
  s.Codex.keyFrom = codexKeySource::authFile;
  s.Codex.key = demoSecret(keyId);
  s.CodexKeyID = keyId;
}

// A machine as the status poll reports it.
inline helperState machine(bool installed, bool signedIn, installPhase phase = installPhase::idle) {
  helperState s;
  s.CodexInstalled = installed;
  s.CodexChecked = true;
  s.SignedIn = signedIn;
  s.Install.Phase = phase;
  return s;
}

}  // namespace veltrania::testing
