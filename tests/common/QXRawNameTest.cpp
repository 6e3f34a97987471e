/*
 * Checks the QXRawName helpers that carry arbitrary file-name bytes through text and JSON.
 * QXRawDecode and QXRawEncode convert bytes to a QXString and back, and QXPercentEncode and
 * QXPercentDecode give an escaped ASCII form. QXAddNameMembers writes a display name and, only for
 * bytes that are not valid UTF-8, a percent-encoded raw member, from which QXListingEntryName and
 * QXRawMember recover the original bytes.
 */
#include "QXRawName.h"

#include <gtest/gtest.h>

TEST(QXRawName, EveryByteStringRoundTrips) {
    // Valid UTF-8 is mixed with sequences that are not, including a truncated one; the last entry
    // passes an explicit length of 3.
    const std::string cases[] = {"plain.txt",
                                 "caf\xc3\xa9",
                                 "caf\xe9",
                                 "bad\xff",
                                 "\xed\xa0\x80",
                                 "\xc0\xaf",
                                 "\xf0\x9f\x98\x80",
                                 "cut\xe2\x82",
                                 "x ",
                                 "a\nb\"c\\d",
                                 std::string("\x80\x81\xfe", 3)};
    for (const std::string& bytes : cases) {
        SCOPED_TRACE(QXPercentEncode(bytes));
        QXString text = QXRawDecode(bytes);
        EXPECT_EQ(bytes, QXRawEncode(text));
        std::string back;
        ASSERT_TRUE(QXPercentDecode(QXPercentEncode(bytes), back));
        EXPECT_EQ(bytes, back);
        // Valid UTF-8 is ordinary text; anything else is escaped, never U+FFFD.
        EXPECT_EQ(QXIsValidUTF8(bytes), text == QXString::FromUTF8(bytes));
        EXPECT_EQ(std::wstring::npos, text.Std().find(L'\xFFFD'));
    }
    std::string bytes;
    // Decoding fails on a non-hex digit after '%' and on an escape cut off at the end.
    EXPECT_FALSE(QXPercentDecode("%G1", bytes));
    EXPECT_FALSE(QXPercentDecode("abc%4", bytes));
}

TEST(QXRawName, ListingEntryName) {
    rapidjson::Document doc(rapidjson::kObjectType);
    QXAddNameMembers(doc, "bad\xff.txt", "name", "rawname", doc.GetAllocator());
    EXPECT_STREQ("bad\xef\xbf\xbd.txt", doc["name"].GetString());
    EXPECT_STREQ("bad%FF.txt", doc["rawname"].GetString());
    EXPECT_EQ("bad\xff.txt", QXRawEncode(QXListingEntryName(doc)));

    rapidjson::Document plain(rapidjson::kObjectType);
    QXAddNameMembers(plain, "caf\xc3\xa9 ", "name", "rawname", plain.GetAllocator());
    // A valid UTF-8 name gets no raw member, and its trailing blank survives.
    EXPECT_FALSE(plain.HasMember("rawname"));
    EXPECT_EQ(QXString(L"caf\u00e9 "), QXListingEntryName(plain));

    // Request documents carry whole paths the same way.
    rapidjson::Document request(rapidjson::kObjectType);
    QXAddNameMembers(request, "/srv/caf\xe9/x", "path", "rawpath", request.GetAllocator());
    EXPECT_EQ("/srv/caf\xe9/x", QXRawEncode(QXRawMember(request, "path", "rawpath")));
}
