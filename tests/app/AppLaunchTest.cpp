#include "AppFixture.h"
#include "EngineTimer.h"
#include "KeyTables.h"

#include <QRegularExpression>
#include <QTimer>

using namespace fixture;

class AppLaunchTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { forgetSettings(); }

    void normalLaunchConnectsOnceAndShowsTheWindow();
    void untrustedLaunchPromptsOnceAndThePollConnectsWithoutPrompting();
    void thePollRetriesWhileTheListenerCannotBeMade();
    void connectingTwiceMakesNoSecondListener();
    void uiTestLaunchStopsAtItsBranchBeforeConnecting();
    void testSuiteIsFreshForEveryApp();
    void settingsOpensThePermissionsHelp();

    void permittedNeedsValidSettingsListenerAndTrust_data();
    void permittedNeedsValidSettingsListenerAndTrust();
    void emitFollowsThePauseRule_data();
    void emitFollowsThePauseRule();
    void aRunningMacroPostsThroughTheBridge();

    void systemNoticesStopBothMacros_data();
    void systemNoticesStopBothMacros();
    void aLostListenerIsReconnectedByThePoll();
    void terminationStopsBothMacros();
    void reopenBringsTheWindowBack();
};

void AppLaunchTest::normalLaunchConnectsOnceAndShowsTheWindow()
{
    Launch run;
    App& app = run.launch();

    QCOMPARE(run.bridge.prompts, 1);
    QCOMPARE(run.bridge.listenerConnections, 1);
    QVERIFY(run.engine.tap != nullptr);
    QVERIFY(app.poll != nullptr);
    QVERIFY(app.poll->isActive());
    QCOMPARE(app.poll->interval(), 1000);
    QVERIFY(app.window->isVisible());
    // Hooks are in place: a start is permitted and shows in the window.
    QVERIFY(run.engine.changed);
    run.engine.toggle(0);
    QVERIFY(run.engine.running[0]);
    QCOMPARE(app.buttons[0]->text(), QStringLiteral("Stop"));
}

void AppLaunchTest::untrustedLaunchPromptsOnceAndThePollConnectsWithoutPrompting()
{
    Launch run(false);
    App& app = run.launchWithFastPoll();
    QCOMPARE(run.bridge.prompts, 1);
    QCOMPARE(run.bridge.listenerConnections, 0);
    QVERIFY(run.engine.tap == nullptr);

    // The poll asks at every tick, without prompting, while nobody grants the permission.
    const int queries = run.bridge.trustQueries;
    QVERIFY(run.waitForPolls(2));
    QVERIFY(run.bridge.trustQueries > queries);
    QCOMPARE(run.bridge.prompts, 1);
    QVERIFY(run.engine.tap == nullptr);

    run.bridge.isTrusted = true;
    QTRY_VERIFY_WITH_TIMEOUT(run.engine.tap != nullptr, 5000);
    QCOMPARE(run.bridge.listenerConnections, 1);
    QTRY_COMPARE_WITH_TIMEOUT(app.status->text(),
                              QStringLiteral("Connected · settings persist · starts OFF on every "
                                             "launch"),
                              5000);
}

void AppLaunchTest::thePollRetriesWhileTheListenerCannotBeMade()
{
    Launch run;
    run.bridge.canListen = false;
    run.launchWithFastPoll();
    QCOMPARE(run.bridge.listenerConnections, 1);
    QTRY_VERIFY_WITH_TIMEOUT(run.bridge.listenerConnections >= 2, 5000);

    run.bridge.canListen = true;
    QTRY_VERIFY_WITH_TIMEOUT(run.engine.tap != nullptr, 5000);
    const int connections = run.bridge.listenerConnections;
    QVERIFY(run.waitForPolls(2));
    QCOMPARE(run.bridge.listenerConnections, connections);
}

void AppLaunchTest::connectingTwiceMakesNoSecondListener()
{
    Launch run;
    App& app = run.launch();
    QObject* tap = run.engine.tap;
    app.connect();
    QCOMPARE(run.bridge.listenerConnections, 1);
    QCOMPARE(run.engine.tap, tap);
}

void AppLaunchTest::uiTestLaunchStopsAtItsBranchBeforeConnecting()
{
    Launch run;
    run.app = std::make_unique<App>(run.engine, run.bridge, LaunchMode::UiTest);
    App& app = *run.app;
    int branches = 0;
    app.uiSelfTest = [&] {
        ++branches;
        // The state the interface self-test is handed.
        QVERIFY(app.window != nullptr);
        QCOMPARE(app.fields.size(), 2);
        QVERIFY(app.output != nullptr);
        QVERIFY(run.engine.changed);
        QVERIFY(app.defaults() != nullptr);
        QCOMPARE(app.defaults()->name(), app.testSuite);
        QCOMPARE(app.fields[0]->text(), QStringLiteral("0.05"));
        QCOMPARE(app.fields[1]->text(), QStringLiteral("0.001"));
    };
    // The user's own settings must not leak into the throw-away suite.
    writeSettingsFile(R"({"interval0": 2.5})");
    app.applicationDidFinishLaunching();

    QCOMPARE(branches, 1);
    QCOMPARE(run.bridge.prompts, 0);
    QCOMPARE(run.bridge.listenerConnections, 0);
    QVERIFY(run.engine.tap == nullptr);
    QVERIFY(app.poll == nullptr);
    QVERIFY(!app.window->isVisible());
    // The observers are registered before the branch.
    run.engine.running = {true, true};
    Q_EMIT run.bridge.sleeping();
    QCOMPARE(run.engine.running, (std::array<bool, 2>{false, false}));
    Defaults::removeDomain(app.testSuite);
}

void AppLaunchTest::testSuiteIsFreshForEveryApp()
{
    Launch run;
    const App first(run.engine, run.bridge, LaunchMode::Normal);
    const App second(run.engine, run.bridge, LaunchMode::Normal);
    const QRegularExpression form(QStringLiteral(
        "^tolvane-ui-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    QVERIFY2(form.match(first.testSuite).hasMatch(), qPrintable(first.testSuite));
    QVERIFY(first.testSuite != second.testSuite);
}

void AppLaunchTest::settingsOpensThePermissionsHelp()
{
    Launch run;
    run.launch().settings();
    QCOMPARE(run.bridge.helpPagesOpened, 1);
}

void AppLaunchTest::permittedNeedsValidSettingsListenerAndTrust_data()
{
    QTest::addColumn<bool>("settingsValid");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<bool>("trusted");
    QTest::addColumn<bool>("starts");

    QTest::newRow("all hold") << true << true << true << true;
    QTest::newRow("invalid settings") << false << true << true << false;
    QTest::newRow("no listener") << true << false << true << false;
    QTest::newRow("permission withdrawn") << true << true << false << false;
}

void AppLaunchTest::permittedNeedsValidSettingsListenerAndTrust()
{
    QFETCH(bool, settingsValid);
    QFETCH(bool, connected);
    QFETCH(bool, trusted);
    QFETCH(bool, starts);

    Launch run;
    App& app = run.launch();
    app.settingsValid = settingsValid;
    if (!connected)
        run.engine.tap = nullptr;
    run.bridge.isTrusted = trusted;
    run.engine.toggle(1);
    QCOMPARE(run.engine.running[1], starts);
}

void AppLaunchTest::emitFollowsThePauseRule_data()
{
    QTest::addColumn<int>("macro");
    QTest::addColumn<bool>("active");
    QTest::addColumn<bool>("trusted");
    QTest::addColumn<QList<int>>("posted");
    QTest::addColumn<bool>("stillRunning");

    QTest::newRow("digit key") << 0 << false << true << QList<int>{digits[7]} << true;
    QTest::newRow("click") << 1 << false << true << QList<int>{SimulatedBridge::clickCode} << true;
    QTest::newRow("paused while active") << 0 << true << true << QList<int>{} << true;
    QTest::newRow("pause comes before trust") << 1 << true << false << QList<int>{} << true;
    QTest::newRow("permission withdrawn") << 0 << false << false << QList<int>{} << false;
}

void AppLaunchTest::emitFollowsThePauseRule()
{
    QFETCH(int, macro);
    QFETCH(bool, active);
    QFETCH(bool, trusted);
    QFETCH(QList<int>, posted);
    QFETCH(bool, stillRunning);

    writeSettingsFile(R"({"digit": 7, "interval0": 3600, "interval1": 3600})");
    Launch run;
    App& app = run.launch();
    run.startBoth();
    QVERIFY(run.engine.running[0] && run.engine.running[1]);

    run.bridge.isActive = active;
    run.bridge.isTrusted = trusted;
    run.engine.emit(macro);
    QCOMPARE(run.bridge.posted, posted);
    QCOMPARE(run.engine.running, (std::array<bool, 2>{stillRunning, stillRunning}));
    if (!stillRunning) {
        QCOMPARE(app.states[0]->text(), QStringLiteral("OFF"));
        QCOMPARE(app.states[1]->text(), QStringLiteral("OFF"));
    }
}

void AppLaunchTest::aRunningMacroPostsThroughTheBridge()
{
    Launch run;
    run.launch();
    run.engine.toggle(0);
    QTRY_VERIFY_WITH_TIMEOUT(run.bridge.posted.size() >= 2, 5000);
    for (int code : run.bridge.posted)
        QCOMPARE(code, int(digits[1]));
}

void AppLaunchTest::systemNoticesStopBothMacros_data()
{
    QTest::addColumn<int>("notice");
    QTest::newRow("sleep") << 0;
    QTest::newRow("session switched away") << 1;
    QTest::newRow("listener lost") << 2;
}

void AppLaunchTest::systemNoticesStopBothMacros()
{
    QFETCH(int, notice);
    Launch run;
    App& app = run.launchWithFastPoll();
    run.startBoth();
    run.engine.held.insert(50);
    QVERIFY(run.engine.running[0] && run.engine.running[1]);

    if (notice == 0)
        Q_EMIT run.bridge.sleeping();
    else if (notice == 1)
        Q_EMIT run.bridge.sessionInactive();
    else
        Q_EMIT run.bridge.listenerLost();

    QCOMPARE(run.engine.running, (std::array<bool, 2>{false, false}));
    QCOMPARE(app.buttons[0]->text(), QStringLiteral("Start"));
    if (notice == 2) {
        QVERIFY(run.engine.held.isEmpty());
        QVERIFY(run.engine.tap == nullptr);
    }
    // Nothing restarts them afterwards, not even the poll that makes a new listener.
    QVERIFY(run.waitForPolls(2));
    QCOMPARE(run.engine.running, (std::array<bool, 2>{false, false}));
}

void AppLaunchTest::aLostListenerIsReconnectedByThePoll()
{
    Launch run;
    run.launchWithFastPoll();
    Q_EMIT run.bridge.listenerLost();
    QVERIFY(run.engine.tap == nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(run.engine.tap != nullptr, 5000);
    QCOMPARE(run.bridge.listenerConnections, 2);
}

void AppLaunchTest::terminationStopsBothMacros()
{
    Launch run;
    App& app = run.launch();
    run.startBoth();
    app.applicationWillTerminate();
    QCOMPARE(run.engine.running, (std::array<bool, 2>{false, false}));
    const qsizetype posted = run.bridge.posted.size();
    // Two periods of the slower macro, counted by a macro started after both of theirs.
    Engine witness;
    const EngineTimer witnessTimer(witness);
    int periods = 0;
    witness.emit = [&periods](int) { ++periods; };
    witness.intervals[1] = std::max(run.engine.intervals[0], run.engine.intervals[1]);
    witness.toggle(1);
    QTRY_VERIFY(periods >= 2);
    QCOMPARE(run.bridge.posted.size(), posted);
}

void AppLaunchTest::reopenBringsTheWindowBack()
{
    Launch run;
    App& app = run.launch();
    app.window->showMinimized();
    app.window->hide();
    app.reopen();
    QVERIFY(app.window->isVisible());
    QVERIFY(!app.window->isMinimized());
    QTRY_VERIFY(app.window->isActiveWindow());
}

TOLVANE_APP_TEST_MAIN(AppLaunchTest)
#include "AppLaunchTest.moc"
