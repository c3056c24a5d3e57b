#include "ScreenFit.h"

#include <QEvent>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <algorithm>

ScreenFit::ScreenFit(QWidget* window, const QSize& wanted)
    : QObject(window), m_window(window), m_wanted(wanted)
{
    window->installEventFilter(this);
    fit();
}

bool ScreenFit::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_window)
        return false;
    switch (event->type()) {
    case QEvent::Show:
        followHandle();
        fit();
        break;
    // The window manager's frame shows in the window's geometry once it is there.
    case QEvent::Move:
    case QEvent::Resize:
        fit();
        break;
    default:
        break;
    }
    return false;
}

void ScreenFit::fit()
{
    QScreen* screen = m_window->screen();
    if (!screen)
        return;
    follow(screen);
    const QRect area = screen->availableGeometry();
    const QSize frame = m_window->frameGeometry().size() - m_window->size();
    const QSize room = (area.size() - frame).expandedTo(QSize(1, 1));
    // Only a change of the room changes anything: a window manager that sizes the window
    // itself is never answered with a resize of ours.
    if (room == m_room)
        return;
    m_room = room;
    const QSize before = m_window->size();
    // A window smaller than a new minimum grows to it.
    m_window->setMinimumSize(m_wanted.boundedTo(room));

    // Full screen and maximised windows are the window manager's to place.
    if (m_window->windowState() & (Qt::WindowFullScreen | Qt::WindowMaximized))
        return;
    m_window->resize(m_window->size().boundedTo(room));
    // A window this made larger or smaller is kept within the area; one it left alone stays where
    // it is, wherever the user put it.
    if (m_window->size() == before)
        return;
    const QSize framed = m_window->size() + frame;
    const QPoint corner = m_window->frameGeometry().topLeft();
    const QPoint within(std::clamp(corner.x(), area.left(), area.right() + 1 - framed.width()),
                        std::clamp(corner.y(), area.top(), area.bottom() + 1 - framed.height()));
    if (within != corner)
        m_window->move(within);
}

void ScreenFit::follow(QScreen* screen)
{
    if (screen == m_screen)
        return;
    QObject::disconnect(m_areaChanged);
    m_screen = screen;
    m_areaChanged =
        QObject::connect(screen, &QScreen::availableGeometryChanged, this, [this] { fit(); });
}

// The native window exists once the window is shown; it tells of a move to another screen.
void ScreenFit::followHandle()
{
    QWindow* handle = m_window->windowHandle();
    if (!handle || handle == m_handle)
        return;
    m_handle = handle;
    QObject::connect(handle, &QWindow::screenChanged, this, [this] { fit(); });
}
