// What screen readers are given of the window, apart from the COM objects that give it
// (access_win.cpp): the frame's list of elements (`ui::access`) made into a tree with child ids
// that stay the same from frame to frame, and the events a change of that tree raises.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "uikit/ui.h"

namespace veltrania {

// One element of the tree. The window itself is id 0; its elements count from 1.
struct accessNode {
  accessItem item;
  long id = 0;
  long parent = 0;
  std::vector<long> children;
};

class accessTree {
 public:
  std::vector<accessNode> nodes;  // in the order the frame told them
  std::vector<long> top;          // the window's own children

  const accessNode* find(long id) const;
  const accessNode* byKey(std::string_view key) const;
  // The element whose default action clicks `id` (the one the keyboard focus names).
  const accessNode* byHitId(std::string_view id) const;
  // The children of `id`, or of the window for 0; empty for an id not in the tree.
  const std::vector<long>& childrenOf(long id) const;
  // The element under the client point (x, y), among the descendants of `within` (0: the
  // window's); 0 for none. Elements are told in the order they are drawn, a container before what
  // it holds, so the last one there is the one on top, and the innermost.
  long at(float x, float y, long within = 0) const;
  // The sibling after (dir > 0) or before `id`; 0 for none.
  long sibling(long id, int dir) const;

 private:
  friend accessTree buildAccessTree(const slotList<accessItem>& items, class accessIds& ids);
  std::unordered_map<long, std::size_t> index_;
};

// Child ids by element key, given once and kept for the life of the window: an event names an
// element by its id, and a screen reader holding one must find the same element again.
class accessIds {
 public:
  long of(std::string_view key);

 private:
  std::unordered_map<std::string, long> ids_;
  long next_ = 1;
};

accessTree buildAccessTree(const slotList<accessItem>& items, accessIds& ids);

enum class accessEventKind {
  reorder,  // elements came or went: the window's tree is to be read again
  nameChange,
  valueChange,
  stateChange,  // unavailable, selected or offscreen changed
  liveChange,   // a live element appeared or its text changed: read it out
  alert,        // the same, as an alert: what every reader reads out
  dialogStart,  // a sheet opened
  dialogEnd,    // a sheet closed
  focus,        // the keyboard focus is on this element now (0: on none, the window itself)
};

struct accessEvent {
  accessEventKind kind = accessEventKind::reorder;
  long id = 0;
  bool operator==(const accessEvent&) const = default;
};

// The window's tree as the frames go by: rebuilt only when a frame's list changed, and the
// events that say what changed.
class accessFollower {
 public:
  // After a frame: the tree follows the frame's list and the focus, and the events to raise are
  // returned in order (reorder before the changes it brings, focus last).
  std::vector<accessEvent> follow(const ui& u);
  const std::shared_ptr<const accessTree>& tree() const { return tree_; }
  // The element that has the keyboard focus; 0 for none.
  long focusId() const { return focusId_; }

 private:
  void changes(const accessTree& before, const accessTree& after, std::vector<accessEvent>& events);
  void announce(const accessNode& n, std::vector<accessEvent>& events);

  accessIds ids_;
  std::unordered_map<long, std::string> announced_;  // what each live element last said
  std::shared_ptr<const accessTree> tree_ = std::make_shared<accessTree>();
  std::uint64_t version_ = 0;
  bool built_ = false;
  long focusId_ = 0;
};

}  // namespace veltrania
