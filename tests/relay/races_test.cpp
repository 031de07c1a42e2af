// Tasks that overlap: a reply still on its way when the user signs out, a token rejected, a
// newer sign-in. The transport hands out replies in the order each test chooses, so every
// interleaving here is exact, without sleeps.
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/state.h"
#include "relay/relay.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fakes.h"
#include "tests/support/sandbox.h"
#include "tests/support/wait.h"

namespace veltrania {
namespace {

using json = nlohmann::json;

std::string ok(const json& data) { return json{{"success", true}, {"message", ""}, {"data", data}}.dump(); }

class SessionRaces : public ::testing::Test {
 public:
  testing::sandbox box;
  testing::heldHttp http;
  testing::fakeProtector protector;
  fs::path file = box.localAppData / "session.bin";
  sessionStore store{protector, [this] { return file; }};
  testing::fakeClock clock;
  std::vector<std::function<void()>> tasks;
  relayClient client{{&http, &store, "https://relay.example", &clock, [](const std::string&) {},
                      [] { return std::optional<std::string>("PC"); },
                      [this](std::function<void()> t) { tasks.push_back(std::move(t)); }}};

  void SetUp() override {
    clock.autoAdvance = true;
    setLogin(loginPhase::idle, "", "", "", false);
    http.others.on("POST /api/app/logout", 200, ok(nullptr));
  }
  void TearDown() override { endLoginFlows(); }

  void signIn() { ASSERT_FALSE(store.save({"app-token", "sk-key", 7})); }

  // A sign-in whose poll is approved with key 8; returns its poll task, not yet run.
  std::function<void()> approvedFlow(const std::string& code) {
    http.others.set("POST /api/app/device/start", 200,
                    ok({{"device_code", "dev-" + code}, {"user_code", code},
                        {"verify_url", "https://relay.example/device?code=" + code}, {"expires_in", 600}}));
    http.others.set("POST /api/app/device/poll", 200,
                    ok({{"status", "approved"}, {"app_token", "app-new"}, {"token_ids", {8}}}));
    EXPECT_FALSE(client.startLogin(false));
    auto task = std::move(tasks.back());
    tasks.clear();
    return task;
  }

  std::optional<session> afterRestart() { return sessionStore(protector, [this] { return file; }).load(); }
};

// While a task is between reading the session and saving it, something ends that session. The
// task's save must not bring it back, in memory or on disk.
TEST_F(SessionRaces, ATaskInFlightDoesNotUndoTheEndOfItsSession) {
  enum holdAt { keySecret, approvalSave };
  struct {
    const char* name;
    holdAt at;
    bool viaSignIn;  // the task is a sign-in's poll task (else a key switch's bindKey)
    std::function<void(SessionRaces&)> interrupt;
  } cases[] = {
      {"key switch, then sign-out", keySecret, false, [](SessionRaces& t) { t.client.logout(); }},
      {"key switch, then the token is rejected", keySecret, false,
       [](SessionRaces& t) {
         t.http.others.on("GET /api/app/me", 401, "");
         EXPECT_TRUE(t.client.call("GET", "/api/app/me", std::nullopt, nullptr).is(errSessionExpired));
       }},
      {"sign-in's key fetch, then sign-out", keySecret, true, [](SessionRaces& t) { t.client.logout(); }},
      {"sign-in's key fetch, then a newer sign-in starts", keySecret, true,
       [](SessionRaces& t) { t.approvedFlow("NEW2-0002"); }},
      {"sign-in's first save, then sign-out", approvalSave, true, [](SessionRaces& t) { t.client.logout(); }},
      {"sign-in's first save, then a newer sign-in starts", approvalSave, true,
       [](SessionRaces& t) { t.approvedFlow("NEW2-0002"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store.clear();
    int key = c.viaSignIn ? 8 : 9;
    std::string secretRoute = "GET /api/app/keys/" + std::to_string(key) + "/secret";
    std::function<void()> task;
    error bindErr;
    if (c.viaSignIn) {
      task = approvedFlow("OLD1-0001");
    } else {
      signIn();
      task = [&] { bindErr = client.bindKey(key); };
    }
    // The first save's protection step is where a save is held before it touches the store.
    testing::gate protectEntered, protectGoesOn;
    std::atomic<bool> holdProtect = c.at == approvalSave;
    protector.onProtect = [&] {
      if (!holdProtect.exchange(false)) return;
      protectEntered.open();
      protectGoesOn.wait();
    };
    if (c.at == keySecret) {
      http.hold(secretRoute);
    } else {
      http.others.set(secretRoute, 200, ok({{"api_key", "sk-secret"}}));
    }

    std::thread running(task);
    if (c.at == keySecret) {
      ASSERT_TRUE(http.awaitHeld(secretRoute));
    } else {
      protectEntered.wait();
    }
    c.interrupt(*this);
    if (c.at == keySecret) {
      http.release(secretRoute, 200, ok({{"api_key", "sk-secret"}}));
    } else {
      protectGoesOn.open();
    }
    running.join();
    protector.onProtect = nullptr;

    EXPECT_EQ(store.load(), std::nullopt);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(afterRestart(), std::nullopt);
    if (!c.viaSignIn) {
      EXPECT_TRUE(bindErr.is(errSessionExpired)) << bindErr.text();
    }
    EXPECT_NE(loginCopy().Phase, loginPhase::done);

    http.reset();
    http.others.on("POST /api/app/logout", 200, ok(nullptr));
  }
}

// A 401 answers the token its request carried. When a newer session was stored while that
// request was on its way, the refusal is not about it.
TEST_F(SessionRaces, ALate401ClearsOnlyTheTokenItRefused) {
  struct {
    const char* name;
    std::optional<session> meanwhile;  // saved while the request is on its way
    std::optional<session> after;
  } cases[] = {
      {"nothing changed: signed out", std::nullopt, std::nullopt},
      {"a newer sign-in stays", session{"app-newer", "sk-newer", 8}, session{"app-newer", "sk-newer", 8}},
      {"the same token with another key is still refused", session{"app-token", "sk-other", 9}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    signIn();
    http.hold("GET /api/app/me");
    error err;
    std::thread call([&] { err = client.call("GET", "/api/app/me", std::nullopt, nullptr); });
    ASSERT_TRUE(http.awaitHeld("GET /api/app/me"));
    if (c.meanwhile) {
      ASSERT_FALSE(store.save(*c.meanwhile));
    }
    http.release("GET /api/app/me", 401, "");
    call.join();

    EXPECT_TRUE(err.is(errSessionExpired));
    EXPECT_EQ(http.requests().back().headers.back(), (httpHeader{"X-App-Token", "app-token"}));
    EXPECT_EQ(store.load(), c.after);
    EXPECT_EQ(afterRestart(), c.after);
  }
}

}  // namespace
}  // namespace veltrania
