#pragma once
// Shared by the HTTP tests: collects the reports of QXHttpClient requests and lets
// the test thread wait for a final report with a time-out.

#include "QXHttpWorkItem.h"

#include <json/json.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

// Readable QXString values in test failures.
inline void PrintTo(const QXString& s, std::ostream* os) {
    *os << '"' << s.ToStdUTF8() << '"';
}

struct QXCollectedReport {
    QXHttpReport report; // body pointer cleared
    std::string bytes;
};

class QXReportCollector {
public:
    QXHttpCallback Callback() {
        return [this](void*, const QXHttpReport& r) {
            QXCollectedReport c;
            c.report = r;
            c.report.body = nullptr;
            if (r.body)
                c.bytes.assign(reinterpret_cast<const char*>(r.body), r.bodyLength);
            std::lock_guard<std::mutex> lock(m_mutex);
            if (r.step == QXHttpReport::kStepFinal)
                m_finals[r.reqidx] = c;
            else
                m_progress[r.reqidx].push_back(c);
            m_cond.notify_all();
        };
    }
    // The final report of the request, waiting up to `timeoutMs` for it.
    bool WaitFinal(int reqidx, QXCollectedReport& out, int timeoutMs = 20000) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return m_finals.count(reqidx) > 0; }))
            return false;
        out = m_finals[reqidx];
        m_finals.erase(reqidx);
        return true;
    }
    std::vector<QXCollectedReport> TakeProgress(int reqidx) {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<QXCollectedReport> out = m_progress[reqidx];
        m_progress.erase(reqidx);
        return out;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::map<int, QXCollectedReport> m_finals;
    std::map<int, std::vector<QXCollectedReport>> m_progress;
};

inline std::string QXDecodeBase64(const std::string& in) {
    static const std::string chars =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned val = 0;
    int bits = -8;
    for (char c : in) {
        size_t pos = chars.find(c);
        if (pos == std::string::npos)
            break;
        val = ((val << 6) + static_cast<unsigned>(pos)) & 0xFFFFFFu;
        bits += 6;
        if (bits >= 0) {
            out += static_cast<char>((val >> bits) & 0xFF);
            bits -= 8;
        }
    }
    return out;
}

// Every value of a header in a logged request (names compared without case).
inline std::vector<std::string> QXHeaderValues(const Json::Value& request,
                                               const std::string& name) {
    std::vector<std::string> out;
    for (const Json::Value& h : request["headers"]) {
        std::string n = h[0].asString();
        if (n.size() == name.size() &&
            std::equal(n.begin(), n.end(), name.begin(),
                       [](char a, char b) { return tolower(a) == tolower(b); }))
            out.push_back(h[1].asString());
    }
    return out;
}

// Deterministic bytes as the test server makes them for "body_size".
inline std::string QXPatternBytes(size_t size) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>(i % 251);
    return s;
}
