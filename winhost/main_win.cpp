// veltrania-helper.exe: the start-up order, and the one place where the real operations are put
// together with the window. The process ends inside runWindow.
#include <windows.h>

#include <thread>

#include "app/app.h"
#include "canvas/canvas.h"
#include "installer/detect.h"
#include "screens/screens.h"
#include "winhost/window_win.h"
#ifdef VELTRANIA_FRAME_RECORD
#include "app/record.h"
#endif

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  using namespace veltrania;
  if (!firstInstance()) return 0;
  initGraphics();

  // Never freed: the records live as long as the process, which ends from the message loop.
  ui& u = *new ui(newCanvas());
  app& a = *new app(u);
  a.act = helperOperations(copyText);
  // Detection never holds up the poll: it answers what it knew last and pokes when that changes.
  a.snapshot = [&a] { return currentState([&a] { return codexFoundNow([&a] { a.poke(); }); }); };
  logoBitmap logo = loadLogo(GetModuleHandleW(nullptr));
  a.logo = logo.bitmap;
  a.logoW = logo.width;
  a.logoH = logo.height;

  windowContent content;
  content.frame = [&a](timePoint now) { windowFrame(a, now); };
#ifdef VELTRANIA_FRAME_RECORD
  content.record = [&a](std::uint64_t frameNo, std::uint32_t timerMs) { return frameRecord(a, frameNo, timerMs); };
#endif
  // The status poll starts once the window takes its frame requests.
  content.shown = [&a] { std::thread([&a] { a.poll(); }).detach(); };
  runWindow(u, std::move(content));
}
