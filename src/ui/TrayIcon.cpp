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

TrayIcon* TrayIcon::create(QObject* parent)
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return nullptr;
    return new TrayIcon(parent);
}

TrayIcon::TrayIcon(QObject* parent)
    : QObject(parent), m_menu(new QMenu), m_icon(new QSystemTrayIcon(this))
{
    for (int i = 0; i < 2; ++i) {
        m_run[static_cast<std::size_t>(i)] =
            m_menu->addAction(QString(), this, [this, i] { Q_EMIT toggleRequested(i); });
    }
    m_menu->addAction(QStringLiteral("Stop all"), this, &TrayIcon::stopAllRequested);
    m_menu->addSeparator();
    m_menu->addAction(QStringLiteral("Show Tolvane"), this, &TrayIcon::showWindowRequested);
    m_menu->addAction(QStringLiteral("Quit Tolvane"), this, &TrayIcon::quitRequested);
    m_icon->setContextMenu(m_menu);
    // A click on the icon itself brings the window, as its menu's "Show Tolvane" does.
    QObject::connect(m_icon, &QSystemTrayIcon::activated, this,
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         if (reason == QSystemTrayIcon::Trigger)
                             Q_EMIT showWindowRequested();
                     });
}

TrayIcon::~TrayIcon()
{
    // The icon lets go of its menu first; the menu is a window of its own, not a child.
    delete m_icon;
    delete m_menu;
}

void TrayIcon::show(const std::array<TrayMacro, 2>& macros)
{
    for (std::size_t i = 0; i < 2; ++i) {
        m_run[i]->setText(runName(static_cast<int>(i), macros[i].state != RunState::Off));
        m_run[i]->setEnabled(macros[i].runnable);
    }
    const QString shown = toolTip(macros);
    if (shown == m_shown)
        return;
    m_shown = shown;
    m_icon->setIcon(stateIcon(macros));
    m_icon->setToolTip(shown);
    m_icon->show();
}
