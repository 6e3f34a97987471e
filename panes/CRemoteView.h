#pragma once
// CRemoteView: the right-hand pane of a session window: one folder of the server as
// a list. It asks for listings with QXSFTPClient::ReadDir and remembers why (purpose
// table: 0 show as rows, 1 fill the caption's popup); the session frame hands each
// arriving listing back as "disppath", and a failed one to OnListingFailed. The
// current path changes only when the listing of the new folder arrives: a folder
// that cannot be opened leaves the pane where it was. Only the newest request of a
// purpose is answered; an overtaken one is dropped when it arrives. Delete, rename and make-folder
// go to the SFTP client directly; downloads, uploads and folder deletes go as requests through the
// host to the frame. Lives on the session window's thread: the frame delivers
// "disppath" there too, so the purpose table needs no lock.

#include "CFilePaneBase.h"
#include "QXContainers.h"
#include "QXRemoteOps.h"
#include "QXString.h"

#include <memory>

#include <rapidjson/document.h>

class QXRemotePaste;

class CRemoteView : public CFilePaneBase {
    Q_OBJECT
public:
    enum Purpose { PurposeShow = 0, PurposePopup = 1 };

    explicit CRemoteView(QWidget* parent = nullptr);
    ~CRemoteView() override;

    // "initpath", "refresh", "disppath" (json: the listing document); others nothing.
    void OnPaneCommand(const QXString& command, const QXString& subCommand,
                       const char* json) override;
    void OnToolBarCommand(int action) override;
    void onSelectDirectory(const QXString& path) override;

    // Asks for a listing; false when nothing was queued.
    bool ListDir(const QXString& path, int purpose);
    // A listing failed (error code and text of the engine). Returns what to tell the
    // user: "" for a request this pane no longer waits for.
    QXString OnListingFailed(const QXString& itemID, const QXString& code, const QXString& message);
    // Where Up Path goes from `path`: "" when it stays ("/home", "/").
    static QXString ParentPath(const QXString& path);
    // The folder a shown listing is on its way for ("" when none).
    QXString GetRequestedPath() const;
    void ShowListing(const rapidjson::Value& info);
    QMenu* BuildContextMenu() override;
    void OnEndLabelEdit(int row, const QString& text, bool cancelled) override;
    // Double click or Enter on a folder row.
    void OnRowActivated(int row) override;
    // Double click or Enter on a file row.
    void OnFileActivated(int row) override;
    // Seconds since the epoch as local "2024-03-05 14:07:09".
    static QString FormatEpochTime(int64_t seconds);

    const QXMap<QXString, int>& GetPurposeTable() const { return m_purpose; }
    // The last Copy of this pane (also on the desktop clipboard).
    const QXString& GetCopyBuffer() const { return m_copyBuffer; }
    // The paste on the server that runs (null when none).
    QXRemotePaste* GetPaste() const { return m_paste.get(); }

    // Drops: local files (from the local pane or a file manager) are uploaded into
    // the folder dropped on; a selection of this pane is not taken.
    bool AcceptsDrop(const QMimeData* mime, int row) const override;
    QMimeData* DragData() override;
    // A drag let go outside the window: said why nothing happened.
    void DragEnded(Qt::DropAction action, QObject* target) override;
    bool Drop(const QMimeData* mime, int row) override;

protected:
    bool event(QEvent* e) override;
    void OnTypedPath() override;

private:
    QXString SessionKey() const;
    void InitPath();
    void OnListingArrived(const char* json);
    void UpPath();
    void DeleteSelection();
    // Deletes the records (after the question was answered Yes).
    void DeleteConfirmed(const std::vector<ListItemData>& chosen);
    // Copy, Download Copy: the selection onto the desktop clipboard.
    void CopySelection();
    // Ctrl+V: what was copied last: a remote selection of this session is copied on
    // the server, local files are uploaded.
    void Paste();
    // Copies the files of a selection request into the pane's folder.
    void PasteOnServer(const QXString& request);
    void RenameSelection();
    QXString NewFolderPath(const QXString& name) const override;
    bool MakeFolder(const QXString& path) override;
    void MakeFolderAsync(const QXString& path, std::function<void(bool)> done) override;
    // Deletes the files of `files` from `index` on, one answer after the other.
    void DeleteNext(std::vector<ListItemData> files, size_t index);
    QXRemoteOps* Ops() const;
    void UploadPaste();
    // Uploads local files into a remote folder ("": the pane's).
    void UploadFiles(const QXStringArray& files, const QXString& folder);
    void Relist() override;

    QXMap<QXString, int> m_purpose;
    QXMap<QXString, QXString> m_requestedPath; // item ID -> the folder asked for
    QXString m_latestRequest[2];               // newest item ID per purpose
    QXString m_typedRequest;                   // the listing of a typed path
    QXStringArray m_startFallbacks;            // folders to try when the first one fails
    QXString m_copyBuffer = L"";
    std::unique_ptr<QXRemotePaste> m_paste;
};
