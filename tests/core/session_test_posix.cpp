#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include "core/datadir.h"
#include "core/session.h"
#include "tests/support/fakes.h"
#include "tests/support/sandbox.h"

namespace veltrania {
namespace {

// The disk fills up halfway through writing the new session (a crash mid-write leaves the same
// half-written file): the old session must still be there, whole.
TEST(SessionFile, AWriteCutShortKeepsTheOldSession) {
  testing::sandbox box;
  testing::fakeProtector protector;
  fs::path file = box.localAppData / "session.bin";
  sessionStore store(protector, [&] { return file; });
  const session old{"app-token", "sk-key", 7};
  ASSERT_FALSE(store.save(old));

  // Writes past 16 bytes fail as on a full disk (EFBIG) instead of ending the process.
  auto previous = signal(SIGXFSZ, SIG_IGN);
  rlimit was{};
  getrlimit(RLIMIT_FSIZE, &was);
  rlimit small = was;
  small.rlim_cur = 16;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  error e = store.save({"app-token-newer", "sk-newer-key", 8});
  setrlimit(RLIMIT_FSIZE, &was);
  signal(SIGXFSZ, previous);

  EXPECT_TRUE(e);
  EXPECT_EQ(sessionStore(protector, [&] { return file; }).load(), old);
  EXPECT_EQ(std::distance(fs::directory_iterator(box.localAppData), fs::directory_iterator()), 1);  // no leftovers
}

// LOCALAPPDATA pointing at something the file system cannot even look at: the data folder is
// still a path (the file operation that follows reports), not an exception on the poll's thread.
TEST(DataDir, AnUnreadableLocalAppDataIsNoException) {
  testing::sandbox box;
  fs::create_symlink("loop", box.root / "loop");
  struct {
    const char* name;
    fs::path dir;
  } cases[] = {
      {"symlink loop", box.root / "loop"},
      {"over-long name", box.root / std::string(300, 'x')},
  };
  for (const auto& c : cases) {
    box.setEnv("LOCALAPPDATA", pathText(c.dir));
    fs::path got;
    EXPECT_NO_THROW(got = dataDir()) << c.name;
    EXPECT_EQ(got, c.dir / "Veltrania") << c.name;
    EXPECT_TRUE(createPrivateDirs(c.dir / "Veltrania")) << c.name;
  }
}

}  // namespace
}  // namespace veltrania
