/*
 * Tests for QXHttpClient and QXHttpTransport against a local QXHttpTestServer whose routes are
 * described as JSON objects: a path plus a fixed body, or a generated body size, framing, extra
 * headers, delay or early abort. One server is started for the whole suite, and each test gets a
 * new client with base URL slots 1 and 3 pointing at it. Asynchronous client requests are observed
 * through a QXReportCollector, whose WaitFinal blocks until the last report of a request index,
 * while the server's request log shows exactly what arrived on the wire. Error codes -999, -998
 * and -994 are compared against QXHttpTransport::ErrorDocument for their text.
 */
#include "QXHttpClient.h"
#include "QXHttpTestServer.h"
#include "QXHttpTestUtil.h"
#include "QXTestHome.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

// Builds a route that answers requests for path with the given body.
Json::Value Route(const std::string& path, const std::string& body) {
    Json::Value r;
    r["path"] = path;
    r["body"] = body;
    return r;
}

// Wraps routes into the JSON array that SetRoutes expects.
Json::Value Routes(std::initializer_list<Json::Value> list) {
    Json::Value a(Json::arrayValue);
    for (const Json::Value& r : list)
        a.append(r);
    return a;
}

class QXHttpClientTest : public ::testing::Test {
protected:
    // The server is started once for the suite; a failure to start aborts with the reason it gave.
    static void SetUpTestSuite() {
        s_server = new QXHttpTestServer();
        std::string why;
        ASSERT_TRUE(s_server->Start(&why)) << why;
    }
    static void TearDownTestSuite() {
        delete s_server;
        s_server = nullptr;
    }
    // Slot 3 receives the same URL with a trailing slash; slot 9 is never registered, which other
    // tests use to get -999 without any network.
    void SetUp() override {
        ASSERT_NE(nullptr, s_server);
        m_client.reset(new QXHttpClient());
        m_client->SetBaseURL(1, QXString::FromUTF8(s_server->BaseURL()));
        m_client->SetBaseURL(3, QXString::FromUTF8(s_server->BaseURL() + "/"));
    }

    static QXHttpTestServer* s_server;
    std::unique_ptr<QXHttpClient> m_client;
    QXReportCollector m_reports;
};

QXHttpTestServer* QXHttpClientTest::s_server = nullptr;

TEST_F(QXHttpClientTest, FormPostArrivesExactlyAsWritten) {
    Json::Value route = Route("/appversion", "{\"msgcode\":\"0000\",\"msg\":\"ok\"}");
    route["cmd"] = "appverchk";
    ASSERT_TRUE(s_server->SetRoutes(Routes({route})));
    const std::string input = "{\"appname\":\"QXSFTPClient\",\"appos\":\"Window\"}\n";
    QXHttpParams params;
    params.Add({L"cmd", L"appverchk"});
    params.Add({L"input", QXString::FromUTF8(input)});
    // The first request of a new client gets index 0, which also keys its reports in the
    // collector.
    int idx = m_client->Request(1, L"appversion", params, m_reports.Callback(), nullptr);
    ASSERT_EQ(0, idx);
    QXCollectedReport fin;
    ASSERT_TRUE(m_reports.WaitFinal(idx, fin));
    EXPECT_EQ(0, fin.report.errorCode);
    EXPECT_EQ(200, fin.report.status);
    EXPECT_EQ(QXString(L"{\"msgcode\":\"0000\",\"msg\":\"ok\"}"), fin.report.text);
    EXPECT_EQ(QXHTTP_POST, fin.report.method);
    EXPECT_EQ(QXHTTP_FORM, fin.report.dataType);
    // The report carries a JSON summary of the request: the full URL, the header path and the
    // method, with empty content header and data type.
    EXPECT_EQ(
        "{\"reqidx\":0,\"baseurl\":\"" + s_server->BaseURL() +
            "/appversion\",\"headinfo\":\"appversion\",\"httpconhead\":\"\",\"reqtype\":\"POST\","
            "\"datatype\":\"\",\"onlyreturn\":\"0\"}",
        fin.report.request);

    Json::Value log = s_server->Requests();
    ASSERT_EQ(1u, log.size());
    const Json::Value& req = log[0];
    EXPECT_EQ("POST", req["method"].asString());
    EXPECT_EQ("/appversion", req["path"].asString());
    // The client sends one User-Agent header with its own name.
    EXPECT_EQ(std::vector<std::string>{"QXHttpClient"}, QXHeaderValues(req, "User-Agent"));
    std::vector<std::string> type = QXHeaderValues(req, "Content-Type");
    ASSERT_EQ(1u, type.size());
    const std::string prefix = "multipart/form-data; boundary=";
    ASSERT_EQ(0u, type[0].find(prefix));
    std::string b = type[0].substr(prefix.size());
    // The multipart boundary after the prefix is 16 characters long.
    ASSERT_EQ(16u, b.size());
    std::string body = QXDecodeBase64(req["body_b64"].asString());
    // Each field is one part with a Content-Disposition line, a blank line and the raw value, and
    // the body ends with the boundary followed by "--".
    EXPECT_EQ("--" + b + "\r\nContent-Disposition: form-data; name=\"cmd\"\r\n\r\nappverchk\r\n--" +
                  b + "\r\nContent-Disposition: form-data; name=\"input\"\r\n\r\n" + input +
                  "\r\n--" + b + "--\r\n",
              body);
    // Content-Length must be exactly the byte count of the body that arrived.
    EXPECT_EQ(std::vector<std::string>{std::to_string(body.size())},
              QXHeaderValues(req, "Content-Length"));
}

TEST_F(QXHttpClientTest, BodiesArriveWholeWithProgress) {
    struct Case {
        const char* framing;
        int size;
    } cases[] = {
        {"length", 5}, {"length", 50000}, {"chunked", 50000}, {"close", 50000}, {"close", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.framing) + " " + std::to_string(c.size));
        Json::Value route;
        route["path"] = "/sub/setup.bin";
        route["body_size"] = c.size;
        route["framing"] = c.framing;
        ASSERT_TRUE(s_server->SetRoutes(Routes({route})));
        int idx = m_client->GetFileDownload(L"sub/setup.bin", m_reports.Callback(), nullptr);
        ASSERT_GE(idx, 0);
        QXCollectedReport fin;
        ASSERT_TRUE(m_reports.WaitFinal(idx, fin));
        EXPECT_EQ(0, fin.report.errorCode);
        EXPECT_EQ(QXPatternBytes(static_cast<size_t>(c.size)), fin.bytes);
        EXPECT_EQ(QXHTTP_GET, fin.report.method);
        EXPECT_EQ(QXHTTP_FILE, fin.report.dataType);
        std::vector<QXCollectedReport> progress = m_reports.TakeProgress(idx);
        // Progress is a percentage only when the length was announced in advance; otherwise it
        // counts bytes received.
        bool announced = std::string(c.framing) == "length";
        // An empty body produces no progress reports at all.
        if (c.size == 0) {
            EXPECT_TRUE(progress.empty());
            continue;
        }
        ASSERT_FALSE(progress.empty());
        int64_t last = -1;
        for (const QXCollectedReport& p : progress) {
            EXPECT_EQ(1, p.report.step);
            EXPECT_EQ(announced, p.report.progressIsPercent);
            EXPECT_GE(p.report.progress, last);
            last = p.report.progress;
        }
        // The last progress report is 100 percent with a known length, or the full byte count
        // without one; both must never decrease along the way.
        EXPECT_EQ(announced ? 100 : c.size, last);
        EXPECT_EQ(static_cast<uint64_t>(c.size), progress.back().report.received);
    }
}

TEST_F(QXHttpClientTest, ErrorDocumentsReachTheCaller) {
    Json::Value broken;
    broken["path"] = "/broken";
    broken["body_size"] = 40000;
    // This route stops after 1000 of its 40000 bytes, so the reply breaks off mid-body.
    broken["abort_after"] = 1000;
    ASSERT_TRUE(s_server->SetRoutes(Routes({broken})));
    // Slot 5 points at a port where nothing accepts connections.
    m_client->SetBaseURL(5, QXString::FromUTF8("http://127.0.0.1:" +
                                               std::to_string(QXHttpTestServer::RefusingPort())));
    struct Case {
        int index;
        const char* path;
        int code;
    } cases[] = {
        {9, "appversion", -999}, // no base URL registered
        {5, "appversion", -994}, // connection refused, three times
        {1, "broken", -994},     // the answer breaks off
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        int idx = m_client->Request(c.index, QXString::FromUTF8(c.path), QXHttpParams(),
                                    m_reports.Callback(), nullptr);
        QXCollectedReport fin;
        ASSERT_TRUE(m_reports.WaitFinal(idx, fin));
        EXPECT_EQ(c.code, fin.report.errorCode);
        // On every failure the caller receives the error document for the code as the report text,
        // and no body bytes.
        EXPECT_EQ(QXString::FromUTF8(QXHttpTransport::ErrorDocument(c.code)), fin.report.text);
        EXPECT_EQ(0u, fin.bytes.size());
    }
    // A broken answer is not asked for again: the server may have acted on it.
    EXPECT_EQ(1u, s_server->Requests().size());
}

TEST_F(QXHttpClientTest, HttpErrorStatusIsAnAnswer) {
    // With no routes the server answers every path with 404 and the body "no route".
    ASSERT_TRUE(s_server->SetRoutes(Routes({})));
    int idx = m_client->Request(1, L"missing", QXHttpParams(), m_reports.Callback(), nullptr);
    QXCollectedReport fin;
    ASSERT_TRUE(m_reports.WaitFinal(idx, fin));
    // An HTTP error status is not a transport error: the error code stays 0 and the status and
    // body are passed through.
    EXPECT_EQ(0, fin.report.errorCode);
    EXPECT_EQ(404, fin.report.status);
    EXPECT_EQ(QXString(L"no route"), fin.report.text);
}

TEST_F(QXHttpClientTest, CookiesOfOneAnswerGoBackAsOneHeader) {
    Json::Value login = Route("/login", "in");
    Json::Value headers(Json::arrayValue);
    Json::Value h1(Json::arrayValue), h2(Json::arrayValue);
    h1.append("Set-Cookie");
    h1.append("a=1; Path=/; HttpOnly");
    h2.append("Set-Cookie");
    h2.append("b=2");
    headers.append(h1);
    headers.append(h2);
    login["headers"] = headers;
    ASSERT_TRUE(s_server->SetRoutes(Routes({login, Route("/next", "ok")})));

    QXHttpTransport t;
    ASSERT_EQ(0, t.Perform(s_server->BaseURL() + "/login", "GET", {}, nullptr, 0));
    // Both Set-Cookie values are kept as name=value pairs joined by "; ", and attributes such as
    // Path and HttpOnly are dropped.
    EXPECT_EQ("a=1; b=2", t.GetCookie());
    // The method is passed in lowercase here; the server log below shows it was sent as POST.
    ASSERT_EQ(0, t.Perform(s_server->BaseURL() + "/next", "post", {}, nullptr, 0));
    EXPECT_EQ("ok", t.GetBodyText());
    Json::Value log = s_server->Requests();
    ASSERT_EQ(2u, log.size());
    EXPECT_TRUE(QXHeaderValues(log[0], "Cookie").empty());
    // The login request carried no cookie; the next one carries both in a single Cookie header.
    EXPECT_EQ(std::vector<std::string>{"a=1; b=2"}, QXHeaderValues(log[1], "Cookie"));
    EXPECT_EQ("POST", log[1]["method"].asString());
}

TEST_F(QXHttpClientTest, LargeBodyGrowsByDoubling) {
    Json::Value big;
    big["path"] = "/big";
    big["body_size"] = 50000;
    big["headers"] = Json::Value(Json::arrayValue);
    Json::Value ct(Json::arrayValue);
    ct.append("Content-Type");
    ct.append("application/octet-stream; charset=UTF-8");
    big["headers"].append(ct);
    ASSERT_TRUE(s_server->SetRoutes(Routes({big})));
    QXHttpTransport t;
    ASSERT_EQ(0, t.Perform(s_server->BaseURL() + "/big", "GET", {}, nullptr, 0));
    EXPECT_EQ(50000u, t.GetBodyLength());
    // 50000 bytes need 10240 to double three times: 20480, 40960, 81920.
    EXPECT_EQ(81920u, t.GetBodyCapacity()); // 10240 doubled three times
    EXPECT_EQ(50000, t.GetContentLength());
    // The charset is taken from the charset parameter of Content-Type.
    EXPECT_EQ("UTF-8", t.GetCharset());
    EXPECT_EQ("200", t.GetStatusCode());
    EXPECT_EQ(QXPatternBytes(50000),
              std::string(reinterpret_cast<const char*>(t.GetBody()), 50000));
}

TEST_F(QXHttpClientTest, FilesPostAsMultipartFields) {
    ASSERT_TRUE(s_server->SetRoutes(Routes({Route("/upload", "done")})));
    std::string dir = QXTestHome::MakeTempDir("upload");
    // Writes a file in the temporary folder and returns its path for use as a field value.
    auto write = [&dir](const char* name, const std::string& bytes) {
        std::string path = dir + "/" + name;
        FILE* f = fopen(path.c_str(), "wb");
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
        return QXString::FromUTF8(path);
    };
    QXHttpParams two, one, missing;
    two.Add({L"a", write("a.txt", "alpha")});
    two.Add({L"b", write("b.bin", std::string("\0\1\2", 3))});
    one.Add({L"a", write("c.txt", "gamma")});
    missing.Add({L"a", QXString::FromUTF8(dir + "/none")});

    int idx = m_client->Submit(1, L"upload", QXHTTP_POST, QXHTTP_FILE, two, QXStringArray(),
                               m_reports.Callback(), nullptr);
    QXCollectedReport fin;
    ASSERT_TRUE(m_reports.WaitFinal(idx, fin));
    EXPECT_EQ(QXString(L"done"), fin.report.text);
    Json::Value form = s_server->Requests()[0]["form"];
    // With two files the server reports them under the field name "file[]", in the order they were
    // added.
    ASSERT_EQ(2u, form["file[]"].size());
    EXPECT_EQ("a.txt", form["file[]"][0]["filename"].asString());
    EXPECT_EQ("alpha", form["file[]"][0]["value"].asString());
    EXPECT_EQ("b.bin", form["file[]"][1]["filename"].asString());

    idx = m_client->Submit(1, L"upload", QXHTTP_POST, QXHTTP_FILE, one, QXStringArray(),
                           m_reports.Callback(), nullptr);
    ASSERT_TRUE(m_reports.WaitFinal(idx, fin));
    Json::Value log = s_server->Requests();
    ASSERT_EQ(2u, log.size());
    // A single file is sent under the field name "file" without brackets.
    EXPECT_EQ("gamma", log[1]["form"]["file"][0]["value"].asString());

    // A file that cannot be read sends nothing.
    idx = m_client->Submit(1, L"upload", QXHTTP_POST, QXHTTP_FILE, missing, QXStringArray(),
                           m_reports.Callback(), nullptr);
    ASSERT_TRUE(m_reports.WaitFinal(idx, fin));
    // An unreadable file ends the submission with -998 before any connection, so the server still
    // has only two requests.
    EXPECT_EQ(-998, fin.report.errorCode);
    EXPECT_EQ(2u, s_server->Requests().size());
}

TEST_F(QXHttpClientTest, ItemsAreReusedOnlyPastTheLimitAndWhenIdle) {
    // Requests without a base URL end at once (-999): no network needed.
    const int first = static_cast<int>(QXHttpClient::kGrowLimit) + 1;
    for (int i = 0; i < first; ++i)
        ASSERT_EQ(i, m_client->Request(9, L"x", QXHttpParams(), m_reports.Callback(), nullptr));
    QXCollectedReport fin;
    for (int i = 0; i < first; ++i)
        ASSERT_TRUE(m_reports.WaitFinal(i, fin)) << i;
    // Once the list is past the limit and all items are finished, the next request takes over an
    // idle index instead of growing the list.
    EXPECT_EQ(static_cast<size_t>(first), m_client->GetItemCount());
    int again = m_client->Request(9, L"x", QXHttpParams(), m_reports.Callback(), nullptr);
    EXPECT_GE(again, 0);
    EXPECT_LT(again, first);
    ASSERT_TRUE(m_reports.WaitFinal(again, fin));
    EXPECT_EQ(static_cast<size_t>(first), m_client->GetItemCount());
}

TEST_F(QXHttpClientTest, ProxyComesFromTheEnvironment) {
    ASSERT_TRUE(s_server->SetRoutes(Routes({Route("/p", "direct")})));
    // The proxy points at a port that refuses connections, so any request sent through it fails
    // with -994.
    std::string dead = "http://127.0.0.1:" + std::to_string(QXHttpTestServer::RefusingPort());
    setenv("http_proxy", dead.c_str(), 1);
    // Exempted from the proxy, the request goes straight to the server...
    QXHttpTransport direct;
    EXPECT_EQ(0, direct.Perform(s_server->BaseURL() + "/p", "GET", {}, nullptr, 0));
    EXPECT_EQ("direct", direct.GetBodyText());
    // ...otherwise it goes to the proxy, which refuses.
    unsetenv("no_proxy");
    unsetenv("NO_PROXY");
    QXHttpTransport proxied;
    EXPECT_EQ(-994, proxied.Perform(s_server->BaseURL() + "/p", "GET", {}, nullptr, 0));
    // Restores the proxy settings the test server set up, so later tests are unaffected.
    QXHttpTestServer::IsolateFromProxies();
    EXPECT_EQ(1u, s_server->Requests().size());
}

TEST_F(QXHttpClientTest, StalledServerEndsTheRequest) {
    Json::Value slow = Route("/slow", "late");
    // The server waits 4 seconds before answering, longer than the timeouts set below.
    slow["delay"] = 4;
    ASSERT_TRUE(s_server->SetRoutes(Routes({slow})));
    QXHttpTransport t;
    t.SetTimeouts(0, 2000, 1000, 1000);
    auto start = std::chrono::steady_clock::now();
    // The stall must end the request with -994 in less than the 4-second delay.
    EXPECT_EQ(-994, t.Perform(s_server->BaseURL() + "/slow", "POST", {}, nullptr, 0));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    // The request went out, so it is not sent again.
    EXPECT_EQ(1u, s_server->Requests().size());
}

TEST(QXHttpTls, SelfSignedCertificateAcceptedUnlessStrict) {
    QXHttpTestServer tls;
    std::string why;
    // The second argument starts the server with TLS and a self-signed certificate.
    ASSERT_TRUE(tls.Start(&why, true)) << why;
    Json::Value routes(Json::arrayValue);
    routes.append(Route("/tls", "secret"));
    ASSERT_TRUE(tls.SetRoutes(routes));
    ASSERT_EQ(0u, tls.BaseURL().find("https://"));
    QXHttpTransport lenient;
    // By default the transport accepts the self-signed certificate and gets the body.
    EXPECT_EQ(0, lenient.Perform(tls.BaseURL() + "/tls", "GET", {}, nullptr, 0));
    EXPECT_EQ("secret", lenient.GetBodyText());
    QXHttpTransport strict;
    strict.SetStrictCertificate(true);
    // With strict checking the handshake fails with -994, so only the lenient request is logged.
    EXPECT_EQ(-994, strict.Perform(tls.BaseURL() + "/tls", "GET", {}, nullptr, 0));
    EXPECT_EQ(1u, tls.Requests().size());
}

} // namespace
