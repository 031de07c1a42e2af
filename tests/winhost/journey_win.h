// The end-to-end fixture: the real program with our PowerShell stand-in playing the machine and the
// relay simulator playing the relay and the mirrors; pictures of what it shows are kept.
#pragma once

#include <thread>

#include "core/session.h"
#include "core/text.h"
#include "core/utf.h"
#include "tests/support/codex_cli.h"
#include "tests/support/sim.h"
#include "tests/winhost/program_win.h"

namespace veltrania::testing {

inline const json codexPackage = {
    {"family", "OpenAI.Codex_2p2nqsd0c76g0"},
    {"appId", "App"},
    {"name", "OpenAI.Codex"},
    {"dir", "C:\\Program Files\\WindowsApps\\OpenAI.Codex_26.1.0.0_x64__2p2nqsd0c76g0"},
    {"exe", "Codex"},
};

class Journey : public Program {
 protected:
  void SetUp() override {
    Program::SetUp();
    if (IsSkipped()) return;
    box.setEnv("VELTRANIA_RELAY_ORIGIN", sim.origin());
    box.setEnv("VELTRANIA_MIRRORS",
               sim.origin() + "/mirror/a/Codex-x64.msix;" + sim.origin() + "/mirror/b/Codex-x64.msix");
  }

  // Switches the app theme and waits until the window has drawn with it.
  bool useDark(bool dark) {
    setDword(personalize, L"AppsUseLightTheme", dark ? 0 : 1);
    return frameWhere([dark](const json& f) { return f.value("dark", !dark) == dark; }, 15s);
  }
  // A picture of the window once it has drawn at this client width and settled.
  void photograph(HWND w, const std::string& name) {
    // Some states never rest (a download's bar moves): they are taken as they are after 3 s.
    frameWhere([](const json& f) { return !f.value("animating", true); }, 3s);
    // The display shows a frame a moment after the program drew it (after a resize, the old
    // picture cropped): the capture waits that moment.
    std::this_thread::sleep_for(250ms);
    keep(capture(w), ("window-" + name + ".png").c_str());
  }
  // Light and dark, wide and narrow (680 logical pixels), ending light and wide.
  void photographAll(HWND w, const std::string& state) {
    SIZE wide = clientSize(w);
    photograph(w, state + "-light");
    EXPECT_TRUE(useDark(true)) << state;
    photograph(w, state + "-dark");
    setClientSize(w, 680, wide.cy);
    EXPECT_TRUE(frameWhere([](const json& f) { return f.value("w", 0.0) == 680; })) << state;
    photograph(w, state + "-dark-narrow");
    EXPECT_TRUE(useDark(false)) << state;
    photograph(w, state + "-light-narrow");
    setClientSize(w, wide.cx, wide.cy);
    EXPECT_TRUE(frameWhere([&](const json& f) { return f.value("w", 0.0) == double(wide.cx); })) << state;
  }
  bool click(HWND w, std::string_view id) {
    return frameWhere([&](const json& f) { return hitIn(f, id) != nullptr; }) && clickHit(w, frame(), id);
  }

  // The signed-in session the helper finds at start, as a sign-in would have stored it.
  void storeSession(const std::string& token, const std::string& key, std::int64_t id) {
    fs::create_directories(box.localAppData / "Veltrania");
    sessionStore store(systemProtector(), [&] { return box.localAppData / "Veltrania" / "session.bin"; });
    error saved = store.save({token, key, id});
    ASSERT_FALSE(saved) << saved.text();
  }
  // The session the helper stored; none when there is none.
  std::optional<session> storedSession() {
    sessionStore store(systemProtector(), [&] { return box.localAppData / "Veltrania" / "session.bin"; });
    return store.load();
  }
  // What a user's wheel does over the window's client point (x, y): `notches` away from the user.
  static void wheel(HWND w, int x, int y, int notches) {
    POINT p{x, y};
    ClientToScreen(w, &p);
    PostMessageW(w, WM_MOUSEWHEEL, MAKEWPARAM(0, WORD(short(notches * WHEEL_DELTA))), MAKELPARAM(p.x, p.y));
  }
  static std::string clipboardText() {
    std::string out;
    if (!OpenClipboard(nullptr)) return out;
    if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
      if (auto* text = static_cast<const wchar_t*>(GlobalLock(h))) {
        out = narrow(text);
        GlobalUnlock(h);
      }
    }
    CloseClipboard();
    return out;
  }
  // What the window says Codex uses: the secret of the key it marks in use (named in the selector
  // as "（当前使用）"), and the model step 3 shows ("已应用 · gpt-5"). Empty where it says none.
  struct codexShown {
    std::string key, model;
  };
  codexShown windowSaysCodexUses() {
    codexShown out;
    json f = frame();
    json state = sim.control("GET", "/_sim/state");
    const std::string inUse = "  （当前使用）";
    for (const json& t : f.value("texts", json::array())) {
      std::string text = t.is_string() ? t.get<std::string>() : "";
      if (text.size() > inUse.size() && text.ends_with(inUse)) {
        std::string name = text.substr(0, text.find("  ·  "));
        for (const json& k : state["users"][0]["keys"]) {
          if (k.value("name", "") == name) out.key = k.value("secret", "");
        }
      }
    }
    std::string step = textStarting(f, "已应用 · ");
    if (!step.empty()) out.model = step.substr(std::string("已应用 · ").size());
    return out;
  }
  // One turn of the real Codex on the files the window wrote, and the request it sent for it as the
  // simulator logged it: where to, with which key and model.
  struct codexRequest {
    std::string path, key, model;
    std::string said;  // Codex's own output, for failure messages
  };
  codexRequest codexSends(const codexRunOptions& options = {}) {
    std::size_t before = sim.requests().size();
    codexTurnResult turn = codexTurn(box.codexHome, options);
    EXPECT_TRUE(turn.ran && turn.exitCode == 0) << turn;
    codexRequest out;
    out.said = turn.output;
    std::vector<json> log = sim.requests();
    for (std::size_t i = before; i < log.size(); ++i) {
      const json& r = log[i];
      if (r.value("method", "") != "POST" || !r.value("path", "").ends_with("/v1/responses")) continue;
      json body = json::parse(r.value("body", ""), nullptr, false);
      // Header names as sent: Codex sends them in lower case.
      std::string auth;
      for (const auto& [name, value] : r["headers"].items()) {
        if (asciiLower(name) == "authorization" && value.is_string()) auth = value.get<std::string>();
      }
      out = {r.value("path", ""), auth.starts_with("Bearer ") ? auth.substr(7) : auth,
             body.is_object() ? body.value("model", "") : "", turn.output};
    }
    return out;
  }
  // Codex really sends to the relay the key the window marks in use, with the model it shows.
  void expectCodexDoesWhatTheWindowSays() {
    codexShown shown = windowSaysCodexUses();
    ASSERT_FALSE(shown.key.empty()) << "no key marked in use:\n"
                                    << frame().dump() << "\n"
                                    << sim.control("GET", "/_sim/state").dump();
    ASSERT_FALSE(shown.model.empty()) << "step 3 names no model:\n" << frame().dump();
    codexRequest sent = codexSends();
    EXPECT_EQ(sent.path, "/v1/responses") << sent.said;
    EXPECT_EQ(sent.key, shown.key);
    EXPECT_EQ(sent.model, shown.model);
  }

  // The newest device flow the simulator knows.
  json newestFlow() {
    json flows = sim.control("GET", "/_sim/flows");
    return flows.is_array() && !flows.empty() ? flows.back() : json::object();
  }

  relaySim sim;
};

}  // namespace veltrania::testing
