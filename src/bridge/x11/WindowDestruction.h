#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QPointer>
#include <memory>

class QWindow;

// Another X client can destroy Tolvane's window (xdotool windowclose does, with XDestroyWindow,
// and so does destroying the frame a window manager keeps it in). The toolkit takes no notice
// and would go on, macros and all, with nothing on screen to stop them. This tells when it
// happens, from the server's DestroyNotify on the toolkit's own connection, which selects its
// windows' structure events.
class WindowDestruction : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT
public:
    // Follows this window's native window; nullptr unless the toolkit runs on X11.
    static std::unique_ptr<WindowDestruction> follow(QWindow* window);
    ~WindowDestruction() override;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

Q_SIGNALS:
    // The native window is gone, and not by the toolkit's own hand.
    void destroyedFromOutside();

private:
    explicit WindowDestruction(QWindow* window);

    QPointer<QWindow> m_window;
};
