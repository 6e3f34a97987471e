#include "QXPwdScramble.h"

#include <gtest/gtest.h>

TEST(QXPwdScramble, RoundTrips) {
    const QXString key = QXPwdScramble::MakeScrambleKey(L"sfw_Ab3dEf6hIj9kLm0p");
    EXPECT_TRUE(key == L"Ab3dEf6hIj9kLm0p");
    const wchar_t* passwords[] = {L"", L"secret", L"p@ss w%rd=`;[]", L"\u00e9\u00e8\u00ff\u00a0",
                                  L"a very long password "
                                  L"that is longer than "
                                  L"the key itself",
                                  // Polish, Cyrillic, Chinese, the euro sign, above U+FFFF.
                                  L"\u017c\u00f3\u0142w", L"\u043f\u0430\u0440\u043e\u043b\u044c",
                                  L"\u5bc6\u7801", L"caf\u00e9 \u20ac", L"pw\U0001F511!"};
    for (const wchar_t* pw : passwords) {
        EXPECT_TRUE(QXPwdScramble::CanStore(pw));
        QXString stored;
        ASSERT_TRUE(QXPwdScramble::Encrypt(key, pw, stored));
        // Only the safe characters and %XX / %uXXXX escapes are ever stored.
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

TEST(QXPwdScramble, WideUnitsAreEscapedAndOldTextsReadAsBefore) {
    QXString stored;
    // A wide unit is "%u" and four digits: U+20AC ^ 'K' = U+20E7.
    ASSERT_TRUE(QXPwdScramble::Encrypt(L"K", L"\u20ac", stored));
    EXPECT_TRUE(stored == L"%u20E7");
    // Above U+FFFF: its two UTF-16 units, each scrambled.
    ASSERT_TRUE(QXPwdScramble::Encrypt(L"K", L"\U0001F511", stored));
    EXPECT_TRUE(stored == L"%uD876%uDD5A") << stored.ToStdUTF8();
    // Texts stored before read as they did, lower-case escape digits included.
    EXPECT_TRUE(QXPwdScramble::Decrypt(L"K", L"%00%00") == L"KK");
    EXPECT_TRUE(QXPwdScramble::Decrypt(L"A", L"%25") == L"d");
    EXPECT_TRUE(QXPwdScramble::Decrypt(L"A", L"%2f") == L"n");
    EXPECT_FALSE(QXPwdScramble::Encrypt(L"", L"pw", stored)); // no key, no scrambling
    EXPECT_TRUE(stored == L"");
    EXPECT_TRUE(QXPwdScramble::Decrypt(L"", L"%00").IsEmpty());
}

TEST(QXPwdScramble, KeyLosesBothPrefixesAnywhere) {
    EXPECT_TRUE(QXPwdScramble::MakeScrambleKey(L"sfw_abcSFW_def") == L"abcdef");
    EXPECT_TRUE(QXPwdScramble::MakeScrambleKey(L"SFW_x") == L"x");
    EXPECT_TRUE(QXPwdScramble::MakeScrambleKey(QXString()) == L"");
}
