#include "TrayIcon.h"

#include "Theme.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace
{

// The program's icon with a mark for each macro along its foot, keyboard repeat on the left:
// a dim ring while it is off, a green disc while it runs, a green ring with a pause sign while
// it is paused.
QIcon stateIcon(const std::array<TrayMacro, 2>& macros)
{
    constexpr int size = 64;
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPixmap base(QStringLiteral(":/icons/tolvane.png"));
    if (!base.isNull())
        painter.drawPixmap(pixmap.rect(), base);
    for (int i = 0; i < 2; ++i) {
        const QRectF mark(i == 0 ? 2 : size - 28, size - 28, 26, 26);
        const RunState state = macros[static_cast<std::size_t>(i)].state;
        painter.setPen(QPen(state == RunState::Off ? dimGreen : hackerGreen, 3));
        painter.setBrush(state == RunState::Running ? QBrush(hackerGreen) : QBrush(Qt::black));
        painter.drawEllipse(mark.adjusted(1.5, 1.5, -1.5, -1.5));
        if (state == RunState::Paused) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(hackerGreen);
            const QPointF centre = mark.center();
            painter.drawRect(QRectF(centre.x() - 6, centre.y() - 6, 4, 12));
            painter.drawRect(QRectF(centre.x() + 2, centre.y() - 6, 4, 12));
        }
    }
    return QIcon(pixmap);
}

QString toolTip(const std::array<TrayMacro, 2>& macros)
{
    return QStringLiteral("Tolvane\n%1: %2\n%3: %4")
        .arg(macroName(0), stateText(macros[0].state), macroName(1), stateText(macros[1].state));
}

} // namespace

TrayIcon::TrayIcon(QObject* parent) : QObject(parent) {}

TrayIcon::~TrayIcon()
{
    dropIcon();
}

void TrayIcon::show(const std::array<TrayMacro, 2>& macros)
{
    m_macros = macros;
    update();
}

void TrayIcon::setTray(Tray tray, bool present)
{
    bool& known = m_trays[static_cast<std::size_t>(tray)];
    if (known == present)
        return;
    known = present;
    // The toolkit chooses the kind of tray an icon goes to as it makes the icon (Qt 6.4 chooses
    // once, for its first), so the icon is made anew whenever the trays change.
    dropIcon();
    if (m_trays[0] || m_trays[1])
        makeIcon();
}

void TrayIcon::makeIcon()
{
    m_menu = new QMenu;
    for (int i = 0; i < 2; ++i) {
        m_run[static_cast<std::size_t>(i)] =
            m_menu->addAction(QString(), this, [this, i] { Q_EMIT toggleRequested(i); });
    }
    m_menu->addAction(QStringLiteral("Stop all"), this, &TrayIcon::stopAllRequested);
    m_menu->addSeparator();
    m_menu->addAction(QStringLiteral("Show Tolvane"), this, &TrayIcon::showWindowRequested);
    m_menu->addAction(QStringLiteral("Quit Tolvane"), this, &TrayIcon::quitRequested);
    m_icon = new QSystemTrayIcon(this);
    m_icon->setContextMenu(m_menu);
    // A click on the icon itself brings the window, as its menu's "Show Tolvane" does.
    QObject::connect(m_icon, &QSystemTrayIcon::activated, this,
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         if (reason == QSystemTrayIcon::Trigger)
                             Q_EMIT showWindowRequested();
                     });
    update();
}

void TrayIcon::dropIcon()
{
    // The icon lets go of its menu first; the menu is a window of its own, not a child.
    delete m_icon;
    m_icon = nullptr;
    delete m_menu;
    m_menu = nullptr;
    m_run = {};
    m_shown.clear();
}

void TrayIcon::update()
{
    if (!m_icon)
        return;
    for (std::size_t i = 0; i < 2; ++i) {
        m_run[i]->setText(runName(static_cast<int>(i), m_macros[i].state != RunState::Off));
        m_run[i]->setEnabled(m_macros[i].runnable);
    }
    const QString shown = toolTip(m_macros);
    if (shown == m_shown)
        return;
    m_shown = shown;
    m_icon->setIcon(stateIcon(m_macros));
    m_icon->setToolTip(shown);
    m_icon->show();
}
