// A Qt program as a user's would be on a Wayland session: it opens a window and exits 0 once the
// compositor has shown it, saying which platform Qt chose. Exits 1 when no window is shown.

#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

namespace
{

constexpr int showMilliseconds = 60000;

class Window : public QRasterWindow
{
protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter(this).fillRect(QRect(QPoint(), size()), Qt::darkCyan);
    }
    void exposeEvent(QExposeEvent* event) override
    {
        QRasterWindow::exposeEvent(event);
        if (isExposed())
            QGuiApplication::exit(0);
    }
};

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication application(argc, argv);
    std::printf("platform %s\n", qPrintable(QGuiApplication::platformName()));
    Window window;
    window.resize(320, 200);
    window.show();
    QTimer::singleShot(showMilliseconds, [] { QGuiApplication::exit(1); });
    const int status = QGuiApplication::exec();
    std::printf("%s\n", status == 0 ? "shown" : "never shown");
    std::fflush(stdout);
    // Qt 6.4's Wayland plugin can trip libwayland's refcount assertion while it tears the
    // connection down (a race of its event thread, mended in later Qt releases); what this
    // program reports is already said, so it leaves without the teardown.
    std::_Exit(status);
}
