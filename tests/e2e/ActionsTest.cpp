// The running program controlled from outside its window, as scripts and key bindings do: each
// action sent over a private session bus (gdbus, gapplication) and by the program's own command
// line (on the bus, and through the private socket where the command sees no bus), its effect
// seen at another application. Actions arrive on the bus or the socket and the output goes out
// through XTEST, so no case can mistake the program's input for its output.

#include "Defaults.h"
#include "PresetStore.h"
#include "PrivateBus.h"
#include "TargetClient.h"
#include "TolvaneProcess.h"
#include "XUser.h"
#include "XvfbTestMain.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <X11/keysym.h>
#include <csignal>
#include <memory>

using namespace status;

namespace
{

const QString appId = QStringLiteral(TOLVANE_APP_ID);
const QString objectPath = QStringLiteral("/org/tolvane/Tolvane");

// Digit 7 on F6 and clicks on Tab; the click macro unchecked unless a case checks it.
QJsonObject settings(bool clicksEnabled)
{
    return QJsonObject{{"digit", 7},
                       {"key0", 97},
                       {"key1", 48},
                       {"interval0", 0.05},
                       {"interval1", 0.01},
                       {"enabled0", true},
                       {"enabled1", clicksEnabled}};
}

// The saved preset the cases load: threes, and both macros checked.
const QString threes = QStringLiteral("Threes and clicks");

// The ways a program of the session sends an action.
enum class Route { ActivateAction, GtkActivate, Gapplication, CommandLine, CommandLineNoBus };

struct Sent {
    int exitCode = -1;
    QString errors;
    QString output;
};

} // namespace

class ActionsTest : public QObject
{
    Q_OBJECT
public:
    explicit ActionsTest(XvfbServer& server) : m_server(server) {}

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void eachActionDoesWhatItsControlDoes_data();
    void eachActionDoesWhatItsControlDoes();
    void unknownActionsAndWrongParametersAreRefusedWithAnError();
    void aStoppedTolvaneIsReportedAfterABoundedWait_data();
    void aStoppedTolvaneIsReportedAfterABoundedWait();
    void aBusThatDoesNotAnswerLeavesTheSocket();
    void aLaunchersActionStartsTolvaneThroughTheBus();

private:
    // Starts the program on the case's bus with a saved preset, and waits until it listens.
    void startTolvane(bool clicksEnabled);
    QProcessEnvironment environment(bool withBus = true) const;
    Sent send(Route route, const QString& action, const QString& preset = {});
    Sent run(const QString& program, const QStringList& arguments,
             const QProcessEnvironment& environment);
    // Waits for at least `count` such events since the mark.
    bool waitForCount(int mark, const QString& type, const QString& detail, int count);

    XvfbServer& m_server;
    std::unique_ptr<TargetClient> m_target;
    std::unique_ptr<XUser> m_user;
    std::unique_ptr<PrivateBus> m_bus;
    std::unique_ptr<TolvaneProcess> m_tolvane;
};

void ActionsTest::initTestCase()
{
    for (const char* tool : {"gdbus", "gapplication"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            QSKIP("needs gdbus and gapplication (libglib2.0-bin)");
    }
    m_target = std::make_unique<TargetClient>();
    QVERIFY(m_target->start(m_server.display()));
    m_user = std::make_unique<XUser>(m_server.display());
    QVERIFY(m_user->connected());
}

void ActionsTest::init()
{
    m_bus = std::make_unique<PrivateBus>();
    QVERIFY(m_bus->start());
    m_tolvane = std::make_unique<TolvaneProcess>(m_server.display());
    QVERIFY(m_tolvane->isValid());
    m_tolvane->environment().insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus->address());
}

void ActionsTest::cleanup()
{
    if (m_tolvane)
        ::kill(static_cast<pid_t>(m_tolvane->process().processId()), SIGCONT);
    if (m_bus)
        ::kill(static_cast<pid_t>(m_bus->processId()), SIGCONT);
    m_tolvane.reset();
    m_bus.reset();
    m_user->focus(m_target->window());
}

void ActionsTest::startTolvane(bool clicksEnabled)
{
    // The preset is saved by the settings model itself, into the program's own settings file.
    const QByteArray home = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME",
            m_tolvane->environment().value(QStringLiteral("XDG_CONFIG_HOME")).toLocal8Bit());
    const Preset preset{
        .intervals = {0.05, 0.01}, .keys = {97, 48}, .digit = 3, .enabled = {true, true}};
    QVERIFY(PresetStore(Defaults::standard()).save(preset, threes));
    QFile file(Defaults::folder() + QStringLiteral("/settings.json"));
    qputenv("XDG_CONFIG_HOME", home);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QJsonObject stored = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    const QJsonObject own = settings(clicksEnabled);
    for (auto entry = own.begin(); entry != own.end(); ++entry)
        stored.insert(entry.key(), entry.value());

    QVERIFY(m_tolvane->start(QJsonDocument(stored).toJson(QJsonDocument::Compact)));
    QVERIFY(m_tolvane->waitForStatus(connected, 20000));
    m_user->focus(m_target->window());
    // Over the target, beside Tolvane's window, so that the clicks reach the target.
    m_user->moveTo(900, 700);
}

QProcessEnvironment ActionsTest::environment(bool withBus) const
{
    QProcessEnvironment env = m_tolvane->environment();
    // Nothing sent needs a display.
    env.remove(QStringLiteral("DISPLAY"));
    if (!withBus)
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    return env;
}

Sent ActionsTest::run(const QString& program, const QStringList& arguments,
                      const QProcessEnvironment& environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return {.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            .errors = QString::fromLocal8Bit(process.readAllStandardError()),
            .output = QString::fromLocal8Bit(process.readAllStandardOutput())};
}

Sent ActionsTest::send(Route route, const QString& action, const QString& preset)
{
    // The parameter in GVariant's text form.
    const QString parameter = preset.isEmpty() ? QString() : "'" + preset + "'";
    const QStringList gdbus{"call",          "--session", "--dest",  appId,
                            "--object-path", objectPath,  "--method"};
    switch (route) {
    case Route::ActivateAction:
        return run("gdbus",
                   gdbus +
                       QStringList{"org.freedesktop.Application.ActivateAction", action,
                                   "[" + (parameter.isEmpty() ? "" : "<" + parameter + ">") + "]",
                                   "{}"},
                   environment());
    case Route::GtkActivate:
        return run("gdbus",
                   gdbus +
                       QStringList{"org.gtk.Actions.Activate", action,
                                   "[" + (parameter.isEmpty() ? "" : "<" + parameter + ">") + "]",
                                   "{}"},
                   environment());
    case Route::Gapplication: {
        QStringList arguments{"action", appId, action};
        if (!parameter.isEmpty())
            arguments << parameter;
        return run("gapplication", arguments, environment());
    }
    case Route::CommandLine:
    case Route::CommandLineNoBus: {
        QStringList arguments{"--" + action};
        if (!preset.isEmpty())
            arguments << preset;
        return run(TOLVANE_BINARY, arguments, environment(route == Route::CommandLine));
    }
    }
    return {};
}

bool ActionsTest::waitForCount(int mark, const QString& type, const QString& detail, int count)
{
    return QTest::qWaitFor([&] { return m_target->count(mark, type, detail) >= count; }, 10000);
}

void ActionsTest::eachActionDoesWhatItsControlDoes_data()
{
    QTest::addColumn<Route>("route");
    QTest::newRow("ActivateAction through gdbus") << Route::ActivateAction;
    QTest::newRow("org.gtk.Actions through gdbus") << Route::GtkActivate;
    QTest::newRow("gapplication action") << Route::Gapplication;
    QTest::newRow("command line on the bus") << Route::CommandLine;
    QTest::newRow("command line through the socket") << Route::CommandLineNoBus;
}

void ActionsTest::eachActionDoesWhatItsControlDoes()
{
    QFETCH(Route, route);
    startTolvane(false);
    const auto sent = [&](const QString& action, const QString& preset = {}) {
        const Sent result = send(route, action, preset);
        if (result.exitCode != 0)
            qWarning().noquote() << action << result.errors;
        return result.exitCode == 0;
    };

    // Each is done when the sender returns. Unchecked, the click macro does not start, as its
    // Start button is disabled; the digits do.
    const int start = m_target->mark();
    QVERIFY(sent("toggle-click"));
    QVERIFY(sent("toggle-key-repeat"));
    QVERIFY(waitForCount(start, "KeyPress", "7", 3));
    QCOMPARE(m_target->count(start, "ButtonPress"), 0);

    // Loading stops both and puts the preset's settings in place: threes, and clicks checked.
    // The server's clock once the sender has returned marks the stop: a seven already on its way
    // then may still arrive a moment later, and none after that.
    const int loading = m_target->mark();
    QVERIFY(sent("load-preset", threes));
    const quint64 loaded = m_target->sync();
    QVERIFY(loaded != 0);
    QVERIFY(sent("toggle-click"));
    QVERIFY(sent("toggle-key-repeat"));
    QVERIFY(waitForCount(loading, "KeyPress", "3", 3));
    QVERIFY(waitForCount(loading, "ButtonPress", "1", 3));
    const QString sevensLate = m_target->lateOutput(loading, loaded, {"7", false});
    QVERIFY2(sevensLate.isEmpty(), qPrintable(sevensLate));

    // After stop-all, a toggle starts the click macro again, and the digits stay stopped.
    const int stopping = m_target->mark();
    QVERIFY(sent("stop-all"));
    const quint64 stopped = m_target->sync();
    QVERIFY(stopped != 0);
    const int restarted = m_target->mark();
    QVERIFY(sent("toggle-click"));
    QVERIFY(waitForCount(restarted, "ButtonPress", "1", 3));
    const QString threesLate = m_target->lateOutput(stopping, stopped, {"3", false});
    QVERIFY2(threesLate.isEmpty(), qPrintable(threesLate));
    QVERIFY(sent("stop-all"));
    QCOMPARE(m_tolvane->process().state(), QProcess::Running);
}

void ActionsTest::unknownActionsAndWrongParametersAreRefusedWithAnError()
{
    startTolvane(true);
    const QString invalidArgs = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");
    struct Case {
        QString method;
        QStringList arguments;
        QString error;
    };
    const QString activateAction = QStringLiteral("org.freedesktop.Application.ActivateAction");
    const QString gtkActivate = QStringLiteral("org.gtk.Actions.Activate");
    const Case cases[] = {
        {activateAction, {"toggle-everything", "[]", "{}"}, invalidArgs},
        {activateAction, {"toggle-click", "[<'now'>]", "{}"}, invalidArgs},
        {activateAction, {"stop-all", "[<1>, <2>]", "{}"}, invalidArgs},
        {activateAction, {"load-preset", "[]", "{}"}, invalidArgs},
        {activateAction, {"load-preset", "[<5>]", "{}"}, invalidArgs},
        {activateAction, {"load-preset", "[<'a'>, <'b'>]", "{}"}, invalidArgs},
        // Well formed, but no saved preset has the name: not done, so not answered as done.
        {activateAction, {"load-preset", "[<'No such preset'>]", "{}"}, invalidArgs},
        {gtkActivate, {"Toggle-Click", "[]", "{}"}, invalidArgs},
        {gtkActivate, {"toggle-click", "[<true>]", "{}"}, invalidArgs},
        {"org.freedesktop.Application.Open",
         {"['file:///tmp/x']", "{}"},
         "org.freedesktop.DBus.Error.NotSupported"},
    };
    const int mark = m_target->mark();
    for (const Case& row : cases) {
        const Sent sent = run("gdbus",
                              QStringList{"call", "--session", "--dest", appId, "--object-path",
                                          objectPath, "--method", row.method} +
                                  row.arguments,
                              environment());
        QVERIFY2(sent.exitCode != 0 && sent.errors.contains(row.error),
                 qPrintable(row.arguments.join(' ') + ": " + sent.errors));
    }
    // None of them did anything: the next action is the first to start a macro.
    QVERIFY(send(Route::ActivateAction, "toggle-key-repeat").exitCode == 0);
    QVERIFY(waitForCount(mark, "KeyPress", "7", 3));
    QCOMPARE(m_target->count(mark, "ButtonPress"), 0);
    // The command line without the preset's name.
    const Sent bare = send(Route::CommandLine, "load-preset");
    QCOMPARE(bare.exitCode, 2);
    QVERIFY(bare.errors.contains("--load-preset needs the name of a saved preset"));
    for (const Route route : {Route::CommandLine, Route::CommandLineNoBus}) {
        const Sent missing = send(route, "load-preset", "No such preset");
        QCOMPARE(missing.exitCode, 1);
        QVERIFY2(missing.errors.contains(
                     "Tolvane has no saved preset named \u201cNo such preset\u201d."),
                 qPrintable(missing.errors));
    }
    // The digits went on: a preset that is not there stops nothing, as the panel's Load.
    const int after = m_target->mark();
    QVERIFY(waitForCount(after, "KeyPress", "7", 3));
    QVERIFY(send(Route::CommandLine, "stop-all").exitCode == 0);
}

void ActionsTest::aStoppedTolvaneIsReportedAfterABoundedWait_data()
{
    QTest::addColumn<Route>("route");
    QTest::newRow("on the bus") << Route::CommandLine;
    QTest::newRow("through the socket") << Route::CommandLineNoBus;
}

void ActionsTest::aStoppedTolvaneIsReportedAfterABoundedWait()
{
    QFETCH(Route, route);
    startTolvane(true);
    const auto pid = static_cast<pid_t>(m_tolvane->process().processId());
    QCOMPARE(::kill(pid, SIGSTOP), 0);
    QTRY_COMPARE(processState(pid), 'T');
    const Sent sent = send(route, "toggle-key-repeat");
    QCOMPARE(sent.exitCode, 1);
    QVERIFY2(sent.errors.contains("Tolvane is running already, but it does not answer."),
             qPrintable(sent.errors));
    QCOMPARE(::kill(pid, SIGCONT), 0);
    // It is not left half-sent: once going on, the next action is taken.
    QCOMPARE(send(route, "stop-all").exitCode, 0);
}

void ActionsTest::aBusThatDoesNotAnswerLeavesTheSocket()
{
    startTolvane(true);
    // The daemon keeps the connection and never answers it.
    QCOMPARE(::kill(static_cast<pid_t>(m_bus->processId()), SIGSTOP), 0);
    const int mark = m_target->mark();
    const Sent sent = send(Route::CommandLine, "toggle-key-repeat");
    QCOMPARE(sent.exitCode, 0);
    QVERIFY(waitForCount(mark, "KeyPress", "7", 3));
    QCOMPARE(send(Route::CommandLine, "stop-all").exitCode, 0);
}

// A launcher sends a desktop action to a Tolvane that is not running: the session bus starts it
// from the installed service file, and it owns the name and takes the action.
void ActionsTest::aLaunchersActionStartsTolvaneThroughTheBus()
{
    QTemporaryDir services;
    QTemporaryDir data;
    QVERIFY(services.isValid() && data.isValid());
    QFile installed(QStringLiteral(TOLVANE_SERVICE_FILE));
    QVERIFY(installed.open(QIODevice::ReadOnly | QIODevice::Text));
    QStringList lines = QString::fromUtf8(installed.readAll()).split('\n');
    QVERIFY(lines.contains("Name=" + appId));
    // The built program stands in for the installed one.
    for (QString& line : lines) {
        if (line.startsWith("Exec="))
            line = QStringLiteral("Exec=" TOLVANE_BINARY);
    }
    QFile service(services.filePath(appId + ".service"));
    QVERIFY(service.open(QIODevice::WriteOnly));
    service.write(lines.join('\n').toUtf8());
    service.close();
    QVERIFY(QDir().mkpath(data.filePath("applications")));
    QVERIFY(QFile::copy(TOLVANE_DESKTOP_FILE, data.filePath("applications/" + appId + ".desktop")));

    // Started by the bus, Tolvane has the bus's environment: this test's display and folders.
    QFile settingsFile(qEnvironmentVariable("XDG_CONFIG_HOME") + "/tolvane/settings.json");
    QVERIFY(QDir().mkpath(QFileInfo(settingsFile).path()));
    QVERIFY(settingsFile.open(QIODevice::WriteOnly));
    settingsFile.write(QJsonDocument(settings(true)).toJson(QJsonDocument::Compact));
    settingsFile.close();
    m_bus = std::make_unique<PrivateBus>();
    QVERIFY(m_bus->startWithServices(services.path()));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DBUS_SESSION_BUS_ADDRESS", m_bus->address());
    env.insert("XDG_DATA_DIRS", data.path());
    env.remove("DISPLAY");
    // The entry is shown only where its TryExec program is found.
    env.insert("PATH", QFileInfo(TOLVANE_BINARY).path() + ":" + env.value("PATH"));

    const Sent sent = run("gapplication", {"action", appId, "toggle-click"}, env);
    QVERIFY2(sent.exitCode == 0, qPrintable(sent.errors));
    QDBusConnection bus = QDBusConnection::connectToBus(m_bus->address(), "activation");
    const auto cleanup = qScopeGuard([] { QDBusConnection::disconnectFromBus("activation"); });
    const QDBusReply<uint> owner = bus.interface()->servicePid(appId);
    QVERIFY(owner.isValid());
    const auto pid = static_cast<pid_t>(owner.value());
    const auto stop = qScopeGuard([pid] {
        ::kill(pid, SIGCONT);
        ::kill(pid, SIGTERM);
        if (!QTest::qWaitFor([pid] { return processState(pid) == '?' || processState(pid) == 'Z'; },
                             10000))
            ::kill(pid, SIGKILL);
    });
    const QString status = qEnvironmentVariable("XDG_STATE_HOME") + "/Tolvane-status.txt";
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            QFile file(status);
            return file.open(QIODevice::ReadOnly) && file.readAll() == connected.toUtf8();
        }(),
        20000);
    // Its window came up in front, where the macro pauses; it runs once the target has the
    // focus again.
    const int mark = m_target->mark();
    m_user->focus(m_target->window());
    m_user->moveTo(900, 700);
    QVERIFY(waitForCount(mark, "ButtonPress", "1", 3));

    // gapplication lists the entry's actions from the entry, which launchers offer; the bus
    // lists all of them.
    const Sent listed = run("gapplication", {"list-actions", appId}, env);
    QVERIFY2(listed.exitCode == 0, qPrintable(listed.errors));
    QCOMPARE(listed.output.split('\n', Qt::SkipEmptyParts),
             QStringList({"toggle-key-repeat", "toggle-click", "stop-all"}));
    const Sent onTheBus = run("gdbus",
                              {"call", "--session", "--dest", appId, "--object-path", objectPath,
                               "--method", "org.gtk.Actions.List"},
                              env);
    QCOMPARE(onTheBus.output.trimmed(),
             "(['toggle-key-repeat', 'toggle-click', 'stop-all', 'load-preset'],)");
    // The command line finds the Tolvane the bus started.
    const int stopping = m_target->mark();
    QVERIFY(run(TOLVANE_BINARY, {"--stop-all"}, env).exitCode == 0);
    const quint64 stopped = m_target->sync();
    QVERIFY(stopped != 0);
    QVERIFY(run(TOLVANE_BINARY, {"--toggle-key-repeat"}, env).exitCode == 0);
    QVERIFY(waitForCount(stopping, "KeyPress", "7", 3));
    const QString clicksLate = m_target->lateOutput(stopping, stopped, {});
    QVERIFY2(clicksLate.isEmpty(), qPrintable(clicksLate));
    QVERIFY(run(TOLVANE_BINARY, {"--stop-all"}, env).exitCode == 0);
}

TOLVANE_XVFB_TEST_MAIN(ActionsTest, QCoreApplication)

#include "ActionsTest.moc"
