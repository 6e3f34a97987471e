/*
 * Tests the resource manager's colour table, image cache and icon cache against temporary files
 * and the shipped resources. Colour tests write small JSON tables with WriteFile, load them with
 * LoadColorTable and read them back through GetColor, GetQColor, HasColor and GetColorCount.
 * Luminance and Contrast score the shipped scheme for legibility. Image tests point a manager at a
 * temporary folder to see how GetImage treats hits, misses and undecodable files. Icon tests
 * subclass the manager to log every QueryShellIconIndex call, which shows which GetIconIndex
 * lookups are answered from the cache.
 */
#include "QXGuiTestApp.h"
#include "QXResMngr.h"
#include "QXTestHome.h"

#include "QXDirMng.h"
#include "QXLogMng.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Writes the text byte for byte into the folder returned by MakeTempDir("clr") and returns the
// path. The stream is a temporary, so the file is flushed and closed before the path is returned
// and loaded.
QXString WriteFile(const std::string& name, const std::string& text) {
    std::string path = QXTestHome::MakeTempDir("clr") + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return QXString::FromUTF8(path);
}

// Packs red into the low byte, the layout GetColor is expected to return: Rgb(0, 128, 255) = 0 +
// 128*256 + 255*65536 = 16744448.
unsigned long Rgb(unsigned r, unsigned g, unsigned b) {
    return r | (g << 8) | (b << 16);
}

// Good entries are mixed with malformed ones. An entry is dropped when it has fewer than three
// parts, a non-integer key, no "rgb", a non-string "rgb", or is not an object at all.
TEST(QXResMngrColorTable, ParsesEntriesAndSkipsBadOnes) {
    QXResMngr res(QXString(L""));
    QXString path = WriteFile("table.json", R"({"list":[
        {"key":0,"rgb":"255:0:0"},
        {"key":1,"rgb":"0:128:255"},
        {"key":2,"rgb":"10:20"},
        {"key":3,"rgb":"1:2:3:4"},
        {"key":4,"rgb":"300:-5: 7"},
        {"key":5,"rgb":"x:y:z"},
        {"key":"6","rgb":"1:1:1"},
        {"key":7},
        {"key":8,"rgb":12},
        "not an object",
        {"key":1000,"rgb":"0:0:1"}
    ]})");
    ASSERT_TRUE(res.LoadColorTable(path));
    EXPECT_EQ(res.GetColor(0), Rgb(255, 0, 0));
    EXPECT_EQ(res.GetQColor(0), QColor(255, 0, 0));
    EXPECT_EQ(res.GetQColor(1), QColor(0, 128, 255));
    EXPECT_FALSE(res.HasColor(2)) << "two numbers are not a colour";
    EXPECT_EQ(res.GetColor(3), Rgb(1, 2, 3)) << "parts past the third are ignored";
    // "300:-5: 7" becomes 255 (clamped from 300), 0 (clamped from -5) and 7 (the leading space is
    // accepted).
    EXPECT_EQ(res.GetColor(4), Rgb(255, 0, 7)) << "channels are held to 0..255";
    EXPECT_TRUE(res.HasColor(5));
    EXPECT_EQ(res.GetColor(5), 0ul) << "text without digits reads as 0";
    EXPECT_FALSE(res.HasColor(6));
    EXPECT_FALSE(res.HasColor(7));
    EXPECT_FALSE(res.HasColor(8));
    EXPECT_EQ(res.GetColor(1000), Rgb(0, 0, 1));
    // Six entries survive: keys 0, 1, 3, 4, 5 and 1000.
    EXPECT_EQ(res.GetColorCount(), 6u);
    // An absent key and a stored black both read as 0, so only HasColor tells them apart.
    EXPECT_EQ(res.GetColor(42), 0ul) << "a missing key reads as black";
}

// Each case first loads a one-entry table and then tries an unusable file. The failed load must
// return false and leave key 9 and the count of 1 in place, so the table must not be cleared
// before a new file has parsed.
TEST(QXResMngrColorTable, UnusableFilesLeaveTheTableAsItWas) {
    struct Case {
        const char* name;
        const char* text; // null: the file does not exist
    };
    // The cases are a missing file, truncated JSON, no "list", a "list" that is not an array, a
    // top-level array, and an empty file.
    const Case cases[] = {
        {"missing.json", nullptr},         {"broken.json", "{\"list\":[{\"key\":0,"},
        {"nolist.json", "{\"items\":[]}"}, {"listnotarray.json", "{\"list\":{\"key\":0}}"},
        {"array.json", "[1,2,3]"},         {"empty.json", ""},
    };
    for (const Case& c : cases) {
        QXResMngr res(QXString(L""));
        ASSERT_TRUE(
            res.LoadColorTable(WriteFile("good.json", R"({"list":[{"key":9,"rgb":"1:2:3"}]})")));
        // For the missing case the path names x.json in a temporary folder where nothing is
        // written.
        QXString path = c.text ? WriteFile(c.name, c.text)
                               : QXString::FromUTF8(QXTestHome::MakeTempDir("none") + "/x.json");
        EXPECT_FALSE(res.LoadColorTable(path)) << c.name;
        EXPECT_EQ(res.GetColorCount(), 1u) << c.name;
        EXPECT_EQ(res.GetColor(9), Rgb(1, 2, 3)) << c.name;
    }
}

double Luminance(const QColor& c) {
    auto lin = [](double v) {
        v /= 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin(c.red()) + 0.7152 * lin(c.green()) + 0.0722 * lin(c.blue());
}

double Contrast(const QColor& a, const QColor& b) {
    double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The shipped table holds every key the windows use, and every text colour reads
// well on the backgrounds it is drawn on.
TEST(QXResMngrColorTable, ShippedTableIsCompleteAndReadable) {
    QXResMngr res;
    QXString path = QXResMngr::GetColorTablePath();
    ASSERT_TRUE(res.LoadColorTable(path)) << path.ToUTF8();
    // Every key from 0 up to QXCLR_COUNT - 1 must be present in the shipped file.
    for (int key = 0; key < QXCLR_COUNT; ++key)
        EXPECT_TRUE(res.HasColor(key)) << "key " << key;
    const std::pair<int, int> textOnBack[] = {
        {QXCLR_CAPTION_TEXT, QXCLR_CAPTION_BACK},
        {QXCLR_CAPTION_TEXT, QXCLR_CAPTION_HOT},
        {QXCLR_LIST_TEXT, QXCLR_LIST_BACK},
        {QXCLR_LIST_TEXT, QXCLR_LIST_SELECT},
        {QXCLR_PROGRESS_TEXT, QXCLR_PROGRESS_BACK},
        {QXCLR_PROGRESS_BARTEXT, QXCLR_PROGRESS_BAR},
        {QXCLR_PROGRESS_BARTEXT, QXCLR_PROGRESS_FRAME},
        {QXCLR_DIRLIST_TEXT, QXCLR_DIRLIST_BACK},
        {QXCLR_DIRLIST_TEXT, QXCLR_DIRLIST_HOT},
        {QXCLR_COMBO_TEXT, QXCLR_COMBO_BACK},
        {QXCLR_COMBO_TEXT, QXCLR_COMBO_HOT_BACK},
        {QXCLR_COMBO_TEXT, QXCLR_COMBO_DOWN_BACK},
        {QXCLR_COMBOLIST_GROUP_TEXT, QXCLR_COMBOLIST_GROUP_BACK},
        {QXCLR_COMBOLIST_TEXT, QXCLR_COMBOLIST_BACK},
        {QXCLR_COMBOLIST_TEXT, QXCLR_COMBOLIST_HOT},
        {QXCLR_COMBOLIST_SELECT_TEXT, QXCLR_COMBOLIST_SELECT},
    };
    // Each text colour must reach at least 4.5:1 against every background it is paired with here.
    for (const auto& pair : textOnBack)
        EXPECT_GE(Contrast(res.GetQColor(pair.first), res.GetQColor(pair.second)), 4.5)
            << "text " << pair.first << " on " << pair.second;
    // A light scheme: the large areas are light.
    for (int key : {QXCLR_CAPTION_BACK, QXCLR_LIST_BACK, QXCLR_PROGRESS_BACK, QXCLR_COMBO_BACK})
        EXPECT_GT(Luminance(res.GetQColor(key)), 0.7) << "key " << key;
}

// Without a usable table the windows still get the shipped scheme (not black on
// black), and the log says so once.
TEST(QXResMngrColorTable, BrokenTableFallsBackToTheBuiltInScheme) {
    // Reference values: the shipped table loaded normally, used to compare against what the
    // fallback yields.
    QXResMngr shipped;
    ASSERT_TRUE(shipped.LoadColorTable(QXResMngr::GetColorTablePath()));
    struct Case {
        const char* name;
        const char* text; // null: no file
        bool loads;
    };
    // The missing and broken files fail to load. The partial file loads but defines only key 4, so
    // every other key must still be filled from the built-in scheme.
    const Case cases[] = {{"missing.json", nullptr, false},
                          {"broken.json", "{\"list\":[{\"key\":4,", false},
                          {"partial.json", R"({"list":[{"key":4,"rgb":"1:2:3"}]})", true}};
    CQXLogMng* log = CQXLogMng::GetInstance();
    for (const Case& c : cases) {
        QXResMngr res(QXString(L""));
        QXString path = c.text ? WriteFile(c.name, c.text)
                               : QXString::FromUTF8(QXTestHome::MakeTempDir("none") + "/x.json");
        // Logging is on only around this one load, so the captured stderr holds this load's
        // messages alone.
        log->SetEnabled(true);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(c.loads, res.LoadColorTable(path)) << c.name;
        std::string out = ::testing::internal::GetCapturedStderr();
        log->SetEnabled(false);
        size_t lines = 0;
        // Counts occurrences of "built-in". Advancing one character past each hit avoids counting
        // the same hit twice, and exactly one is expected per load.
        for (size_t at = 0; (at = out.find("built-in", at)) != std::string::npos; ++at)
            ++lines;
        EXPECT_EQ(1u, lines) << c.name << ": " << out;
        for (int key = 0; key < QXCLR_COUNT; ++key) {
            // For the partial file, key 4 takes the file's value and all other keys match the
            // shipped table. For the failed loads, every key matches the shipped table.
            unsigned long want = c.loads && key == 4 ? Rgb(1, 2, 3) : shipped.GetColor(key);
            EXPECT_EQ(want, res.GetColor(key)) << c.name << " key " << key;
        }
        // Guards against a fallback that gives unreadable text, such as black on black.
        EXPECT_GE(
            Contrast(res.GetQColor(QXCLR_COMBOLIST_TEXT), res.GetQColor(QXCLR_COMBOLIST_BACK)), 4.5)
            << c.name;
    }
}

// Each named image must load from the default image folder and carry an alpha channel. Images
// starting with "Tool" must be exactly 16 x 16; the others may be at most 32 pixels tall.
TEST(QXResMngrImages, EveryNamedImageIsShipped) {
    QXGuiTestApp();
    QXResMngr res;
    const char* names[] = {"ToolUpload.png",   "ToolDownload.png", "ToolNewFolder.png",
                           "ToolEditFile.png", "ToolDelete.png",   "ToolUpPath.png",
                           "ToolRefresh.png",  "ToolCopy.png",     "DirLeft.png",
                           "DirDown.png",      "DirPreMore.png",   "DonateCoffee_Pelto.png"};
    for (const char* name : names) {
        const QPixmap* image = res.GetImage(QXString::FromUTF8(name));
        ASSERT_NE(image, nullptr) << name;
        EXPECT_TRUE(image->hasAlphaChannel()) << name;
        // rfind with position 0 can only match at the start, so this is a prefix test.
        if (std::string(name).rfind("Tool", 0) == 0)
            EXPECT_EQ(image->size(), QSize(16, 16)) << name << " must fit a 20 x 20 button";
        else
            EXPECT_LE(image->height(), 32) << name;
    }
    EXPECT_NE(res.GetImage(L"qxsftp.png"), nullptr) << "the window icon";
}

TEST(QXResMngrImages, LoadsOnceAndRetriesMissingFiles) {
    QXGuiTestApp();
    std::string folder = QXTestHome::MakeTempDir("img");
    QXResMngr shipped;
    // A shipped image is copied under new names into the manager's own folder.
    fs::path source = fs::path(shipped.GetImageFolder().ToStdUTF8()) / "DirLeft.png";
    QXResMngr res(QXString::FromUTF8(folder));

    // The first lookup misses. The file is then created, and the second lookup must find it, so a
    // miss is not remembered.
    EXPECT_EQ(res.GetImage(L"Late.png"), nullptr);
    fs::copy_file(source, fs::path(folder) / "Late.png");
    EXPECT_NE(res.GetImage(L"Late.png"), nullptr) << "a missing image is looked for again";

    fs::copy_file(source, fs::path(folder) / "Once.png");
    const QPixmap* first = res.GetImage(L"Once.png");
    ASSERT_NE(first, nullptr);
    // The file is deleted after the first load, yet the same pointer comes back, so a hit is
    // cached and its pointer stays stable.
    fs::remove(fs::path(folder) / "Once.png");
    EXPECT_EQ(res.GetImage(L"Once.png"), first) << "the second request comes from the cache";

    // A file that exists but does not decode yields nullptr.
    std::ofstream(fs::path(folder) / "NotAnImage.png") << "text";
    EXPECT_EQ(res.GetImage(L"NotAnImage.png"), nullptr);
}

// Counts the questions put to the desktop, so the cache rules can be seen.
class CountingResMngr : public QXResMngr {
public:
    CountingResMngr() : QXResMngr(QXString(L"")) {}
    // One (path, isFolder) pair for each query that reached the desktop.
    std::vector<std::pair<std::wstring, bool>> queries;

protected:
    // Records the query and then defers to the base, so lookups still return real indexes.
    long QueryShellIconIndex(const QXString& path, bool isFolder) override {
        queries.emplace_back(path.Std(), isFolder);
        return QXResMngr::QueryShellIconIndex(path, isFolder);
    }
};

TEST(QXResMngrIcons, CacheRules) {
    QXGuiTestApp();
    CountingResMngr res;
    // The system image list must load before icon indexes are useful.
    ASSERT_TRUE(res.LoadSystemImageList());
    struct Case {
        const wchar_t* path;
        const wchar_t* ext;
        bool isFile;
        int queriesAfterTwoCalls;
    };
    // A count of 1 means the second call was served from the cache; a count of 2 means both calls
    // asked. The isFile argument reaches the query inverted, as isFolder.
    const Case cases[] = {
        {L"/home/u/docs", L"", false, 1},     // folders share "folder"
        {L"/srv/a.txt", L"txt", true, 1},     // by extension
        {L"/srv/setup.exe", L"exe", true, 2}, // "exe" is asked every time
        {L"/srv/Makefile", L"", true, 2},     // so is a file without extension
    };
    for (const Case& c : cases) {
        res.queries.clear();
        long first = res.GetIconIndex(c.path, c.ext, c.isFile);
        long second = res.GetIconIndex(c.path, c.ext, c.isFile);
        EXPECT_GE(first, 0) << QXString(c.path).ToUTF8();
        EXPECT_EQ(first, second);
        EXPECT_EQ(static_cast<int>(res.queries.size()), c.queriesAfterTwoCalls)
            << QXString(c.path).ToUTF8();
        // Each index returned must resolve to an icon through GetSmallIcon.
        EXPECT_FALSE(res.GetSmallIcon(first).isNull());
    }

    // Another file of a cached extension, and the popup's folder question (empty
    // path and extension), come from the cache.
    res.queries.clear();
    res.GetIconIndex(L"/elsewhere/b.txt", L"txt", true);
    // Folders are all cached under one entry, which the first case filled, so an empty path asks
    // nothing.
    long folder = res.GetIconIndex(L"", L"", false);
    EXPECT_TRUE(res.queries.empty());
    EXPECT_EQ(folder, res.GetIconIndex(L"/x", L"", false));

    // A folder is asked with a trailing separator, a file by its own path.
    CountingResMngr fresh;
    // This manager never loaded the image list, yet it still sends its queries.
    fresh.GetIconIndex(L"/home/u", L"", false);
    fresh.GetIconIndex(L"/home/u/remote.tar.gz", L"gz", true);
    ASSERT_EQ(fresh.queries.size(), 2u);
    // A folder is asked with "/" appended and isFolder set to true.
    EXPECT_EQ(fresh.queries[0], std::make_pair(std::wstring(L"/home/u/"), true));
    // A file is asked by its full path with isFolder false, although only "gz" serves as the cache
    // extension.
    EXPECT_EQ(fresh.queries[1], std::make_pair(std::wstring(L"/home/u/remote.tar.gz"), false));
    // Both a negative index and an index past the list give a null icon.
    EXPECT_TRUE(res.GetSystemIcon(-1).isNull());
    EXPECT_TRUE(res.GetSystemIcon(100000).isNull());
}

} // namespace
