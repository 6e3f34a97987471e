#pragma once
// QXTransferRequests: expands the panes' upload and download requests into queued
// transfer items, one per file, and tells the host once a request's items are all
// in the queue. Selected local folders are walked on a worker thread, so a large
// tree never holds the window; selected remote folders are listed by the engine
// (recursively) and expanded when their listings arrive, through the one table of
// awaited listings: listing work item ID -> where its files go. Requests are
// expanded in the order they came: one that comes while a walk runs waits for it.
//
// Request JSON: {"list":[{"isfile":1|0,"path":...,"name":...}, ...],"frontqueue":true}
// ("rawpath"/"rawname" carry exact bytes where a name is not UTF-8).
// No widgets. UI thread only; the walk runs on the thread pool and touches nothing
// of this object (its result is posted back, and dropped once the object is gone).

#include "IQXTransferHost.h"
#include "QXOverwrite.h"
#include "QXContainers.h"
#include "QXString.h"
#include "QXUpDownMngr.h"

#include <QObject>

#include <rapidjson/document.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

class QXTransferRequests : public QObject {
    Q_OBJECT
public:
    QXTransferRequests(QXUpDownMngr& queue, IQXTransferHost* host);
    ~QXTransferRequests() override;

    void SetSessionKey(const QXString& key) { m_sessionKey = key; }

    // Files go below `remoteFolder` (the remote pane's folder when asked); an empty
    // folder queues nothing. Folders in the list are walked on a worker.
    void ExpandUploadRequest(const char* json, const QXString& remoteFolder);
    // Files go below `localFolder` (the local pane's folder when asked); folders
    // are listed by the engine and come later (OnDownloadListing).
    void ExpandDownloadRequest(const char* json, const QXString& localFolder);
    // A request is being expanded, or requests wait behind one.
    bool IsBusy() const;

    // The awaited listings of requests (download folders and check listings).
    bool IsPendingListing(const QXString& workID) const;
    // A listing made only to learn what exists: its failure is no news.
    bool IsCheckListing(const QXString& workID) const;
    size_t GetPendingListingCount() const { return m_pendingFolders.GetCount(); }
    // Registers an awaited listing (a download request does; tests feed crafted
    // listings with it): its files go below localFolder.
    void AddPendingListing(const QXString& workID, const QXString& localFolder,
                           const QXString& remoteFolder);
    // The listing of an awaited folder: its files are queued.
    void OnDownloadListing(const QXString& workID, const rapidjson::Document& doc);
    // The listing's work item ended: when none is awaited any more, the download
    // request is complete.
    void ReleasePendingListing(const QXString& workID);

private:
    struct PendingFolder {
        QXString localFolder;
        QXString remoteFolder;
    };
    // An upload request being expanded; its walk may run on a worker.
    struct Walk;
    using Document = std::shared_ptr<rapidjson::Document>;

    // Runs `step` now, or after the walk that runs and the steps waiting for it.
    void InTurn(std::function<void()> step);
    void StartUpload(const Document& doc, const QXString& remoteFolder);
    void OnWalked(const std::shared_ptr<Walk>& walk);
    // Lists the upload's remote targets; the upload goes on once they are in.
    void CheckUpload(const std::shared_ptr<Walk>& walk);
    void QueueUpload(Walk& walk);
    void RunDownload(const Document& doc, const QXString& localFolder);
    void MakeEmptyRemoteFolder(const QXString& remoteDir);
    void ExpandDownloadListing(const QXString& localDir, const QXString& remoteDir,
                               const rapidjson::Value& members, QXStringArray& skipped);
    void AddDownloadItem(const QXString& id, const QXString& localFolder,
                         const QXString& remotePath, const QXString& name,
                         const rapidjson::Value* facts);
    void AddItem(QXString id, QXUpDownItem* item);
    void DownloadQueued();
    // Lists `remoteFolder` to learn which targets exist.
    void CheckRemote(const QXString& remoteFolder, bool recursive);
    // Lists a hidden remote folder of a download on its own: its files go below
    // localDir.
    void ListHiddenFolder(const QXString& localDir, const QXString& remoteDir);
    void CollectFacts(const QXString& folder, const rapidjson::Value& members);
    // All listings are in: decide the conflicts, then queue the request.
    void OnListingsDone();
    void StageUploadPlan(Walk& walk);
    // Queues what is staged (conflicts decided first), then calls `then`.
    void Resolve(bool upload, std::function<void(bool cancelled)> then);
    void RunWaiting();

    QXUpDownMngr& m_queue;
    IQXTransferHost* m_host;
    QXString m_sessionKey = L"";
    // The one table of awaited download listings.
    QXMap<QXString, PendingFolder> m_pendingFolders;
    bool m_downloadForeground = true;
    std::shared_ptr<Walk> m_walk;        // the local walk that runs
    std::shared_ptr<Walk> m_uploadCheck; // an upload waiting for its check listings
    bool m_downloading = false;          // a download request is being expanded
    std::deque<std::function<void()>> m_waiting;

    // The request being expanded: files without conflict, and those whose target
    // exists (`awaitFacts`: a downloaded file whose remote facts a check listing brings).
    struct Staged {
        QXString id;
        QXUpDownItem* item;
    };
    std::vector<Staged> m_staged;
    std::vector<QXOverwriteResolver::Entry> m_conflicts;
    std::vector<QXOverwriteResolver::Entry> m_awaitFacts;
    QXMap<QXString, QXString> m_checkListings;       // work ID -> remote folder listed
    std::map<QXString, QXFileFacts> m_remoteFacts;   // remote path -> what is there
    std::set<QXString> m_remoteFolders;              // remote paths that are folders
    std::unique_ptr<QXOverwriteResolver> m_resolver; // the questions of the request
};
