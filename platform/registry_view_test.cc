// The choice of registry view: both builds of one machine come to the same
// view, the server's 32-bit one unless told otherwise or the server is only
// in the 64-bit view; a machine with one view has nothing to choose.
#include "platform/registry_view.h"

#include <gtest/gtest.h>

namespace {

constexpr RegView k32 = RegView::k32Bit;
constexpr RegView k64 = RegView::k64Bit;
constexpr RegView kAuto = RegView::kAutomatic;

const char* Name(RegView view) {
  return view == k32 ? "32" : view == k64 ? "64" : "automatic";
}

TEST(ChooseRegViewTest, BothBuildsOfOneMachineChooseTheSameView) {
  struct Case {
    bool serverIn32;
    bool serverIn64;
    RegView requested;
    RegView view;
    bool serverInBoth;
  };
  const Case cases[] = {
      // Neither view holds the server yet: where the server will look.
      {false, false, kAuto, k32, false},
      {true, false, kAuto, k32, false},
      // Only the 64-bit view: someone put it there on purpose.
      {false, true, kAuto, k64, false},
      // Both: the server's view, and the line that names both.
      {true, true, kAuto, k32, true},
      // Asked for: that view, wherever the server is, and no line.
      {true, true, k64, k64, false},
      {true, true, k32, k32, false},
      {false, false, k64, k64, false},
      {false, true, k32, k32, false},
      {true, false, k64, k64, false},
  };
  for (const Case& c : cases) {
    for (RegView own : {k32, k64}) {
      RegViewFacts facts;
      facts.own = own;
      facts.twoViews = true;
      facts.serverIn32 = c.serverIn32;
      facts.serverIn64 = c.serverIn64;
      facts.requested = c.requested;
      const RegViewChoice choice = ChooseRegView(facts);
      SCOPED_TRACE(std::string("own ") + Name(own) + ", server in 32: " +
                   (c.serverIn32 ? "yes" : "no") + ", in 64: " +
                   (c.serverIn64 ? "yes" : "no") + ", asked for " +
                   Name(c.requested));
      EXPECT_STREQ(Name(c.view), Name(choice.view));
      EXPECT_EQ(c.serverInBoth, choice.serverInBoth);
    }
  }
}

// 32-bit Windows: the one view answers for both flags, so it seems to hold
// the server "in both"; there is nothing to choose and nothing to say.
TEST(ChooseRegViewTest, OneViewIsTheProgramsOwnWithoutALine) {
  for (RegView requested : {kAuto, k32, k64}) {
    RegViewFacts facts;
    facts.own = k32;
    facts.twoViews = false;
    facts.serverIn32 = true;
    facts.serverIn64 = true;
    facts.requested = requested;
    const RegViewChoice choice = ChooseRegView(facts);
    SCOPED_TRACE(Name(requested));
    EXPECT_STREQ("32", Name(choice.view));
    EXPECT_FALSE(choice.serverInBoth);
  }
}

}  // namespace
