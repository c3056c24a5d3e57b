#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// The real program's --ui-test run, in a private home: its exact output, its exit status, the
// preview it leaves and the throw-away suite it removes.
class UiSelfTestRun : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void printsTheThreePassLinesAndLeavesAPreview();
    void aMissingPreviewFolderIsNoFailure();
    void aFailedCheckNamesItselfAndEndsTheRun();
};

namespace
{

const QByteArray expectedOutput =
    "PASS: real auto-save handlers, invalid drafts preserve saved state, collision recovery, "
    "stop-on-edit, preset isolation and persistence.\n"
    "PASS: fullscreen capability, black/green theme, compact and expanded layout.\n"
    "PASS: native UI contains 80 controls within window bounds; both macros OFF.\n";

struct Run {
    QByteArray output;
    QByteArray errors;
    int status = -1;
};

// The program picks the offscreen platform itself: no display and no platform are given.
Run runUiTest(const QTemporaryDir& home, const QString& previewFolder,
              const QString& configFolder = {})
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                       configFolder.isEmpty() ? home.filePath(QStringLiteral("config"))
                                              : configFolder);
    environment.insert(QStringLiteral("XDG_STATE_HOME"), home.filePath(QStringLiteral("state")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
    environment.insert(QStringLiteral("TOLVANE_PREVIEW_DIR"), previewFolder);

    QProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(home.path());
    process.start(QStringLiteral(TOLVANE_BINARY), {QStringLiteral("--ui-test")});
    process.waitForFinished(120000);
    return {process.readAllStandardOutput(), process.readAllStandardError(),
            process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1};
}

} // namespace

void UiSelfTestRun::printsTheThreePassLinesAndLeavesAPreview()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString previews = home.filePath(QStringLiteral("previews"));
    QVERIFY(QDir().mkpath(previews));

    const Run run = runUiTest(home, previews);
    QVERIFY2(run.status == 0, run.errors.constData());
    QCOMPARE(run.output, expectedOutput);

    const QImage preview(previews + QStringLiteral("/ui-preview.png"));
    QCOMPARE(preview.size(), QSize(580, 700));
    // A black panel with green in it.
    QCOMPARE(QColor(preview.pixel(2, 2)), QColor(Qt::black));
    bool green = false;
    for (int y = 0; y < preview.height() && !green; ++y) {
        for (int x = 0; x < preview.width() && !green; ++x) {
            const QColor colour(preview.pixel(x, y));
            green = colour.green() > 150 && colour.red() < 120 && colour.blue() < 170;
        }
    }
    QVERIFY(green);

    // The throw-away suite is gone; nothing else was written to the settings.
    const QDir settings(home.filePath(QStringLiteral("config/tolvane")));
    QVERIFY(settings.exists());
    const QStringList left = settings.entryList(QDir::Files);
    QVERIFY2(left.filter(QStringLiteral("tolvane-ui-")).isEmpty(), qPrintable(left.join(' ')));
}

void UiSelfTestRun::aMissingPreviewFolderIsNoFailure()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const Run run = runUiTest(home, home.filePath(QStringLiteral("no/such/folder")));
    QVERIFY2(run.status == 0, run.errors.constData());
    QCOMPARE(run.output, expectedOutput);
}

void UiSelfTestRun::aFailedCheckNamesItselfAndEndsTheRun()
{
    // The configuration folder is a plain file, so the preset of check 2 cannot be saved.
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString blocked = home.filePath(QStringLiteral("config"));
    QFile file(blocked);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    const Run run = runUiTest(home, home.path(), blocked);
    QCOMPARE(run.status, 1);
    QCOMPARE(run.output, QByteArray());
    QVERIFY2(run.errors.contains("check 2 failed"), run.errors.constData());
    QVERIFY(!QFile::exists(home.filePath(QStringLiteral("ui-preview.png"))));
}

QTEST_GUILESS_MAIN(UiSelfTestRun)
#include "UiSelfTestRun.moc"
