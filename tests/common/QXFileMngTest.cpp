/*
 * Exercises CQXFileMng::OpenDir, which fills a rapidjson object with a folder listing: a "member"
 * array of rows plus "rootpath", "filecnt", "subdircnt" and "dirsize". Each test builds a fresh
 * tree under a folder from QXTestHome::MakeTempDir, lists it through the List helper and inspects
 * rows with Entry and Keys. The tests cover the exact member order of the document and of file and
 * folder rows, and the counters with and without recursion. They also cover symbolic links, a
 * missing folder, and names that are not valid UTF-8, which must still lead back to their files
 * through QXListingEntryName.
 */
#include "QXDirMng.h"
#include "QXFileMng.h"
#include "QXRawName.h"
#include "QXTestHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <rapidjson/pointer.h>
#include <rapidjson/writer.h>
#include <regex>

#include <algorithm>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Writes size copies of 'z', so each test chooses a file's size and can predict "size" and
// "dirsize" byte for byte; the temporary stream is flushed and closed at the end of the statement.
void WriteFile(const std::string& path, size_t size) {
    std::ofstream(path, std::ios::binary) << std::string(size, 'z');
}

// Starts from an empty object because OpenDir adds its members to the document it is given;
// recursive decides whether folder rows get their own "member" arrays filled.
rapidjson::Document List(const std::string& dir, bool recursive) {
    rapidjson::Document doc;
    doc.SetObject();
    CQXFileMng::GetInstance()->OpenDir(QXString::FromUTF8(dir), doc, recursive);
    return doc;
}

// Linear search of a "member" array by its "name" string, so every row must carry a string "name".
// It returns nullptr when no row matches, which callers check with ASSERT_NE before dereferencing.
const rapidjson::Value* Entry(const rapidjson::Value& members, const char* name) {
    for (const auto& m : members.GetArray())
        if (std::string(m["name"].GetString()) == name)
            return &m;
    return nullptr;
}

// Collects member names in document order, so comparing against a vector checks both which keys
// OpenDir added and the order it added them.
std::vector<std::string> Keys(const rapidjson::Value& obj) {
    std::vector<std::string> keys;
    for (auto it = obj.MemberBegin(); it != obj.MemberEnd(); ++it)
        keys.push_back(it->name.GetString());
    return keys;
}

} // namespace

TEST(CQXFileMng, FlatListingShape) {
    std::string dir = QXTestHome::MakeTempDir("list");
    WriteFile(dir + "/a.txt", 3);
    fs::create_directory(dir + "/sub");
    WriteFile(dir + "/sub/inner", 7);
    WriteFile(dir + "/.bashrc", 1);
    WriteFile(dir + "/readme", 2);
    WriteFile(dir + "/trail  ", 4);

    // Flat listing: five rows (a.txt, sub, .bashrc, readme and "trail  "), while sub/inner is
    // neither listed nor counted. filecnt is 4, and dirsize is 3 + 1 + 2 + 4 = 10, the sizes of
    // the top-level files only.
    rapidjson::Document doc = List(dir, false);
    EXPECT_EQ((std::vector<std::string>{"member", "rootpath", "filecnt", "subdircnt", "dirsize"}),
              Keys(doc));
    EXPECT_EQ(dir, doc["rootpath"].GetString());
    const auto& members = doc["member"];
    ASSERT_EQ(5u, members.Size());
    EXPECT_EQ(4u, doc["filecnt"].GetUint64());
    EXPECT_EQ(1u, doc["subdircnt"].GetUint64());
    EXPECT_EQ(10u, doc["dirsize"].GetUint64());

    const rapidjson::Value* a = Entry(members, "a.txt");
    ASSERT_NE(nullptr, a);
    // File rows hold exactly type, name, ext, size and modify, in that order.
    EXPECT_EQ((std::vector<std::string>{"type", "name", "ext", "size", "modify"}), Keys(*a));
    EXPECT_STREQ("file", (*a)["type"].GetString());
    EXPECT_STREQ("txt", (*a)["ext"].GetString());
    EXPECT_EQ(3u, (*a)["size"].GetUint64());
    // Only the form of "modify" is checked: eight digits, a dash, then nine digits.
    EXPECT_TRUE(std::regex_match((*a)["modify"].GetString(), std::regex("[0-9]{8}-[0-9]{9}")));
    // A name whose only dot is its first character, and a name with no dot at all, both give an
    // empty "ext".
    EXPECT_STREQ("", (*Entry(members, ".bashrc"))["ext"].GetString());
    EXPECT_STREQ("", (*Entry(members, "readme"))["ext"].GetString());
    EXPECT_NE(nullptr, Entry(members, "trail  ")); // trailing blanks kept

    const rapidjson::Value* sub = Entry(members, "sub");
    ASSERT_NE(nullptr, sub);
    // Folder rows carry only type, name and member, with no size or modify.
    EXPECT_EQ((std::vector<std::string>{"type", "name", "member"}), Keys(*sub));
    EXPECT_STREQ("folder", (*sub)["type"].GetString());
    EXPECT_TRUE((*sub)["member"].IsArray());
    EXPECT_EQ(0u, (*sub)["member"].Size()); // not filled without recursion
}

TEST(CQXFileMng, RecursiveCountersCoverTheWholeWalk) {
    std::string dir = QXTestHome::MakeTempDir("rec");
    WriteFile(dir + "/ten", 10);
    fs::create_directory(dir + "/sub");
    WriteFile(dir + "/sub/five1", 5);
    WriteFile(dir + "/sub/five2", 5);
    fs::create_directory(dir + "/sub/empty");

    rapidjson::Document doc = List(dir + "/", true); // a trailing separator makes no difference
    // Recursive counters cover every level. The files ten, five1 and five2 make 3 files and 10 + 5
    // + 5 = 20 bytes, and the folders sub and sub/empty make 2.
    EXPECT_EQ(3u, doc["filecnt"].GetUint64());
    EXPECT_EQ(2u, doc["subdircnt"].GetUint64());
    EXPECT_EQ(20u, doc["dirsize"].GetUint64());
    const rapidjson::Value* sub = Entry(doc["member"], "sub");
    ASSERT_NE(nullptr, sub);
    // sub's own array lists five1, five2 and the empty folder, giving 3 rows.
    EXPECT_EQ(3u, (*sub)["member"].Size());
    EXPECT_NE(nullptr, Entry((*sub)["member"], "five2"));
}

TEST(CQXFileMng, LinkToAnAncestorDoesNotLoop) {
    std::string dir = QXTestHome::MakeTempDir("cycle");
    fs::create_directories(dir + "/a/b");
    WriteFile(dir + "/a/b/f", 1);
    fs::create_directory_symlink(dir + "/a", dir + "/a/b/up");
    fs::create_directory_symlink(dir + "/a/b", dir + "/a/b/self");

    rapidjson::Document doc = List(dir, true);
    // The links are listed as folders but not walked into.
    EXPECT_EQ(1u, doc["filecnt"].GetUint64());
    // The folders a and b plus the two links up and self make 4, while f is counted once; walking
    // into either link would reach f again.
    EXPECT_EQ(4u, doc["subdircnt"].GetUint64());
    // Root member 0 is a, and a's member 0 is b; the pointer only requires that b has a "member"
    // array after recursion.
    const rapidjson::Value* up = rapidjson::Pointer("/member/0/member/0/member").Get(doc);
    ASSERT_NE(nullptr, up);
}

// A path that does not exist gives the same shape as an empty folder: the members are still
// present, with an empty array and three zero counters.
TEST(CQXFileMng, MissingFolderGivesAnEmptyListing) {
    rapidjson::Document doc = List(QXTestHome::MakeTempDir("gone") + "/nothing", true);
    EXPECT_EQ(0u, doc["member"].Size());
    EXPECT_EQ(0u, doc["filecnt"].GetUint64());
    EXPECT_EQ(0u, doc["subdircnt"].GetUint64());
    EXPECT_EQ(0u, doc["dirsize"].GetUint64());
}

TEST(CQXFileMng, NamesAreExactAndLeadBackToTheirFiles) {
    std::string dir = QXTestHome::MakeTempDir("names");
    // Nine names: plain text, a trailing blank, a lone 0xE9 byte, an invalid 0xFF byte and a valid
    // name identical to how the 0xFF name displays after replacement. The rest hold a newline, a
    // quote, a backslash, and one is 255 bytes long. File i gets size i + 1.
    const std::vector<std::string> names = {
        "x",         "x ",      "caf\xe9",     "bad\xff.txt",        "bad\xef\xbf\xbd.txt",
        "new\nline", "quo\"te", "back\\slash", std::string(255, 'n')};
    for (size_t i = 0; i < names.size(); ++i)
        WriteFile(dir + "/" + names[i], i + 1);

    // Writing the listing out and parsing it back with encoding validation shows that every string
    // in it is valid UTF-8 and that the JSON stays well-formed despite the newline, quote and
    // backslash names.
    rapidjson::Document doc = List(dir, false);
    // Strict JSON: the document written out reads back.
    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> writer(text);
    doc.Accept(writer);
    rapidjson::Document again;
    EXPECT_FALSE(
        again.Parse<rapidjson::kParseValidateEncodingFlag>(text.GetString()).HasParseError());

    ASSERT_EQ(names.size(), doc["member"].Size());
    std::vector<std::string> seen;
    for (const auto& m : doc["member"].GetArray()) {
        // QXRawEncode of the rebuilt entry name gives the exact on-disk bytes, even for names that
        // are not UTF-8.
        std::string bytes = QXRawEncode(QXListingEntryName(m));
        seen.push_back(bytes);
        // The size tells which file the row leads to.
        size_t index = std::find(names.begin(), names.end(), bytes) - names.begin();
        ASSERT_LT(index, names.size()) << bytes;
        EXPECT_EQ(index + 1, m["size"].GetUint64());
        // "rawname" appears exactly for the names that are not valid UTF-8, here the 0xE9 and 0xFF
        // ones.
        EXPECT_EQ(!QXIsValidUTF8(bytes), m.HasMember("rawname")) << bytes;
        std::string full =
            QXRawEncode(QXJoinLocalPath(QXString::FromUTF8(dir), QXListingEntryName(m)));
        EXPECT_EQ(0, access(full.c_str(), F_OK)) << bytes;
    }
    // The sorted comparison shows that no name was lost or duplicated; in particular, the 0xFF
    // name and the valid name that displays the same stay distinct.
    std::sort(seen.begin(), seen.end());
    std::vector<std::string> expected = names;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, seen);
    // The lone 0xE9 byte shows as the replacement character in "name", while "rawname" keeps it
    // percent-encoded.
    const rapidjson::Value* latin1 = Entry(doc["member"], "caf\xef\xbf\xbd");
    ASSERT_NE(nullptr, latin1);
    EXPECT_STREQ("caf%E9", (*latin1)["rawname"].GetString());
}

TEST(CQXFileMng, LinkedFoldersAreMarkedAndNotWalked) {
    std::string outside = QXTestHome::MakeTempDir("outside");
    WriteFile(outside + "/big", 100);
    std::string dir = QXTestHome::MakeTempDir("linked");
    WriteFile(dir + "/own", 1);
    fs::create_directory_symlink(outside, dir + "/tofolder");
    fs::create_symlink(outside + "/big", dir + "/tofile");

    rapidjson::Document doc = List(dir, true);
    EXPECT_EQ(2u, doc["filecnt"].GetUint64()); // own and the linked file
    // The linked file counts with its target's 100 bytes, and own adds 1, giving 101; big is not
    // counted a second time through tofolder, because that link is not walked.
    EXPECT_EQ(101u, doc["dirsize"].GetUint64());
    const rapidjson::Value* folder = Entry(doc["member"], "tofolder");
    ASSERT_NE(nullptr, folder);
    EXPECT_STREQ("folder", (*folder)["type"].GetString());
    // Both kinds of link carry "link" set to 1, the folder link's array stays empty even with
    // recursion, and a plain file has no "link" member at all.
    EXPECT_EQ(1, (*folder)["link"].GetInt());
    EXPECT_EQ(0u, (*folder)["member"].Size());
    EXPECT_EQ(1, (*Entry(doc["member"], "tofile"))["link"].GetInt());
    EXPECT_FALSE(Entry(doc["member"], "own")->HasMember("link"));
}
