/*
 * Checks that each context() call wraps the error so far. The newest context becomes message(),
 * the older contexts and then the original text become causes() in that order, and joined() links
 * them all with ': '.
 */
#include "error.h"

#include <gtest/gtest.h>

namespace vexlo {
namespace {

TEST(ErrorChain, JoinsContextOverCauses) {
  EXPECT_EQ(Error("the cause").joined(), "the cause");
  EXPECT_EQ(Error("the cause").message(), "the cause");
  EXPECT_TRUE(Error("the cause").causes().empty());

  const Error chained = Error("Access is denied").context("creating the frame pool").context("recording");
  EXPECT_EQ(chained.joined(), "recording: creating the frame pool: Access is denied");
  EXPECT_EQ(chained.message(), "recording");
  EXPECT_EQ(chained.causes(), (std::vector<std::string>{"creating the frame pool", "Access is denied"}));
}

}  // namespace
}  // namespace vexlo
