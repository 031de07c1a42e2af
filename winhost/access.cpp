#include "winhost/access.h"

#include <algorithm>
#include <unordered_set>

namespace veltrania {

namespace {

const std::vector<long> noChildren;

bool sameShape(const accessTree& a, const accessTree& b) {
  if (a.nodes.size() != b.nodes.size()) return false;
  for (std::size_t i = 0; i < a.nodes.size(); ++i) {
    if (a.nodes[i].id != b.nodes[i].id || a.nodes[i].parent != b.nodes[i].parent) return false;
  }
  return true;
}

bool holdsSheet(const accessTree& t) {
  return std::any_of(t.nodes.begin(), t.nodes.end(),
                     [](const accessNode& n) { return n.item.role == accessRole::dialog; });
}

}  // namespace

// A live element is read out when it says something it has not said since it appeared: not again
// when it comes back, unchanged, from under a sheet that hid the page.
void accessFollower::announce(const accessNode& n, std::vector<accessEvent>& events) {
  if (!n.item.live || n.item.name.empty()) return;
  std::string& said = announced_[n.id];
  if (said == n.item.name) return;
  said = n.item.name;
  events.push_back({accessEventKind::liveChange, n.id});
  events.push_back({accessEventKind::alert, n.id});
}

void accessFollower::changes(const accessTree& before, const accessTree& after, std::vector<accessEvent>& events) {
  if (!sameShape(before, after)) events.push_back({accessEventKind::reorder, 0});
  bool covered = holdsSheet(after);
  for (const accessNode& n : before.nodes) {
    if (after.find(n.id)) continue;
    if (n.item.role == accessRole::dialog) events.push_back({accessEventKind::dialogEnd, n.id});
    // Gone for good, not only under a sheet: when it comes back it is read out again.
    if (!covered) announced_.erase(n.id);
  }
  for (const accessNode& n : after.nodes) {
    const accessNode* was = before.find(n.id);
    if (!was) {
      if (n.item.role == accessRole::dialog) events.push_back({accessEventKind::dialogStart, n.id});
      announce(n, events);
      continue;
    }
    const accessItem &a = was->item, &b = n.item;
    if (a.name != b.name) events.push_back({accessEventKind::nameChange, n.id});
    if (a.value != b.value) events.push_back({accessEventKind::valueChange, n.id});
    if (a.disabled != b.disabled || a.selected != b.selected || a.offscreen != b.offscreen) {
      events.push_back({accessEventKind::stateChange, n.id});
    }
    if (a.name != b.name) announce(n, events);
  }
}

const accessNode* accessTree::find(long id) const {
  auto it = index_.find(id);
  return it == index_.end() ? nullptr : &nodes[it->second];
}

const accessNode* accessTree::byKey(std::string_view key) const {
  for (const accessNode& n : nodes) {
    if (n.item.key == key) return &n;
  }
  return nullptr;
}

const accessNode* accessTree::byHitId(std::string_view id) const {
  for (const accessNode& n : nodes) {
    if (n.item.clicks() == id) return &n;
  }
  return nullptr;
}

const std::vector<long>& accessTree::childrenOf(long id) const {
  if (id == 0) return top;
  const accessNode* n = find(id);
  return n ? n->children : noChildren;
}

long accessTree::at(float x, float y, long within) const {
  for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
    const accessItem& e = it->item;
    if (e.offscreen || x < e.x || y < e.y || x >= e.x + e.w || y >= e.y + e.h) continue;
    bool inside = within == 0;
    for (const accessNode* p = &*it; !inside && p->parent != 0; p = find(p->parent)) inside = p->parent == within;
    if (inside) return it->id;
  }
  return 0;
}

long accessTree::sibling(long id, int dir) const {
  const accessNode* n = find(id);
  if (!n) return 0;
  const std::vector<long>& row = childrenOf(n->parent);
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (row[i] != id) continue;
    if (dir > 0) return i + 1 < row.size() ? row[i + 1] : 0;
    return i > 0 ? row[i - 1] : 0;
  }
  return 0;
}

long accessIds::of(std::string_view key) {
  auto [it, added] = ids_.try_emplace(std::string(key), next_);
  if (added) ++next_;
  return it->second;
}

accessTree buildAccessTree(const slotList<accessItem>& items, accessIds& ids) {
  accessTree t;
  t.nodes.reserve(items.size());
  std::unordered_set<long> used;
  for (const accessItem& e : items) {
    accessNode n;
    n.item = e;
    // Control characters (a relay's name with a line break, a tab, a NUL) are read as spaces, as
    // the window draws one-line texts: a NUL would end the name for many readers.
    for (char& ch : n.item.name) {
      if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) ch = ' ';
    }
    n.id = ids.of(e.key);
    // A key told twice in one frame (a key the relay listed twice) is a second element.
    for (int k = 2; !used.insert(n.id).second; ++k) n.id = ids.of(e.key + "\x1f" + std::to_string(k));
    std::size_t p = e.parent;
    n.parent = p >= 1 && p <= t.nodes.size() ? t.nodes[p - 1].id : 0;
    t.index_[n.id] = t.nodes.size();
    t.nodes.push_back(std::move(n));
  }
  for (const accessNode& n : t.nodes) {
    if (n.parent == 0) {
      t.top.push_back(n.id);
    } else {
      t.nodes[t.index_[n.parent]].children.push_back(n.id);
    }
  }
  return t;
}

std::vector<accessEvent> accessFollower::follow(const ui& u) {
  std::vector<accessEvent> events;
  if (!built_ || u.accessVersion != version_) {
    // The frame that just ended left its list in prevAccess.
    auto next = std::make_shared<accessTree>(buildAccessTree(u.prevAccess, ids_));
    changes(*tree_, *next, events);
    tree_ = std::move(next);
    version_ = u.accessVersion;
    built_ = true;
  }
  const accessNode* f = u.focus.empty() ? nullptr : tree_->byHitId(u.focus);
  long id = f ? f->id : 0;
  // The focus leaving every element goes back to the window itself (id 0), so that a screen
  // reader does not keep reading an element that is gone.
  if (id != focusId_) {
    focusId_ = id;
    events.push_back({accessEventKind::focus, id});
  }
  return events;
}

}  // namespace veltrania
