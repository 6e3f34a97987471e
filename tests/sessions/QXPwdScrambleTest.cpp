#include "QXPwdScramble.h"

#include <gtest/gtest.h>

TEST(QXPwdScramble, RoundTrips) {
    const QXString key = QXPwdScramble::MakeScrambleKey(L"sfw_Ab3dEf6hIj9kLm0p");
    EXPECT_TRUE(key == L"Ab3dEf6hIj9kLm0p");
    const wchar_t* passwords[] = {L"", L"secret", L"p@ss w%rd=`;[]", L"\u00e9\u00e8\u00ff\u00a0",
                                  L"a very long password "
                                  L"that is longer than "
                                  L"the key itself"};
    for (const wchar_t* pw : passwords) {
        QXString stored;
        ASSERT_TRUE(QXPwdScramble::Encrypt(key, pw, stored));
        // Only the safe characters and %XX escapes are ever stored.
        EXPECT_EQ(std::wstring::npos,
                  stored.Std().find_first_not_of(L"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                 L"abcdefghijklmnopqrstuvwxyz-_.%"));
        EXPECT_EQ(std::wstring(pw), QXPwdScramble::Decrypt(key, stored).Std());
    }
}

TEST(QXPwdScramble, ZeroUnitsAndPercentSignsAreEscaped) {
    QXString stored;
    // Equal to the key character: the unit is 0, stored as %00, and comes back.
    ASSERT_TRUE(QXPwdScramble::Encrypt(L"K", L"KK", stored));
    EXPECT_TRUE(stored == L"%00%00");
    EXPECT_TRUE(QXPwdScramble::Decrypt(L"K", stored) == L"KK");
    // 'A' ^ 'd' = '%': stored as an escape, so the text is never ambiguous.
    ASSERT_TRUE(QXPwdScramble::Encrypt(L"A", L"d", stored));
    EXPECT_TRUE(stored == L"%25");
}

TEST(QXPwdScramble, SamePasswordDiffersBetweenSessions) {
    QXString a, b;
    ASSERT_TRUE(QXPwdScramble::Encrypt(QXPwdScramble::MakeScrambleKey(L"sfw_aaaaaaaaaaaaaaaa"),
                                       L"secret", a));
    ASSERT_TRUE(QXPwdScramble::Encrypt(QXPwdScramble::MakeScrambleKey(L"sfw_bbbbbbbbbbbbbbbb"),
                                       L"secret", b));
    EXPECT_FALSE(a == b);
}

TEST(QXPwdScramble, RefusesWhatItCannotStore) {
    QXString stored(L"old");
    EXPECT_FALSE(QXPwdScramble::CanStore(L"\u0100"));
    EXPECT_FALSE(QXPwdScramble::Encrypt(L"key", L"caf\u00e9 \u20ac", stored)); // euro sign
    EXPECT_TRUE(stored == L"");
    EXPECT_FALSE(QXPwdScramble::Encrypt(L"", L"pw", stored)); // no key, no scrambling
    EXPECT_TRUE(QXPwdScramble::Decrypt(L"", L"%00").IsEmpty());
}

TEST(QXPwdScramble, KeyLosesBothPrefixesAnywhere) {
    EXPECT_TRUE(QXPwdScramble::MakeScrambleKey(L"sfw_abcSFW_def") == L"abcdef");
    EXPECT_TRUE(QXPwdScramble::MakeScrambleKey(L"SFW_x") == L"x");
    EXPECT_TRUE(QXPwdScramble::MakeScrambleKey(QXString()) == L"");
}
