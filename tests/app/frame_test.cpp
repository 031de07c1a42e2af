// The helper's part of a frame that is not view-state sync: a background job that threw.
#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/app/harness.h"

namespace veltrania {
namespace {

using testing::appHarness;
using testing::waitFor;

TEST(Frame, AJobThatThrewShowsAToast) {
  appHarness h;
  h.a.background([]() -> continuation { throw std::runtime_error("bad reply"); });
  ASSERT_TRUE(h.waitQueued());
  h.frame();
  EXPECT_EQ(h.u.toastMsg, jobFailedMessage);
}

}  // namespace
}  // namespace veltrania
