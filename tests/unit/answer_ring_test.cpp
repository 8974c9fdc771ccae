#include "component/answer_ring.h"

#include <gtest/gtest.h>

namespace kalvora::component {
namespace {

TEST(AnswerRing, FiftySecondWriteReplacesSlotZero) {
  PtrRing ring;
  for (int i = 0; i < 51; ++i) ring.write({"k" + std::to_string(i), "h" + std::to_string(i)});
  EXPECT_EQ(ring.write_counter(), 0);
  ring.write({"k51", "h51"});
  EXPECT_EQ(ring.write_counter(), 1);
  EXPECT_EQ(ring.slot(0).key, "k51");
  EXPECT_EQ(find_key_slot(ring, "k0"), std::nullopt);
  EXPECT_EQ(find_key_slot(ring, "k50"), 50u);
}

}  // namespace
}  // namespace kalvora::component
