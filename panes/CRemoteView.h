#pragma once
// CRemoteView: the right-hand pane of a session window: one folder of the server as
// a list. It asks for listings with QXSFTPClient::ReadDir and remembers why (purpose
// table: 0 show as rows, 1 fill the caption's popup); the session frame hands each
// arriving listing back as "disppath". Delete, rename and make-folder go to the SFTP
// client directly; downloads, uploads and folder deletes go as requests through the
// host to the frame. Lives on the session window's thread: the frame delivers
// "disppath" there too, so the purpose table and the stored listing need no lock.

#include "CFilePaneBase.h"
#include "QXContainers.h"
#include "QXString.h"

#include <rapidjson/document.h>

class CRemoteView : public CFilePaneBase {
    Q_OBJECT
public:
    enum Purpose { PurposeShow = 0, PurposePopup = 1 };

    explicit CRemoteView(QWidget* parent = nullptr);
    ~CRemoteView() override = default;

    // "initpath", "refresh", "disppath" (json: the listing document); others nothing.
    void OnPaneCommand(const QXString& command, const QXString& subCommand,
                       const char* json) override;
    void OnToolBarCommand(int action) override;
    void onSelectDirectory(const QXString& path) override;

    // Asks for a listing; false when nothing was queued.
    bool ListDir(const QXString& path, int purpose);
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
    const QXString& GetCopyBuffer() const { return m_copyBuffer; }

protected:
    bool event(QEvent* e) override;
    void OnTypedPath() override;

private:
    QXString SessionKey() const;
    void InitPath();
    void OnListingArrived(const char* json);
    void UpPath();
    void DeleteSelection();
    void RenameSelection();
    QXString NewFolderPath(const QXString& name) const override;
    bool MakeFolder(const QXString& path) override;
    void UploadPaste();
    void Relist() override;

    QXMap<QXString, int> m_purpose;
    QXString m_latestRequest[2]; // newest item ID per purpose
    QXString m_lastListing = L"";
    QXString m_copyBuffer = L"";
};
