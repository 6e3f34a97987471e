/*
 * Unit tests for QXString, its printf-style QXFormat, QXStringArray::Split, MakeRandomID and the
 * QXMap, QXFlexBuffer and QXList containers. Each test builds values directly and checks the
 * results, including edge cases: a null string, bad UTF-8, missing or mismatched format arguments,
 * the format length limit and concurrent ID generation.
 */
#include "QXContainers.h"
#include "QXString.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>

TEST(QXString, NullReadsEmptyAndEqualsNothing) {
    QXString null;
    EXPECT_TRUE(null.IsNull());
    EXPECT_EQ(0u, null.GetLength());
    EXPECT_STREQ("", null.ToUTF8());
    EXPECT_STREQ(L"", null.GetString());
    // Null compares unequal to everything, even another null QXString, while %s prints nothing for
    // it.
    EXPECT_FALSE(null == L"");
    EXPECT_TRUE(null != L"");
    EXPECT_FALSE(null == QXString());
    EXPECT_EQ(L"[]", QXFormat(L"[%s]", null).Std());

    QXString empty(L"");
    EXPECT_TRUE(empty == L"");
    QXString copy = null;
    EXPECT_TRUE(copy.IsNull());
}

TEST(QXString, UTF8RoundTripAndBadBytes) {
    const char* text = "Grüße \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80";
    QXString s = QXString::FromUTF8(text);
    EXPECT_STREQ(text, s.ToUTF8());
    // UTF8Length counts bytes, so it equals strlen of the source.
    EXPECT_EQ(strlen(text), s.UTF8Length());
    // Invalid and truncated sequences become U+FFFD, never a read past the end.
    QXString bad = QXString::FromUTF8("a\xff" "b\xe6\x97", 5);
    EXPECT_EQ(std::wstring(L"a\xFFFD" L"b\xFFFD"), bad.Std());
    // Length 0 gives an empty string that equals L"", which a null string never does.
    EXPECT_TRUE(QXString::FromUTF8("abc", 0) == L"");
}

TEST(QXString, FormatConversions) {
    struct Case {
        QXString got;
        const wchar_t* want;
    };
    QXString name(L"data");
    std::string utf8 = "h\xc3\xa9";
    // %s accepts QXString, wide literals and UTF-8 char pointers alike; a missing or mismatched
    // argument prints as nothing or as itself instead of failing.
    const Case cases[] = {
        {QXFormat(L"%s\\%s", name, L"x.txt"), L"data\\x.txt"},
        {QXFormat(L"%s/%s", utf8.c_str(), name), L"h\xe9/data"},
        {QXFormat(L"[%02u:%02u:%03u]", 7u, 5u, 9u), L"[07:05:009]"},
        {QXFormat(L"%d %i %u", -12, 34, 56u), L"-12 34 56"},
        {QXFormat(L"%llu", 5368709120ULL), L"5368709120"},
        {QXFormat(L"%lld", -5368709120LL), L"-5368709120"},
        {QXFormat(L"%.2f GB", 5.36870912), L"5.37 GB"},
        {QXFormat(L"%x %X %04x", 255, 255, 10), L"ff FF 000a"},
        {QXFormat(L"100%% %c", L'z'), L"100% z"},
        {QXFormat(L"[%5s][%-5s][%.2s]", L"ab", L"ab", L"abcdef"), L"[   ab][ab   ][ab]"},
        {QXFormat(L"%s %s", L"one"), L"one "},       // missing argument: empty
        {QXFormat(L"%d", L"text"), L"text"},         // text where a number was asked
        {QXFormat(L"%s", 42), L"42"},                // number where text was asked
        {QXFormat(L"%*d|%.*f", 4, 7, 1, 2.25), L"   7|2.2"},
        {QXFormat(L"%I64d %zu", 3LL, size_t(4)), L"3 4"},
        {QXFormat(L"trailing %"), L"trailing "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(std::wstring(c.want), c.got.Std());
}

TEST(QXString, FormatNeverExceedsItsLimit) {
    std::wstring big(10000, L'x');
    QXString s = QXFormat(L"%s%s", big, big);
    // Two 10000-character arguments overflow the limit, and the result is cut to exactly
    // kFormatLimit characters.
    EXPECT_EQ(QXString::kFormatLimit, s.GetLength());
    QXString wide = QXFormat(L"%9999d", 1);
    EXPECT_LE(wide.GetLength(), QXString::kFormatLimit);
}

TEST(QXString, EditingOperations) {
    QXString s(L"sfw_ABCsfw_DEF");
    // Remove returns how many occurrences it took out, here 2.
    EXPECT_EQ(2, s.Remove(L"sfw_"));
    EXPECT_TRUE(s == L"ABCDEF");
    EXPECT_TRUE(s.Mid(2) == L"CDEF");
    EXPECT_TRUE(s.Mid(2, 2) == L"CD");
    // Mid and Left clamp positions and counts past the end instead of failing.
    EXPECT_TRUE(s.Mid(99) == L"");
    EXPECT_TRUE(s.Left(3) == L"ABC");
    EXPECT_TRUE(s.Left(99) == L"ABCDEF");
    EXPECT_EQ(-1, s.Find(L"Z"));
    EXPECT_EQ(3, s.Find(L'D'));
    QXString t(L"name  \t");
    t.TrimRight();
    EXPECT_TRUE(t == L"name");
    QXString a(L"a");
    a += QXString(L"b");
    a += L"c";
    a += L'd';
    EXPECT_TRUE(a == L"abcd");
}

TEST(QXStringArray, SplitKeepsEmptyPiecesButNotAnEmptyTail) {
    struct Case {
        const wchar_t* text;
        const wchar_t* delim;
        std::vector<std::wstring> want;
    };
    // A leading delimiter gives an empty first piece and a doubled delimiter an empty middle
    // piece, but one empty piece at the end is dropped, and empty input gives no pieces.
    const Case cases[] = {
        {L"/a/b", L"/", {L"", L"a", L"b"}},
        {L"a/", L"/", {L"a"}},
        {L"a``b`c", L"`", {L"a", L"", L"b", L"c"}},
        {L"", L"/", {}},
        {L"abc", L"::", {L"abc"}},
        {L"1::2::", L"::", {L"1", L"2"}},
    };
    for (const Case& c : cases) {
        QXStringArray arr;
        // The stale entry shows that Split replaces the array's contents rather than appending to
        // them.
        arr.Add(L"stale");
        arr.Split(c.text, c.delim);
        std::vector<std::wstring> got;
        for (const QXString& s : arr)
            got.push_back(s.Std());
        EXPECT_EQ(c.want, got) << "text " << QXString(c.text).ToUTF8();
    }
}

TEST(QXString, RandomIDsDoNotRepeatWithinAMillisecondOrAcrossThreads) {
    const std::wstring alphabet =
        L"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::set<std::wstring> seen;
    std::mutex m;
    // Each call makes n IDs, checks their length and alphabet, and records them under the mutex
    // because both threads share seen; an ASSERT failure returns only from the lambda.
    auto make = [&](int n) {
        for (int i = 0; i < n; ++i) {
            QXString id;
            id.MakeRandomID(16);
            ASSERT_EQ(16u, id.GetLength());
            ASSERT_EQ(std::wstring::npos, id.Std().find_first_not_of(alphabet));
            std::lock_guard<std::mutex> lock(m);
            ASSERT_TRUE(seen.insert(id.Std()).second) << "repeated ID";
        }
    };
    make(20000); // tight loop: many IDs in the same millisecond
    std::thread t1(make, 5000), t2(make, 5000);
    t1.join();
    t2.join();
    // 20000 IDs from the loop plus 5000 from each thread, all distinct.
    EXPECT_EQ(30000u, seen.size());
    QXString shortId;
    // MakeRandomID returns the string, so its length can be checked in one expression.
    EXPECT_EQ(12u, shortId.MakeRandomID(12).GetLength());
}

TEST(QXContainers, MapKeysAreCaseSensitiveAndLookupNeverInserts) {
    QXMap<QXString, long> m;
    m.SetAt(L"abc", 1);
    m.SetAt(L"ABC", 2);
    long v = 0;
    EXPECT_TRUE(m.Lookup(L"abc", v));
    EXPECT_EQ(1, v);
    EXPECT_TRUE(m.Lookup(L"ABC", v));
    EXPECT_EQ(2, v);
    // After a lookup that differs only in case fails, the count is still 2, so Lookup did not
    // insert.
    EXPECT_FALSE(m.Lookup(L"Abc", v));
    EXPECT_EQ(2u, m.GetCount());
    m.SetAt(QXString(), 3); // a null key sorts as an empty one
    // The null key becomes the first entry and reads as empty text.
    EXPECT_EQ(L"", m.begin()->first.Std());
}

TEST(QXContainers, FlexBufferGrowsAndStaysTerminated) {
    // It starts with room for 8 bytes, so 100 appends force repeated growth.
    QXFlexBuffer<unsigned char> buf(8);
    std::string expect;
    for (int i = 0; i < 100; ++i) {
        std::string piece = "chunk" + std::to_string(i);
        buf.Append(reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
        expect += piece;
    }
    ASSERT_EQ(expect.size(), buf.GetLength());
    // Capacity stays above length, leaving room for the terminating zero that lets GetData be read
    // as a C string below.
    EXPECT_GT(buf.GetCapacity(), buf.GetLength());
    EXPECT_EQ(expect, std::string(reinterpret_cast<const char*>(buf.GetData())));
    buf.Reset();
    EXPECT_EQ(0u, buf.GetLength());
}

TEST(QXContainers, ListIsFifo) {
    QXList<int*> list;
    int a = 1, b = 2;
    list.AddTail(&a);
    list.AddTail(&b);
    int* head = nullptr;
    ASSERT_TRUE(list.GetHead(head));
    EXPECT_EQ(&a, head);
    list.RemoveHead();
    ASSERT_TRUE(list.GetHead(head));
    EXPECT_EQ(&b, head);
    list.RemoveHead();
    // GetHead returns false on an empty list.
    EXPECT_FALSE(list.GetHead(head));
    EXPECT_EQ(0u, list.GetCount());
}
