#pragma once
// QXHttpClient: runs HTTP requests asynchronously. A caller names a registered base
// URL by a small index, adds a path and parameters, and gets a request index back;
// every report about that request (progress, then the final result) reaches the
// caller's callback on a pool worker thread, carrying that index in its request
// description. One per process (GetInstance), living until the process ends; tests
// may make their own instances.
// SetBaseURL, Request and GetFileDownload may be called from any thread.

#include "QXASQMTPool.h"
#include "QXContainers.h"
#include "QXHttpWorkItem.h"
#include "QXString.h"

#include <memory>
#include <mutex>

struct HttpSessionInfo {
    QXString baseURL;
};

class QXHttpClient {
public:
    // Up to this many items the client makes a new item for every request; past it,
    // an idle item is reused (keeping its request index).
    static constexpr size_t kGrowLimit = 256;
    // Base URL indexes of the update server: its API and its file server.
    enum { kUpdateAPI = 1, kUpdateFiles = 3 };

    static QXHttpClient* GetInstance();
    QXHttpClient();
    // Stops the pool (a running request finishes first), then frees the items.
    virtual ~QXHttpClient();
    QXHttpClient(const QXHttpClient&) = delete;
    QXHttpClient& operator=(const QXHttpClient&) = delete;

    // Stores the URL under the index; an empty URL is ignored. Trailing slashes are
    // dropped, since paths are joined with one.
    void SetBaseURL(int index, const QXString& url);
    QXString GetBaseURL(int index) const;

    // Form post (data type 4) of the parameters to "<base URL>/<path>". Returns the
    // request index, or -1 when every item is busy (nothing is queued then).
    int Request(int index, const QXString& path, const QXHttpParams& params,
                QXHttpCallback callback, void* context);
    // GET of "<file server base URL>/<path>"; the final report carries the bytes.
    int GetFileDownload(const QXString& path, QXHttpCallback callback, void* context);
    // Any method and data type; extra header lines "Name: value".
    int Submit(int index, const QXString& path, int method, int dataType,
               const QXHttpParams& params, const QXStringArray& headers, QXHttpCallback callback,
               void* context, bool onlyReturn = false);

    size_t GetItemCount() const;

private:
    QXHttpWorkItem* TakeItem();
    static bool RunItem(QXHttpWorkItem* item);

    mutable std::mutex m_lock; // base URLs and item slots
    QXMap<int, HttpSessionInfo*> m_baseURLs;
    QXArray<QXHttpWorkItem*> m_items;
    std::unique_ptr<QXASQMTPool<QXHttpWorkItem*>> m_pool;
};
