#include "AppFixture.h"
#include "FaultInjection.h"
#include "StatusFile.h"
#include "Theme.h"

#include <QFileInfo>
#include <sys/stat.h>

using namespace fixture;

// refresh() against every combination that matters of trust, listener, running, activity,
// enable flag and valid settings; the status file it keeps; and the run controls.
class StatusTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { forgetSettings(); }

    void refreshFollowsTheEngineAndTheConnection_data();
    void refreshFollowsTheEngineAndTheConnection();
    void theStatusFileIsWrittenOnlyWhenItsLineChanges();
    void aDeletedOrDamagedStatusFileIsWrittenAgain();
    void aMissingStateFolderIsCreatedPrivate();
    void anUnwritableStatusFileIsNoFailure();
    void aFullDiskLeavesTheLastStatusLineWhole();
    void startAndStopToggleTheMacroOfTheirTag();
    void uncheckingARunningMacroStopsBothAndDisablesItsStart();
    void stopAllWithBothOffChangesNothingVisible();
    void aShortcutHeldElsewhereIsNamedOnItsCard();
    void aClickLimitIsToldOnTheClickCard_data();
    void aClickLimitIsToldOnTheClickCard();
};

namespace
{

const QString connected =
    QStringLiteral("Connected · settings persist · starts OFF on every launch");
const QString noListener = QStringLiteral(
    "Accessibility granted, but keyboard listener unavailable. Quit and reopen the app.");
const QString noPermission = QStringLiteral(
    "Permission needed: enable Tolvane in Accessibility. Connection retries automatically.");

QString readStatusFile()
{
    QFile file(statusFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// The file's identity: an atomic rewrite replaces it with a new file.
ino_t inode(const QString& path)
{
    struct stat info {
    };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

// What one refresh is given: a trusted, connected program with a macro that is off, enabled and
// valid, unless a case says otherwise.
struct Given {
    bool trusted = true;
    bool tap = true;
    bool running = false;
    bool active = false;
    bool enabled = true;
    bool valid = true;
};

// What the refresh shows on the macro's card.
struct Card {
    QString state;
    QColor stateColour;
    QString title;
    bool startEnabled = true;
};

// The status line under the cards, and the line of the status file.
struct Status {
    QString text;
    QColor colour;
    QString fileLine;
};

struct RefreshCase {
    Given given;
    Card card;
    Status status;
};

} // namespace

Q_DECLARE_METATYPE(RefreshCase)
Q_DECLARE_METATYPE(ClickLimit)

void StatusTest::refreshFollowsTheEngineAndTheConnection_data()
{
    QTest::addColumn<RefreshCase>("refreshCase");

    const QString off = QStringLiteral("OFF");
    const QString start = QStringLiteral("Start");
    const QString stop = QStringLiteral("Stop");
    const Card offCard{.state = off, .stateColour = dimGreen, .title = start};
    const Card offButtonDisabled{
        .state = off, .stateColour = dimGreen, .title = start, .startEnabled = false};
    const Card runningCard{
        .state = QStringLiteral("RUNNING"), .stateColour = hackerGreen, .title = stop};
    const Card runningButtonDisabled{.state = QStringLiteral("RUNNING"),
                                     .stateColour = hackerGreen,
                                     .title = stop,
                                     .startEnabled = false};
    const Card pausedCard{
        .state = QStringLiteral("PAUSED · app focused"), .stateColour = hackerGreen, .title = stop};

    const Status ready{.text = connected,
                       .colour = dimGreen,
                       .fileLine = QStringLiteral("accessibility=true eventTap=true ready=true\n")};
    const Status untapped{.text = noListener,
                          .colour = hackerGreen,
                          .fileLine =
                              QStringLiteral("accessibility=true eventTap=false ready=false\n")};
    const Status untrusted{.text = noPermission,
                           .colour = hackerGreen,
                           .fileLine =
                               QStringLiteral("accessibility=false eventTap=false ready=false\n")};
    const Status untrustedWithListener{
        .text = noPermission,
        .colour = hackerGreen,
        .fileLine = QStringLiteral("accessibility=false eventTap=true ready=false\n")};

    const std::pair<const char*, RefreshCase> cases[] = {
        {"ready, off", {.given = {}, .card = offCard, .status = ready}},
        {"ready, off, active", {.given = {.active = true}, .card = offCard, .status = ready}},
        {"ready, running", {.given = {.running = true}, .card = runningCard, .status = ready}},
        {"ready, running, active",
         {.given = {.running = true, .active = true}, .card = pausedCard, .status = ready}},
        {"ready, disabled macro",
         {.given = {.enabled = false}, .card = offButtonDisabled, .status = ready}},
        {"ready, invalid settings",
         {.given = {.valid = false}, .card = offButtonDisabled, .status = ready}},
        {"running, invalid settings",
         {.given = {.running = true, .valid = false},
          .card = runningButtonDisabled,
          .status = ready}},
        {"trusted, no listener",
         {.given = {.tap = false}, .card = offButtonDisabled, .status = untapped}},
        {"trusted, no listener, running",
         {.given = {.tap = false, .running = true},
          .card = runningButtonDisabled,
          .status = untapped}},
        {"untrusted",
         {.given = {.trusted = false, .tap = false},
          .card = offButtonDisabled,
          .status = untrusted}},
        {"untrusted, stale listener",
         {.given = {.trusted = false}, .card = offButtonDisabled, .status = untrustedWithListener}},
    };
    for (const auto& [name, refreshCase] : cases)
        QTest::newRow(name) << refreshCase;
}

void StatusTest::refreshFollowsTheEngineAndTheConnection()
{
    QFETCH(RefreshCase, refreshCase);
    const Given& given = refreshCase.given;
    const Card& card = refreshCase.card;
    const Status& status = refreshCase.status;

    // Each macro in turn carries the row; the other stays off and enabled.
    for (int macro = 0; macro < 2; ++macro) {
        Launch run;
        App& app = run.launch();
        QObject listener;
        const int other = 1 - macro;
        run.bridge.isTrusted = given.trusted;
        run.bridge.isActive = given.active;
        run.engine.tap = given.tap ? &listener : nullptr;
        run.engine.running = {false, false};
        run.engine.running[macro] = given.running;
        run.engine.enabled = {true, true};
        run.engine.enabled[macro] = given.enabled;
        app.settingsValid = given.valid;
        const int watches = run.bridge.watches;

        app.refresh();

        QCOMPARE(app.states[macro]->text(), card.state);
        QCOMPARE(textColor(app.states[macro]), card.stateColour);
        QCOMPARE(app.buttons[macro]->text(), card.title);
        QCOMPARE(app.buttons[macro]->isEnabled(), card.startEnabled);
        QCOMPARE(app.states[other]->text(), QStringLiteral("OFF"));
        QCOMPARE(app.buttons[other]->text(), QStringLiteral("Start"));
        QCOMPARE(app.buttons[other]->isEnabled(), given.trusted && given.tap && given.valid);
        QCOMPARE(app.status->text(), status.text);
        QCOMPARE(textColor(app.status), status.colour);
        QCOMPARE(readStatusFile(), status.fileLine);
        // Every refresh tells the listener the enabled macros' shortcuts.
        QCOMPARE(run.bridge.watches, watches + 1);
        QCOMPARE(run.bridge.watched, run.engine.watched());
        run.engine.running = {false, false};
        run.engine.tap = nullptr;
    }
}

void StatusTest::theStatusFileIsWrittenOnlyWhenItsLineChanges()
{
    Launch run;
    App& app = run.launch();
    const QString path = statusFilePath();
    QCOMPARE(readStatusFile(), QStringLiteral("accessibility=true eventTap=true ready=true\n"));
    const ino_t first = inode(path);
    QVERIFY(first != 0);

    // The steady state of the once-a-second refresh: no write.
    for (int i = 0; i < 3; ++i)
        app.refresh();
    QCOMPARE(inode(path), first);

    run.bridge.isTrusted = false;
    app.refresh();
    QCOMPARE(readStatusFile(), QStringLiteral("accessibility=false eventTap=true ready=false\n"));
    QVERIFY(inode(path) != first);
}

void StatusTest::aDeletedOrDamagedStatusFileIsWrittenAgain()
{
    Launch run;
    App& app = run.launch();
    const QString line = QStringLiteral("accessibility=true eventTap=true ready=true\n");
    const QString path = statusFilePath();

    QVERIFY(QFile::remove(path));
    app.refresh();
    QCOMPARE(readStatusFile(), line);

    for (const QByteArray& damage : {QByteArray("accessibility=true eventTap=true ready=true"),
                                     QByteArray("\xff\xfe not text\n")}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(damage);
        file.close();
        app.refresh();
        QCOMPARE(readStatusFile(), line);
    }
}

void StatusTest::aMissingStateFolderIsCreatedPrivate()
{
    const QString folder = home().filePath(QStringLiteral("state"));
    QVERIFY(!QFileInfo::exists(folder));
    Launch run;
    run.launch();
    QVERIFY(QFileInfo(folder).isDir());
    struct stat info {
    };
    QCOMPARE(::stat(QFile::encodeName(folder).constData(), &info), 0);
    QCOMPARE(info.st_mode & 0777, mode_t(0700));
    QCOMPARE(QFileInfo(statusFilePath()).absolutePath(), folder);
}

void StatusTest::anUnwritableStatusFileIsNoFailure()
{
    // The state "folder" is a plain file: neither the folder nor the status file can be made.
    const QString folder = home().filePath(QStringLiteral("state"));
    QFile blocker(folder);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    Launch run;
    App& app = run.launch();
    app.refresh();
    QCOMPARE(app.status->text(), connected);
    QVERIFY(QFileInfo(folder).isFile());
    QFile::remove(folder);
    // The next refresh tries again.
    app.refresh();
    QCOMPARE(readStatusFile(), QStringLiteral("accessibility=true eventTap=true ready=true\n"));
}

void StatusTest::aFullDiskLeavesTheLastStatusLineWhole()
{
    SmallTmpfs disk(home().filePath(QStringLiteral("state")), 16);
    if (!disk.mounted())
        QSKIP("mounting a tmpfs is not permitted here");
    Launch run;
    App& app = run.launch();
    const QString ready = QStringLiteral("accessibility=true eventTap=true ready=true\n");
    QCOMPARE(readStatusFile(), ready);

    QVERIFY(disk.fill());
    run.bridge.isTrusted = false;
    app.refresh();
    QCOMPARE(app.status->text(), noPermission);
    // The write failed: readers still see the last whole line, never an empty or short one.
    QCOMPARE(readStatusFile(), ready);

    disk.release();
    app.refresh();
    QCOMPARE(readStatusFile(), QStringLiteral("accessibility=false eventTap=true ready=false\n"));
}

void StatusTest::startAndStopToggleTheMacroOfTheirTag()
{
    Launch run;
    App& app = run.launch();
    for (int macro = 0; macro < 2; ++macro) {
        QTest::mouseClick(app.buttons[macro], Qt::LeftButton);
        QVERIFY(run.engine.running[macro]);
        QVERIFY(!run.engine.running[1 - macro]);
        QCOMPARE(app.buttons[macro]->text(), QStringLiteral("Stop"));
        QCOMPARE(app.states[macro]->text(), QStringLiteral("RUNNING"));

        QTest::mouseClick(app.buttons[macro], Qt::LeftButton);
        QVERIFY(!run.engine.running[macro]);
        QCOMPARE(app.buttons[macro]->text(), QStringLiteral("Start"));
        QCOMPARE(app.states[macro]->text(), QStringLiteral("OFF"));
    }
    // A click from Tolvane's own window starts the macro paused.
    run.bridge.isActive = true;
    QTest::mouseClick(app.buttons[1], Qt::LeftButton);
    QCOMPARE(app.states[1]->text(), QStringLiteral("PAUSED · app focused"));
}

void StatusTest::uncheckingARunningMacroStopsBothAndDisablesItsStart()
{
    Launch run;
    App& app = run.launch();
    run.startBoth();
    QTest::mouseClick(app.checks[0], Qt::LeftButton);
    QVERIFY(!app.checks[0]->isChecked());
    QVERIFY(!run.engine.running[0] && !run.engine.running[1]);
    QVERIFY(!run.engine.enabled[0]);
    QVERIFY(!app.buttons[0]->isEnabled());
    QVERIFY(app.buttons[1]->isEnabled());
}

void StatusTest::stopAllWithBothOffChangesNothingVisible()
{
    int refreshes = 0; // outlives the launch, whose end stops the macros once more
    Launch run;
    App& app = run.launch();
    run.engine.changed = [&refreshes, changed = run.engine.changed] {
        ++refreshes;
        changed();
    };
    QPushButton* stop = buttonTitled(app.window, QStringLiteral("Stop all · Esc"));
    QTest::mouseClick(stop, Qt::LeftButton);
    QCOMPARE(refreshes, 2);
    for (int macro = 0; macro < 2; ++macro) {
        QCOMPARE(app.states[macro]->text(), QStringLiteral("OFF"));
        QCOMPARE(app.buttons[macro]->text(), QStringLiteral("Start"));
    }

    run.startBoth();
    QTest::mouseClick(stop, Qt::LeftButton);
    QVERIFY(!run.engine.running[0] && !run.engine.running[1]);
}

// Another program holds macro 1's Tab: its card says so, the status tells of an incomplete
// listener, and both macros can still be started from their buttons.
void StatusTest::aShortcutHeldElsewhereIsNamedOnItsCard()
{
    Launch run;
    App& app = run.launch();
    QObject listener;
    run.bridge.isTrusted = true;
    run.engine.tap = &listener;
    run.bridge.taken = {48};
    app.refresh();
    QVERIFY(app.shortcutNotices[1]->isVisibleTo(app.window));
    QVERIFY(app.shortcutNotices[1]->text().startsWith(QStringLiteral("Tab is held by another")));
    QVERIFY(!app.shortcutNotices[0]->isVisibleTo(app.window));
    QCOMPARE(app.status->text(), noListener);
    QCOMPARE(readStatusFile(), QStringLiteral("accessibility=true eventTap=false ready=false\n"));
    QVERIFY(app.buttons[0]->isEnabled() && app.buttons[1]->isEnabled());

    run.bridge.taken.clear();
    app.refresh();
    QVERIFY(!app.shortcutNotices[1]->isVisibleTo(app.window));
    QCOMPARE(app.status->text(), connected);
    run.engine.tap = nullptr;
}

// Where fast clicks would reach the desktop as one held press, the click macro's card says what
// to do; a shortcut held elsewhere is named there first.
void StatusTest::aClickLimitIsToldOnTheClickCard_data()
{
    QTest::addColumn<ClickLimit>("limit");
    QTest::addColumn<QList<quint16>>("taken");
    QTest::addColumn<QString>("notice");

    QTest::newRow("in effect") << ClickLimit::None << QList<quint16>{} << QString();
    QTest::newRow("missing")
        << ClickLimit::QuirkMissing << QList<quint16>{}
        << "Clicks under 0.025 s: install Tolvane's libinput setting, then log in.";
    QTest::newRow("not read yet")
        << ClickLimit::QuirkUnread << QList<quint16>{}
        << "Clicks under 0.025 s: log in again, so libinput reads Tolvane's setting.";
    QTest::newRow("missing, Tab held elsewhere")
        << ClickLimit::QuirkMissing << QList<quint16>{48}
        << "Tab is held by another program: pick another shortcut or free it.";
}

void StatusTest::aClickLimitIsToldOnTheClickCard()
{
    QFETCH(ClickLimit, limit);
    QFETCH(QList<quint16>, taken);
    QFETCH(QString, notice);
    Launch run;
    App& app = run.launch();
    QObject listener;
    run.bridge.isTrusted = true;
    run.engine.tap = &listener;
    run.bridge.clicks = limit;
    run.bridge.taken = taken;
    Q_EMIT run.bridge.clickLimitChanged();
    QTRY_COMPARE(app.shortcutNotices[1]->isVisibleTo(app.window), !notice.isEmpty());
    if (!notice.isEmpty())
        QCOMPARE(app.shortcutNotices[1]->text(), notice);
    QVERIFY(!app.shortcutNotices[0]->isVisibleTo(app.window));
    // The clicks still run: the notice tells, it does not stop.
    QVERIFY(app.buttons[1]->isEnabled());
    run.engine.tap = nullptr;
}

TOLVANE_APP_TEST_MAIN(StatusTest)
#include "StatusTest.moc"
