#pragma once
// CBodyWnd: the session window's body below the top strip: the splitter with the
// local pane (left) and the remote pane (right), and the switchboard between the
// frame and the panes (commands, path queries, value queries). UI thread only.

#include "IQXBodyHost.h"
#include "IQXPaneHost.h"
#include "QXSessionInfo.h"
#include "QXString.h"

#include <QWidget>

class CFilePaneBase;
class CFlatSplitterWnd;
class CRemoteView;

class CBodyWnd : public QWidget, public IQXPaneHost {
    Q_OBJECT
public:
    CBodyWnd(IQXBodyHost* frame, SessionInfo* info, QWidget* parent = nullptr);
    ~CBodyWnd() override = default;

    void RouteCommand(int target, const QXString& command, const QXString& subCommand,
                      const char* json) override;
    QXString GetPanePath(int target) override;
    QXString QueryFrameValue(const QXString& key) override;
    QXRemoteOps* GetRemoteOps() override;
    void Tell(const QXString& text) override;
    void Ask(const QXString& text, std::function<void(bool)> answered) override;
    void QueueBox(BoxOpener open, std::function<bool()> wanted) override;

    CFlatSplitterWnd* GetSplitter() const { return m_splitter; }
    CFilePaneBase* GetLocalPane() const { return m_localPane; }
    CRemoteView* GetRemotePane() const { return m_remotePane; }
    // The width of the first column (the local pane).
    int GetLocalPaneWidth() const;
    // Puts a local pane into the first column (until then it holds an empty area).
    void SetLocalPane(CFilePaneBase* pane);

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    CFlatSplitterWnd* m_splitter = nullptr;
    CFilePaneBase* m_localPane = nullptr;
    CRemoteView* m_remotePane = nullptr;
    IQXBodyHost* m_frame = nullptr;
    SessionInfo* m_info = nullptr;
    bool m_columnsPlaced = false;
};
