/*
 * Checks that a default Error is ok, empty and causeless, and that each Wrapf prefixes its
 * context. cause() steps in one layer and root() reaches the innermost message.
 */
#include "wdb/error.h"

#include <gtest/gtest.h>

namespace wdb {
namespace {

TEST(Error, OkIsEmpty) {
  Error e;
  EXPECT_TRUE(e.ok());
  EXPECT_FALSE(e);
  EXPECT_EQ(e.message(), "");
  EXPECT_EQ(e.cause(), nullptr);
}

TEST(Error, WrapPutsContextInFrontAndKeepsCause) {
  Error inner = Errorf("need {} bytes at {:#x}, have {}", 8, 20, -1);
  Error mid = Wrapf(inner, "DBG header");
  Error outer = Wrapf(mid, "{}", "x.wdb");
  EXPECT_EQ(outer.message(), "x.wdb: DBG header: need 8 bytes at 0x14, have -1");
  ASSERT_NE(outer.cause(), nullptr);
  EXPECT_EQ(outer.cause()->message(), "DBG header: need 8 bytes at 0x14, have -1");
  EXPECT_EQ(outer.root().message(), "need 8 bytes at 0x14, have -1");
  // Wrapping leaves the inner error itself unchanged.
  EXPECT_EQ(inner.cause(), nullptr);
}

}  // namespace
}  // namespace wdb
