#include <gtest/gtest.h>

#include "core/error.h"

namespace veltrania {
namespace {

TEST(Error, WrapShowsPrefixAndKeepsIdentityOfTheCause) {
  error lower = error::make("拒绝连接");
  error wrapped = error::wrap("连接中转站失败：%w", lower);
  EXPECT_EQ(wrapped.text(), "连接中转站失败：拒绝连接");
  EXPECT_TRUE(wrapped.is(lower));
  EXPECT_FALSE(wrapped.is(error::make("拒绝连接")));  // same text, another error
  EXPECT_FALSE(error());
  EXPECT_TRUE(error::make(""));  // an empty message is still an error
}

}  // namespace
}  // namespace veltrania
