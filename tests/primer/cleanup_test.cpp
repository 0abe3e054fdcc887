// cleanup_test.cpp - clean-up blocks on a chain, run when their scopes end or all at once.
#include "primer/cleanup.h"

#include <gtest/gtest.h>

#include <string>

// Checks that a cleanup block runs once, either when its own scope ends or earlier in RunAll, and
// that a block that has run or left its scope stays silent afterwards.
TEST(TCleanupChain, RunAllRunsTheLiveBlocksLastMadeFirstAndNoneOfThemAgain) {
    TCleanupChain chain;
    std::string ran;
    {
        TCleanup outer(chain, [&] { ran += "outer "; });
        {
            TCleanup done(chain, [&] { ran += "done "; });
        }
        TCleanup middle(chain, [&] { ran += "middle "; });
        TCleanup inner(chain, [&] { ran += "inner "; });
        EXPECT_EQ(ran, "done ");
        chain.RunAll();
        // Made as outer, middle, inner, the live blocks run in reverse.
        EXPECT_EQ(ran, "done inner middle outer ");
    }
    EXPECT_EQ(ran, "done inner middle outer ") << "the scopes' ends run nothing twice";
    chain.RunAll();
    EXPECT_EQ(ran, "done inner middle outer ") << "blocks whose scopes ended are off the chain";
}
