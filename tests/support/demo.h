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
