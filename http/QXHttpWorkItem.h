#pragma once
// QXHttpWorkItem: one HTTP request of QXHttpClient and the report its caller gets.
// The client fills an item on the caller's thread and queues it; a pool worker
// runs it (Run), which reports progress (step 1) and the final result (step 4)
// through the item's callback on that worker thread. An item keeps its transport
// for its whole life, so a reused item sends the cookies its server set.

#include "QXContainers.h"
#include "QXHttpTransport.h"
#include "QXString.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

enum QXHttpMethod { QXHTTP_GET = 0, QXHTTP_POST = 1, QXHTTP_PUT = 2, QXHTTP_DELETE = 3 };
// 4: text form fields (a multipart form of the parameters); it has no name.
enum QXHttpDataType {
    QXHTTP_STRING = 0,
    QXHTTP_JSON = 1,
    QXHTTP_XML = 2,
    QXHTTP_FILE = 3,
    QXHTTP_FORM = 4
};

// Named parameters, in the order the caller added them. For data type File
// (POST) each value is the path of a local file to send.
using QXHttpParam = std::pair<QXString, QXString>;
using QXHttpParams = QXArray<QXHttpParam>;

// What a callback receives. Everything but the pointers is a copy the callee may keep;
// `body` is valid only during the call.
struct QXHttpReport {
    enum { kStepProgress = 1, kStepFinal = 4 };
    int reqidx = -1;
    int method = 0;
    int dataType = 0;
    std::string request; // the request description (JSON, UTF-8)
    int step = 0;
    uint64_t received = 0; // body bytes so far
    int64_t total = -1;    // announced body length; -1 when the server sent none
    // A percentage when the length is known, otherwise the byte count.
    int64_t progress = 0;
    bool progressIsPercent = false;
    // Final step only.
    int errorCode = 0; // 0, or -999 to -994
    long status = 0;   // HTTP status; 0 when no answer came
    QXString text;     // the body as text, or the error document
    const unsigned char* body = nullptr;
    size_t bodyLength = 0;
};

using QXHttpCallback = std::function<void(void* context, const QXHttpReport& report)>;

class QXHttpWorkItem {
public:
    explicit QXHttpWorkItem(int reqidx) : m_reqidx(reqidx) {}
    virtual ~QXHttpWorkItem() = default;
    QXHttpWorkItem(const QXHttpWorkItem&) = delete;
    QXHttpWorkItem& operator=(const QXHttpWorkItem&) = delete;

    // Fills the item for a new request (caller's thread, item not busy).
    void Prepare(const QXString& url, const QXString& path, int method, int dataType,
                 const QXHttpParams& params, const QXStringArray& headers, QXHttpCallback callback,
                 void* context, bool onlyReturn = false);

    // Runs the request and reports; on a pool worker thread.
    void Run();

    int GetReqIdx() const { return m_reqidx; }
    // Taken from the moment the client hands the item out until its final report returned.
    bool IsBusy() const { return m_busy.load(); }
    void SetBusy(bool busy) { m_busy.store(busy); }
    QXHttpTransport& GetTransport() { return m_transport; }
    const QXString& GetURL() const { return m_url; }

    // The request description, e.g. {"reqidx":0,"baseurl":"http://h:7530/appversion",...}.
    std::string BuildDescription() const;

    static const char* MethodName(int method); // "" for an unknown method
    static const char* DataTypeName(int type); // "" for 4 and unknown types
    // Multipart body of text fields and files (in that order).
    struct FilePart {
        std::string fieldName;
        std::string fileName;
        std::string bytes;
    };
    static std::string
    BuildMultipart(const std::string& boundary,
                   const std::vector<std::pair<std::string, std::string>>& fields,
                   const std::vector<FilePart>& files);
    // 16 characters of [0-9A-Za-z].
    static std::string MakeBoundary();

private:
    // The body and headers for the method and data type; 0 or an error code.
    int BuildBody(std::string& body, std::vector<std::string>& headers) const;
    void Report(QXHttpReport& report);

    const int m_reqidx;
    QXString m_url;
    QXString m_path;
    QXStringArray m_headers;
    int m_method = QXHTTP_GET;
    int m_dataType = QXHTTP_STRING;
    bool m_onlyReturn = false;
    QXHttpParams m_params;
    QXHttpCallback m_callback;
    void* m_context = nullptr;
    std::atomic<bool> m_busy{false};
    QXHttpTransport m_transport;
};
