#pragma once
// QXHttpTransport: performs HTTP requests for one work item over libcurl's easy
// interface. The curl handle is made on the first request and kept for the
// transport's life, so connections and the cookies a server set carry over to
// the item's next request. Proxies come from the environment, as curl reads them
// (http_proxy, https_proxy, no_proxy...), unless SetProxy names one.
// Not shared: one thread at a time (the worker running the item).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QXHttpTransport {
public:
    // Error codes of Perform; each has its error document (ErrorDocument).
    enum {
        kOK = 0,
        kErrNoURL = -999,      // empty URL
        kErrBadRequest = -998, // unknown verb or unusable parameters
        kErrOpen = -997,       // no handle, or a URL curl cannot use
        kErrAlloc = -996,      // first body buffer
        kErrGrow = -995,       // larger body buffer
        kErrTransfer = -994,   // never sent, or no complete answer after the attempts
    };
    static constexpr int kAttempts = 3;
    static constexpr size_t kFirstBodyBuffer = 10240;

    // Received body bytes, and the announced length (-1 when the server sent none).
    using ProgressFn = std::function<void(uint64_t received, int64_t total)>;

    QXHttpTransport();
    virtual ~QXHttpTransport();
    QXHttpTransport(const QXHttpTransport&) = delete;
    QXHttpTransport& operator=(const QXHttpTransport&) = delete;

    void SetStrictCertificate(bool strict) { m_strictCert = strict; }
    void SetProxy(const std::string& name, const std::string& user, const std::string& password);
    // Milliseconds. Curl has no separate resolve and send limits: the connect limit
    // covers resolving, and a transfer that moves nothing for the receive limit ends.
    void SetTimeouts(int resolveMs, int connectMs, int sendMs, int receiveMs);

    // One request: verb "GET", "POST", "PUT" or "DELETE" (any case), extra header
    // lines ("Name: value"), an optional body. Returns kOK or an error code above.
    // An HTTP error status is not an error here: the caller reads GetStatusCode.
    int Perform(const std::string& url, const std::string& verb,
                const std::vector<std::string>& headers, const unsigned char* body,
                size_t bodyLength, const ProgressFn& progress = ProgressFn());

    // Results of the last Perform.
    int GetLastError() const { return m_lastError; } // curl's code of the last failure
    const std::string& GetStatusCode() const { return m_statusCode; }
    long GetStatus() const { return m_status; }
    const std::string& GetRawHeaders() const { return m_rawHeaders; }
    const std::string& GetCharset() const { return m_charset; }
    int64_t GetContentLength() const { return m_contentLength; }
    const std::string& GetLocation() const { return m_location; }
    const unsigned char* GetBody() const { return m_body.get(); }
    size_t GetBodyLength() const { return m_bodyLength; }
    size_t GetBodyCapacity() const { return m_bodyCapacity; }
    // The body as UTF-8 text (Latin-1 bodies are converted).
    const std::string& GetBodyText() const { return m_bodyText; }
    // Cookies kept for the next request: "name=value; name=value".
    const std::string& GetCookie() const { return m_cookie; }

    // The JSON error document for a code of -999 to -994; "" for any other code.
    static std::string ErrorDocument(int code);

private:
    static size_t OnHeader(char* data, size_t size, size_t count, void* self);
    static size_t OnBody(char* data, size_t size, size_t count, void* self);
    void ResetResponse();
    void ParseHeaders();
    void MergeCookies(const std::vector<std::string>& setCookies);
    void ConvertBody();

    void* m_curl = nullptr;
    bool m_strictCert = false;
    std::string m_userAgent = "QXHttpClient";
    std::string m_proxyName, m_proxyUser, m_proxyPassword;
    int m_resolveMs = 0, m_connectMs = 60000, m_sendMs = 30000, m_receiveMs = 30000;

    int m_lastError = 0;
    std::string m_statusCode;
    long m_status = 0;
    std::string m_rawHeaders;
    std::string m_charset;
    int64_t m_contentLength = -1;
    std::string m_location;
    std::unique_ptr<unsigned char[]> m_body;
    size_t m_bodyLength = 0;
    size_t m_bodyCapacity = 0;
    int m_bodyError = 0;
    std::string m_bodyText;
    std::vector<std::pair<std::string, std::string>> m_cookies;
    std::string m_cookie;
    const ProgressFn* m_progress = nullptr;
};
