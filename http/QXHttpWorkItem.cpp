/*
 * Carries one HTTP request from its prepared fields to the caller's callback. Prepare stores the
 * request on the caller's thread. Run, on a worker, logs it, fills a report whose request text
 * comes from BuildDescription, lets BuildBody turn the parameters into a body and headers, hands
 * both to the item's transport, and then reports progress and a final result through Report. For
 * form and file posts BuildBody uses MakeBoundary and BuildMultipart, reading each file whole
 * through ReadWholeFile. The JSON description in each report is what receivers parse to tell
 * requests apart.
 */
#include "QXHttpWorkItem.h"

#include "QXDirMng.h"
#include "QXLogMng.h"
#include "QXPlatformFs.h"

#include <chrono>
#include <cstdio>
#include <random>

namespace {

// Escapes a value for a JSON string; plain URLs and paths come out unchanged.
std::string JsonEscape(const std::string& s) {
    std::string out;
    for (char ch : s) {
        unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                char buf[8];
                snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += ch;
            }
        }
    }
    return out;
}

// Returns before any formatting when logging is off; otherwise it appends to the log file that the
// directory manager names for the prefix "qxhttp_".
template <class... A> void LogHttp(const wchar_t* fmt, const A&... args) {
    CQXLogMng* log = CQXLogMng::GetInstance();
    if (!log->IsEnabled())
        return;
    log->LogToFile(CQXDirMng::GetInstance()->GetLogFilePath(L"qxhttp_"), fmt, args...);
}

// Appends the whole file to out in chunks of up to 1,000,000 bytes. It returns false when the file
// cannot be opened or a read fails, and in that case out may already hold part of the file.
bool ReadWholeFile(const QXString& path, std::string& out) {
    FILE* f = qxplat::OpenStream(path.ToStdUTF8(), "rb");
    if (!f)
        return false;
    std::string buffer(1000000, '\0');
    size_t n;
    while ((n = fread(&buffer[0], 1, buffer.size(), f)) > 0)
        out.append(buffer.data(), n);
    bool ok = !ferror(f);
    fclose(f);
    return ok;
}

} // namespace

const char* QXHttpWorkItem::MethodName(int method) {
    switch (method) {
    case QXHTTP_GET:
        return "GET";
    case QXHTTP_POST:
        return "POST";
    case QXHTTP_PUT:
        return "PUT";
    case QXHTTP_DELETE:
        return "DELETE";
    default:
        return "";
    }
}

const char* QXHttpWorkItem::DataTypeName(int type) {
    switch (type) {
    case QXHTTP_STRING:
        return "String";
    case QXHTTP_JSON:
        return "Json";
    case QXHTTP_XML:
        return "Xml";
    case QXHTTP_FILE:
        return "File";
    default:
        return "";
    }
}

// Replaces every request field but leaves m_reqidx and m_transport alone, so the index and the
// transport's state carry over to the next request on this item.
void QXHttpWorkItem::Prepare(const QXString& url, const QXString& path, int method, int dataType,
                             const QXHttpParams& params, const QXStringArray& headers,
                             QXHttpCallback callback, void* context, bool onlyReturn) {
    m_url = url;
    m_path = path;
    m_method = method;
    m_dataType = dataType;
    m_params = params;
    m_headers = headers;
    m_callback = std::move(callback);
    m_context = context;
    m_onlyReturn = onlyReturn;
}

std::string QXHttpWorkItem::BuildDescription() const {
    std::string head;
    // Caller headers are joined with CRLF into one string, e.g. two headers give "A: 1\r\nB: 2",
    // which JsonEscape then writes as \r\n escapes.
    for (const QXString& h : m_headers) {
        if (!head.empty())
            head += "\r\n";
        head += h.ToStdUTF8();
    }
    // The path goes under "headinfo", and onlyreturn is the string "1" or "0". The update checker
    // reads "reqidx" and "baseurl" back from this text, so those keys must stay.
    return "{\"reqidx\":" + std::to_string(m_reqidx) + ",\"baseurl\":\"" +
           JsonEscape(m_url.ToStdUTF8()) + "\",\"headinfo\":\"" + JsonEscape(m_path.ToStdUTF8()) +
           "\",\"httpconhead\":\"" + JsonEscape(head) + "\",\"reqtype\":\"" + MethodName(m_method) +
           "\",\"datatype\":\"" + DataTypeName(m_dataType) + "\",\"onlyreturn\":\"" +
           (m_onlyReturn ? "1" : "0") + "\"}";
}

std::string QXHttpWorkItem::MakeBoundary() {
    static const char kChars[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    // One generator per thread: several workers build bodies at once.
    thread_local std::mt19937 gen(static_cast<unsigned>(
        std::random_device{}() ^
        static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count())));
    // kChars holds 62 characters, so indexes run from 0 to 61.
    std::uniform_int_distribution<int> pick(0, 61);
    std::string out;
    for (int i = 0; i < 16; ++i)
        out += kChars[pick(gen)];
    return out;
}

// Each part after the first starts with CRLF, which also ends the previous part's content, and a
// closing delimiter follows the last part. With boundary B and one field a=1 the body is
// "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--B--\r\n". With no fields and no
// files only the closing delimiter is written.
std::string
QXHttpWorkItem::BuildMultipart(const std::string& boundary,
                               const std::vector<std::pair<std::string, std::string>>& fields,
                               const std::vector<FilePart>& files) {
    QXFlexBuffer<unsigned char> buf;
    auto put = [&buf](const std::string& s) {
        buf.Append(reinterpret_cast<const unsigned char*>(s.data()), s.size());
    };
    bool first = true;
    for (const auto& f : fields) {
        put((first ? "--" : "\r\n--") + boundary + "\r\nContent-Disposition: form-data; name=\"" +
            f.first + "\"\r\n\r\n" + f.second);
        first = false;
    }
    for (const FilePart& f : files) {
        put((first ? "--" : "\r\n--") + boundary + "\r\nContent-Disposition: form-data; name=\"" +
            f.fieldName + "\"; filename=\"" + f.fileName +
            "\"\r\nContent-Type: application/octect-stream\r\n\r\n");
        put(f.bytes);
        first = false;
    }
    put("\r\n--" + boundary + "--\r\n");
    return std::string(reinterpret_cast<const char*>(buf.GetData()), buf.GetLength());
}

// Caller headers always come first, and GET and DELETE stop there with an empty body.
int QXHttpWorkItem::BuildBody(std::string& body, std::vector<std::string>& headers) const {
    for (const QXString& h : m_headers)
        headers.push_back(h.ToStdUTF8());
    if (m_method != QXHTTP_POST && m_method != QXHTTP_PUT)
        return 0;
    // Only POST builds a multipart body. A PUT of file or form data falls through to the plain
    // path below and is sent as concatenated values with the text/plain type.
    if (m_method == QXHTTP_POST && (m_dataType == QXHTTP_FILE || m_dataType == QXHTTP_FORM)) {
        std::vector<std::pair<std::string, std::string>> fields;
        std::vector<FilePart> files;
        if (m_dataType == QXHTTP_FORM) {
            for (const QXHttpParam& p : m_params)
                fields.emplace_back(p.first.ToStdUTF8(), p.second.ToStdUTF8());
        } else {
            // Several files share the array-style field name. Each file name is the text after the
            // last qxplat::kPathSep, e.g. a path ending in "dir/a.txt" sends "a.txt".
            const char* field = m_params.size() > 1 ? "file[]" : "file";
            for (const QXHttpParam& p : m_params) {
                FilePart part;
                part.fieldName = field;
                long long sep = p.second.ReverseFind(qxplat::kPathSep);
                part.fileName = (sep >= 0 ? p.second.Mid(sep + 1) : p.second).ToStdUTF8();
                // A file that cannot be read ends the build with kErrBadRequest, so Run sends
                // nothing and reports that error.
                if (!ReadWholeFile(p.second, part.bytes))
                    return QXHttpTransport::kErrBadRequest;
                files.push_back(std::move(part));
            }
        }
        std::string boundary = MakeBoundary();
        body = BuildMultipart(boundary, fields, files);
        headers.push_back("Content-Type: multipart/form-data; boundary=" + boundary);
        headers.push_back("Content-Length: " + std::to_string(body.size()));
        return 0;
    }
    // Values are joined back to back without their names, e.g. two parameters "ab" and "cd" give
    // the body "abcd".
    for (const QXHttpParam& p : m_params)
        body += p.second.ToStdUTF8();
    switch (m_dataType) {
    case QXHTTP_JSON:
        headers.push_back("Content-Type: application/json; charset=utf-8");
        break;
    case QXHTTP_XML:
        headers.push_back("Content-Type: application/xml; charset=utf-8");
        break;
    default:
        headers.push_back("Content-Type: text/plain; charset=utf-8");
        break;
    }
    return 0;
}

// Does nothing without a callback; otherwise it runs the callback on the calling worker thread
// with the context given to Prepare.
void QXHttpWorkItem::Report(QXHttpReport& report) {
    if (m_callback)
        m_callback(m_context, report);
}

void QXHttpWorkItem::Run() {
    const char* reqType = MethodName(m_method);
    LogHttp(L"%s HTTP Request(url:%s, ReqType:%s)", L"[QXCliComm]", m_url, reqType);

    QXHttpReport report;
    report.reqidx = m_reqidx;
    report.method = m_method;
    report.dataType = m_dataType;
    // The description is made before the body, so even a failed build reports which request it
    // was.
    report.request = BuildDescription();

    std::string body;
    std::vector<std::string> headers;
    int err = BuildBody(body, headers);
    if (err == 0) {
        // Only POST and PUT pass the body. Other methods get a null pointer with size 0, since
        // their body stays empty.
        bool isBody = m_method == QXHTTP_POST || m_method == QXHTTP_PUT;
        QXHttpTransport::ProgressFn progress;
        // With onlyReturn the progress function stays empty, and only the final report is sent.
        if (!m_onlyReturn) {
            progress = [this, &report](uint64_t received, int64_t total) {
                report.step = QXHttpReport::kStepProgress;
                report.received = received;
                report.total = total;
                report.progressIsPercent = total > 0;
                // A known length gives a percentage, e.g. 512 of 2048 bytes gives 25, computed in
                // 64 bits. Without a length the byte count is used instead, and a body longer than
                // announced is clamped at 100.
                report.progress = total > 0 ? static_cast<int64_t>(received * 100 / uint64_t(total))
                                            : static_cast<int64_t>(received);
                if (report.progressIsPercent && report.progress > 100)
                    report.progress = 100;
                Report(report);
            };
        }
        err = m_transport.Perform(m_url.ToStdUTF8(), reqType, headers,
                                  isBody ? reinterpret_cast<const unsigned char*>(body.data())
                                         : nullptr,
                                  body.size(), progress);
    }
    // This is logged after a failed build too, with whatever body length the transport then holds.
    LogHttp(L"%s HTTP Receive(url:%s, ReqType:%s, ContentsLen=%d)", L"[QXCliComm]", m_url, reqType,
            static_cast<long long>(m_transport.GetBodyLength()));

    report.step = QXHttpReport::kStepFinal;
    report.errorCode = err;
    report.status = m_transport.GetStatus();
    report.received = m_transport.GetBodyLength();
    report.total = m_transport.GetContentLength();
    // The final progress is 100 only on success with a known length; otherwise it is the received
    // byte count.
    report.progressIsPercent = err == 0 && report.total > 0;
    report.progress = report.progressIsPercent ? 100 : static_cast<int64_t>(report.received);
    if (err != 0) {
        // On error the text is the transport's error document and the body pointer is null, so
        // receivers read only the text.
        report.text = QXString::FromUTF8(QXHttpTransport::ErrorDocument(err));
        report.body = nullptr;
        report.bodyLength = 0;
    } else {
        report.text = QXString::FromUTF8(m_transport.GetBodyText());
        report.body = m_transport.GetBody();
        report.bodyLength = m_transport.GetBodyLength();
    }
    Report(report);
}
