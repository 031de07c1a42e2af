/*
 * Checks that setLogin overwrites every field of the login record at once, while setInstall runs
 * an edit function on the install record in place, so successive edits accumulate (5 then +7 gives
 * 12).
 */
#include <gtest/gtest.h>

#include "core/state.h"

namespace veltrania {
namespace {

TEST(ProgressRecords, SetLoginReplacesTheWholeRecord) {
  setLogin(loginPhase::waiting, "ABCD-1234", "https://relay.example/device", "", true);
  setLogin(loginPhase::error, "", "", "授权已过期，请重新操作", false);
  EXPECT_EQ(loginCopy(), (loginState{loginPhase::error, "", "", "授权已过期，请重新操作", false}));

  setInstall([](installState& s) {
    s.Phase = installPhase::downloading;
    s.Downloaded = 5;
  });
  setInstall([](installState& s) { s.Downloaded += 7; });
  EXPECT_EQ(installCopy().Phase, installPhase::downloading);
  EXPECT_EQ(installCopy().Downloaded, 12);
  // Both records are reset at the end so that later tests start from default login and install
  // state.
  setInstall([](installState& s) { s = installState(); });
  setLogin(loginPhase::idle, "", "", "", false);
}

}  // namespace
}  // namespace veltrania
