/*
 * Sends one request through a libcurl easy handle kept in the object and collects the answer into
 * its fields. Perform clears the previous results and builds a header list that includes the
 * stored cookies. For each attempt it sets every curl option again and runs the transfer, while
 * curl calls OnHeader and OnBody to gather the raw headers and grow the body buffer. Only after a
 * successful transfer are charset, length, location and cookies parsed out of the headers and the
 * body turned into text. Cookies survive ResetResponse and go out with the next request.
 */
#include "QXHttpTransport.h"

#include "QXHttpPattern.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <new>

namespace {

// curl_global_init must run once per process before handles are used. call_once runs it once even
// when transports are built on several threads at the same time.
void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Case-blind prefix test. Perform adds a length check to get a whole-word match, while ConvertBody
// accepts any charset that begins with a listed name.
bool StartsWithNoCase(const std::string& text, const char* prefix) {
    size_t n = strlen(prefix);
    if (text.size() < n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (tolower(static_cast<unsigned char>(text[i])) !=
            tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// Strips only spaces and tabs. The header patterns already keep CR and LF out of the values.
std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return std::string();
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

} // namespace

QXHttpTransport::QXHttpTransport() {
    GlobalInit();
}

QXHttpTransport::~QXHttpTransport() {
    if (m_curl)
        curl_easy_cleanup(static_cast<CURL*>(m_curl));
}

void QXHttpTransport::SetProxy(const std::string& name, const std::string& user,
                               const std::string& password) {
    m_proxyName = name;
    m_proxyUser = user;
    m_proxyPassword = password;
}

void QXHttpTransport::SetTimeouts(int resolveMs, int connectMs, int sendMs, int receiveMs) {
    m_resolveMs = resolveMs;
    m_connectMs = connectMs;
    m_sendMs = sendMs;
    m_receiveMs = receiveMs;
}

std::string QXHttpTransport::ErrorDocument(int code) {
    switch (code) {
    case kErrNoURL:
        return "{\"lang\":\"kr\", \"msg\":\"URL Not Found!\", \"msgcode\":\"-999\", "
               "\"nextflag\":\"L\"}";
    case kErrBadRequest:
        return "{\"lang\":\"kr\", \"msg\":\"Request Parameter Error!\", \"msgcode\":\"-998\", "
               "\"nextflag\":\"L\"}";
    case kErrOpen:
        return "{\"lang\":\"kr\", \"msg\":\"URL Open Error!\", \"msgcode\":\"-997\", "
               "\"nextflag\":\"L\"}";
    // These three codes share one message and carry their own number as msgcode, for example -995
    // for a failed buffer growth.
    case kErrAlloc:
    case kErrGrow:
    case kErrTransfer:
        return "{\"lang\":\"kr\", \"msg\":\"Response Data Error!\", \"msgcode\":\"" +
               std::to_string(code) + "\", \"nextflag\":\"L\"}";
    default:
        return std::string();
    }
}

// Clears only the answer fields. Cookies, settings, the curl handle and m_lastError are kept, and
// -1 marks an unknown content length.
void QXHttpTransport::ResetResponse() {
    m_statusCode.clear();
    m_status = 0;
    m_rawHeaders.clear();
    m_charset.clear();
    m_contentLength = -1;
    m_location.clear();
    m_body.reset();
    m_bodyLength = 0;
    m_bodyCapacity = 0;
    m_bodyError = 0;
    m_bodyText.clear();
}

// Curl calls this once per header line, the status line included. Returning n tells curl the data
// was taken; any other count would end the transfer.
size_t QXHttpTransport::OnHeader(char* data, size_t size, size_t count, void* self) {
    QXHttpTransport* t = static_cast<QXHttpTransport*>(self);
    size_t n = size * count;
    // A new status line starts a new answer (after a redirect or "100 Continue"):
    // only the last answer's headers count.
    if (n >= 5 && memcmp(data, "HTTP/", 5) == 0)
        t->m_rawHeaders.clear();
    t->m_rawHeaders.append(data, n);
    return n;
}

// Appends each chunk curl delivers. Returning 0 makes curl stop with a write error. m_bodyError
// records which buffer step failed, and Perform checks it before curl's code.
size_t QXHttpTransport::OnBody(char* data, size_t size, size_t count, void* self) {
    QXHttpTransport* t = static_cast<QXHttpTransport*>(self);
    size_t n = size * count;
    if (!t->m_body) {
        t->m_body.reset(new (std::nothrow) unsigned char[kFirstBodyBuffer]);
        if (!t->m_body) {
            t->m_bodyError = kErrAlloc;
            return 0;
        }
        t->m_bodyCapacity = kFirstBodyBuffer;
    }
    // Capacity doubles until the chunk fits. With 10240 bytes, 10000 used and a 16384-byte chunk,
    // 20480 leaves only 10480, so the buffer grows to 40960. The SIZE_MAX / 2 test stops doubling
    // before it would overflow.
    if (t->m_bodyCapacity - t->m_bodyLength < n) {
        size_t cap = t->m_bodyCapacity;
        while (cap - t->m_bodyLength < n) {
            if (cap > SIZE_MAX / 2) {
                t->m_bodyError = kErrGrow;
                return 0;
            }
            cap *= 2;
        }
        std::unique_ptr<unsigned char[]> grown(new (std::nothrow) unsigned char[cap]);
        if (!grown) {
            t->m_bodyError = kErrGrow;
            return 0;
        }
        // Only the filled part is copied; the old buffer is freed when it is replaced.
        memcpy(grown.get(), t->m_body.get(), t->m_bodyLength);
        t->m_body = std::move(grown);
        t->m_bodyCapacity = cap;
    }
    memcpy(t->m_body.get() + t->m_bodyLength, data, n);
    t->m_bodyLength += n;
    if (t->m_progress && *t->m_progress) {
        // total stays -1 when curl knows no announced length, which matches the ProgressFn
        // contract.
        curl_off_t total = -1;
        curl_easy_getinfo(static_cast<CURL*>(t->m_curl), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T,
                          &total);
        (*t->m_progress)(t->m_bodyLength, static_cast<int64_t>(total));
    }
    return n;
}

// Keeps one entry per cookie name, in the order the names first appeared; a later Set-Cookie for
// the same name replaces its value in place. For "sid=abc; Path=/" the stored pair is "sid=abc"
// under the name "sid". Lines that are empty before ';' or start with '=' are skipped.
void QXHttpTransport::MergeCookies(const std::vector<std::string>& setCookies) {
    for (const std::string& line : setCookies) {
        // Only "name=value" goes back to the server; attributes (Path, Expires...) do not.
        std::string pair = Trim(line.substr(0, line.find(';')));
        size_t eq = pair.find('=');
        if (pair.empty() || eq == 0)
            continue;
        std::string name = Trim(pair.substr(0, eq));
        auto it = std::find_if(m_cookies.begin(), m_cookies.end(),
                               [&name](const auto& c) { return c.first == name; });
        if (it != m_cookies.end())
            it->second = pair;
        else
            m_cookies.emplace_back(name, pair);
    }
    // The Cookie header text is rebuilt from the whole list each time.
    m_cookie.clear();
    for (const auto& c : m_cookies) {
        if (!m_cookie.empty())
            m_cookie += "; ";
        m_cookie += c.second;
    }
}

void QXHttpTransport::ParseHeaders() {
    // The patterns are built once, on first use. The leading \n ties each name to the start of a
    // header line, so a name inside another header's value does not match.
    static const QXHttpPattern charset("charset={[A-Za-z0-9\\-_]+}");
    static const QXHttpPattern length("\\nContent-Length:\\b*{[0-9]+}");
    static const QXHttpPattern location("\\nLocation:\\b*{[^\\r\\n]*}");
    static const QXHttpPattern cookie("\\nSet-Cookie:\\b*{[^\\r\\n]*}");
    m_charset = charset.First(m_rawHeaders);
    std::string len = length.First(m_rawHeaders);
    // At most 18 digits are parsed, which always fits in int64_t. Longer values, like a missing
    // header, give -1.
    m_contentLength = len.empty() || len.size() > 18 ? -1 : std::stoll(len);
    m_location = Trim(location.First(m_rawHeaders));
    // m_rawHeaders holds only the last answer's headers, so cookies set on an earlier redirect
    // answer are not merged.
    MergeCookies(cookie.SearchAll(m_rawHeaders));
}

// Without a Latin-1-like charset, no charset at all included, the bytes are copied as they are.
void QXHttpTransport::ConvertBody() {
    m_bodyText.clear();
    if (!m_body)
        return;
    const char* p = reinterpret_cast<const char*>(m_body.get());
    bool latin1 =
        !m_charset.empty() &&
        (StartsWithNoCase(m_charset, "iso-8859-1") || StartsWithNoCase(m_charset, "latin1") ||
         StartsWithNoCase(m_charset, "windows-1252") || StartsWithNoCase(m_charset, "us-ascii"));
    if (!latin1) {
        m_bodyText.assign(p, m_bodyLength);
        return;
    }
    for (size_t i = 0; i < m_bodyLength; ++i) {
        unsigned char c = static_cast<unsigned char>(p[i]);
        if (c < 0x80) {
            m_bodyText += static_cast<char>(c);
        } else {
            // Each byte of 0x80 or above is one code point, written as two UTF-8 bytes: 0xE9
            // becomes 0xC3 0xA9.
            m_bodyText += static_cast<char>(0xC0 | (c >> 6));
            m_bodyText += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
}

// Results of any earlier call are cleared first, so an early error return leaves no stale answer.
int QXHttpTransport::Perform(const std::string& url, const std::string& verbIn,
                             const std::vector<std::string>& headers, const unsigned char* body,
                             size_t bodyLength, const ProgressFn& progress) {
    ResetResponse();
    if (url.empty()) {
        m_lastError = 3; // the path was not found
        return kErrNoURL;
    }
    std::string verb;
    // The size check makes the match exact: "get" becomes "GET", but "GETX" is rejected.
    for (const char* v : {"GET", "POST", "PUT", "DELETE"})
        if (verbIn.size() == strlen(v) && StartsWithNoCase(verbIn, v))
            verb = v;
    if (verb.empty()) {
        m_lastError = 87; // invalid parameter
        return kErrBadRequest;
    }
    // The handle is made once and reused, which keeps its open connections for the item's later
    // requests.
    if (!m_curl)
        m_curl = curl_easy_init();
    CURL* curl = static_cast<CURL*>(m_curl);
    if (!curl) {
        m_lastError = CURLE_FAILED_INIT;
        return kErrOpen;
    }

    // The list is built once and shared by all attempts. Curl holds only a pointer to it, so it is
    // freed after the loop.
    struct curl_slist* list = nullptr;
    for (const std::string& h : headers)
        list = curl_slist_append(list, h.c_str());
    if (!m_cookie.empty())
        list = curl_slist_append(list, ("Cookie: " + m_cookie).c_str());
    // Servers that do not answer "100 Continue" would stall a large body for a second.
    list = curl_slist_append(list, "Expect:");

    // OnBody reads the progress function through this pointer, which is valid only while Perform
    // runs. It is cleared after the loop.
    m_progress = &progress;
    bool done = false;
    int result = kErrTransfer;
    for (int attempt = 0; attempt < kAttempts && !done; ++attempt) {
        // Each attempt starts with empty answer fields, so a partial body from a failed attempt is
        // dropped. After curl_easy_reset every option must be set again.
        ResetResponse();
        curl_easy_reset(curl); // keeps the open connections
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_USERAGENT, m_userAgent.c_str());
#if LIBCURL_VERSION_NUM >= 0x075500
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS, long(CURLPROTO_HTTP | CURLPROTO_HTTPS));
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS, long(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
        if (m_connectMs > 0)
            curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(m_connectMs));
        // A peer that moves no byte for the send/receive limit ends the transfer.
        int stallMs = std::max(m_sendMs, m_receiveMs);
        if (stallMs > 0) {
            curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
            // One byte per second over the limit in whole seconds, rounded up: 30000 ms gives 30
            // s, and 1500 ms gives 2 s.
            curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, long((stallMs + 999) / 1000));
        }
        if (!m_strictCert) {
            curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
            curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
        }
        if (!m_proxyName.empty()) {
            curl_easy_setopt(curl, CURLOPT_PROXY, m_proxyName.c_str());
            if (!m_proxyUser.empty())
                curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, m_proxyUser.c_str());
            if (!m_proxyPassword.empty())
                curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, m_proxyPassword.c_str());
        }
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
        static const char kEmpty[] = "";
        // Curl reads POSTFIELDS from this pointer without copying, so body must stay valid until
        // Perform returns. kEmpty keeps the pointer non-null when there is no body.
        const char* data = body ? reinterpret_cast<const char*>(body) : kEmpty;
        if (verb == "GET") {
            curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        } else if (verb == "POST" || body) {
            curl_easy_setopt(curl, CURLOPT_POST, 1L);
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, data);
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(bodyLength));
            if (verb != "POST")
                curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, verb.c_str());
        } else {
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, verb.c_str());
        }
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &QXHttpTransport::OnHeader);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &QXHttpTransport::OnBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);

        CURLcode rc = curl_easy_perform(curl);
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        // A buffer failure reaches the code here as curl's write error, so it is checked first and
        // ends the attempts with the buffer code.
        if (m_bodyError) {
            m_lastError = rc;
            result = m_bodyError;
            break;
        }
        // Any HTTP status, 404 included, counts as success here.
        if (rc == CURLE_OK) {
            done = true;
            result = kOK;
            m_status = status;
            m_statusCode = std::to_string(status);
            break;
        }
        m_lastError = rc;
        // A URL that curl cannot use will not work on a retry either.
        if (rc == CURLE_URL_MALFORMAT || rc == CURLE_UNSUPPORTED_PROTOCOL) {
            result = kErrOpen;
            break;
        }
        // Only a request that never left is sent again: once it went out, the server
        // may already have acted on it.
        long sent = 0;
        curl_easy_getinfo(curl, CURLINFO_REQUEST_SIZE, &sent);
        // When nothing went out and no status came back, the loop tries again. After kAttempts
        // such failures, result is still kErrTransfer.
        if (sent > 0 || status > 0) {
            m_status = status;
            m_statusCode = status > 0 ? std::to_string(status) : std::string();
            result = kErrTransfer;
            break;
        }
    }
    m_progress = nullptr;
    // The list is detached from the handle before it is freed, so the handle keeps no pointer to
    // freed memory.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    curl_slist_free_all(list);
    // On failure the headers are not parsed, so cookies and charset from a failed answer are
    // ignored.
    if (result != kOK) {
        m_body.reset();
        m_bodyLength = 0;
        m_bodyCapacity = 0;
        return result;
    }
    // ParseHeaders sets m_charset, which ConvertBody needs, so this order is required.
    ParseHeaders();
    ConvertBody();
    return kOK;
}
