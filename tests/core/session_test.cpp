/*
 * Exercises sessionStore, which seals a session's JSON through a protector, writes it to a file
 * whose path comes from a callback, and keeps an in-memory cache. The tests pair the store under
 * test with a second, fresh store over the same file, which separates what is only cached from
 * what a restart would read. Covered here are: which files read as signed out, what a failed
 * protect or a failed write leaves behind, conditional saves against a mark, a clear racing a
 * save, and where dataDir places the file.
 */
#include <gtest/gtest.h>

#include <functional>

#include "core/env.h"
#include "core/session.h"
#include "tests/support/fakes.h"
#include "tests/support/sandbox.h"

namespace veltrania {
namespace {

using testing::fakeProtector;

class SessionStore : public ::testing::Test {
 protected:
  testing::sandbox box;
  fakeProtector protector;
  fs::path file = box.localAppData / "session.bin";
  // The path comes from a lambda over the member file, so reassigning file later redirects this
  // store's next save.
  sessionStore store{protector, [this] { return file; }};
  // A second store over the same file, as the next start of the program would see it.
  std::optional<session> loadFresh() {
    // A new store starts with an empty cache, so its load shows only what is on disk.
    sessionStore next(protector, [this] { return file; });
    return next.load();
  }
};

TEST_F(SessionStore, SavedSessionLoadsBackAfterRestart) {
  session s{"app-token-1", "sk-secret", 42};
  ASSERT_FALSE(store.save(s));
  EXPECT_EQ(loadFresh(), s);
  // On disk there are only protected bytes; unprotecting them gives compact JSON with app_token,
  // api_key and token_id in that order.
  EXPECT_EQ(protector.unprotect(*readFile(file)).bytes, R"({"app_token":"app-token-1","api_key":"sk-secret","token_id":42})");
}

// A session with an empty api_key comes back from the cache of the store that saved it, but a
// fresh store reads the same file as signed out.
TEST_F(SessionStore, SessionWithoutKeyCountsOnlyWhileCached) {
  ASSERT_FALSE(store.save({"app-token", "", 7}));
  EXPECT_EQ(store.load(), (session{"app-token", "", 7}));
  EXPECT_EQ(loadFresh(), std::nullopt);

  ASSERT_FALSE(store.save({"app-token", "sk-key", 7}));
  EXPECT_EQ(loadFresh(), (session{"app-token", "sk-key", 7}));
}

TEST_F(SessionStore, CacheOutlivesTheFileUntilCleared) {
  ASSERT_FALSE(store.save({"t", "k", 1}));
  // Deleting the file behind the store's back does not sign it out: load still answers from the
  // cache until clear drops it and removes the file.
  removeFile(file);
  EXPECT_TRUE(store.load().has_value());
  store.clear();
  EXPECT_EQ(store.load(), std::nullopt);
  EXPECT_FALSE(fs::exists(file));
  store.clear();  // clearing again, without a file, is fine
}

TEST_F(SessionStore, UnusableFilesReadAsSignedOutAndStay) {
  struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"not sealed", "plain text"},
      {"not json", "SEALED" + std::string("\x01\x02")},
      {"empty object", protector.protect("{}").bytes},
      {"all fields empty", protector.protect(sessionJson({})).bytes},
      {"no key", protector.protect(R"({"app_token":"t"})").bytes},
      {"array", protector.protect("[1,2]").bytes},
      {"wrong type", protector.protect(R"({"app_token":"t","api_key":"k","token_id":"x"})").bytes},
  };
  // Each unusable file must read as nullopt and must still be on disk afterwards, so a bad file is
  // never deleted by a load.
  for (const auto& c : cases) {
    writePrivateFile(file, c.bytes);
    EXPECT_EQ(store.load(), std::nullopt) << c.name;
    EXPECT_TRUE(fs::exists(file)) << c.name;
  }
  // Nothing was cached: every load looked at the file again.
  int before = protector.unprotects;
  // unprotects counts protector calls, so a rise of exactly one shows this load went to the file
  // instead of answering from a cache.
  store.load();
  EXPECT_EQ(protector.unprotects, before + 1);
}

TEST_F(SessionStore, ReadingIgnoresExtraKeysAndKeyOrder) {
  // Extra keys and a different key order are ignored; only the three named fields are read.
  writePrivateFile(file, protector.protect(R"({"token_id":3,"extra":[1],"api_key":"k","app_token":"t"})").bytes);
  EXPECT_EQ(store.load(), (session{"t", "k", 3}));
}

TEST_F(SessionStore, ProtectionFailureChangesNothing) {
  ASSERT_FALSE(store.save({"t", "k", 1}));
  protector.fail = true;
  // With protector.fail set, save returns the protector's error text, and neither the cache nor
  // the file moves to the new session.
  EXPECT_EQ(store.save({"t2", "k2", 2}).text(), "保护失败");
  EXPECT_EQ(store.load(), (session{"t", "k", 1}));
  protector.fail = false;
  EXPECT_EQ(loadFresh(), (session{"t", "k", 1}));
}

TEST_F(SessionStore, WriteFailureKeepsTheNewSessionCached) {
  // The parent folder does not exist, so the write fails; unlike a protect failure, the new
  // session is still cached.
  file = box.root / "missing folder" / "session.bin";
  EXPECT_TRUE(store.save({"t", "k", 1}));
  EXPECT_EQ(store.load(), (session{"t", "k", 1}));
}

// saveIf writes only while the session captured by the mark is still current. A new key under the
// same app token keeps the mark valid. Any clear, a different token, or a clearIf matching the
// token breaks it. A clearIf for another token returns false and changes nothing.
TEST_F(SessionStore, ConditionalSaveOnlyWhileNothingChangedSinceTheMark) {
  const session started{"app-token", "sk-key", 7};
  const session late{"app-token", "sk-late", 9};
  struct {
    const char* name;
    bool signedIn;  // a session is stored when the mark is taken
    std::function<void(sessionStore&)> meanwhile;
    bool saved;
  } cases[] = {
      {"nothing changed", true, [](sessionStore&) {}, true},
      {"the key changed under the same token", true, [](sessionStore& s) { s.save({"app-token", "sk-other", 8}); }, true},
      {"signed out", true, [](sessionStore& s) { s.clear(); }, false},
      {"signed out and in again", true, [](sessionStore& s) { s.clear(), s.save({"app-new", "sk-new", 3}); }, false},
      {"another token", true, [](sessionStore& s) { s.save({"app-new", "sk-new", 3}); }, false},
      {"token refused", true, [](sessionStore& s) { EXPECT_TRUE(s.clearIf("app-token")); }, false},
      {"another token refused", true, [](sessionStore& s) { EXPECT_FALSE(s.clearIf("app-old")); }, true},
      {"from signed out, nothing changed", false, [](sessionStore&) {}, true},
      {"from signed out, a clear came", false, [](sessionStore& s) { s.clear(); }, false},
  };
  for (const auto& c : cases) {
    store.clear();
    if (c.signedIn) {
      ASSERT_FALSE(store.save(started));
    }
    sessionMark mark = store.mark();
    c.meanwhile(store);
    // before is read after the meanwhile step, so a refused saveIf must leave both cache and disk
    // exactly as that step left them.
    auto before = store.load();
    error e = store.saveIf(late, mark);
    if (c.saved) {
      EXPECT_FALSE(e) << c.name << ": " << e.text();
      EXPECT_EQ(loadFresh(), late) << c.name;
    } else {
      EXPECT_TRUE(e.is(errSessionChanged)) << c.name;
      EXPECT_EQ(store.load(), before) << c.name;
      EXPECT_EQ(loadFresh(), before) << c.name;
    }
  }
}

// Save and sign-out meet: the sign-out comes while the save is under way (here as the save asks
// where the file is). Whichever the store takes first, memory and disk agree afterwards: a
// session only on disk would sign the user in again at the next start.
TEST_F(SessionStore, ASignOutMeetingASaveLeavesMemoryAndDiskAgreeing) {
  std::function<void()> duringSave;
  // The path callback runs inside save, so duringSave injects a clear at that moment.
  // std::exchange empties the hook before calling it, so it fires only once, even if clear asks
  // for the path again.
  sessionStore racing(protector, [&] {
    if (auto hook = std::exchange(duringSave, nullptr)) hook();
    return file;
  });
  ASSERT_FALSE(racing.save({"t", "k", 1}));
  duringSave = [&] { racing.clear(); };
  racing.save({"t2", "k2", 2});
  // Whether the file survived is noted, then the file is removed so the next load can only answer
  // from the cache, which must match what the disk held.
  bool onDisk = fs::exists(file);
  removeFile(file);
  EXPECT_EQ(racing.load().has_value(), onDisk);
}

TEST_F(SessionStore, IdsMustBeWholeNumbers) {
  // A fraction, an exponent form and a very large integer are all refused; the negative whole
  // number afterwards is accepted.
  for (const char* id : {"3.7", "1e300", "18446744073709551615", "-1.5"}) {
    writePrivateFile(file, protector.protect(std::string(R"({"app_token":"t","api_key":"k","token_id":)") + id + "}").bytes);
    EXPECT_EQ(store.load(), std::nullopt) << id;
  }
  writePrivateFile(file, protector.protect(R"({"app_token":"t","api_key":"k","token_id":-3})").bytes);
  EXPECT_EQ(store.load(), (session{"t", "k", -3}));
}

TEST(DataDir, LivesInLocalAppDataOrRelativeWithoutIt) {
  testing::sandbox box;
  // dataDir creates the Veltrania folder as well as returning its path.
  EXPECT_EQ(dataDir(), box.localAppData / "Veltrania");
  EXPECT_TRUE(fs::is_directory(box.localAppData / "Veltrania"));
  EXPECT_EQ(sessionFile(), box.localAppData / "Veltrania" / "session.bin");

  // With LOCALAPPDATA unset, dataDir falls back to a relative Veltrania folder, created under the
  // current directory.
  box.setEnv("LOCALAPPDATA", std::nullopt);
  fs::current_path(box.root);
  EXPECT_EQ(dataDir(), fs::path("Veltrania"));
  EXPECT_TRUE(fs::is_directory(box.root / "Veltrania"));
}

}  // namespace
}  // namespace veltrania
