// The IAccessible objects. The client object (id 0) and one object per element share the same
// class: every method answers for the element the VARIANT names, CHILDID_SELF being the object's
// own, and any element's id is accepted from any object, as events name elements to the client
// object by id. Every call comes on the window's thread (its single-threaded apartment), where
// the tree is rebuilt, so nothing here is locked.
#include "winhost/access_win.h"

#include <oleacc.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

#include "core/utf.h"

namespace veltrania {

namespace {

// Not in MinGW's headers (Windows 8 and later).
constexpr DWORD eventLiveRegionChanged = 0x8019;

// MinGW's liboleacc.a exports IID_IAccessible as a function thunk, not as the GUID: take it from
// the interface's own declaration.
const IID& iidAccessible = __uuidof(IAccessible);

// Converts through wide() and passes the length explicitly, so the BSTR's length prefix matches
// the text; a null result from a failed allocation becomes E_OUTOFMEMORY in text().
BSTR bstrOf(std::string_view s) {
  std::wstring w = wide(s);
  return SysAllocStringLen(w.data(), UINT(w.size()));
}

// Headings have no role of their own here and read as static text, as plain text does.
long roleOf(accessRole r) {
  switch (r) {
    case accessRole::text:
    case accessRole::heading:
      return ROLE_SYSTEM_STATICTEXT;
    case accessRole::button:
      return ROLE_SYSTEM_PUSHBUTTON;
    case accessRole::list:
      return ROLE_SYSTEM_LIST;
    case accessRole::listItem:
      return ROLE_SYSTEM_LISTITEM;
    case accessRole::dialog:
      return ROLE_SYSTEM_DIALOG;
    case accessRole::alert:
      return ROLE_SYSTEM_ALERT;
    case accessRole::progress:
      return ROLE_SYSTEM_PROGRESSBAR;
  }
  // Reached only for a value outside the listed enumerators; it falls back to static text.
  return ROLE_SYSTEM_STATICTEXT;
}

// Only called for elements that have an action (see get_accDefaultAction); buttons and list items
// get their own verb, every other role gets the copy verb.
const char* actionName(accessRole r) {
  switch (r) {
    case accessRole::button:
      return "按下";
    case accessRole::listItem:
      return "选择";
    default:
      return "复制";  // the sign-in code
  }
}

class accessObject;

// Detached hosts answer an empty list, so an enumerator kept after the window is gone fetches
// nothing. The reference points into the current tree and is only good until the next frame
// rebuilds it.
const std::vector<long>& childrenNow(const accessHost& host, long parent) {
  static const std::vector<long> none;
  return host.u && host.hwnd ? host.follower.tree()->childrenOf(parent) : none;
}

// An element's children for AccessibleChildren: Next, Skip, Reset and Clone over the children as
// they are at each call, since a client's proxy keeps the enumerator it was given first and only
// resets it for every walk. The class deriving from it answers IUnknown.
class childCursor : public IEnumVARIANT {
 public:
  // The position is copied in by Clone, so a clone resumes where its source stood.
  childCursor(std::shared_ptr<accessHost> host, long id, ULONG at) : host_(std::move(host)), id_(id), at_(at) {}

  STDMETHODIMP Next(ULONG count, VARIANT* out, ULONG* fetched) override;
  STDMETHODIMP Skip(ULONG count) override {
    // The sum is taken in 64 bits so that at_ plus a huge count cannot wrap. With 3 children at 2,
    // Skip(5) gives 7, stops at 3 and answers S_FALSE.
    std::uint64_t n = childrenNow(*host_, id_).size();
    std::uint64_t to = std::uint64_t(at_) + count;
    at_ = ULONG(std::min(n, to));
    return to <= n ? S_OK : S_FALSE;
  }
  STDMETHODIMP Reset() override {
    at_ = 0;
    return S_OK;
  }
  STDMETHODIMP Clone(IEnumVARIANT** out) override;

 protected:
  std::shared_ptr<accessHost> host_;
  long id_;  // the element whose children these are (0: the window)
  // The next child to hand out. It is an index into the children as they are now, so a rebuilt
  // tree can shift what it points at.
  ULONG at_ = 0;
};

// A copy of an element's enumeration (Clone).
class childEnum final : public childCursor {
 public:
  using childCursor::childCursor;

  // Standalone reference counting is needed because, unlike accessObject, nothing else supplies
  // IUnknown for this cursor.
  STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IEnumVARIANT) {
      *out = static_cast<IEnumVARIANT*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&refs_); }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG n = InterlockedDecrement(&refs_);
    if (n == 0) delete this;
    return n;
  }

 private:
  // Starts at 1: the reference Clone hands to its caller.
  LONG refs_ = 1;
};

STDMETHODIMP childCursor::Clone(IEnumVARIANT** out) {
  if (!out) return E_POINTER;
  *out = new (std::nothrow) childEnum(host_, id_, at_);
  return *out ? S_OK : E_OUTOFMEMORY;
}

// An element, or the client area itself for id 0.
class accessObject final : public IAccessible, public childCursor {
 public:
  // Each object is also its own children's enumerator, starting at the first child.
  accessObject(std::shared_ptr<accessHost> host, long id) : childCursor(std::move(host), id, 0) {}

  // ---- IUnknown
  STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Both IDispatch and IUnknown hand out the IAccessible base, so COM identity is the same
    // pointer whichever is asked.
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == iidAccessible) {
      *out = static_cast<IAccessible*>(this);
    } else if (riid == IID_IEnumVARIANT) {
      *out = static_cast<IEnumVARIANT*>(this);
    } else {
      return E_NOINTERFACE;
    }
    // Runs for both accepted branches; the rejected one has returned already.
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&refs_); }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG n = InterlockedDecrement(&refs_);
    if (n == 0) delete this;
    return n;
  }

  // ---- IDispatch: not offered; clients use the IAccessible methods.
  STDMETHODIMP GetTypeInfoCount(UINT* n) override {
    // A count of 0 tells clients there is no type information, which is why the other IDispatch
    // methods refuse.
    if (!n) return E_POINTER;
    *n = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }

  // ---- IAccessible
  STDMETHODIMP get_accParent(IDispatch** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!live()) return CO_E_OBJNOTCONNECTED;
    // The client object's parent is the standard window object, so a client can climb out of the
    // client area into the frame.
    if (id_ == 0) {
      // The window's own object, which Windows makes.
      return AccessibleObjectFromWindow(host_->hwnd, DWORD(OBJID_WINDOW), IID_IDispatch, reinterpret_cast<void**>(out));
    }
    // An element whose id vanished in a rebuild reports itself as disconnected.
    const accessNode* n = tree().find(id_);
    if (!n) return CO_E_OBJNOTCONNECTED;
    *out = objectFor(n->parent);
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  STDMETHODIMP get_accChildCount(long* out) override {
    if (!out) return E_POINTER;
    *out = 0;
    if (!live()) return CO_E_OBJNOTCONNECTED;
    *out = long(tree().childrenOf(id_).size());
    return S_OK;
  }
  STDMETHODIMP get_accChild(VARIANT child, IDispatch** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    long id = 0;
    if (HRESULT hr = resolve(child, id); FAILED(hr)) return hr;
    *out = objectFor(id);
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  STDMETHODIMP get_accName(VARIANT child, BSTR* out) override {
    return text(child, out, [this](long id) -> std::string {
      // resolve has already checked that find succeeds for every id other than 0, so the
      // dereference stands. The window's own name is its title text.
      if (id != 0) return tree().find(id)->item.name;
      wchar_t title[256] = {};
      GetWindowTextW(host_->hwnd, title, 256);
      return narrow(title);
    });
  }
  STDMETHODIMP get_accValue(VARIANT child, BSTR* out) override {
    // The client object has no value; an empty string makes text() answer S_FALSE.
    return text(child, out, [this](long id) { return id ? tree().find(id)->item.value : std::string(); });
  }
  STDMETHODIMP get_accDescription(VARIANT child, BSTR* out) override {
    return text(child, out, [](long) { return std::string(); });
  }
  STDMETHODIMP get_accRole(VARIANT child, VARIANT* out) override {
    if (!out) return E_POINTER;
    VariantInit(out);
    long id = 0;
    if (HRESULT hr = resolve(child, id); FAILED(hr)) return hr;
    out->vt = VT_I4;
    // The client object always reports the client role, whatever the tree holds.
    out->lVal = id ? roleOf(tree().find(id)->item.role) : ROLE_SYSTEM_CLIENT;
    return S_OK;
  }
  STDMETHODIMP get_accState(VARIANT child, VARIANT* out) override {
    if (!out) return E_POINTER;
    VariantInit(out);
    long id = 0;
    if (HRESULT hr = resolve(child, id); FAILED(hr)) return hr;
    long state = 0;
    // The keyboard focus is read once and used in both branches; an element is marked focused only
    // while the window itself has the keyboard.
    bool focused = host_->hasFocus();
    if (id == 0) {
      state = STATE_SYSTEM_FOCUSABLE;
      if (focused && host_->follower.focusId() == 0) state |= STATE_SYSTEM_FOCUSED;
    } else {
      const accessItem& e = tree().find(id)->item;
      if (e.disabled) state |= STATE_SYSTEM_UNAVAILABLE;
      if (e.offscreen) state |= STATE_SYSTEM_OFFSCREEN;
      if (e.role == accessRole::listItem && e.action) state |= STATE_SYSTEM_SELECTABLE;
      if (e.selected) state |= STATE_SYSTEM_SELECTED;
      // A disabled element with an action is not focusable, unless it is the followed focus
      // itself. In that case the next check adds the flag back so a client does not see focus on
      // an unfocusable object.
      if (e.action && !e.disabled) state |= STATE_SYSTEM_FOCUSABLE;
      if (id == host_->follower.focusId()) {
        state |= STATE_SYSTEM_FOCUSABLE;
        if (focused) state |= STATE_SYSTEM_FOCUSED;
      }
      // For example, an enabled list item with an action that is selected reports selectable,
      // selected and focusable.
      if (e.role == accessRole::alert) state |= STATE_SYSTEM_ALERT_HIGH;
    }
    out->vt = VT_I4;
    out->lVal = state;
    return S_OK;
  }
  STDMETHODIMP get_accHelp(VARIANT, BSTR* out) override { return nothing(out); }
  STDMETHODIMP get_accHelpTopic(BSTR* file, VARIANT, long* topic) override {
    if (file) *file = nullptr;
    if (topic) *topic = 0;
    // Refused as an absent member, the same code nothing() gives for help and shortcuts.
    return DISP_E_MEMBERNOTFOUND;
  }
  STDMETHODIMP get_accKeyboardShortcut(VARIANT, BSTR* out) override { return nothing(out); }
  STDMETHODIMP get_accFocus(VARIANT* out) override {
    if (!out) return E_POINTER;
    VariantInit(out);
    if (!live()) return CO_E_OBJNOTCONNECTED;
    // S_FALSE with a VT_EMPTY result means no object here has the focus.
    if (!host_->hasFocus()) return S_FALSE;
    // A focus id of 0, or this object's own id, comes back as CHILDID_SELF; any other id comes
    // back as a new object.
    return element(host_->follower.focusId(), out);
  }
  STDMETHODIMP get_accSelection(VARIANT* out) override {
    if (!out) return E_POINTER;
    VariantInit(out);
    if (!live()) return CO_E_OBJNOTCONNECTED;
    // Only the first selected child is reported, never a collection.
    for (long c : tree().childrenOf(id_)) {
      if (tree().find(c)->item.selected) return element(c, out);
    }
    return S_FALSE;
  }
  STDMETHODIMP get_accDefaultAction(VARIANT child, BSTR* out) override {
    return text(child, out, [this](long id) -> std::string {
      if (id == 0) return {};
      const accessItem& e = tree().find(id)->item;
      return e.action ? actionName(e.role) : "";
    });
  }
  STDMETHODIMP accSelect(long flags, VARIANT child) override {
    long id = 0;
    if (HRESULT hr = resolve(child, id); FAILED(hr)) return hr;
    // Flags must name at least one of the two supported bits and nothing else, and the client area
    // itself cannot be selected.
    if (id == 0 || (flags & ~(SELFLAG_TAKEFOCUS | SELFLAG_TAKESELECTION)) != 0 || flags == 0) return E_INVALIDARG;
    const accessItem& e = tree().find(id)->item;
    if (!e.action || e.disabled) return E_INVALIDARG;
    // When both bits are set, the selection path wins and the focus is not moved separately.
    if (flags & SELFLAG_TAKESELECTION) {
      // Selecting an option of the sheet is choosing it: the click on its row.
      if (e.role != accessRole::listItem) return E_INVALIDARG;
      // press is given the element's click target and returns false when the click is refused.
      return host_->u->press(e.clicks()) ? S_OK : E_FAIL;
    }
    // As Tab would put it there.
    host_->u->focus = e.clicks();
    host_->u->focusShown = true;
    host_->u->invalidate();
    return S_OK;
  }
  STDMETHODIMP accLocation(long* left, long* top, long* width, long* height, VARIANT child) override {
    if (!left || !top || !width || !height) return E_POINTER;
    *left = *top = *width = *height = 0;
    long id = 0;
    if (HRESULT hr = resolve(child, id); FAILED(hr)) return hr;
    RECT r{};
    if (id == 0) {
      GetClientRect(host_->hwnd, &r);
    } else {
      const accessItem& e = tree().find(id)->item;
      // Floor and ceil widen the float box to whole pixels that cover it. For example x 10.4 and w
      // 20.2 give left 10, right 31 and width 21.
      r = {LONG(std::floor(e.x)), LONG(std::floor(e.y)), LONG(std::ceil(e.x + e.w)), LONG(std::ceil(e.y + e.h))};
    }
    // The frame's rectangles are device pixels of the client area; the window is per-monitor DPI
    // aware, so these are the screen's own pixels.
    POINT origin{0, 0};
    ClientToScreen(host_->hwnd, &origin);
    *left = r.left + origin.x;
    *top = r.top + origin.y;
    *width = r.right - r.left;
    *height = r.bottom - r.top;
    return S_OK;
  }
  STDMETHODIMP accNavigate(long direction, VARIANT start, VARIANT* out) override {
    if (!out) return E_POINTER;
    VariantInit(out);
    long id = 0;
    if (HRESULT hr = resolve(start, id); FAILED(hr)) return hr;
    long to = 0;
    switch (direction) {
      case NAVDIR_FIRSTCHILD:
      case NAVDIR_LASTCHILD: {
        const std::vector<long>& kids = tree().childrenOf(id);
        if (!kids.empty()) to = direction == NAVDIR_FIRSTCHILD ? kids.front() : kids.back();
        break;
      }
      case NAVDIR_NEXT:
      case NAVDIR_PREVIOUS:
        // The client area has no siblings, so from id 0 the answer is S_FALSE.
        to = id ? tree().sibling(id, direction == NAVDIR_NEXT ? 1 : -1) : 0;
        break;
      default:
        // Up, down, left and right are not offered; only tree order is.
        return E_NOTIMPL;
    }
    return to ? element(to, out) : S_FALSE;
  }
  STDMETHODIMP accHitTest(long x, long y, VARIANT* out) override {
    if (!out) return E_POINTER;
    VariantInit(out);
    if (!live()) return CO_E_OBJNOTCONNECTED;
    POINT p{x, y};
    ScreenToClient(host_->hwnd, &p);
    RECT client{};
    GetClientRect(host_->hwnd, &client);
    // A point outside the client rectangle is answered with S_FALSE, meaning nothing of this
    // window is there.
    if (!PtInRect(&client, p)) return S_FALSE;
    // Each pixel is tested at its centre: screen point (5, 7) in client space is tested at (5.5,
    // 7.5).
    float px = float(p.x) + 0.5f, py = float(p.y) + 0.5f;
    if (id_ != 0) {
      // Outside this element: nothing of it is there.
      const accessNode* n = tree().find(id_);
      if (!n) return CO_E_OBJNOTCONNECTED;
      const accessItem& e = n->item;
      if (e.offscreen || px < e.x || py < e.y || px >= e.x + e.w || py >= e.y + e.h) return S_FALSE;
    }
    // The search is scoped to this object's subtree. A result of 0 is answered as this object
    // itself.
    long at = tree().at(px, py, id_);
    if (at == 0) {
      out->vt = VT_I4;
      out->lVal = CHILDID_SELF;
      return S_OK;
    }
    return element(at, out);
  }
  STDMETHODIMP accDoDefaultAction(VARIANT child) override {
    long id = 0;
    if (HRESULT hr = resolve(child, id); FAILED(hr)) return hr;
    // The client area has no default action; an element without an action gives the same answer.
    if (id == 0) return DISP_E_MEMBERNOTFOUND;
    const accessItem& e = tree().find(id)->item;
    if (!e.action) return DISP_E_MEMBERNOTFOUND;
    // A disabled element does have an action but refuses it, so it answers E_FAIL rather than
    // not-found.
    if (e.disabled) return E_FAIL;
    // The click a mouse or Enter makes; refused while another waits for its frame.
    return host_->u->press(e.clicks()) ? S_OK : E_FAIL;
  }
  STDMETHODIMP put_accName(VARIANT, BSTR) override { return E_NOTIMPL; }
  STDMETHODIMP put_accValue(VARIANT, BSTR) override { return E_NOTIMPL; }

  // The caller receives one reference in both branches: an AddRef on this object, or the initial
  // count of a new one. A null result means the allocation failed.
  IDispatch* objectFor(long id) {
    if (id == id_) {
      AddRef();
      return this;
    }
    return new (std::nothrow) accessObject(host_, id);
  }

 private:
  // detach() clears both fields, which turns every object still held by a client into a
  // disconnected one.
  bool live() const { return host_->u && host_->hwnd; }
  const accessTree& tree() const { return *host_->follower.tree(); }

  // The element a VARIANT names: CHILDID_SELF is this object's, any other id an element's.
  HRESULT resolve(const VARIANT& child, long& id) const {
    if (!live()) return CO_E_OBJNOTCONNECTED;
    // Only VT_I4 ids are accepted.
    if (child.vt != VT_I4) return E_INVALIDARG;
    id = child.lVal == CHILDID_SELF ? id_ : child.lVal;
    if (id == 0) return S_OK;
    // A missing id is reported as disconnected when it is this object's own, and as an invalid
    // argument when it is some other id.
    if (!tree().find(id)) return id == id_ ? CO_E_OBJNOTCONNECTED : E_INVALIDARG;
    return S_OK;
  }

  template <class Fn>
  HRESULT text(const VARIANT& child, BSTR* out, Fn of) {
    if (!out) return E_POINTER;
    *out = nullptr;
    long id = 0;
    if (HRESULT hr = resolve(child, id); FAILED(hr)) return hr;
    std::string s = of(id);
    // An empty string is answered as S_FALSE with a null BSTR, not as an empty BSTR.
    if (s.empty()) return S_FALSE;
    *out = bstrOf(s);
    return *out ? S_OK : E_OUTOFMEMORY;
  }

  static HRESULT nothing(BSTR* out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    return DISP_E_MEMBERNOTFOUND;
  }

  // An element as a VARIANT: this object itself as CHILDID_SELF, any other as its object.
  HRESULT element(long id, VARIANT* out) {
    // A caller that already holds this object gets CHILDID_SELF and no new reference.
    if (id == id_) {
      out->vt = VT_I4;
      out->lVal = CHILDID_SELF;
      return S_OK;
    }
    IDispatch* d = objectFor(id);
    if (!d) return E_OUTOFMEMORY;
    out->vt = VT_DISPATCH;
    out->pdispVal = d;
    return S_OK;
  }

  // Starts at 1: the reference held by whoever created the object.
  LONG refs_ = 1;
};

STDMETHODIMP childCursor::Next(ULONG count, VARIANT* out, ULONG* fetched) {
  if (!out) return E_POINTER;
  ULONG n = 0;
  const std::vector<long>& kids = childrenNow(*host_, id_);
  while (n < count && at_ < kids.size()) {
    // Each fetched child is a new object with one reference, which passes to the caller through
    // the VARIANT.
    auto* child = new (std::nothrow) accessObject(host_, kids[at_]);
    // When allocation fails the loop stops early, and the children fetched so far are still
    // reported with S_FALSE.
    if (!child) break;
    VariantInit(&out[n]);
    out[n].vt = VT_DISPATCH;
    out[n].pdispVal = static_cast<IAccessible*>(child);
    ++n;
    ++at_;
  }
  if (fetched) *fetched = n;
  return n == count ? S_OK : S_FALSE;
}

}  // namespace

// GetFocus answers for this thread's focus, which is the window's own thread here.
bool accessHost::hasFocus() const { return hwnd && GetFocus() == hwnd; }

void accessHost::afterFrame() {
  if (!u || !hwnd) return;
  // follow rebuilds the tree from the frame just drawn and yields its changes. Objects read the
  // new tree from then on.
  for (const accessEvent& e : follower.follow(*u)) {
    DWORD event = 0;
    switch (e.kind) {
      case accessEventKind::reorder:
        event = EVENT_OBJECT_REORDER;
        break;
      case accessEventKind::nameChange:
        event = EVENT_OBJECT_NAMECHANGE;
        break;
      case accessEventKind::valueChange:
        event = EVENT_OBJECT_VALUECHANGE;
        break;
      case accessEventKind::stateChange:
        event = EVENT_OBJECT_STATECHANGE;
        break;
      case accessEventKind::liveChange:
        event = eventLiveRegionChanged;
        break;
      case accessEventKind::alert:
        event = EVENT_SYSTEM_ALERT;
        break;
      case accessEventKind::dialogStart:
        event = EVENT_SYSTEM_DIALOGSTART;
        break;
      case accessEventKind::dialogEnd:
        event = EVENT_SYSTEM_DIALOGEND;
        break;
      case accessEventKind::focus:
        // A focus event while another window has the keyboard would make a reader announce this
        // window, so it is dropped.
        if (!hasFocus()) continue;
        event = EVENT_OBJECT_FOCUS;
        break;
    }
    // Each event names the client object. The reader then asks that object for the element by id,
    // which is why any object resolves any id.
    NotifyWinEvent(event, hwnd, OBJID_CLIENT, e.id == 0 ? CHILDID_SELF : e.id);
  }
}

LRESULT accessHost::answer(WPARAM wParam, LPARAM lParam) {
  // Compared as 32-bit values so that OBJID_CLIENT matches whether the 64-bit lParam arrives
  // sign-extended or not. Answering 0 lets the window procedure fall back to Windows' default
  // handling.
  if (LONG(lParam) != LONG(OBJID_CLIENT) || !u || !hwnd) return 0;
  auto* root = new (std::nothrow) accessObject(shared_from_this(), 0);
  if (!root) return 0;
  // LresultFromObject takes its own reference for the client, so the creator's reference is
  // dropped just after.
  LRESULT r = LresultFromObject(iidAccessible, wParam, static_cast<IAccessible*>(root));
  root->Release();
  return r;
}

void accessHost::detach() {
  // The host itself lives on while objects share it; only these fields are cleared, so later calls
  // take the disconnected paths.
  u = nullptr;
  hwnd = nullptr;
}

}  // namespace veltrania
