#include "StopProcess.h"
#include "XvfbTestMain.h"

#include <QCoreApplication>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <optional>

// The real program on a private X server: its window appears at its content size plus the menu
// bar, and a capture of the screen shows it drawn, black with green in it.
class ScreenshotTest : public QObject
{
    Q_OBJECT
public:
    explicit ScreenshotTest(XvfbServer& server) : m_display(server.display()) {}

private Q_SLOTS:
    void initTestCase();
    void theWindowIsDrawnAtItsSize();

private:
    QProcessEnvironment environment() const;
    QByteArray x11(const QString& program, const QStringList& arguments) const;
    std::optional<QRect> tolvaneWindow() const;

    QTemporaryDir m_home;
    const QString m_display;
};

namespace
{

// Generous bounds for a loaded machine; the test only waits this long when something is wrong.
constexpr int patience = 30000;

bool greenish(QRgb pixel)
{
    const QColor colour(pixel);
    return colour.green() > 150 && colour.red() < 120 && colour.blue() < 170;
}

} // namespace

void ScreenshotTest::initTestCase()
{
    for (const char* tool : {"xdotool", "import"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QLatin1String(tool))));
    }
    QVERIFY(m_home.isValid());
}

QProcessEnvironment ScreenshotTest::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_display);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.insert(QStringLiteral("HOME"), m_home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                       m_home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_STATE_HOME"), m_home.filePath(QStringLiteral("state")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home.path());
    return environment;
}

QByteArray ScreenshotTest::x11(const QString& program, const QStringList& arguments) const
{
    QProcess process;
    process.setProcessEnvironment(environment());
    process.start(program, arguments);
    process.waitForFinished(patience);
    return process.readAllStandardOutput();
}

// The frame of the visible top-level window titled "Tolvane", if it is on the screen yet.
std::optional<QRect> ScreenshotTest::tolvaneWindow() const
{
    const QByteArray ids =
        x11(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                        QStringLiteral("--name"), QStringLiteral("^Tolvane$")});
    const QByteArray id = ids.split('\n').value(0).trimmed();
    if (id.isEmpty())
        return std::nullopt;
    QRect frame;
    const QByteArray shell =
        x11(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"),
                                        QStringLiteral("--shell"), QString::fromLatin1(id)});
    for (const QByteArray& line : shell.split('\n')) {
        const QList<QByteArray> pair = line.split('=');
        if (pair.size() != 2)
            continue;
        const int value = pair[1].toInt();
        if (pair[0] == "X")
            frame.moveLeft(value);
        else if (pair[0] == "Y")
            frame.moveTop(value);
        else if (pair[0] == "WIDTH")
            frame.setWidth(value);
        else if (pair[0] == "HEIGHT")
            frame.setHeight(value);
    }
    return frame.isValid() ? std::optional<QRect>(frame) : std::nullopt;
}

void ScreenshotTest::theWindowIsDrawnAtItsSize()
{
    QProcess tolvane;
    tolvane.setProcessEnvironment(environment());
    tolvane.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tolvane.start(QStringLiteral(TOLVANE_BINARY), QStringList());
    QVERIFY(tolvane.waitForStarted(patience));
    auto stop = qScopeGuard([&] { stopProcess(tolvane, patience); });

    std::optional<QRect> frame;
    QTRY_VERIFY_WITH_TIMEOUT((frame = tolvaneWindow()).has_value(), patience);
    // The content is 580 x 700; the menu bar sits above it.
    QCOMPARE(frame->width(), 580);
    QVERIFY2(frame->height() > 700 && frame->height() < 760,
             qPrintable(QString::number(frame->height())));

    // Captured until the window has been painted.
    const QString capture = m_home.filePath(QStringLiteral("screen.png"));
    QImage window;
    const auto painted = [&] {
        x11(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), capture});
        const QImage screen(capture);
        if (screen.size() != XvfbServer::screen)
            return false;
        window = screen.copy(*frame);
        int green = 0;
        for (int y = 0; y < window.height(); ++y) {
            for (int x = 0; x < window.width(); ++x)
                green += greenish(window.pixel(x, y)) ? 1 : 0;
        }
        return green > 200;
    };
    QTRY_VERIFY_WITH_TIMEOUT(painted(), patience);

    QCOMPARE(window.size(), frame->size());
    // The bottom of the content is the black panel, and the picture is no single colour.
    QCOMPARE(QColor(window.pixel(2, window.height() - 3)), QColor(Qt::black));
    QSet<QRgb> colours;
    for (int y = 0; y < window.height(); y += 3) {
        for (int x = 0; x < window.width(); x += 3)
            colours.insert(window.pixel(x, y));
    }
    QVERIFY(colours.size() > 20);
    QVERIFY(tolvane.state() == QProcess::Running);
}

TOLVANE_XVFB_TEST_MAIN(ScreenshotTest, QCoreApplication)
#include "ScreenshotTest.moc"
