#include "http/body_budget.hpp"

#include <gtest/gtest.h>

namespace quorvex::http {
namespace {

// Shares grow with what arrives, a growth past the total is refused without
// losing what the share held, and every byte comes back when shares end.
TEST(BodyBudget, SharesGrowAsBytesArriveAndGiveThemBack) {
    BodyBudget budget{100};
    {
        auto first = budget.take(1);
        ASSERT_TRUE(first);
        EXPECT_TRUE(first->grow_to(60));
        EXPECT_TRUE(first->grow_to(10));  // never shrinks
        EXPECT_EQ(first->bytes(), 60u);
        auto second = budget.take(1);
        ASSERT_TRUE(second);
        EXPECT_TRUE(second->grow_to(40));
        EXPECT_EQ(budget.held(), 100u);
        EXPECT_FALSE(budget.take(1));
        EXPECT_FALSE(second->grow_to(41));
        EXPECT_EQ(second->bytes(), 40u);
        EXPECT_EQ(budget.held(), 100u);
        BodyBudget::Share moved = std::move(*second);
        second.reset();
        EXPECT_EQ(budget.held(), 100u);  // a moved-from share gives nothing back
    }
    EXPECT_EQ(budget.held(), 0u);
    EXPECT_TRUE(budget.take(100));
}

}  // namespace
}  // namespace quorvex::http
