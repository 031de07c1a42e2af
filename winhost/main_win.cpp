// veltrania-helper.exe: the start-up order. The process ends inside runWindow.
#include <windows.h>

#include "canvas/canvas.h"
#include "winhost/window_win.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  using namespace veltrania;
  if (!firstInstance()) return 0;
  initGraphics();
  runWindow(newUIState());
}
