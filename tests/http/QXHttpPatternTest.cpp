/*
 * Table tests for QXHttpPattern, the small matcher used on HTTP headers: a braced group returns
 * its text as a capture, literal text matches regardless of case, "\n" matches one line end
 * written as CR LF, LF or CR, and lazy "+?" stops at the first fit while "+" takes the longest.
 * Search returns the captures of the first match, SearchAll one capture per match, and First the
 * first capture; malformed patterns report IsValid false before any search.
 */
#include "QXHttpPattern.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* pattern;
    std::string text;
    bool matches;
    std::vector<std::string> captures;
};

TEST(QXHttpPattern, CapturesTable) {
    const Case cases[] = {
        {"charset={[A-Za-z0-9\\-_]+}",
         "Content-Type: text/html; charset=UTF-8\r\n",
         true,
         {"UTF-8"}},
        {"Content-Length: {[0-9]+}", "HTTP/1.1 200 OK\r\ncontent-length: 1234\r\n", true, {"1234"}},
        {"Set-Cookie:\\b*{.+?}\\n",
         "Set-Cookie: \t a=1; Path=/\r\nX: y\r\n",
         true,
         {"a=1; Path=/"}},
        {"Location: {[0-9]+}", "Location: 302\r\n", true, {"302"}},
        {"<{.+?}>", "<a><b>", true, {"a"}},
        {"<{.+}>", "<a><b>", true, {"a><b"}},
        {"{\\w}: {\\z}", "-- Port: 22 --", true, {"Port", "22"}},
        {"{\\w}=\\q", "x name=\"a b\"", true, {"name"}},
        {"a{\\q}b", "a'x\"y'b", true, {"'x\"y'"}},
        {"{\\a+}\\b{\\c\\d\\h}", "R2d2 x9f", true, {"R2d2", "x9f"}},
        {"a\\nb", "a\r\nb", true, {}},
        {"a\\nb", "a\nb", true, {}},
        {"a\\nb", "a\rb", true, {}},
        {"a\\nb", "a\n\nb", false, {}},
        {"{<html>}", "x<HTML>y", true, {"<HTML>"}},
        {"[^0-9]+{\\d*}$", "abc$", true, {""}},
        {"x\\.y", "xzy x.y", true, {}},
        {"colou?r", "color", true, {}},
        {"Content-Length: {[0-9]+}", "Content-Type: text/plain\r\n", false, {}},
    };
    // The captures are compared only when a match is expected; on a failed search their content is
    // not checked.
    for (const Case& c : cases) {
        QXHttpPattern p(c.pattern);
        ASSERT_TRUE(p.IsValid()) << c.pattern;
        std::vector<std::string> caps;
        EXPECT_EQ(c.matches, p.Search(c.text, caps)) << c.pattern << " on " << c.text;
        if (c.matches) {
            EXPECT_EQ(c.captures, caps) << c.pattern;
        }
    }
}

TEST(QXHttpPattern, RejectsMalformedPatterns) {
    // Refused: unbalanced braces or brackets, a quantifier with nothing before it, a trailing
    // backslash, a repeated line end and a reversed range.
    for (const char* bad : {"{abc", "abc}", "+a", "[abc", "a\\", "\\n+", "[z-a]"})
        EXPECT_FALSE(QXHttpPattern(bad).IsValid()) << bad;
}

TEST(QXHttpPattern, EveryCookieOfTheHeaders) {
    const std::string headers = "HTTP/1.1 200 OK\r\nSet-Cookie: a=1; Path=/\r\nSet-Cookie: b=2\r\n"
                                "set-cookie:c=3\r\nContent-Length: 0\r\n\r\n";
    // The leading "\n" ties each match to the start of a header line, and matching regardless of
    // case also finds the lowercase "set-cookie:" without a blank.
    QXHttpPattern p("\\nSet-Cookie:\\b*{[^\\r\\n]*}");
    EXPECT_EQ((std::vector<std::string>{"a=1; Path=/", "b=2", "c=3"}), p.SearchAll(headers));
}

TEST(QXHttpPattern, VeryLongLineNeedsNoDeepRecursion) {
    // A hostile server's 2 MB header line must neither crash nor be cut.
    std::string value(2 * 1024 * 1024, 'v');
    std::string headers = "HTTP/1.1 200 OK\r\nSet-Cookie: " + value + "\r\n\r\n";
    QXHttpPattern lazy("Set-Cookie:\\b*{.+?}\\n");
    // The lazy capture must reach the CR LF two megabytes later and return the whole value.
    EXPECT_EQ(value, lazy.First(headers));
}

} // namespace
