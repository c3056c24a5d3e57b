#include "AppFixture.h"
#include "PrivateBus.h"
#include "StopProcess.h"
#include "Window.h"
#include "XvfbTestMain.h"

#include <QAccessible>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QStandardPaths>
#include <QThread>

using namespace fixture;

// The window as a screen reader hears it over AT-SPI. The test's own session bus carries
// at-spi2-core's accessibility bus (its launcher, which starts the bus and its registry), with the
// screen reader's flag set as Orca sets it; the test listens there as a screen reader does, after
// registering for the events it wants. The window runs on a private X server, whose platform has
// Qt's AT-SPI bridge (the offscreen one has none).
class ScreenReaderTest : public QObject
{
    Q_OBJECT
public:
    // The accessibility bus's address; none where at-spi2-core is not installed.
    explicit ScreenReaderTest(const QString& a11yBus) : m_address(a11yBus) {}

private Q_SLOTS:
    void initTestCase();
    void init() { forgetSettings(); }

    void aStartButtonIsRenamedOnlyWhenItsMacroStartsOrStops();
    void theCardsAreGroupsWithTheirMacrosNames();

private:
    // The text of a property or a method's answer of an object the window serves on the bus.
    QString ask(QObject* object, const QString& method);

    const QString m_address;
    QDBusConnection m_bus{QString()};
};

namespace
{

// Generous bounds for a loaded machine; only a fault makes the test wait this long.
constexpr int patience = 30000;

const char* const a11yConnection = "screen reader";

// What the screen reader heard: the objects said to have a new name, in the order the bus
// brought them. It asks an object for the name itself, as a screen reader does.
class Listener : public QObject
{
    Q_OBJECT
public:
    QStringList renamed;
    // The bus name the window's bridge speaks from.
    QString application;

public Q_SLOTS:
    void propertyChanged(const QDBusMessage& message)
    {
        if (message.arguments().value(0).toString() != QLatin1String("accessible-name"))
            return;
        application = message.service();
        renamed << message.path();
    }
};

Listener& listener()
{
    static Listener heard;
    return heard;
}

// The object path under which Qt's bridge serves an accessible object on the bus.
QString pathOf(QObject* object)
{
    return QStringLiteral("/org/a11y/atspi/accessible/") +
           QString::number(QAccessible::uniqueId(QAccessible::queryAccessibleInterface(object)));
}

// A label of the test's own in the window, renamed as the state labels are: once the screen
// reader hears of its new text, it has heard everything the window's widgets said before. (The
// window's own name is no such marker: Qt 6.8 sends it ahead of the widgets' news.)
QLabel* markerOf(App& app)
{
    const QString name = QStringLiteral("screen reader's marker");
    QLabel* marker = app.window->findChild<QLabel*>(name);
    if (!marker) {
        marker = new QLabel(app.window->centralWidget());
        marker->setObjectName(name);
        marker->show();
    }
    return marker;
}

// Renames the marker and waits until the screen reader hears of it. Answers, since the last
// time, each widget that was renamed and how often, as "QPushButton \"Stop\" x1", in the widgets'
// order.
QStringList heardUntilNow(App& app)
{
    static int markers = 0;
    QLabel* marker = markerOf(app);
    const QString markerPath = pathOf(marker);
    QStringList& renamed = listener().renamed;
    marker->setText(QStringLiteral("marker %1").arg(++markers));
    if (!QTest::qWaitFor([&] { return renamed.contains(markerPath); }, patience))
        return {QStringLiteral("(nothing, not even the marker's new text)")};
    const qsizetype end = renamed.indexOf(markerPath);
    QStringList heard;
    for (QWidget* widget : app.window->findChildren<QWidget*>()) {
        const qsizetype times = renamed.mid(0, end).count(pathOf(widget));
        if (times > 0 && widget != marker)
            heard << QStringLiteral("%1 \"%2\" x%3")
                         .arg(QLatin1String(widget->metaObject()->className()),
                              widget->property("text").toString())
                         .arg(times);
    }
    renamed.remove(0, end + 1);
    return heard;
}

} // namespace

void ScreenReaderTest::initTestCase()
{
    if (m_address.isEmpty())
        QSKIP("at-spi2-core's bus launcher or gdbus is not installed");
    m_bus = QDBusConnection::connectToBus(m_address, QLatin1String(a11yConnection));
    QVERIFY(m_bus.isConnected());
    QVERIFY(m_bus.connect(QString(), QString(), QStringLiteral("org.a11y.atspi.Event.Object"),
                          QStringLiteral("PropertyChange"), &listener(),
                          SLOT(propertyChanged(QDBusMessage))));
    // Applications send only the events a listener has registered for with the registry.
    QDBusMessage registration = QDBusMessage::createMethodCall(
        QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/registry"),
        QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("RegisterEvent"));
    registration << QStringLiteral("object:property-change:accessible-name") << QStringList()
                 << QString();
    const QDBusMessage registered = m_bus.call(registration, QDBus::Block, patience);
    QVERIFY2(registered.type() == QDBusMessage::ReplyMessage,
             qPrintable(registered.errorMessage()));
    QTRY_VERIFY_WITH_TIMEOUT(QAccessible::isActive(), patience);

    // The bridge hears of the registration in its own time: a window of the test's own is renamed
    // until the screen reader hears of it.
    QWidget probe;
    probe.show();
    QVERIFY(QTest::qWaitForWindowExposed(&probe));
    const QString path = pathOf(&probe);
    int tries = 0;
    QVERIFY(QTest::qWaitFor(
        [&] {
            probe.setAccessibleName(QStringLiteral("probe %1").arg(++tries));
            return QTest::qWaitFor([&] { return listener().renamed.contains(path); }, 100);
        },
        patience));
    listener().renamed.clear();
}

// The poll refreshes the window many times a second here, as it does once a second in use: a
// screen reader hears nothing of it while nothing changes, and of a start or a stop only of the
// state's new text and the button's new name, once each.
void ScreenReaderTest::aStartButtonIsRenamedOnlyWhenItsMacroStartsOrStops()
{
    Launch run;
    App& app = run.launchWithFastPoll();
    QVERIFY(QTest::qWaitForWindowExposed(app.window));
    heardUntilNow(app);
    const QStringList started{QStringLiteral("QLabel \"RUNNING\" x1"),
                              QStringLiteral("QPushButton \"Stop\" x1")};
    const QStringList stopped{QStringLiteral("QLabel \"OFF\" x1"),
                              QStringLiteral("QPushButton \"Start\" x1")};

    QVERIFY(run.waitForPolls(20));
    QCOMPARE(heardUntilNow(app), QStringList());

    QTest::mouseClick(app.buttons[0], Qt::LeftButton);
    QVERIFY(run.engine.running[0]);
    QVERIFY(run.waitForPolls(20));
    QCOMPARE(heardUntilNow(app), started);
    QCOMPARE(ask(app.states[0], QStringLiteral("Name")), QStringLiteral("RUNNING"));
    QCOMPARE(ask(app.buttons[0], QStringLiteral("Name")), QStringLiteral("Stop keyboard repeat"));

    QTest::mouseClick(app.buttons[0], Qt::LeftButton);
    QVERIFY(!run.engine.running[0]);
    QVERIFY(run.waitForPolls(20));
    QCOMPARE(heardUntilNow(app), stopped);
    QCOMPARE(ask(app.states[0], QStringLiteral("Name")), QStringLiteral("OFF"));
    QCOMPARE(ask(app.buttons[0], QStringLiteral("Name")), QStringLiteral("Start keyboard repeat"));
}

// Read from the bus as a screen reader reads them: each card's role and name.
void ScreenReaderTest::theCardsAreGroupsWithTheirMacrosNames()
{
    Launch run;
    App& app = run.launch();
    QVERIFY(QTest::qWaitForWindowExposed(app.window));
    heardUntilNow(app);
    for (int i = 0; i < 2; ++i) {
        QFrame* card = nullptr;
        for (QWidget* parent = app.checks[i]->parentWidget(); parent && !card;
             parent = parent->parentWidget())
            card = qobject_cast<QFrame*>(parent);
        QVERIFY(card);
        QCOMPARE(ask(card, QStringLiteral("Name")), macroName(i));
        // AT-SPI's frame is a window of its own; Qt's group is a panel.
        QCOMPARE(ask(card, QStringLiteral("GetRoleName")), QStringLiteral("panel"));
    }
}

QString ScreenReaderTest::ask(QObject* object, const QString& method)
{
    const QString accessible = QStringLiteral("org.a11y.atspi.Accessible");
    const bool property = method.front().isUpper() && !method.startsWith(QLatin1String("Get"));
    QDBusMessage question = QDBusMessage::createMethodCall(
        listener().application, pathOf(object),
        property ? QStringLiteral("org.freedesktop.DBus.Properties") : accessible,
        property ? QStringLiteral("Get") : method);
    if (property)
        question << accessible << method;
    const QDBusMessage answer = m_bus.call(question, QDBus::BlockWithGui, patience);
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty())
        return answer.errorMessage();
    const QVariant value = answer.arguments().constFirst();
    return value.canConvert<QDBusVariant>()
               ? qvariant_cast<QDBusVariant>(value).variant().toString()
               : value.toString();
}

// at-spi2-core's accessibility bus, as a desktop starts it on the session bus for a screen
// reader: its launcher, which starts the bus and its registry, with the screen reader's flag set.
// Started before the application, whose bridge reads the flag once, when the bus appears.
class AccessibilityBus
{
public:
    AccessibilityBus() = default;
    ~AccessibilityBus() { stopProcess(m_launcher); }
    AccessibilityBus(const AccessibilityBus&) = delete;
    AccessibilityBus& operator=(const AccessibilityBus&) = delete;

    // The bus's address; empty when at-spi2-core or gdbus is not installed, or it did not start.
    QString start()
    {
        const QString program = launcherProgram();
        if (program.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("gdbus")).isEmpty())
            return {};
        m_launcher.setStandardOutputFile(QProcess::nullDevice());
        m_launcher.setStandardErrorFile(QProcess::nullDevice());
        m_launcher.start(program, {QStringLiteral("--launch-immediately")});
        if (!m_launcher.waitForStarted(patience))
            return {};
        QByteArray address;
        QDeadlineTimer deadline(patience);
        while (address.isEmpty() && !deadline.hasExpired()) {
            address = callBus({QStringLiteral("org.a11y.Bus.GetAddress")});
            if (address.isEmpty())
                QThread::msleep(50);
        }
        // ('unix:path=...',)
        const qsizetype open = address.indexOf('\'');
        const qsizetype close = address.lastIndexOf('\'');
        if (open < 0 || close <= open)
            return {};
        if (callBus({QStringLiteral("org.freedesktop.DBus.Properties.Set"),
                     QStringLiteral("org.a11y.Status"), QStringLiteral("ScreenReaderEnabled"),
                     QStringLiteral("<true>")})
                .isEmpty())
            return {};
        return QString::fromUtf8(address.mid(open + 1, close - open - 1));
    }

private:
    static QString launcherProgram()
    {
        for (const char* path :
             {"/usr/libexec/at-spi-bus-launcher", "/usr/lib/at-spi2-core/at-spi-bus-launcher"}) {
            if (QFileInfo(QLatin1String(path)).isExecutable())
                return QLatin1String(path);
        }
        return {};
    }

    // A method of the launcher's object on the session bus, through gdbus: its answer, or
    // nothing when the call failed.
    static QByteArray callBus(const QStringList& methodAndArguments)
    {
        QProcess gdbus;
        gdbus.setStandardErrorFile(QProcess::nullDevice());
        gdbus.start(QStringLiteral("gdbus"),
                    QStringList{QStringLiteral("call"), QStringLiteral("--session"),
                                QStringLiteral("--dest"), QStringLiteral("org.a11y.Bus"),
                                QStringLiteral("--object-path"), QStringLiteral("/org/a11y/bus"),
                                QStringLiteral("--method")} +
                        methodAndArguments);
        if (!gdbus.waitForFinished(patience) || gdbus.exitCode() != 0)
            return {};
        const QByteArray answer = gdbus.readAllStandardOutput().trimmed();
        return answer.isEmpty() ? QByteArray("()") : answer;
    }

    QProcess m_launcher;
};

int main(int argc, char** argv)
{
    fixture::prepareEnvironment();
    XvfbServer server;
    if (!usePrivateXServer(server))
        return 1;
    PrivateBus bus;
    if (!bus.start()) {
        qCritical("dbus-daemon could not be started");
        return 1;
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toLocal8Bit());
    AccessibilityBus accessibility;
    const QString address = accessibility.start();
    QApplication application(argc, argv);
    ScreenReaderTest test(address);
    return QTest::qExec(&test, argc, argv);
}

#include "ScreenReaderTest.moc"
