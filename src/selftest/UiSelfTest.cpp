#include "App.h"
#include "Engine.h"
#include "Settings.h"
#include "Theme.h"
#include "Window.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPixmap>
#include <QPushButton>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

// The --ui-test run: the real window, built and themed but never shown, driven through the
// handlers its controls use, then checked for its look and its layout at two sizes.

namespace
{

const QSize expandedSize{1440, 900};

[[noreturn]] void fail(const QString& report)
{
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", report.toLocal8Bit().constData());
    std::exit(1);
}

void check(int number, bool passed, const char* what)
{
    if (!passed)
        fail(QStringLiteral("UI self-test check %1 failed: %2")
                 .arg(number)
                 .arg(QLatin1String(what)));
}

void pass(const QString& line)
{
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
}

bool isControl(const QWidget* view)
{
    return qobject_cast<const QLabel*>(view) || qobject_cast<const QLineEdit*>(view) ||
           qobject_cast<const QAbstractButton*>(view) || qobject_cast<const QComboBox*>(view);
}

QString describe(const QWidget* control)
{
    QString text;
    if (auto* label = qobject_cast<const QLabel*>(control))
        text = label->text();
    else if (auto* field = qobject_cast<const QLineEdit*>(control))
        text = field->text();
    else if (auto* button = qobject_cast<const QAbstractButton*>(control))
        text = button->text().isEmpty() ? button->accessibleName() : button->text();
    else if (auto* popUp = qobject_cast<const QComboBox*>(control))
        text = popUp->currentText();
    return QStringLiteral("%1 \"%2\"").arg(QLatin1String(control->metaObject()->className()), text);
}

// Every control below root, hidden ones included, must lie within root's bounds, give or take
// one pixel. Answers how many controls it saw.
int inspect(QWidget* root, QWidget* view)
{
    int count = 0;
    if (isControl(view)) {
        const QRect rect(view->mapTo(root, QPoint(0, 0)), view->size());
        const bool within = rect.x() >= -1 && rect.x() + rect.width() <= root->width() + 1 &&
                            rect.y() >= -1 && rect.y() + rect.height() <= root->height() + 1;
        if (!within)
            fail(QStringLiteral("Clipped control: %1 (%2, %3, %4 x %5)")
                     .arg(describe(view))
                     .arg(rect.x())
                     .arg(rect.y())
                     .arg(rect.width())
                     .arg(rect.height()));
        ++count;
    }
    for (QObject* child : view->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        // Pop-up lists are windows of their own, outside the content.
        if (widget && !widget->isWindow())
            count += inspect(root, widget);
    }
    return count;
}

// The menu item that toggles full screen, with the desktop's standard keys and Control-Super-F.
bool hasFullScreenItem(const QMenuBar* menuBar)
{
    if (!menuBar)
        return false;
    QList<QKeySequence> keys = QKeySequence::keyBindings(QKeySequence::FullScreen);
    keys.append(QKeySequence(Qt::CTRL | Qt::META | Qt::Key_F));
    const QList<QAction*> actions = menuBar->findChildren<QAction*>();
    for (const QAction* action : actions) {
        if (action->text() != QStringLiteral("Toggle Full Screen"))
            continue;
        return std::all_of(keys.begin(), keys.end(), [action](const QKeySequence& key) {
            return action->shortcuts().contains(key);
        });
    }
    return false;
}

void writePreview(QWidget* root)
{
    const QPixmap image = root->grab();
    if (image.isNull())
        return;
    QString folder = qEnvironmentVariable("TOLVANE_PREVIEW_DIR");
    if (folder.isEmpty())
        folder = QDir::currentPath();
    // A preview that cannot be written is not a failure of the test.
    image.save(QDir(folder).filePath(QStringLiteral("ui-preview.png")), "PNG");
}

} // namespace

void App::runUiSelfTest()
{
    // Phase 1: the real edit handlers.
    const std::optional<Preset> saved = currentPreset();
    check(1, saved.has_value(), "the controls do not form a valid preset");

    PresetStore* store = presetStore();
    check(2, store && store->save(*saved, QStringLiteral("Protected")),
          "saving the preset \"Protected\" failed");

    Defaults* settings = defaults();
    const auto savedInterval0 = [settings] {
        return settings ? settings->number(SettingsKeys::interval(0)) : std::nullopt;
    };

    fields[0]->setText(QStringLiteral("0.125"));
    m_engine.running = {true, true};
    controlTextDidChange(fields[0]);
    check(3,
          m_engine.intervals[0] == 0.125 && savedInterval0() == 0.125 && !m_engine.running[0] &&
              !m_engine.running[1],
          "a valid edit was not applied, saved and stopping the macros");

    fields[0]->setText(QString());
    controlTextDidChange(fields[0]);
    check(4, !settingsValid && savedInterval0() == 0.125 && !buttons[0]->isEnabled(),
          "an invalid edit changed the saved state or left Start enabled");

    fields[0]->setText(QStringLiteral("0.05"));
    shortcuts[1]->setCurrentIndex(shortcuts[0]->currentIndex());
    autoSave();
    check(5, !settingsValid, "a shortcut collision was accepted");

    shortcuts[1]->setCurrentIndex(1);
    autoSave();
    check(6, settingsValid && m_engine.intervals[0] == 0.05,
          "the pending edit was not applied once the collision was gone");

    const QMap<QString, Preset> presets = store->all();
    check(7,
          presets.contains(QStringLiteral("Protected")) &&
              presets.value(QStringLiteral("Protected")) == *saved,
          "editing the live settings changed a saved preset");

    // The handlers the window really uses: each control's own signal must reach autoSave, which
    // stops the macros and keeps the (unchanged, valid) settings.
    const auto reachesAutoSave = [this](auto emitSignal) {
        m_engine.running = {true, true};
        emitSignal();
        return !m_engine.running[0] && !m_engine.running[1] && settingsValid;
    };
    bool wired = true;
    for (QLineEdit* field : fields)
        wired = wired && reachesAutoSave([field] { Q_EMIT field->textEdited(field->text()); });
    for (QComboBox* popUp : shortcuts)
        wired =
            wired && reachesAutoSave([popUp] { Q_EMIT popUp->activated(popUp->currentIndex()); });
    wired = wired && reachesAutoSave([this] { Q_EMIT output->activated(output->currentIndex()); });
    check(8, wired, "a field or pop-up is not wired to the auto-save");

    const std::optional<Defaults> fresh = Defaults::suite(testSuite);
    check(9, fresh && fresh->number(SettingsKeys::interval(0)) == 0.05,
          "the save is not visible through a fresh handle");

    Defaults::removeDomain(testSuite);
    pass(QStringLiteral("PASS: real auto-save handlers, invalid drafts preserve saved state, "
                        "collision recovery, stop-on-edit, preset isolation and persistence."));

    // Phase 2: window, theme and layout.
    check(12, window && window->centralWidget(), "the window or its content view is missing");
    QWidget* root = window->centralWidget();
    refresh();
    layoutSubtree(window);
    int controls = inspect(root, root);

    const bool resizable = window->maximumWidth() > window->minimumWidth() &&
                           window->maximumHeight() > window->minimumHeight();
    check(13, resizable && hasFullScreenItem(m_menuBar),
          "the window cannot be resized or made full screen");

    check(14,
          root->palette().color(QPalette::Window) == QColor(Qt::black) &&
              root->autoFillBackground() && textColor(fields[0]) == hackerGreen &&
              textColor(fields[1]) == hackerGreen,
          "the window is not black or the interval fields are not green");

    setContentSize(window, expandedSize);
    controls += inspect(root, root);

    setContentSize(window, contentSize);
    pass(QStringLiteral("PASS: fullscreen capability, black/green theme, compact and expanded "
                        "layout."));

    check(18, controls > 20 && !m_engine.running[0] && !m_engine.running[1],
          "too few controls, or a macro is running");

    writePreview(root);

    pass(QStringLiteral("PASS: native UI contains %1 controls within window bounds; both macros "
                        "OFF.")
             .arg(controls));
    std::fflush(stdout);
    std::exit(0);
}
