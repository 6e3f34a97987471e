/*
 * Unit tests that need no server: SHA-256 digests, in one call and fed in pieces, the JSON error
 * document for each transport code, the transport refusing bad input before it connects, the
 * multipart body text, the boundary, and the JSON description of a prepared work item. Each test
 * checks exact strings, so a change to any format must be matched here.
 */
#include "QXHttpTransport.h"
#include "QXHttpWorkItem.h"
#include "QXSha256.h"

#include <gtest/gtest.h>

#include <cctype>

namespace {

// HexOf takes a pointer and a byte count. Here the inputs are the empty string, "abc" and a
// 56-byte string, each checked against a fixed lower-case hex digest.
TEST(QXSha256, KnownDigests) {
    EXPECT_EQ("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
              QXSha256::HexOf("", 0));
    EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
              QXSha256::HexOf("abc", 3));
    const std::string two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    EXPECT_EQ("248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
              QXSha256::HexOf(two.data(), two.size()));
    // Fed in uneven pieces across block boundaries.
    QXSha256 h;
    // A thousand Update calls of 1000 bytes each give one million 'a' bytes. Each call starts at a
    // different offset in the 64-byte block, so the block buffering is exercised across its
    // boundaries.
    std::string a(1000, 'a');
    for (int i = 0; i < 1000; ++i)
        h.Update(a.data(), a.size());
    EXPECT_EQ("cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0", h.FinishHex());
}

// Codes -999, -998 and -997 each have their own message. Codes -996 to -994 share one message and
// only the msgcode changes. Every other code, including 0 and 200, gives an empty string.
TEST(QXHttpTransport, ErrorDocuments) {
    EXPECT_EQ(
        "{\"lang\":\"kr\", \"msg\":\"URL Not Found!\", \"msgcode\":\"-999\", \"nextflag\":\"L\"}",
        QXHttpTransport::ErrorDocument(-999));
    EXPECT_EQ("{\"lang\":\"kr\", \"msg\":\"Request Parameter Error!\", \"msgcode\":\"-998\", "
              "\"nextflag\":\"L\"}",
              QXHttpTransport::ErrorDocument(-998));
    EXPECT_EQ(
        "{\"lang\":\"kr\", \"msg\":\"URL Open Error!\", \"msgcode\":\"-997\", \"nextflag\":\"L\"}",
        QXHttpTransport::ErrorDocument(-997));
    for (int code : {-996, -995, -994})
        EXPECT_EQ("{\"lang\":\"kr\", \"msg\":\"Response Data Error!\", \"msgcode\":\"" +
                      std::to_string(code) + "\", \"nextflag\":\"L\"}",
                  QXHttpTransport::ErrorDocument(code));
    for (int code : {0, -1000, -993, 200})
        EXPECT_EQ("", QXHttpTransport::ErrorDocument(code));
}

// Port 1 on the loopback address is expected to refuse, and the update checker tests show that a
// refused connection reports -994. Getting -998 or -997 here therefore shows that the URL and
// method checks run before any connection is tried.
TEST(QXHttpTransport, RefusesBadInputBeforeTheNetwork) {
    QXHttpTransport t;
    EXPECT_EQ(-999, t.Perform("", "GET", {}, nullptr, 0));
    // PATCH is outside GET, POST, PUT and DELETE, the methods MethodName names.
    EXPECT_EQ(-998, t.Perform("http://127.0.0.1:1/", "PATCH", {}, nullptr, 0));
    // A scheme other than http is refused with -997 whatever the method's case.
    EXPECT_EQ(-997, t.Perform("ftp://127.0.0.1:1/x", "get", {}, nullptr, 0));
    EXPECT_EQ(-997, t.Perform("file:///etc/passwd", "GET", {}, nullptr, 0));
}

// Text fields come first, then files, in the order given. A file part adds a filename and a
// Content-Type line. Each body is followed by CRLF before the next delimiter, and the body ends
// with "--B0--\r\n". An empty file still gets a full part.
TEST(QXHttpWorkItem, MultipartBodyTexts) {
    std::vector<QXHttpWorkItem::FilePart> files = {{"file[]", "a.txt", "AB"},
                                                   {"file[]", "b.bin", ""}};
    EXPECT_EQ("--B0\r\nContent-Disposition: form-data; name=\"cmd\"\r\n\r\nappverchk"
              "\r\n--B0\r\nContent-Disposition: form-data; name=\"input\"\r\n\r\n{\"x\":1}\n"
              "\r\n--B0\r\nContent-Disposition: form-data; name=\"file[]\"; filename=\"a.txt\"\r\n"
              "Content-Type: application/octect-stream\r\n\r\nAB"
              "\r\n--B0\r\nContent-Disposition: form-data; name=\"file[]\"; filename=\"b.bin\"\r\n"
              "Content-Type: application/octect-stream\r\n\r\n"
              "\r\n--B0--\r\n",
              QXHttpWorkItem::BuildMultipart("B0", {{"cmd", "appverchk"}, {"input", "{\"x\":1}\n"}},
                                             files));
    // With no text fields the body opens directly with the file part.
    EXPECT_EQ("--B0\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a\"\r\n"
              "Content-Type: application/octect-stream\r\n\r\nx\r\n--B0--\r\n",
              QXHttpWorkItem::BuildMultipart("B0", {}, {{"file", "a", "x"}}));
}

// Two calls in a row must give different strings, so the boundary is not fixed.
TEST(QXHttpWorkItem, BoundaryIsSixteenAlphanumerics) {
    std::string a = QXHttpWorkItem::MakeBoundary(), b = QXHttpWorkItem::MakeBoundary();
    ASSERT_EQ(16u, a.size());
    for (char c : a)
        EXPECT_TRUE(isalnum(static_cast<unsigned char>(c))) << a;
    EXPECT_NE(a, b);
}

// The constructor's argument becomes "reqidx". The headers are joined into "httpconhead", the
// method and data type appear as names, and "onlyreturn" is "0".
TEST(QXHttpWorkItem, RequestDescription) {
    QXHttpWorkItem item(7);
    QXStringArray headers;
    headers.Add(L"X-A: 1");
    item.Prepare(L"http://h:8080/dir/set\"up.run", L"dir/set\"up.run", QXHTTP_GET, QXHTTP_FILE,
                 QXHttpParams(), headers, nullptr, nullptr);
    // A quote in a value is escaped, so the description stays valid JSON.
    EXPECT_EQ("{\"reqidx\":7,\"baseurl\":\"http://h:8080/dir/set\\\"up.run\",\"headinfo\":"
              "\"dir/set\\\"up.run\",\"httpconhead\":\"X-A: 1\",\"reqtype\":\"GET\",\"datatype\":"
              "\"File\",\"onlyreturn\":\"0\"}",
              item.BuildDescription());
    // Data types 0 to 3 have names, and 4 and 5 give the empty string. The same holds for method 4
    // below.
    const char* types[] = {"String", "Json", "Xml", "File", "", ""};
    for (int t = 0; t < 6; ++t)
        EXPECT_STREQ(types[t], QXHttpWorkItem::DataTypeName(t));
    const char* methods[] = {"GET", "POST", "PUT", "DELETE", ""};
    for (int m = 0; m < 5; ++m)
        EXPECT_STREQ(methods[m], QXHttpWorkItem::MethodName(m));
}

} // namespace
