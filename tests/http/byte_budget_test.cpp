#include "http/byte_budget.hpp"

#include <gtest/gtest.h>

namespace quorvex::http {
namespace {

// Shares grow with what arrives, a growth past the total is refused without
// losing what the share held, and every byte comes back when shares end.
TEST(ByteBudget, SharesGrowAsBytesArriveAndGiveThemBack) {
    ByteBudget budget{100};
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
        ByteBudget::Share moved = std::move(*second);
        second.reset();
        EXPECT_EQ(budget.held(), 100u);  // a moved-from share gives nothing back
    }
    EXPECT_EQ(budget.held(), 0u);
    EXPECT_TRUE(budget.take(100));
}

// Answers take their share whatever their size, past the total too; once the
// total is reached the budget is spent, nothing more is taken within it, and
// it comes back as the shares end.
TEST(ByteBudget, SharesPastTheTotalSpendItUntilTheyEnd) {
    ByteBudget budget{100};
    EXPECT_FALSE(budget.spent());
    {
        const auto first = budget.take_past_total(60);
        EXPECT_FALSE(budget.spent());
        const auto second = budget.take_past_total(60);
        EXPECT_TRUE(budget.spent());
        EXPECT_EQ(budget.held(), 120u);
        EXPECT_FALSE(budget.take(1));  // past the total, none is left within it
        auto third = budget.take_past_total(0);
        EXPECT_FALSE(third.grow_to(1));
    }
    EXPECT_EQ(budget.held(), 0u);
    EXPECT_FALSE(budget.spent());
    const auto whole = budget.take_past_total(100);
    EXPECT_TRUE(budget.spent());
}

}  // namespace
}  // namespace quorvex::http
