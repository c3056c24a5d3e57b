#include "StopProcess.h"
#include "WindowManager.h"
#include "XvfbTestMain.h"

#include <QCoreApplication>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <xcb/xcb.h>

// The real program on a private X server: its window appears at its content size plus the menu
// bar, and a capture of the screen shows it drawn, black with green in it. Under a window manager
// with a panel that leaves too little height, the whole window, frame and all, stays within the
// work area, and follows it as the panel comes and goes.
class ScreenshotTest : public QObject
{
    Q_OBJECT
public:
    explicit ScreenshotTest(XvfbServer& server) : m_display(server.display()) {}

private Q_SLOTS:
    void initTestCase();
    void theWindowIsDrawnAtItsSize();
    void theWindowStaysWithinTheWorkAreaAsAPanelComesAndGoes();

private:
    QProcessEnvironment environment() const;
    void launch(QProcess& tolvane) const;
    QByteArray x11(const QString& program, const QStringList& arguments) const;
    QList<int> numbers(const QStringList& xpropArguments) const;
    QByteArray tolvaneWindowId() const;
    std::optional<QRect> tolvaneWindow() const;
    std::optional<QRect> tolvaneFrame() const;
    QRect workArea() const;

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

// A desktop's panel along the bottom of the screen: a dock window that reserves its height with a
// strut, which the window manager takes off the work area. It goes with its connection.
class Panel
{
public:
    Panel(const QString& display, int height)
        : m_connection(xcb_connect(display.toLocal8Bit().constData(), nullptr))
    {
        if (xcb_connection_has_error(m_connection))
            return;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        const auto width = static_cast<uint32_t>(screen->width_in_pixels);
        const xcb_window_t window = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, screen->root, 0,
                          static_cast<int16_t>(screen->height_in_pixels - height),
                          static_cast<uint16_t>(width), static_cast<uint16_t>(height), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        const xcb_atom_t dock = atom("_NET_WM_WINDOW_TYPE_DOCK");
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window,
                            atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1, &dock);
        // Its height at the bottom, along the whole width.
        const uint32_t strut[12] = {0, 0, 0,        static_cast<uint32_t>(height), 0, 0, 0, 0, 0,
                                    0, 0, width - 1};
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window,
                            atom("_NET_WM_STRUT_PARTIAL"), XCB_ATOM_CARDINAL, 32, 12, strut);
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_STRUT"),
                            XCB_ATOM_CARDINAL, 32, 4, strut);
        xcb_map_window(m_connection, window);
        xcb_flush(m_connection);
    }
    ~Panel() { xcb_disconnect(m_connection); }
    Panel(const Panel&) = delete;
    Panel& operator=(const Panel&) = delete;

private:
    xcb_atom_t atom(const char* name)
    {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            m_connection,
            xcb_intern_atom(m_connection, 0, static_cast<uint16_t>(std::strlen(name)), name),
            nullptr);
        const xcb_atom_t found = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return found;
    }

    xcb_connection_t* m_connection;
};

} // namespace

void ScreenshotTest::initTestCase()
{
    for (const char* tool : {"xdotool", "xwininfo", "xprop", "import", "openbox"}) {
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

// The real program, on the test's display with the test's own folders.
void ScreenshotTest::launch(QProcess& tolvane) const
{
    tolvane.setProcessEnvironment(environment());
    tolvane.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tolvane.start(QStringLiteral(TOLVANE_BINARY), QStringList());
}

QByteArray ScreenshotTest::x11(const QString& program, const QStringList& arguments) const
{
    QProcess process;
    process.setProcessEnvironment(environment());
    process.start(program, arguments);
    process.waitForFinished(patience);
    return process.readAllStandardOutput();
}

// The whole numbers of an xprop answer, in order: "NAME(CARDINAL) = 0, 0, 1024, 668".
QList<int> ScreenshotTest::numbers(const QStringList& xpropArguments) const
{
    const QByteArray answer = x11(QStringLiteral("xprop"), xpropArguments);
    QList<int> found;
    const qsizetype equals = answer.indexOf('=');
    if (equals < 0)
        return found;
    for (const QByteArray& item : answer.mid(equals + 1).split(',')) {
        bool number = false;
        const int value = item.trimmed().toInt(&number);
        if (number)
            found << value;
    }
    return found;
}

// The visible top-level window titled "Tolvane", if it is on the screen yet.
QByteArray ScreenshotTest::tolvaneWindowId() const
{
    const QByteArray ids =
        x11(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                        QStringLiteral("--name"), QStringLiteral("^Tolvane$")});
    return ids.split('\n').value(0).trimmed();
}

// That window's own rectangle on the screen, inside any frame, as the server has it.
std::optional<QRect> ScreenshotTest::tolvaneWindow() const
{
    const QByteArray id = tolvaneWindowId();
    if (id.isEmpty())
        return std::nullopt;
    QRect window;
    const QByteArray info =
        x11(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::fromLatin1(id)});
    for (const QByteArray& line : info.split('\n')) {
        const QList<QByteArray> pair = line.split(':');
        if (pair.size() != 2)
            continue;
        const QByteArray name = pair[0].trimmed();
        const int value = pair[1].trimmed().toInt();
        if (name == "Absolute upper-left X")
            window.moveLeft(value);
        else if (name == "Absolute upper-left Y")
            window.moveTop(value);
        else if (name == "Width")
            window.setWidth(value);
        else if (name == "Height")
            window.setHeight(value);
    }
    return window.isValid() ? std::optional<QRect>(window) : std::nullopt;
}

// The same with the frame the window manager puts around it, once it has said how wide it is.
std::optional<QRect> ScreenshotTest::tolvaneFrame() const
{
    const std::optional<QRect> window = tolvaneWindow();
    if (!window)
        return std::nullopt;
    const QList<int> extents =
        numbers({QStringLiteral("-id"), QString::fromLatin1(tolvaneWindowId()),
                 QStringLiteral("_NET_FRAME_EXTENTS")});
    if (extents.size() != 4)
        return std::nullopt;
    return window->adjusted(-extents[0], -extents[2], extents[1], extents[3]);
}

// Where the window manager lets windows go: the screen less its panels.
QRect ScreenshotTest::workArea() const
{
    const QList<int> area = numbers({QStringLiteral("-root"), QStringLiteral("_NET_WORKAREA")});
    return area.size() >= 4 ? QRect(area[0], area[1], area[2], area[3]) : QRect();
}

void ScreenshotTest::theWindowIsDrawnAtItsSize()
{
    QProcess tolvane;
    launch(tolvane);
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

void ScreenshotTest::theWindowStaysWithinTheWorkAreaAsAPanelComesAndGoes()
{
    WindowManager manager;
    QVERIFY(manager.start(m_display));
    const QRect screen(QPoint(0, 0), XvfbServer::screen);
    QTRY_COMPARE_WITH_TIMEOUT(workArea(), screen, patience);
    // 1024 x 648 is left: less than the window's content, menu bar and title bar.
    const QRect besidePanel(0, 0, screen.width(), screen.height() - 120);
    auto panel = std::make_unique<Panel>(m_display, 120);
    QTRY_COMPARE_WITH_TIMEOUT(workArea(), besidePanel, patience);

    QProcess tolvane;
    launch(tolvane);
    QVERIFY(tolvane.waitForStarted(patience));
    auto stop = qScopeGuard([&] { stopProcess(tolvane, patience); });
    const auto within = [this](const QRect& area) {
        const std::optional<QRect> frame = tolvaneFrame();
        return frame && area.contains(*frame);
    };
    QTRY_VERIFY_WITH_TIMEOUT(within(besidePanel), patience);
    QCOMPARE(tolvaneWindow()->width(), 580);

    // Without the panel the window has its whole content again, and a panel that comes while it
    // runs leaves it on the screen.
    panel.reset();
    QTRY_COMPARE_WITH_TIMEOUT(workArea(), screen, patience);
    QTRY_VERIFY_WITH_TIMEOUT(tolvaneWindow()->height() > 700, patience);
    QVERIFY(within(screen));
    panel = std::make_unique<Panel>(m_display, 120);
    QTRY_COMPARE_WITH_TIMEOUT(workArea(), besidePanel, patience);
    QTRY_VERIFY_WITH_TIMEOUT(within(besidePanel), patience);
    QVERIFY(tolvane.state() == QProcess::Running);
}

TOLVANE_XVFB_TEST_MAIN(ScreenshotTest, QCoreApplication)
#include "ScreenshotTest.moc"
