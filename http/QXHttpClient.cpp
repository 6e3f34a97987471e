/*
 * Singleton that sends HTTP requests through a thread pool of reusable work items. Submit joins
 * the base URL stored for an index with the path, takes an idle item, prepares it and pushes it to
 * the pool. The pool calls RunItem, which marks the item idle when it is done. The client owns
 * both the items and the per-index session records and frees them on destruction. m_lock guards
 * the item list and the base-URL map.
 */
#include "QXHttpClient.h"

QXHttpClient* QXHttpClient::GetInstance() {
    static QXHttpClient* instance = new QXHttpClient();
    return instance;
}

QXHttpClient::QXHttpClient() : m_pool(new QXASQMTPool<QXHttpWorkItem*>(&QXHttpClient::RunItem)) {}

QXHttpClient::~QXHttpClient() {
    // The pool is released before the items it was given are deleted.
    m_pool.reset();
    for (QXHttpWorkItem* item : m_items)
        delete item;
    for (auto& entry : m_baseURLs)
        delete entry.second;
}

bool QXHttpClient::RunItem(QXHttpWorkItem* item) {
    if (!item)
        return false;
    item->Run();
    // Busy is cleared only after Run returns, and only then can TakeItem hand the item out again.
    item->SetBusy(false);
    return true;
}

void QXHttpClient::SetBaseURL(int index, const QXString& url) {
    if (url.IsEmpty())
        return;
    QXString trimmed = url;
    while (trimmed.GetLength() > 0 && trimmed[trimmed.GetLength() - 1] == L'/')
        trimmed = trimmed.Left(static_cast<long long>(trimmed.GetLength()) - 1);
    std::lock_guard<std::mutex> lock(m_lock);
    HttpSessionInfo* info = nullptr;
    // One session record per index is created on the first set and reused by later sets.
    if (!m_baseURLs.Lookup(index, info)) {
        info = new HttpSessionInfo();
        m_baseURLs.SetAt(index, info);
    }
    info->baseURL = trimmed;
}

QXString QXHttpClient::GetBaseURL(int index) const {
    std::lock_guard<std::mutex> lock(m_lock);
    HttpSessionInfo* info = nullptr;
    if (m_baseURLs.Lookup(index, info) && info)
        return info->baseURL;
    return QXString(L"");
}

size_t QXHttpClient::GetItemCount() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_items.GetCount();
}

QXHttpWorkItem* QXHttpClient::TakeItem() {
    std::lock_guard<std::mutex> lock(m_lock);
    QXHttpWorkItem* item = nullptr;
    // New items are created while the count is at most kGrowLimit, so up to kGrowLimit + 1 exist;
    // after that an idle one is reused, and null is returned when all are busy.
    if (m_items.GetCount() <= kGrowLimit) {
        // The item's position in the list is passed in and later returned as the request index.
        item = new QXHttpWorkItem(static_cast<int>(m_items.GetCount()));
        m_items.Add(item);
    } else {
        for (QXHttpWorkItem* candidate : m_items) {
            if (!candidate->IsBusy()) {
                item = candidate;
                break;
            }
        }
    }
    // Busy from now on, so a queued item that has not started is never handed out twice.
    if (item)
        item->SetBusy(true);
    return item;
}

int QXHttpClient::Submit(int index, const QXString& path, int method, int dataType,
                         const QXHttpParams& params, const QXStringArray& headers,
                         QXHttpCallback callback, void* context, bool onlyReturn) {
    QXString base = GetBaseURL(index);
    QXString url;
    if (!base.IsEmpty())
        url = path.IsEmpty() ? base : QXString(base.Std() + L"/" + path.Std());
    else
        url = QXString(L""); // reported as -999 by the worker
    QXHttpWorkItem* item = TakeItem();
    // All items busy: the request is refused with -1.
    if (!item)
        return -1;
    item->Prepare(url, path, method, dataType, params, headers, std::move(callback), context,
                  onlyReturn);
    int reqidx = item->GetReqIdx();
    m_pool->Push(item);
    return reqidx;
}

int QXHttpClient::Request(int index, const QXString& path, const QXHttpParams& params,
                          QXHttpCallback callback, void* context) {
    // A form POST with no extra headers.
    return Submit(index, path, QXHTTP_POST, QXHTTP_FORM, params, QXStringArray(),
                  std::move(callback), context);
}

int QXHttpClient::GetFileDownload(const QXString& path, QXHttpCallback callback, void* context) {
    // A GET against the kUpdateFiles base URL.
    return Submit(kUpdateFiles, path, QXHTTP_GET, QXHTTP_FILE, QXHttpParams(), QXStringArray(),
                  std::move(callback), context);
}
