// The tray icon of the App with its real window and the X11 bridge on a private X server, and a
// desktop's tray on a private session bus that comes up after the launch: the item registers with
// the tray's watcher once its host is there, its tooltip and icon follow the macros, and its menu,
// driven over the bus as a panel drives it, runs them as the cards' controls do. The item goes
// with the tray and comes back with it, saying what the macros do then. The macros' output is seen
// at another application. Where the desktop has no tray, there is no icon.

#include "App.h"
#include "Engine.h"
#include "FakeTrayWatcher.h"
#include "PrivateBus.h"
#include "TargetClient.h"
#include "X11Bridge.h"
#include "XUser.h"
#include "XvfbTestMain.h"

#include <QApplication>
#include <QCheckBox>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QRegularExpression>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <memory>

namespace
{

const QString itemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString menuInterface = QStringLiteral("com.canonical.dbusmenu");
const QString startKeys = QStringLiteral("Start keyboard repeat");
const QString stopKeys = QStringLiteral("Stop keyboard repeat");
const QString startClicks = QStringLiteral("Start left mouse click");
const QString stopClicks = QStringLiteral("Stop left mouse click");
const QString stopAll = QStringLiteral("Stop all");

struct MenuItem {
    int id = 0;
    bool enabled = true;
};

// The labelled items of a dbusmenu layout, (ia{sv}av) with each child in a variant.
void collectItems(const QDBusArgument& layout, QMap<QString, MenuItem>& items)
{
    int id = 0;
    QVariantMap properties;
    layout.beginStructure();
    layout >> id >> properties;
    layout.beginArray();
    while (!layout.atEnd()) {
        QDBusVariant child;
        layout >> child;
        collectItems(child.variant().value<QDBusArgument>(), items);
    }
    layout.endArray();
    layout.endStructure();
    if (properties.contains(QStringLiteral("label")))
        items.insert(properties.value(QStringLiteral("label")).toString(),
                     {id, properties.value(QStringLiteral("enabled"), true).toBool()});
}

} // namespace

class TrayIconTest : public QObject
{
    Q_OBJECT
public:
    explicit TrayIconTest(XvfbServer& server) : m_server(server) {}

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void aTrayThatComesAfterTheLaunchGetsTheItemOnceItsHostIsThere();
    void theItemRegistersAndSaysBothMacrosAreOff();
    void itsMenuStartsAndStopsEachMacroAsItsCardDoes();
    void stopAllStopsBoth();
    void aMacroItsCardCannotStartIsNotStartedFromTheTray();
    void showingTheWindowPausesTheMacroAndTheTraySaysSo();
    void theItemGoesWithTheTrayAndComesBackWithIt();
    void quitEndsTheProgram();
    // Last: it takes the tray away.
    void withoutATrayThereIsNoIcon();

private:
    QDBusMessage call(const QString& path, const QString& interface, const QString& method,
                      const QVariantList& arguments = {});
    QVariant itemProperty(const QString& name);
    // The tooltip's title and text, one string.
    QString toolTip();
    QByteArray iconPixels();
    QMap<QString, MenuItem> menu();
    void click(const QString& label);
    bool waitForToolTip(const QString& keys, const QString& clicks);
    bool hasIcon() const { return !m_app->findChildren<QSystemTrayIcon*>().isEmpty(); }

    XvfbServer& m_server;
    QString m_address;
    std::unique_ptr<TargetClient> m_target;
    std::unique_ptr<XUser> m_user;
    std::unique_ptr<FakeTrayWatcher> m_watcher;
    QDBusConnection m_bus{QString()};
    std::unique_ptr<Engine> m_engine;
    std::unique_ptr<X11Bridge> m_bridge;
    std::unique_ptr<App> m_app;
    FakeTrayWatcher::Item m_item;
};

void TrayIconTest::initTestCase()
{
    m_address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    m_bus = QDBusConnection::connectToBus(m_address, QStringLiteral("tray-test"));
    QVERIFY(m_bus.isConnected());

    m_target = std::make_unique<TargetClient>();
    QVERIFY(m_target->start(m_server.display()));
    m_user = std::make_unique<XUser>(m_server.display());
    QVERIFY(m_user->connected());

    m_engine = std::make_unique<Engine>();
    m_bridge = std::make_unique<X11Bridge>();
    m_app = std::make_unique<App>(*m_engine, *m_bridge, LaunchMode::Normal);
    m_app->applicationDidFinishLaunching();
    QVERIFY(QTest::qWaitForWindowExposed(m_app->window));
    QVERIFY(m_engine->tap);
    m_user->focus(m_target->window());
    // Beside Tolvane's window, over the target, so that the clicks reach the target.
    m_user->moveTo(900, 700);
    QTRY_VERIFY(!m_bridge->active());
}

void TrayIconTest::cleanupTestCase()
{
    if (m_engine)
        m_engine->stopAll();
    m_app.reset();
    m_bridge.reset();
    m_engine.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("tray-test"));
    m_watcher.reset();
}

// Calls the item without blocking: the item answers from this thread.
QDBusMessage TrayIconTest::call(const QString& path, const QString& interface,
                                const QString& method, const QVariantList& arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(m_item.service, path, interface, method);
    message.setArguments(arguments);
    QDBusPendingCall pending = m_bus.asyncCall(message);
    if (!QTest::qWaitFor([&] { return pending.isFinished(); }, 10000))
        return {};
    return pending.reply();
}

QVariant TrayIconTest::itemProperty(const QString& name)
{
    const QDBusMessage reply = call(m_item.path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                    QStringLiteral("Get"), {itemInterface, name});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return reply.arguments().constFirst().value<QDBusVariant>().variant();
}

QString TrayIconTest::toolTip()
{
    // (sa(iiay)ss): icon name, icon pixmaps, title, text.
    const QDBusArgument tip = itemProperty(QStringLiteral("ToolTip")).value<QDBusArgument>();
    QString iconName;
    QString title;
    QString text;
    tip.beginStructure();
    tip >> iconName;
    tip.beginArray();
    while (!tip.atEnd()) {
        int width = 0;
        int height = 0;
        QByteArray pixels;
        tip.beginStructure();
        tip >> width >> height >> pixels;
        tip.endStructure();
    }
    tip.endArray();
    tip >> title >> text;
    tip.endStructure();
    return title + QLatin1Char('\n') + text;
}

QByteArray TrayIconTest::iconPixels()
{
    // a(iiay): each size of the icon.
    const QDBusArgument images = itemProperty(QStringLiteral("IconPixmap")).value<QDBusArgument>();
    QByteArray all;
    images.beginArray();
    while (!images.atEnd()) {
        int width = 0;
        int height = 0;
        QByteArray pixels;
        images.beginStructure();
        images >> width >> height >> pixels;
        images.endStructure();
        all += pixels;
    }
    images.endArray();
    return all;
}

QMap<QString, MenuItem> TrayIconTest::menu()
{
    const auto path = itemProperty(QStringLiteral("Menu")).value<QDBusObjectPath>().path();
    const QDBusMessage reply =
        call(path, menuInterface, QStringLiteral("GetLayout"), {0, -1, QStringList()});
    QMap<QString, MenuItem> items;
    if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 2)
        collectItems(reply.arguments().at(1).value<QDBusArgument>(), items);
    return items;
}

// Chooses a menu item as a panel does when the user clicks it.
void TrayIconTest::click(const QString& label)
{
    const QMap<QString, MenuItem> items = menu();
    QVERIFY2(items.contains(label), qPrintable(label));
    const auto path = itemProperty(QStringLiteral("Menu")).value<QDBusObjectPath>().path();
    const QDBusMessage reply = call(path, menuInterface, QStringLiteral("Event"),
                                    {items.value(label).id, QStringLiteral("clicked"),
                                     QVariant::fromValue(QDBusVariant(0)), 0u});
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
}

bool TrayIconTest::waitForToolTip(const QString& keys, const QString& clicks)
{
    const QString expected =
        QStringLiteral("Tolvane\nKeyboard repeat: %1\nLeft mouse click: %2").arg(keys, clicks);
    const bool shown = QTest::qWaitFor([&] { return toolTip().contains(expected); }, 10000);
    if (!shown)
        qWarning().noquote() << "the tooltip reads" << toolTip();
    return shown;
}

// Tolvane starts before the panel, as a login's autostart may: the tray's watcher comes first
// and its host a moment later. Only then does the item register, and it is made once.
void TrayIconTest::aTrayThatComesAfterTheLaunchGetsTheItemOnceItsHostIsThere()
{
    QVERIFY(!hasIcon());
    m_watcher = std::make_unique<FakeTrayWatcher>(m_address, FakeTrayWatcher::Host::Later);
    QVERIFY(m_watcher->registered());
    QTest::qWait(500); // nothing to show the item in yet
    QVERIFY(m_watcher->items().isEmpty());
    QVERIFY(!hasIcon());

    m_watcher->registerHost();
    QTRY_COMPARE(m_watcher->items().size(), 1);
    QVERIFY(hasIcon());
    QTest::qWait(500);
    QCOMPARE(m_watcher->items().size(), 1);
}

void TrayIconTest::theItemRegistersAndSaysBothMacrosAreOff()
{
    QTRY_COMPARE(m_watcher->items().size(), 1);
    m_item = m_watcher->items().constFirst();
    QVERIFY(waitForToolTip(QStringLiteral("OFF"), QStringLiteral("OFF")));
    QVERIFY(!iconPixels().isEmpty());
    const QMap<QString, MenuItem> items = menu();
    for (const QString& label : {startKeys, startClicks, stopAll, QStringLiteral("Show Tolvane"),
                                 QStringLiteral("Quit Tolvane")})
        QVERIFY2(items.contains(label) && items.value(label).enabled, qPrintable(label));
    QCOMPARE(items.size(), 5);
}

void TrayIconTest::itsMenuStartsAndStopsEachMacroAsItsCardDoes()
{
    const QByteArray iconOff = iconPixels();
    const int mark = m_target->mark();
    click(startKeys);
    QTRY_COMPARE(m_app->states[0]->text(), QStringLiteral("RUNNING"));
    QVERIFY(waitForToolTip(QStringLiteral("RUNNING"), QStringLiteral("OFF")));
    QVERIFY(m_target->waitFor(mark, QStringLiteral("KeyPress"), QStringLiteral("1")));
    QTRY_VERIFY(m_target->count(mark, QStringLiteral("KeyPress"), QStringLiteral("1")) >= 3);
    QCOMPARE(m_app->buttons[0]->text(), QStringLiteral("Stop"));
    const QByteArray iconKeysRunning = iconPixels();
    QVERIFY(iconKeysRunning != iconOff);
    QVERIFY(menu().contains(stopKeys));

    click(stopKeys);
    QTRY_COMPARE(m_app->states[0]->text(), QStringLiteral("OFF"));
    QVERIFY(waitForToolTip(QStringLiteral("OFF"), QStringLiteral("OFF")));
    QCOMPARE(iconPixels(), iconOff);

    const int clicks = m_target->mark();
    click(startClicks);
    QTRY_COMPARE(m_app->states[1]->text(), QStringLiteral("RUNNING"));
    QVERIFY(waitForToolTip(QStringLiteral("OFF"), QStringLiteral("RUNNING")));
    QVERIFY(m_target->waitFor(clicks, QStringLiteral("ButtonPress"), QStringLiteral("1")));
    QVERIFY(iconPixels() != iconOff && iconPixels() != iconKeysRunning);
    click(stopClicks);
    QTRY_COMPARE(m_app->states[1]->text(), QStringLiteral("OFF"));
    QVERIFY(waitForToolTip(QStringLiteral("OFF"), QStringLiteral("OFF")));
}

void TrayIconTest::stopAllStopsBoth()
{
    click(startKeys);
    click(startClicks);
    QVERIFY(waitForToolTip(QStringLiteral("RUNNING"), QStringLiteral("RUNNING")));
    click(stopAll);
    QVERIFY(waitForToolTip(QStringLiteral("OFF"), QStringLiteral("OFF")));
    QVERIFY(!m_engine->running[0] && !m_engine->running[1]);
    QCOMPARE(m_app->states[0]->text(), QStringLiteral("OFF"));
    QCOMPARE(m_app->states[1]->text(), QStringLiteral("OFF"));
}

void TrayIconTest::aMacroItsCardCannotStartIsNotStartedFromTheTray()
{
    // Unchecked on its card, the click macro's Start button is disabled; so is its tray item,
    // and a click that reaches it anyway starts nothing.
    QTest::mouseClick(m_app->checks[1], Qt::LeftButton);
    QTRY_VERIFY(!m_engine->enabled[1]);
    QVERIFY(!m_app->buttons[1]->isEnabled());
    QTRY_VERIFY(!menu().value(startClicks).enabled);
    QVERIFY(menu().value(startKeys).enabled);
    const int mark = m_target->mark();
    click(startClicks);
    click(startKeys);
    QVERIFY(waitForToolTip(QStringLiteral("RUNNING"), QStringLiteral("OFF")));
    QVERIFY(!m_engine->running[1]);
    QCOMPARE(m_target->count(mark, QStringLiteral("ButtonPress")), 0);
    click(stopKeys);
    QVERIFY(waitForToolTip(QStringLiteral("OFF"), QStringLiteral("OFF")));

    QTest::mouseClick(m_app->checks[1], Qt::LeftButton);
    QTRY_VERIFY(m_engine->enabled[1]);
    QTRY_VERIFY(menu().value(startClicks).enabled);
    m_user->focus(m_target->window());
    QTRY_VERIFY(!m_bridge->active());
}

void TrayIconTest::showingTheWindowPausesTheMacroAndTheTraySaysSo()
{
    click(startKeys);
    QVERIFY(waitForToolTip(QStringLiteral("RUNNING"), QStringLiteral("OFF")));
    const QByteArray iconRunning = iconPixels();
    // Without a window manager the server grants only focus requests newer than the last focus
    // change; the pointer passing over the window gives Tolvane a current time.
    const QPoint centre = m_app->window->geometry().center();
    m_user->moveTo(centre.x(), centre.y());
    QTRY_VERIFY(m_app->window->underMouse());
    click(QStringLiteral("Show Tolvane"));
    QTRY_VERIFY(m_bridge->active());
    m_user->moveTo(900, 700);
    QVERIFY(waitForToolTip(QStringLiteral("PAUSED · app focused"), QStringLiteral("OFF")));
    QCOMPARE(m_app->states[0]->text(), QStringLiteral("PAUSED · app focused"));
    QVERIFY(iconPixels() != iconRunning);

    m_user->focus(m_target->window());
    QTRY_VERIFY(!m_bridge->active());
    QVERIFY(waitForToolTip(QStringLiteral("RUNNING"), QStringLiteral("OFF")));
    click(stopAll);
    QVERIFY(waitForToolTip(QStringLiteral("OFF"), QStringLiteral("OFF")));
}

// The panel ends, as when it crashes or is restarted, while the keyboard repeat runs, which goes
// on meanwhile; the next panel gets the item, in the state of that moment, with a menu that
// works. Twice, as a panel may be restarted again.
void TrayIconTest::theItemGoesWithTheTrayAndComesBackWithIt()
{
    click(startKeys);
    QVERIFY(waitForToolTip(QStringLiteral("RUNNING"), QStringLiteral("OFF")));
    for (int round = 0; round < 2; ++round) {
        const QString gone = m_item.service;
        m_watcher.reset();
        QTRY_VERIFY(!hasIcon());
        // The old item leaves the bus with it: a panel that comes finds no stale one.
        QTRY_VERIFY(!m_bus.interface()->isServiceRegistered(gone).value());
        const int mark = m_target->mark();
        QVERIFY(m_target->waitFor(mark, QStringLiteral("KeyPress"), QStringLiteral("1")));

        m_watcher = std::make_unique<FakeTrayWatcher>(m_address);
        QVERIFY(m_watcher->registered());
        QTRY_COMPARE(m_watcher->items().size(), 1);
        m_item = m_watcher->items().constFirst();
        QVERIFY(waitForToolTip(QStringLiteral("RUNNING"), QStringLiteral("OFF")));
        QVERIFY(!iconPixels().isEmpty());
        const QMap<QString, MenuItem> items = menu();
        QVERIFY(items.contains(stopKeys) && items.value(stopKeys).enabled);
        QVERIFY(items.contains(startClicks) && items.value(startClicks).enabled);
    }
    click(stopKeys);
    QVERIFY(waitForToolTip(QStringLiteral("OFF"), QStringLiteral("OFF")));
    QTRY_COMPARE(m_app->states[0]->text(), QStringLiteral("OFF"));
    QCOMPARE(m_watcher->items().size(), 1);
}

void TrayIconTest::quitEndsTheProgram()
{
    QTimer::singleShot(0, this, [this] { click(QStringLiteral("Quit Tolvane")); });
    // Ends the loop with a failure should the item not quit.
    QTimer::singleShot(20000, qApp, [] { QCoreApplication::exit(1); });
    QCOMPARE(QApplication::exec(), 0);
}

void TrayIconTest::withoutATrayThereIsNoIcon()
{
    m_engine->stopAll();
    m_app.reset();
    m_watcher.reset();
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    App app(*m_engine, *m_bridge, LaunchMode::Normal);
    app.applicationDidFinishLaunching();
    QVERIFY(QTest::qWaitForWindowExposed(app.window));
    QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    QVERIFY(app.findChildren<QSystemTrayIcon*>().isEmpty());
    m_engine->stopAll();
}

// The program's session bus is a private one, set before the application connects to any.
int main(int argc, char** argv)
{
    PrivateBus bus;
    if (!bus.start()) {
        qCritical("dbus-daemon could not be started");
        return 1;
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
    return runOnPrivateXServer<QApplication, TrayIconTest>(argc, argv);
}

#include "TrayIconTest.moc"
