// The window as a screen reader reads it, end to end: the real program, read from this process
// through the system's client side of Active Accessibility (AccessibleObjectFromWindow on what
// the window answers to WM_GETOBJECT, AccessibleChildren, the default actions) and through the
// events it raises (a WinEvent hook on its process). Nothing here reads the frame record or the
// screen except to check the locations.
#include <oleacc.h>

#include <memory>
#include <regex>

#include "core/utf.h"
#include "tests/winhost/journey_win.h"

namespace veltrania {
namespace {

using namespace std::chrono_literals;
using namespace testing;

const IID& iidAccessible = __uuidof(IAccessible);

using accessPtr = std::shared_ptr<IAccessible>;

accessPtr own(IAccessible* a) {
  return accessPtr(a, [](IAccessible* p) {
    if (p) p->Release();
  });
}

VARIANT self() {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = CHILDID_SELF;
  return v;
}

std::string textOf(BSTR b) {
  std::string s = b ? narrow(std::wstring_view(b, SysStringLen(b))) : "";
  SysFreeString(b);
  return s;
}

// One element as a screen reader sees it.
struct element {
  accessPtr obj;
  std::string name, value, action;
  long role = 0, state = 0;
  RECT at{};  // screen pixels
  int depth = 0;
  std::string parent;  // the name of its container

  bool has(long s) const { return (state & s) != 0; }
  POINT centre() const { return {(at.left + at.right) / 2, (at.top + at.bottom) / 2}; }
};

element read(const accessPtr& a, int depth, const std::string& parent) {
  element e;
  e.obj = a;
  e.depth = depth;
  e.parent = parent;
  VARIANT me = self();
  BSTR b = nullptr;
  // A failure shows in the name, for the messages of the tests.
  if (HRESULT hr = a->get_accName(me, &b); hr == S_OK) {
    e.name = textOf(b);
  } else if (FAILED(hr)) {
    e.name = "(error " + std::to_string(long(hr)) + ")";
  }
  b = nullptr;
  if (a->get_accValue(me, &b) == S_OK) e.value = textOf(b);
  b = nullptr;
  if (a->get_accDefaultAction(me, &b) == S_OK) e.action = textOf(b);
  VARIANT v;
  VariantInit(&v);
  if (a->get_accRole(me, &v) == S_OK && v.vt == VT_I4) e.role = v.lVal;
  VariantInit(&v);
  if (a->get_accState(me, &v) == S_OK && v.vt == VT_I4) e.state = v.lVal;
  long x = 0, y = 0, w = 0, h = 0;
  if (a->accLocation(&x, &y, &w, &h, me) == S_OK) e.at = {x, y, x + w, y + h};
  return e;
}

// Every element under `a`, depth first, as AccessibleChildren hands them out.
void walk(const accessPtr& a, int depth, const std::string& name, std::vector<element>& out) {
  long count = 0;
  if (a->get_accChildCount(&count) != S_OK || count <= 0) return;
  std::vector<VARIANT> kids(static_cast<std::size_t>(count));
  long got = 0;
  if (FAILED(AccessibleChildren(a.get(), 0, count, kids.data(), &got))) return;
  for (long i = 0; i < got; ++i) {
    VARIANT& k = kids[std::size_t(i)];
    if (k.vt == VT_DISPATCH && k.pdispVal) {
      IAccessible* child = nullptr;
      k.pdispVal->QueryInterface(iidAccessible, reinterpret_cast<void**>(&child));
      if (child) {
        accessPtr c = own(child);
        out.push_back(read(c, depth, name));
        std::string childName = out.back().name;
        walk(c, depth + 1, childName, out);
      }
    }
    VariantClear(&k);
  }
}

// The events the helper's process raises, with the name of the element each one names as it
// was when the event came.
struct heard {
  DWORD event = 0;
  std::string name;
  long role = 0;
};
std::vector<heard>* listening = nullptr;

void CALLBACK onEvent(HWINEVENTHOOK, DWORD event, HWND hwnd, LONG object, LONG child, DWORD, DWORD) {
  if (!listening || object != OBJID_CLIENT) return;
  IAccessible* a = nullptr;
  VARIANT v;
  VariantInit(&v);
  heard h{event, "", 0};
  if (AccessibleObjectFromEvent(hwnd, DWORD(object), DWORD(child), &a, &v) == S_OK && a) {
    BSTR b = nullptr;
    if (a->get_accName(v, &b) == S_OK) h.name = textOf(b);
    VARIANT r;
    VariantInit(&r);
    if (a->get_accRole(v, &r) == S_OK && r.vt == VT_I4) h.role = r.lVal;
    a->Release();
  }
  listening->push_back(std::move(h));
}

class ScreenReader : public Journey {
 protected:
  void SetUp() override {
    Journey::SetUp();
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    listening = &events;
  }
  void TearDown() override {
    if (hook) UnhookWinEvent(hook);
    listening = nullptr;
    root.reset();
    CoUninitialize();
    Journey::TearDown();
  }

  void listenTo(const helper& app, HWND w) {
    window = w;
    hook = SetWinEventHook(EVENT_MIN, EVENT_MAX, nullptr, onEvent, app.pi.dwProcessId, 0, WINEVENT_OUTOFCONTEXT);
    IAccessible* a = nullptr;
    HRESULT hr = AccessibleObjectFromWindow(w, DWORD(OBJID_CLIENT), iidAccessible, reinterpret_cast<void**>(&a));
    ASSERT_EQ(hr, S_OK);
    root = own(a);
  }
  // The whole tree as it is now.
  std::vector<element> tree() {
    std::vector<element> out;
    if (root) walk(root, 0, "", out);
    return out;
  }
  // Waits, taking events as they come, until `found` holds for the tree.
  bool until(const std::function<bool(const std::vector<element>&)>& found, std::chrono::milliseconds deadline = 20s) {
    auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
      pump();
      if (found(tree())) return true;
      if (std::chrono::steady_clock::now() > end) return false;
    }
  }
  // Takes the events that have come, for up to 50 ms.
  void pump() {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  }
  bool heardWhere(const std::function<bool(const heard&)>& pred, std::chrono::milliseconds deadline = 30s) {
    auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
      pump();
      for (const heard& h : events) {
        if (pred(h)) return true;
      }
      if (std::chrono::steady_clock::now() > end) return false;
    }
  }
  // The default action of the element `role` named `name`, as a screen reader's "press" does it;
  // tried again while another click still waits for its frame.
  bool press(long role, const std::string& name) {
    for (int attempt = 0; attempt < 50; ++attempt) {
      std::vector<element> t = tree();
      const element* e = find(t, role, name);
      if (e) {
        VARIANT me = self();
        if (e->obj->accDoDefaultAction(me) == S_OK) return true;
      }
      pump();
    }
    return false;
  }
  // The name of the element the client object finds under a screen point; empty for none.
  std::string nameAt(POINT p) {
    VARIANT under;
    VariantInit(&under);
    if (root->accHitTest(p.x, p.y, &under) != S_OK || under.vt != VT_DISPATCH) return {};
    IAccessible* a = nullptr;
    under.pdispVal->QueryInterface(iidAccessible, reinterpret_cast<void**>(&a));
    VariantClear(&under);
    return a ? read(own(a), 0, "").name : std::string();
  }
  static const element* find(const std::vector<element>& t, long role, std::string_view name) {
    for (const element& e : t) {
      if (e.role == role && e.name == name) return &e;
    }
    return nullptr;
  }
  static const element* findStarting(const std::vector<element>& t, long role, std::string_view prefix) {
    for (const element& e : t) {
      if (e.role == role && e.name.starts_with(prefix)) return &e;
    }
    return nullptr;
  }
  static bool has(const std::vector<element>& t, long role, std::string_view name) { return find(t, role, name); }
  std::string heardList() {
    std::string s;
    for (const heard& h : events) {
      if (h.event != EVENT_OBJECT_NAMECHANGE && h.event != EVENT_OBJECT_REORDER) {
        s += std::to_string(h.event) + " " + std::to_string(h.role) + " " + h.name + "\n";
      }
    }
    return s;
  }
  static std::string names(const std::vector<element>& t) {
    std::string s;
    for (const element& e : t)
      s += std::string(std::size_t(e.depth) * 2, ' ') + e.name + " [" + std::to_string(e.role) + "]\n";
    return s;
  }

  HWND window = nullptr;
  HWINEVENTHOOK hook = nullptr;
  accessPtr root;
  std::vector<heard> events;
};

TEST_F(ScreenReader, TheWholeJourneyThroughTheAccessibilityInterfacesAlone) {
  box.setFakeState({{"packages", json::array()}, {"package", codexPackage}, {"install", {{"delay_ms", 1500}}}});
  helper app;
  HWND w = app.window();
  ASSERT_NE(w, nullptr);
  listenTo(app, w);
  ASSERT_TRUE(root);

  // The client object, and what a fresh machine shows.
  VARIANT me = self();
  BSTR b = nullptr;
  ASSERT_EQ(root->get_accName(me, &b), S_OK);
  EXPECT_EQ(textOf(b), "Veltrania 助手");
  ASSERT_TRUE(until([](const auto& t) {
    return has(t, ROLE_SYSTEM_LISTITEM, "安装 Codex，未安装") && has(t, ROLE_SYSTEM_PUSHBUTTON, "开始安装");
  })) << names(tree());
  std::vector<element> t = tree();
  EXPECT_TRUE(has(t, ROLE_SYSTEM_STATICTEXT, "Veltrania 助手"));
  EXPECT_TRUE(has(t, ROLE_SYSTEM_LIST, "步骤"));
  for (const char* step : {"安装 Codex，未安装", "登录中转站，未登录", "应用到 Codex，未应用"}) {
    const element* e = find(t, ROLE_SYSTEM_LISTITEM, step);
    ASSERT_TRUE(e) << step << "\n" << names(t);
    EXPECT_EQ(e->parent, "步骤");
  }
  EXPECT_TRUE(has(t, ROLE_SYSTEM_STATICTEXT, "安装 Codex"));
  const element* install = find(t, ROLE_SYSTEM_PUSHBUTTON, "开始安装");
  ASSERT_TRUE(install);
  EXPECT_EQ(install->action, "按下");
  EXPECT_TRUE(install->has(STATE_SYSTEM_FOCUSABLE));
  EXPECT_FALSE(install->has(STATE_SYSTEM_UNAVAILABLE));
  // Where the button is drawn, in screen pixels, and found there by hit testing.
  json shown = frame();
  const json* hit = hitIn(shown, "install");
  ASSERT_TRUE(hit);
  POINT origin{0, 0};
  ClientToScreen(w, &origin);
  EXPECT_NEAR(install->at.left, origin.x + (*hit)["x"].get<double>(), 1);
  EXPECT_NEAR(install->at.top, origin.y + (*hit)["y"].get<double>(), 1);
  EXPECT_NEAR(install->at.right - install->at.left, (*hit)["w"].get<double>(), 2);
  EXPECT_NEAR(install->at.bottom - install->at.top, (*hit)["h"].get<double>(), 2);
  EXPECT_EQ(nameAt(install->centre()), "开始安装");

  // Tab puts the keyboard focus on the button: the focus event names it.
  SetForegroundWindow(w);
  PostMessageW(w, WM_KEYDOWN, VK_TAB, 0);
  EXPECT_TRUE(heardWhere([](const heard& h) { return h.event == EVENT_OBJECT_FOCUS && h.name == "开始安装"; }, 10s));

  // Install: pressed through its default action, it runs, and step 1 says so.
  ASSERT_TRUE(press(ROLE_SYSTEM_PUSHBUTTON, "开始安装"));
  EXPECT_TRUE(until([](const auto& t) {
    const element* busy = find(t, ROLE_SYSTEM_PUSHBUTTON, "安装中…");
    return busy && busy->has(STATE_SYSTEM_UNAVAILABLE) && has(t, ROLE_SYSTEM_LISTITEM, "安装 Codex，安装中…");
  })) << names(tree());
  ASSERT_TRUE(until(
      [](const auto& t) {
        return has(t, ROLE_SYSTEM_LISTITEM, "安装 Codex，已安装") && has(t, ROLE_SYSTEM_PUSHBUTTON, "在本地登录");
      },
      60s))
      << names(tree());
  EXPECT_TRUE(has(tree(), ROLE_SYSTEM_STATICTEXT, "登录中转站"));
  EXPECT_TRUE(heardWhere(
      [](const heard& h) { return h.event == EVENT_OBJECT_NAMECHANGE && h.name == "安装 Codex，已安装"; }, 5s));

  // Sign in: the code is an element whose name is the code, the one the relay issued.
  ASSERT_TRUE(press(ROLE_SYSTEM_PUSHBUTTON, "在本地登录"));
  std::string code;
  ASSERT_TRUE(until([&](const auto& t) {
    code = newestFlow().value("user_code", "");
    const element* e = code.empty() ? nullptr : find(t, ROLE_SYSTEM_STATICTEXT, code);
    return e && e->action == "复制";
  })) << names(tree());
  EXPECT_TRUE(has(tree(), ROLE_SYSTEM_STATICTEXT, "浏览器已打开，核对授权码后点击“确认授权”。"));
  sim.control("POST", "/_sim/flows/approve", {{"token_ids", {1001, 1002}}});
  ASSERT_TRUE(until(
      [](const auto& t) {
        return has(t, ROLE_SYSTEM_LISTITEM, "登录中转站，已登录") && has(t, ROLE_SYSTEM_PUSHBUTTON, "应用到 Codex") &&
               has(t, ROLE_SYSTEM_STATICTEXT, "当前余额 $25.50");
      },
      30s))
      << names(tree());
  t = tree();
  const element* keys = find(t, ROLE_SYSTEM_LIST, "已授权的 API 令牌");
  ASSERT_TRUE(keys) << names(t);
  const element* first = findStarting(t, ROLE_SYSTEM_LISTITEM, "Codex 主力，");
  ASSERT_TRUE(first) << names(t);
  EXPECT_EQ(first->parent, "已授权的 API 令牌");

  // Apply: the toast is read out as an alert, and step 3 names the model.
  ASSERT_TRUE(press(ROLE_SYSTEM_PUSHBUTTON, "应用到 Codex"));
  const std::regex applied("已应用，默认模型 (.+)，Codex 已(重新)?打开");
  std::string model;
  ASSERT_TRUE(heardWhere([&](const heard& h) {
    std::smatch m;
    if (h.event != EVENT_SYSTEM_ALERT || h.role != ROLE_SYSTEM_ALERT || !std::regex_match(h.name, m, applied))
      return false;
    model = m[1];
    return true;
  })) << heardList();
  EXPECT_TRUE(until([&](const auto& t) { return has(t, ROLE_SYSTEM_LISTITEM, "应用到 Codex，已应用 · " + model); }))
      << names(tree());

  // Switch the key: the selector opens the sheet, which alone is left to read; its rows are a
  // list with the current one selected.
  t = tree();
  const element* selector = findStarting(t, ROLE_SYSTEM_PUSHBUTTON, "Codex 主力  ·  ");
  ASSERT_TRUE(selector) << names(t);
  ASSERT_TRUE(press(ROLE_SYSTEM_PUSHBUTTON, selector->name));
  ASSERT_TRUE(until([](const auto& t) { return has(t, ROLE_SYSTEM_DIALOG, "Codex 使用哪个令牌"); })) << names(tree());
  t = tree();
  EXPECT_FALSE(has(t, ROLE_SYSTEM_LIST, "步骤")) << "the page under the sheet is not read";
  EXPECT_TRUE(has(t, ROLE_SYSTEM_PUSHBUTTON, "关闭"));
  const element* current = findStarting(t, ROLE_SYSTEM_LISTITEM, "Codex 主力，");
  ASSERT_TRUE(current) << names(t);
  EXPECT_TRUE(current->has(STATE_SYSTEM_SELECTED));
  EXPECT_TRUE(current->has(STATE_SYSTEM_FOCUSED)) << "the focus went into the sheet";
  const element* vip = findStarting(t, ROLE_SYSTEM_LISTITEM, "VIP 高速，");
  ASSERT_TRUE(vip) << names(t);
  EXPECT_FALSE(vip->has(STATE_SYSTEM_SELECTED));
  EXPECT_EQ(vip->action, "选择");
  ASSERT_TRUE(press(ROLE_SYSTEM_LISTITEM, vip->name));
  ASSERT_TRUE(until([](const auto& t) { return has(t, ROLE_SYSTEM_PUSHBUTTON, "换用此令牌"); })) << names(tree());
  ASSERT_TRUE(press(ROLE_SYSTEM_PUSHBUTTON, "换用此令牌"));
  EXPECT_TRUE(heardWhere([](const heard& h) {
    return h.event == EVENT_SYSTEM_ALERT && h.name.starts_with("已换用令牌，默认模型 ");
  })) << names(tree());
  EXPECT_TRUE(until([](const auto& t) {
    const element* row = findStarting(t, ROLE_SYSTEM_LISTITEM, "VIP 高速，");
    return row && row->name.ends_with("，使用中");
  })) << names(tree());
  json auth = json::parse(readFile(box.codexHome / "auth.json").value_or("{}"), nullptr, false);
  EXPECT_EQ(auth.value("OPENAI_API_KEY", ""), "sk-VtDemo1002cF4jT8uV1nR6kM3qD9gW2zX7a");
}

TEST_F(ScreenReader, LocationsAreTheScreensPixelsAt150Percent) {
  // Wine reads the DPI when a program starts.
  setDword(desktop, L"LogPixels", 144);
  box.setFakeState({{"packages", json::array()}, {"package", codexPackage}});
  helper app;
  HWND w = app.window();
  ASSERT_NE(w, nullptr);
  listenTo(app, w);
  ASSERT_TRUE(root);
  ASSERT_TRUE(until([](const auto& t) { return has(t, ROLE_SYSTEM_PUSHBUTTON, "开始安装"); })) << names(tree());
  ASSERT_TRUE(frameWhere([](const json& f) { return f.value("scale", 0.0) == 1.5 && hitIn(f, "install"); }));
  json shown = frame();
  const json* hit = hitIn(shown, "install");
  ASSERT_TRUE(hit);
  std::vector<element> t = tree();
  const element* install = find(t, ROLE_SYSTEM_PUSHBUTTON, "开始安装");
  ASSERT_TRUE(install);
  POINT origin{0, 0};
  ClientToScreen(w, &origin);
  EXPECT_EQ(install->at.right - install->at.left, 330) << "220 logical pixels at 150 %";
  EXPECT_NEAR(install->at.left, origin.x + (*hit)["x"].get<double>(), 1);
  EXPECT_NEAR(install->at.top, origin.y + (*hit)["y"].get<double>(), 1);
  // The client object covers the client area, and the button is found under its own centre.
  VARIANT me = self();
  long x = 0, y = 0, cw = 0, ch = 0;
  ASSERT_EQ(root->accLocation(&x, &y, &cw, &ch, me), S_OK);
  SIZE client = clientSize(w);
  EXPECT_EQ(x, origin.x);
  EXPECT_EQ(y, origin.y);
  EXPECT_EQ(cw, client.cx);
  EXPECT_EQ(ch, client.cy);
  EXPECT_EQ(nameAt(install->centre()), "开始安装");
}

}  // namespace
}  // namespace veltrania
