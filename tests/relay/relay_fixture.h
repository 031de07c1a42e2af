// A relay client wired to fakes: scripted HTTP, a session store over a sandbox file, a clock that
// jumps over sleeps, and tasks that the test runs when it chooses.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <vector>

#include "core/state.h"
#include "relay/relay.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fakes.h"
#include "tests/support/sandbox.h"

namespace veltrania::testing {

class RelayTest : public ::testing::Test {
 public:
  sandbox box;
  fakeHttp http;
  fakeProtector protector;
  sessionStore store{protector, [this] { return box.localAppData / "session.bin"; }};
  fakeClock clock;
  std::vector<std::string> opened;
  std::optional<std::string> host = "DESKTOP-张伟";
  std::vector<std::function<void()>> tasks;
  relayClient client{{&http, &store, "https://relay.example", &clock,
                      [this](const std::string& url) { opened.push_back(url); }, [this] { return host; },
                      [this](std::function<void()> t) { tasks.push_back(std::move(t)); }}};

  void SetUp() override {
    clock.autoAdvance = true;
    setLogin(loginPhase::idle, "", "", "", false);
  }
  void TearDown() override { setLogin(loginPhase::idle, "", "", "", false); }

  void runTasks() {
    auto now = std::move(tasks);
    tasks.clear();
    for (auto& t : now) t();
  }

  static std::string ok(const nlohmann::json& data) {
    return nlohmann::json{{"success", true}, {"message", ""}, {"data", data}}.dump();
  }
  static std::string fail(const std::string& message) {
    return nlohmann::json{{"success", false}, {"message", message}}.dump();
  }
  void signIn(std::int64_t keyId = 7) { ASSERT_FALSE(store.save({"app-token", "sk-key", keyId})); }
};

}  // namespace veltrania::testing
