#pragma once
// CFilePaneBase: what the local and the remote pane have in common: the path box,
// the image toolbar, the path caption and the four-column list with its row records
// (ListItemData) and row drawing, the selection request document, the pane's keys
// and the "No file selected." check. A pane derives from it and supplies the
// commands. UI thread only.

#include "CDirCaption.h"
#include "CQXPaneList.h"
#include "CQXToolBar.h"
#include "IQXPaneHost.h"
#include "IToolBarDelegate.h"
#include "QXPaneCommand.h"
#include "QXPaneSorter.h"
#include "QXPrompt.h"
#include "QXSessionInfo.h"
#include "QXString.h"

#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class QLineEdit;
class QMenu;
class QMimeData;

// The record behind each row.
struct ListItemData {
    enum Kind : uint8_t { Folder = 0, File = 1 };
    uint8_t kind = Folder;
    QXString fullPath;
    QXString name;
    QXString ext;
    uint64_t size = 0; // files only; for sorting
    int64_t mtime = 0; // grows with the modification time; for sorting
};

// A list row; owns its record (null for a row that has none yet). A file row can
// leave its Size and Modified cells to the record (DeriveCells): their text is made
// when first read, so a folder of thousands of entries formats only the rows drawn.
// The collation keys of the shown name and of the extension are kept once made.
class CQXPaneRow : public QTreeWidgetItem {
public:
    // The Modified text of a record's mtime.
    using TimeText = QString (*)(int64_t mtime);

    explicit CQXPaneRow(ListItemData* data = nullptr) : m_data(data) {}
    ~CQXPaneRow() override { delete m_data; }
    ListItemData* Data() const { return m_data; }
    void SetData(ListItemData* data);
    // Size shows the record's size; Modified shows timeText(mtime), or nothing
    // when timeText is null. A text set on either cell later takes its place.
    void DeriveCells(TimeText timeText);
    QVariant data(int column, int role) const override;
    void setData(int column, int role, const QVariant& value) override;
    const QCollatorSortKey& NameKey(const QXPaneSorter& sorter) const;
    const QCollatorSortKey& ExtKey(const QXPaneSorter& sorter) const;

private:
    ListItemData* m_data;
    bool m_derivedSize = false;
    TimeText m_timeText = nullptr;
    mutable QString m_sizeCell; // made when first read
    mutable QString m_timeCell;
    mutable std::optional<QCollatorSortKey> m_nameKey;
    mutable std::optional<QCollatorSortKey> m_extKey;
};

class CFilePaneBase;

// The toolbar's receiver: takes the commands every pane handles alike (the
// hidden-files toggle) and hands the rest to the pane.
class CQXPaneCommandFilter : public IToolBarDelegate {
public:
    explicit CQXPaneCommandFilter(CFilePaneBase* pane) : m_pane(pane) {}
    void OnToolBarCommand(int action) override;

private:
    CFilePaneBase* m_pane;
};

class CFilePaneBase : public QWidget,
                      public IToolBarDelegate,
                      public IQXDirCaptionDelegate,
                      public IQXPaneDragDrop {
    Q_OBJECT
public:
    enum Column {
        ColName = QXPaneSorter::ByName,
        ColExt = QXPaneSorter::ByExt,
        ColSize = QXPaneSorter::BySize,
        ColModified = QXPaneSorter::ByTime
    };
    static constexpr int kListID = 1031;
    static constexpr int kPathBoxID = 1033;

    // kind: QXPaneKind (toolbar set and caption separator).
    CFilePaneBase(int kind, QWidget* parent = nullptr);
    ~CFilePaneBase() override;

    // Also reads the pane's sort order and hidden-files choice kept for the session.
    void SetSessionInfo(SessionInfo* info);
    void SetHost(IQXPaneHost* host) { m_host = host; }
    const QXString& GetCurrentPath() const { return m_currentPath; }

    QTreeWidget* GetList() const { return m_list; }
    QLineEdit* GetPathBox() const { return m_pathBox; }
    CQXToolBar* GetToolBar() const { return m_toolBar; }
    CDirCaption* GetCaption() const { return m_caption; }
    bool IsEditing() const { return m_editing; }

    CQXPaneRow* Row(int index) const;
    int RowCount() const;
    // Indexes of the selected rows, ascending.
    std::vector<int> SelectedRows() const;
    // Copies of the selected rows' records, for loops that may open a dialog (and so
    // see the rows rebuilt) before they end.
    std::vector<ListItemData> SelectedData() const;
    // {"list":[{"isfile":..,"path":..,"name":..}],"frontqueue":true} of the selection;
    // a path or name that is not UTF-8 adds its exact bytes as "rawpath"/"rawname".
    QXString BuildSelectionRequest() const;
    void ClearRows();
    // Whether a typed name for row `row` can be one entry of the current folder;
    // when not (a separator would move the entry elsewhere, another row has the
    // name), a warning says why.
    bool AcceptNewName(const QXString& name, int row);
    // The folder above `path`: "/a/b" -> "/a", "/a" -> "/", "/a/" -> "/a"; a path
    // without a parent ("/", "C:") is its own.
    static QXString ParentPath(const QXString& path, wchar_t separator);
    // "New Folder", else "New Folder1", "New Folder2", ...: the first no row has.
    QXString NewFolderName() const;

    // Puts the rows in the sorter's order (folders first); selection is kept.
    void ApplySort();
    // Replaces the rows with `rows` (CQXPaneRow, owned from now on), in the
    // sorter's order, in one insertion.
    void SetRows(QList<QTreeWidgetItem*> rows);
    const QXPaneSorter& GetSorter() const { return m_sorter; }
    // A header click: sorts by that column, again reverses; kept for the session.
    void OnHeaderClicked(int column);
    // Whether names starting with "." are listed; kept for the session.
    bool ShowsHidden() const { return m_showHidden; }
    void SetShowHidden(bool show);
    // Whether a listing entry of that name gets a row ("." and ".." never do).
    bool ShowsEntry(const QXString& name) const;

    // A command routed to the pane by its host; json may be null.
    virtual void OnPaneCommand(const QXString& command, const QXString& subCommand,
                               const char* json) = 0;

    // The command (QXPaneCmd) of a key press, None for a key the pane does not take.
    virtual int KeyToCommand(int key, Qt::KeyboardModifiers modifiers) const;
    // The keys both panes share: F5 refresh, F7 new folder, Backspace and Alt+Up
    // up, Ctrl+H hidden files; None for others.
    static int CommonKeyToCommand(int key, Qt::KeyboardModifiers modifiers);
    // A command from the toolbar, a key or the menu: the shared ones here, the
    // others through OnToolBarCommand.
    void RunCommand(int action);
    // Double click or Enter on a row: a folder opens, a file goes to OnFileActivated.
    void ActivateRow(int row);
    // Moves the keyboard focus to the list of the pane beside this one.
    bool FocusOtherPane();
    // The pane's context menu for the current selection (entries carry their
    // command number as data). The caller owns it.
    virtual QMenu* BuildContextMenu() = 0;

    // Called by the row delegate when an in-place edit ends with text (empty: cancelled).
    virtual void OnEndLabelEdit(int row, const QString& text, bool cancelled) = 0;

    // A box of this pane in the window's queue (IQXPaneHost::QueueBox), opened at
    // once without a host; dropped when `wanted` says no or the pane is gone.
    void PostBox(IQXPaneHost::BoxOpener open, std::function<bool()> wanted = {});
    // Drag and drop of the list: the drag carries DragData; when it has ended,
    // DragEnded hears how (the action taken and the widget dropped on, null outside
    // the program or when cancelled).
    void StartDrag() override;
    // The selection as a drag's data (the caller owns it); null: nothing to drag.
    virtual QMimeData* DragData() { return nullptr; }
    virtual void DragEnded(Qt::DropAction, QObject*) {}
    bool AcceptsDrop(const QMimeData*, int) const override { return false; }
    bool Drop(const QMimeData*, int) override { return false; }
    // The folder a drop on row `row` goes into: that row's when it is a folder,
    // else the pane's own.
    QXString DropFolder(int row) const;

    // "3 files and 2 folders", "1 file", "2 folders".
    static QXString CountText(int files, int folders);
    // The names of the records, one a line (a folder's ends in "/"), each line
    // after a line feed, the first `most` and "and N more"; "" for fewer than two.
    static QXString NameLines(const std::vector<ListItemData>& items, size_t most = 6);
    // The counts of a set of rows' records.
    static void Count(const std::vector<ListItemData>& items, int& files, int& folders);

    // A message box of the prompt through PostBox. `answered` (optional) gets the
    // answer (true for Yes and for OK; No without a prompt), and never after the pane
    // is gone.
    void Say(IQXPrompt::Kind kind, const QXString& text, std::function<void(bool)> answered = {});

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

    // True (after the message) when no row is selected.
    bool NoSelection();
    void StartEdit(int row);
    void CommitEdit(int row, const QString& text);
    void EditFinished();
    virtual void OnTypedPath() = 0;
    // Adds a row with NewFolderName, makes the folder (which must not exist yet)
    // and starts renaming it in place; on failure the row goes and a warning says so.
    void NewFolder();

    // Hands a request to the session frame through the body window.
    void Send(const QXString& command, const QXString& subCommand, const QXString& json);
    virtual QXString NewFolderPath(const QXString& name) const = 0;
    virtual bool MakeFolder(const QXString& path) = 0;
    // Makes the folder and calls `done` with the outcome, possibly later (a remote
    // folder is made by the engine). The default makes it at once with MakeFolder.
    virtual void MakeFolderAsync(const QXString& path, std::function<void(bool)> done);
    // The error box of a folder that could not be made (named by its last element).
    void ReportFolderNotMade(const QXString& path);
    void LayoutChildren();
    void ShowContextMenu(const QPoint& pos);
    // The session's INI key of one of this pane's view settings ("LOCALSORT", ...).
    QXString ViewKey(const wchar_t* what) const;
    void SaveViewSetting(const wchar_t* what, const QXString& value);
    // Lists the folder again after a view setting changed.
    virtual void Relist() = 0;
    virtual void OnRowActivated(int row) = 0;
    virtual void OnFileActivated(int row) = 0;
    void SyncHiddenButton();
    // Orders `rows` as the sorter says.
    void SortRows(QList<QTreeWidgetItem*>& rows) const;

    int m_kind;
    QLineEdit* m_pathBox = nullptr;
    CQXToolBar* m_toolBar = nullptr;
    CDirCaption* m_caption = nullptr;
    QTreeWidget* m_list = nullptr;
    SessionInfo* m_info = nullptr;
    IQXPaneHost* m_host = nullptr;
    QXString m_currentPath = L"";
    bool m_editing = false;
    int m_editRow = -1;
    CQXPaneCommandFilter m_commandFilter{this};
    QXPaneSorter m_sorter;
    bool m_showHidden = false;

    friend class CQXPaneRowDelegate;
};
