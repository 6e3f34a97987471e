#pragma once
// CFilePaneBase: what the local and the remote pane have in common: the path box,
// the image toolbar, the path caption and the four-column list with its row records
// (ListItemData) and row drawing, the selection request document, the pane's keys
// and the "No file selected." check. A pane derives from it and supplies the
// commands. UI thread only.

#include "CDirCaption.h"
#include "CQXToolBar.h"
#include "IQXPaneHost.h"
#include "IToolBarDelegate.h"
#include "QXSessionInfo.h"
#include "QXString.h"

#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <vector>

class QLineEdit;
class QMenu;

// The record behind each row.
struct ListItemData {
    uint8_t kind = 0; // 1 file, 0 folder
    QXString fullPath;
    QXString name;
    QXString ext;
};

// A list row; owns its record (null for a row that has none yet).
class CQXPaneRow : public QTreeWidgetItem {
public:
    explicit CQXPaneRow(ListItemData* data = nullptr) : m_data(data) {}
    ~CQXPaneRow() override { delete m_data; }
    ListItemData* Data() const { return m_data; }
    void SetData(ListItemData* data) {
        delete m_data;
        m_data = data;
    }

private:
    ListItemData* m_data;
};

class CFilePaneBase : public QWidget, public IToolBarDelegate, public IQXDirCaptionDelegate {
    Q_OBJECT
public:
    enum Column { ColName = 0, ColExt = 1, ColSize = 2, ColModified = 3 };
    static constexpr int kListID = 1031;
    static constexpr int kPathBoxID = 1033;

    // kind: 0 local, 1 remote (toolbar set and caption separator).
    CFilePaneBase(int kind, QWidget* parent = nullptr);
    ~CFilePaneBase() override;

    void SetSessionInfo(SessionInfo* info) { m_info = info; }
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
    // {"list":[{"isfile":..,"path":..,"name":..}],"frontqueue":true} of the selection.
    QXString BuildSelectionRequest() const;
    void ClearRows();

    // A command routed to the pane by its host; json may be null.
    virtual void OnPaneCommand(const QXString& command, const QXString& subCommand,
                               const char* json) = 0;

    // The command number of a key press, 0 for a key the pane does not take.
    virtual int KeyToCommand(int key, Qt::KeyboardModifiers modifiers) const;
    // The pane's context menu for the current selection (entries carry their
    // command number as data). The caller owns it.
    virtual QMenu* BuildContextMenu() = 0;

    // Called by the row delegate when an in-place edit ends with text (empty: cancelled).
    virtual void OnEndLabelEdit(int row, const QString& text, bool cancelled) = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

    // True (after the message) when no row is selected.
    bool NoSelection() const;
    void StartEdit(int row);
    void CommitEdit(int row, const QString& text);
    void EditFinished();
    virtual void OnTypedPath() = 0;
    // Adds a "New Folder" row (numbered "New Folder%d" while the name is taken), makes
    // the folder and, when that worked, starts renaming it in place.
    void NewFolder();
    // Hands a request to the session frame through the body window.
    void Send(const QXString& command, const QXString& subCommand, const QXString& json);
    virtual QXString NewFolderPath(const QXString& name) const = 0;
    virtual bool MakeFolder(const QXString& path) = 0;
    // Makes the folder and calls `done` with the outcome, possibly later (a remote
    // folder is made by the engine). The default makes it at once with MakeFolder.
    virtual void MakeFolderAsync(const QXString& path, std::function<void(bool)> done);
    void LayoutChildren();
    void ShowContextMenu(const QPoint& pos);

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

    friend class CQXPaneRowDelegate;
};
