#pragma once
// CLocalView: the left-hand pane of a session window: one local folder as a list.
// Browses (double click, Up Path, typed path, the "..." folder picker, the path
// caption), works on the local disk directly (delete to the desktop's trash or for
// good, rename, new folder, copy and paste through the desktop clipboard) and sends
// uploads, and the paste or drop of copied remote files (a download), as requests
// through its host to the frame. Files dropped from a file manager are copied here. Everything runs
// on the session window's thread; copy and delete on the disk run as a job on a thread of their own
// (CQXLocalFileOps), and the pane lists its folder again when one ends.

#include "CFilePaneBase.h"
#include "CQXLocalFileOps.h"
#include "QXString.h"

class QPushButton;

class CLocalView : public CFilePaneBase {
    Q_OBJECT
public:
    static constexpr int kPickerID = 1029;

    explicit CLocalView(QWidget* parent = nullptr);
    ~CLocalView() override = default;

    // Starts at StartFolder of the record's last local path.
    void InitPath();
    // The stored folder when there is one, else the documents folder when it
    // exists, else the home folder.
    static QXString StartFolder(const QXString& stored);
    // "refresh" lists the folder again; other commands do nothing.
    void OnPaneCommand(const QXString& command, const QXString& subCommand,
                       const char* json) override;
    void OnToolBarCommand(int action) override;
    void onSelectDirectory(const QXString& path) override;
    int KeyToCommand(int key, Qt::KeyboardModifiers modifiers) const override;
    QMenu* BuildContextMenu() override;
    void OnEndLabelEdit(int row, const QString& text, bool cancelled) override;

    void ShowListing();
    // Double click or Enter on a folder row.
    void OnRowActivated(int row) override;
    // Double click or Enter on a file row.
    void OnFileActivated(int row) override;
    // The folder picker button.
    void OnBrowse();
    QPushButton* GetPickerButton() const { return m_picker; }
    // A local copy or delete is running.
    bool IsLocalBusy() const { return m_ops->IsBusy(); }
    // Stops a running local copy or delete and waits for it (bounded, no event loop).
    // The pane also does this by itself when its window closes or it is deleted.
    bool StopLocalWork() { return m_ops->StopAndWait(); }
    CQXLocalFileOps* GetLocalOps() const { return m_ops; }
    // Drops: remote files of this window's session are downloaded into the folder
    // dropped on; local files (a file manager's, or this pane's on a folder row)
    // are copied there.
    bool AcceptsDrop(const QMimeData* mime, int row) const override;
    QMimeData* DragData() override;
    bool Drop(const QMimeData* mime, int row) override;

    // "2024-03-05-140709123" -> "2024-03-05 14:07:09".
    static QXString FormatModifyTime(const QXString& modify);

protected:
    bool event(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void OnTypedPath() override;

private:
    void SetPathAndList(const QXString& path);
    void UpPath();
    void CopySelection();
    void Paste();
    // One question for the selection, then to the trash (or for good).
    void DeleteSelection(bool permanently);
    // Moves the paths to the desktop's trash; those it does not take are offered
    // for deleting permanently.
    void MoveToTrash(const QXStringArray& paths);
    // Copies local files into a folder of this pane (a paste, a drop).
    void CopyInto(const QXStringArray& files, const QXString& folder);
    // The remote selection of a paste or drop, when it is of this window's session
    // (else a warning says why not).
    bool RemoteOfThisSession(const QXString& key);
    QXString NewFolderPath(const QXString& name) const override;
    bool MakeFolder(const QXString& path) override;
    bool CanPaste() const;
    // True (after the message) while a copy or delete runs.
    bool BusyMessage();
    // A refused input or a failed operation.
    void Warn(const QXString& text);
    void Relist() override;

    QPushButton* m_picker = nullptr;
    CQXLocalFileOps* m_ops = nullptr;
};
