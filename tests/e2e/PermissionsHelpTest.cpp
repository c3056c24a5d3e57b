// "Open Accessibility Settings" clicked by the user in the real window, with the X11 bridge, on a
// private X server. The toolkit opens the help page with the first program it finds on the PATH
// (xdg-open, before any browser): with none there, the window names the page's path; with one,
// that program gets the page and no notice shows.

#include "PermissionsHelp.h"

#include "App.h"
#include "Engine.h"
#include "X11Bridge.h"
#include "XUser.h"
#include "XvfbTestMain.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <memory>

class PermissionsHelpTest : public QObject
{
    Q_OBJECT
public:
    explicit PermissionsHelpTest(XvfbServer& server) : m_server(server) {}

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    // In this order: the toolkit keeps the program it found for the rest of the process.
    void withNothingToOpenItTheWindowNamesThePage();
    void xdgOpenIsGivenThePageAndTheNoticeGoes();

private:
    void clickOpenAccessibilitySettings();

    XvfbServer& m_server;
    QByteArray m_path;
    // The only folder on the PATH while the button is clicked.
    QTemporaryDir m_programs;
    std::unique_ptr<XUser> m_user;
    std::unique_ptr<Engine> m_engine;
    std::unique_ptr<X11Bridge> m_bridge;
    std::unique_ptr<App> m_app;
};

void PermissionsHelpTest::initTestCase()
{
    QVERIFY(m_programs.isValid());
    m_user = std::make_unique<XUser>(m_server.display());
    QVERIFY(m_user->connected());
    m_engine = std::make_unique<Engine>();
    m_bridge = std::make_unique<X11Bridge>();
    m_app = std::make_unique<App>(*m_engine, *m_bridge, LaunchMode::Normal);
    m_app->applicationDidFinishLaunching();
    QVERIFY(QTest::qWaitForWindowExposed(m_app->window));
    m_path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(m_programs.path()));
}

void PermissionsHelpTest::cleanupTestCase()
{
    qputenv("PATH", m_path);
    m_app.reset();
    m_bridge.reset();
    m_engine.reset();
}

// Through the X server, as a user's click comes.
void PermissionsHelpTest::clickOpenAccessibilitySettings()
{
    QPushButton* button = nullptr;
    for (QPushButton* candidate : m_app->window->findChildren<QPushButton*>()) {
        if (candidate->text() == QLatin1String("Open Accessibility Settings"))
            button = candidate;
    }
    QVERIFY(button);
    const QPoint centre = button->mapToGlobal(button->rect().center());
    m_user->moveTo(centre.x(), centre.y());
    QTRY_VERIFY(button->underMouse());
    m_user->click();
}

void PermissionsHelpTest::withNothingToOpenItTheWindowNamesThePage()
{
    clickOpenAccessibilitySettings();
    QTRY_VERIFY(m_app->helpNotice->isVisibleTo(m_app->window));
    const QString page = permissionsHelpPath();
    QVERIFY(QFile::exists(page));
    QCOMPARE(m_app->helpNotice->text(), QStringLiteral("Could not open the help page: ") + page);
}

void PermissionsHelpTest::xdgOpenIsGivenThePageAndTheNoticeGoes()
{
    const QString opened = m_programs.filePath(QStringLiteral("opened"));
    // Nothing else is on the PATH: the shell's own commands, and others by their full path.
    QFile xdgOpen(m_programs.filePath(QStringLiteral("xdg-open")));
    QVERIFY(xdgOpen.open(QIODevice::WriteOnly));
    xdgOpen.write(QStringLiteral("#!/bin/sh\necho \"$1\" > '%1.new'\n/bin/mv '%1.new' '%1'\n")
                      .arg(opened)
                      .toUtf8());
    xdgOpen.close();
    QVERIFY(xdgOpen.setPermissions(xdgOpen.permissions() | QFile::ExeOwner));

    clickOpenAccessibilitySettings();
    QTRY_VERIFY(QFile::exists(opened));
    QFile argument(opened);
    QVERIFY(argument.open(QIODevice::ReadOnly));
    QCOMPARE(QUrl(QString::fromUtf8(argument.readAll()).trimmed()).toLocalFile(),
             permissionsHelpPath());
    QVERIFY(!m_app->helpNotice->isVisibleTo(m_app->window));
}

TOLVANE_XVFB_TEST_MAIN(PermissionsHelpTest, QApplication)

#include "PermissionsHelpTest.moc"
