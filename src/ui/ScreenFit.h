#pragma once

#include <QObject>
#include <QPointer>
#include <QSize>

class QScreen;
class QWidget;
class QWindow;

// Keeps a window's minimum size within the screen it is on: the size that shows the whole
// content wherever the screen's available area has room for it with the window's frame, and
// that area less the frame where it has not, the content then scrolling. A window that no
// longer fits is made smaller and brought within the area. It follows the window to another
// screen, and the area when a panel comes or goes. Owned by the window.
class ScreenFit : public QObject
{
public:
    // `wanted` is the window's size, frame excluded, that shows the whole content.
    ScreenFit(QWidget* window, const QSize& wanted);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fit();
    void follow(QScreen* screen);
    void followHandle();

    QWidget* const m_window;
    const QSize m_wanted;
    // The room the minimum was last fitted to.
    QSize m_room;
    QPointer<QScreen> m_screen;
    QPointer<QWindow> m_handle;
    QMetaObject::Connection m_areaChanged;
};
