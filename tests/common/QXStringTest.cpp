#include "QXString.h"

#include <gtest/gtest.h>

TEST(QXString, NullReadsEmpty) {
    QXString s;
    EXPECT_TRUE(s.IsNull());
    EXPECT_STREQ("", s.ToUTF8());
    EXPECT_FALSE(s == L"");
}
