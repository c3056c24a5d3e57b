#include "AppFixture.h"
#include "Reach.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScreen>
#include <QScrollBar>
#include <QWindow>

using namespace fixture;

// The window on screens that are too low for it: a netbook's 1024 x 600 and 2560 x 1400 at
// scale 2 (1280 x 700 logical pixels, as 2560 x 1440 with a panel), beside a desk's screen that
// has room. The window's minimum stays 580 x 700 of content where the screen has the room, is
// the screen's available area where it has not, and follows the window from screen to screen.
class SmallScreenTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { forgetSettings(); }

    void theWindowFitsTheScreenItIsOn_data();
    void theWindowFitsTheScreenItIsOn();
    void theMinimumFollowsTheWindowToAScreenWithRoomAndBack();
};

namespace
{

// The offscreen platform's screens; the first by name is the primary, where the launch opens.
const char* const netbook = "1 netbook";
const char* const desk = "2 desk";
const char* const scaled = "3 scaled";

QJsonObject screen(const char* name, int x, int width, int height, int dpi = 96)
{
    return {{"name", QLatin1String(name)},
            {"x", x},
            {"y", 0},
            {"width", width},
            {"height", height},
            {"logicalDpi", dpi},
            {"logicalBaseDpi", 96}};
}

QByteArray screens()
{
    const QJsonArray all{screen(netbook, 0, 1024, 600), screen(desk, 1024, 1920, 1080),
                         screen(scaled, 2944, 2560, 1400, 192)};
    return QJsonDocument(QJsonObject{{"screens", all}}).toJson();
}

QScreen* screenNamed(const QString& name)
{
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen->name() == name)
            return screen;
    }
    return nullptr;
}

// As a user drags the window there: it goes to the screen's corner and onto that screen.
void moveTo(QMainWindow* window, QScreen* screen)
{
    window->move(screen->availableGeometry().topLeft() + QPoint(40, 40));
    window->windowHandle()->setScreen(screen);
}

// The window's size, frame excluded, that shows the whole content.
QSize wholeContent(QMainWindow* window)
{
    return QSize(580, 700) + (window->size() - window->centralWidget()->size());
}

// The room the screen's available area leaves the window inside its frame.
QSize room(QMainWindow* window, QScreen* screen)
{
    return screen->availableGeometry().size() - (window->frameGeometry().size() - window->size());
}

bool scrollsUpAndDown(QMainWindow* window)
{
    return qobject_cast<QScrollArea*>(window->centralWidget())->verticalScrollBar()->isVisible();
}

} // namespace

void SmallScreenTest::theWindowFitsTheScreenItIsOn_data()
{
    QTest::addColumn<QString>("screen");
    QTest::addColumn<bool>("hasRoom");
    QTest::newRow("netbook, where it opens") << netbook << false;
    QTest::newRow("desk") << desk << true;
    QTest::newRow("scaled") << scaled << false;
}

void SmallScreenTest::theWindowFitsTheScreenItIsOn()
{
    QFETCH(QString, screen);
    QFETCH(bool, hasRoom);
    QScreen* target = screenNamed(screen);
    QVERIFY(target);
    QCOMPARE(QGuiApplication::primaryScreen()->name(), QLatin1String(netbook));
    QCOMPARE(screenNamed(scaled)->geometry().size(), QSize(1280, 700));

    Launch run;
    App& app = run.launch();
    QMainWindow* window = app.window;
    QVERIFY(QTest::qWaitForWindowExposed(window));
    if (window->screen() != target)
        moveTo(window, target);

    QTRY_COMPARE(window->screen(), target);
    QTRY_VERIFY(target->availableGeometry().contains(window->frameGeometry()));
    QCOMPARE(window->minimumSize(), wholeContent(window).boundedTo(room(window, target)));
    if (hasRoom) {
        QTRY_COMPARE(window->centralWidget()->size(), QSize(580, 700));
        QTRY_VERIFY(!scrollsUpAndDown(window));
        return;
    }
    // Its bottom row is on the screen too, as the content scrolls.
    QCOMPARE(window->minimumWidth(), wholeContent(window).width());
    QTRY_COMPARE(window->height(), room(window, target).height());
    QTRY_VERIFY(scrollsUpAndDown(window));
    QCOMPARE(reachEveryControl(app), 37);
}

void SmallScreenTest::theMinimumFollowsTheWindowToAScreenWithRoomAndBack()
{
    Launch run;
    App& app = run.launch();
    QMainWindow* window = app.window;
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QScreen* small = screenNamed(netbook);
    QTRY_COMPARE(window->height(), room(window, small).height());

    moveTo(window, screenNamed(desk));
    QTRY_COMPARE(window->minimumSize(), wholeContent(window));
    QTRY_COMPARE(window->centralWidget()->size(), QSize(580, 700));
    QTRY_VERIFY(!scrollsUpAndDown(window));

    moveTo(window, small);
    QTRY_COMPARE(window->minimumHeight(), room(window, small).height());
    QTRY_VERIFY(small->availableGeometry().contains(window->frameGeometry()));
    QTRY_VERIFY(scrollsUpAndDown(window));
}

int main(int argc, char** argv)
{
    fixture::prepareEnvironment();
    const QString configuration = home().filePath(QStringLiteral("screens.json"));
    QFile file(configuration);
    if (!file.open(QIODevice::WriteOnly) || file.write(screens()) < 0)
        return 1;
    file.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(configuration));
    QApplication application(argc, argv);
    SmallScreenTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "SmallScreenTest.moc"
