#pragma once
// IToolBarDelegate: receives the action number (QXPaneCmd) of a pressed toolbar
// button (and of the pane's menu entries and keys). Implemented by the panes. UI
// thread only.

class IToolBarDelegate {
public:
    virtual void OnToolBarCommand(int action) = 0;

protected:
    ~IToolBarDelegate() = default;
};
