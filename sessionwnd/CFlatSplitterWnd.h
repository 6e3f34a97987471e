#pragma once
// CFlatSplitterWnd: the two-column splitter of the session window's body, with a
// 5-pixel bar and a flat one-pixel border. UI thread only.

#include <QSplitter>

class CFlatSplitterWnd : public QSplitter {
    Q_OBJECT
public:
    explicit CFlatSplitterWnd(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* e) override;
};
