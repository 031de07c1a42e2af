// The window's answer to screen readers: Microsoft Active Accessibility objects (IAccessible) for
// the client area and for each element the frame told of, built from `accessFollower`'s tree. A
// screen reader gets the client object through WM_GETOBJECT; Narrator reads the same objects
// through UI Automation's MSAA proxy. Events (NotifyWinEvent) tell it what changed after a frame.
#pragma once

#include <windows.h>

#include <memory>

#include "uikit/ui.h"
#include "winhost/access.h"

namespace veltrania {

// Shared by the window and every object handed out; an object that outlives the window answers
// that it is no longer connected.
struct accessHost : std::enable_shared_from_this<accessHost> {
  HWND hwnd = nullptr;
  ui* u = nullptr;
  accessFollower follower;

  // After each frame: follows the frame and raises the events for what changed.
  void afterFrame();
  // WM_GETOBJECT: the client object for OBJID_CLIENT, 0 for anything else (Windows' default).
  LRESULT answer(WPARAM wParam, LPARAM lParam);
  // The window is going: objects still held answer nothing from now on.
  void detach();
  // The window has the keyboard focus (a focus event means nothing otherwise).
  bool hasFocus() const;
};

}  // namespace veltrania
