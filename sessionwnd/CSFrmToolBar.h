#pragma once
// CSFrmToolBar: the 22-pixel strip across the top of a session window. It only
// shows its line of text. UI thread only.

#include <QWidget>

class CSFrmToolBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kControlID = 1004;
    static constexpr int kHeight = 22;
    static const char* const kText;

    explicit CSFrmToolBar(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* e) override;
};
