#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <memory>

// Whether the X display has a system tray: a client owns the screen's _NET_SYSTEM_TRAY_S<n>
// selection, as the freedesktop system tray protocol has a tray do. Followed on the toolkit's own
// connection through XFixes, which tells of every new owner and of an owner's window or client
// going, so a tray that starts after Tolvane, ends or is restarted is known at once.
class SystemTraySelection : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT
public:
    // nullptr unless the toolkit runs on X11.
    static std::unique_ptr<SystemTraySelection> follow();
    ~SystemTraySelection() override;

    bool owned() const { return m_owned; }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

Q_SIGNALS:
    void ownedChanged(bool owned);

private:
    SystemTraySelection(quint32 selection, quint8 xfixesEvents);
    void setOwned(bool owned);

    quint32 m_selection;
    // The response type of XFixes' selection notices on this connection.
    quint8 m_notice;
    bool m_owned = false;
};
