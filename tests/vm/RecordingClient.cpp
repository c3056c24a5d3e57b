// A native Wayland client that writes down what the compositor gives it: a window that records
// every key press and release and every mouse button press and release, one line per event,
// written out at once, so that a test reads what reached an application through the compositor.
//
//   tolvane_vm_recording_client [--title TITLE] [--output FILE] [--full-screen]
//
// With --full-screen the window covers the screen, so the pointer is over it wherever it is.
// Writes to FILE (created or emptied) or else to the standard output, and runs until it is
// terminated. The lines, fields separated by single spaces:
//
//   platform NAME                   the Qt platform, first
//   shown                           once the compositor has shown the window
//   focus in | focus out            the window got or lost the keyboard focus
//   key press|release key=0xQTKEY native=SCANCODE text=TEXT modifiers=0xMODIFIERS repeat=0|1
//       time=MS received=US
//   button press|release button=QTBUTTON time=MS received=US
//
// TEXT is percent-encoded UTF-8 (empty for a key with no text); time is the event's own time
// stamp from the compositor, in milliseconds; received is CLOCK_MONOTONIC when the client read
// it, in microseconds, to compare with when the event was made in the same machine.

#include <QByteArray>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRasterWindow>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

namespace
{

// Each line goes out whole and at once, so that a reader never waits for a buffer to fill and
// nothing written is lost when the client is killed.
class Log
{
public:
    bool open(const QString& path)
    {
        if (path.isEmpty())
            return m_file.open(STDOUT_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered);
        m_file.setFileName(path);
        return m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered);
    }
    void write(const QByteArray& line) { m_file.write(line + '\n'); }

private:
    QFile m_file;
};

qint64 monotonicMicroseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

QByteArray pressOrRelease(const QEvent* event)
{
    const bool press =
        event->type() == QEvent::KeyPress || event->type() == QEvent::MouseButtonPress;
    return press ? "press" : "release";
}

class RecordingWindow : public QRasterWindow
{
public:
    explicit RecordingWindow(Log& log) : m_log(log) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter(this).fillRect(QRect(QPoint(), size()), Qt::darkMagenta);
    }
    void exposeEvent(QExposeEvent* event) override
    {
        QRasterWindow::exposeEvent(event);
        if (isExposed() && !m_shown) {
            m_shown = true;
            m_log.write("shown");
        }
    }
    void focusInEvent(QFocusEvent*) override { m_log.write("focus in"); }
    void focusOutEvent(QFocusEvent*) override { m_log.write("focus out"); }
    void keyPressEvent(QKeyEvent* event) override { recordKey(event); }
    void keyReleaseEvent(QKeyEvent* event) override { recordKey(event); }
    void mousePressEvent(QMouseEvent* event) override { recordButton(event); }
    void mouseReleaseEvent(QMouseEvent* event) override { recordButton(event); }
    // A second press soon after a first comes as a double click as well; the press itself was
    // recorded already.
    void mouseDoubleClickEvent(QMouseEvent*) override {}

private:
    void recordKey(const QKeyEvent* event)
    {
        m_log.write("key " + pressOrRelease(event) + " key=0x" +
                    QByteArray::number(event->key(), 16) +
                    " native=" + QByteArray::number(event->nativeScanCode()) +
                    " text=" + event->text().toUtf8().toPercentEncoding() + " modifiers=0x" +
                    QByteArray::number(uint(event->modifiers()), 16) +
                    " repeat=" + (event->isAutoRepeat() ? "1" : "0") + times(event));
    }
    void recordButton(const QMouseEvent* event)
    {
        m_log.write("button " + pressOrRelease(event) +
                    " button=" + QByteArray::number(uint(event->button())) + times(event));
    }
    static QByteArray times(const QInputEvent* event)
    {
        return " time=" + QByteArray::number(event->timestamp()) +
               " received=" + QByteArray::number(monotonicMicroseconds());
    }

    Log& m_log;
    bool m_shown = false;
};

QString option(const QStringList& arguments, const QString& name)
{
    const qsizetype at = arguments.indexOf(name);
    return at >= 0 && at + 1 < arguments.size() ? arguments.at(at + 1) : QString();
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication application(argc, argv);
    const QStringList arguments = QGuiApplication::arguments();
    Log log;
    if (!log.open(option(arguments, QStringLiteral("--output")))) {
        std::fprintf(stderr, "%s: cannot write the record\n", argv[0]);
        return 1;
    }
    log.write("platform " + QGuiApplication::platformName().toUtf8());
    RecordingWindow window(log);
    const QString title = option(arguments, QStringLiteral("--title"));
    window.setTitle(title.isEmpty() ? QStringLiteral("Recording client") : title);
    window.resize(640, 480);
    if (arguments.contains(QStringLiteral("--full-screen")))
        window.showFullScreen();
    else
        window.show();
    QGuiApplication::exec();
    // Qt 6.4's Wayland plugin can trip libwayland's refcount assertion while it tears the
    // connection down; everything recorded is written already.
    std::_Exit(0);
}
