/*
 * Runs the session store against the real Windows DPAPI. A saved file contains neither secret in
 * plain text, yet it unprotects to the session JSON, and a fresh store using systemProtector loads
 * it back. Unprotecting bytes that DPAPI did not produce fails with an error naming
 * CryptUnprotectData.
 */
#include <gtest/gtest.h>

#include "core/dpapi.h"
#include "core/session.h"
#include "tests/support/sandbox.h"

namespace veltrania {
namespace {

TEST(SessionDpapi, SavedThroughRealDpapiLoadsBackAndIsNotReadable) {
  testing::sandbox box;
  // Clearing first means no session stored or cached before the test can be the one that is later
  // loaded.
  clearSession();
  session s{"app-7f3c9e1d2b", "sk-veltrania-5a8e0c4f", 1234};
  ASSERT_FALSE(saveSession(s));

  fs::path file = box.localAppData / "Veltrania" / "session.bin";
  std::string bytes = readFile(file).value_or("");
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes.find("app-7f3c9e1d2b"), std::string::npos);
  EXPECT_EQ(bytes.find("sk-veltrania-5a8e0c4f"), std::string::npos);
  EXPECT_EQ(dpapi(dpapiOp::unprotect, bytes).bytes, sessionJson(s));

  // A fresh store over the file, as at the next start of the program.
  sessionStore next(systemProtector(), sessionFile);
  EXPECT_EQ(next.load(), s);

  clearSession();
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(loadSession(), std::nullopt);
}

TEST(SessionDpapi, ForeignBytesDoNotUnprotect) {
  bytesResult r = dpapi(dpapiOp::unprotect, "not a protected blob");
  EXPECT_TRUE(r.err);
  EXPECT_NE(r.err.text().find("CryptUnprotectData"), std::string::npos);
}

}  // namespace
}  // namespace veltrania
