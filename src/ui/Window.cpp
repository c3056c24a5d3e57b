#include "Window.h"

#include "App.h"
#include "Engine.h"
#include "Interval.h"
#include "KeyTables.h"
#include "PermissionsHelp.h"
#include "PopUpAccessible.h"
#include "RunButtonAccessible.h"
#include "ScreenFit.h"
#include "Theme.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <algorithm>
#include <utility>

namespace
{

const QString iconResource = QStringLiteral(":/icons/tolvane.png");

// The content view's layout: one column of fixed width, centred, a fixed distance below the top
// and as tall as its own contents. Nothing ties it to the bottom. A column that notices make
// taller than the content makes the content taller with it, so the scroll area reaches its end.
class ColumnLayout : public QLayout
{
public:
    explicit ColumnLayout(QWidget* parent) : QLayout(parent) { setContentsMargins(0, 0, 0, 0); }
    ~ColumnLayout() override { delete m_item; }

    void addItem(QLayoutItem* item) override
    {
        delete m_item;
        m_item = item;
    }
    int count() const override { return m_item ? 1 : 0; }
    QLayoutItem* itemAt(int index) const override { return index == 0 ? m_item : nullptr; }
    QLayoutItem* takeAt(int index) override
    {
        return index == 0 ? std::exchange(m_item, nullptr) : nullptr;
    }
    QSize sizeHint() const override { return contentSize; }
    QSize minimumSize() const override { return {0, 0}; }
    Qt::Orientations expandingDirections() const override { return {}; }

    void setGeometry(const QRect& rect) override
    {
        QLayout::setGeometry(rect);
        if (!m_item)
            return;
        const int height = m_item->hasHeightForWidth() ? m_item->heightForWidth(cardWidth)
                                                       : m_item->sizeHint().height();
        m_item->setGeometry(QRect(rect.x() + (rect.width() - cardWidth) / 2, rect.y() + columnTop,
                                  cardWidth, height));
        // Unchanged, this sets nothing, so it cannot start another layout pass.
        if (QWidget* content = parentWidget())
            content->setMinimumHeight(std::max(contentSize.height(), columnTop + height));
    }

private:
    QLayoutItem* m_item = nullptr;
};

// An empty view that takes up the width the other views of a row leave.
QWidget* spacer()
{
    auto* view = new QWidget;
    view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return view;
}

const QString macroNames[2] = {QStringLiteral("Keyboard repeat"),
                               QStringLiteral("Left mouse click")};
const QString checkNames[2] = {QStringLiteral("Enable keyboard repeat"),
                               QStringLiteral("Enable left mouse click")};
const QString intervalDescriptions[2] = {QStringLiteral("Seconds between two key presses"),
                                         QStringLiteral("Seconds between two clicks")};

// The macro as the names of its card's controls say it.
QString macroInText(int i)
{
    return macroNames[i].toLower();
}

// How far a card's notice sits below the shortcut row.
constexpr int noticeGap = 4;

// Fixes a label's or a button's width at that of the widest of its texts.
void holdWidth(QWidget* control, const QStringList& texts)
{
    const QVariant shown = control->property("text");
    int width = 0;
    for (const QString& text : texts) {
        control->setProperty("text", text);
        width = std::max(width, control->sizeHint().width());
    }
    control->setProperty("text", shown);
    control->setFixedWidth(width);
}

// Fixes a label's height at this many lines of its font: a longer text is cut, a shorter one
// starts at the top and leaves the rest empty.
void holdLines(QLabel* label, int lines)
{
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setFixedHeight(lines * label->fontMetrics().lineSpacing());
}

void keepRoomWhenHidden(QWidget* view)
{
    QSizePolicy policy = view->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    view->setSizePolicy(policy);
}

// A label that names the control beside it, for a screen reader too.
QLabel* labelFor(App& app, const QString& text, QWidget* control)
{
    QLabel* label = app.label(text);
    label->setBuddy(control);
    return label;
}

// Every text that changes gets the room of its longest one, in its final font: no state, title
// or notice moves another control, and the column keeps its height.
void holdStill(App& app)
{
    for (int i = 0; i < 2; ++i) {
        holdWidth(app.states[i], {stateText(RunState::Off), stateText(RunState::Running),
                                  stateText(RunState::Paused)});
        holdWidth(app.buttons[i], {runTitle(false), runTitle(true)});
        holdLines(app.shortcutNotices[i], 1);
    }
    // The longest save notices take two lines; a preset's name is cut at the card's edge.
    holdLines(app.saveNotice, 2);
    holdLines(app.presetNotice, 1);
    // The status line shows two lines at most, and keeps them when its text needs one.
    holdLines(app.status, 2);
}

} // namespace

void layoutSubtree(QWidget* root)
{
    root->ensurePolished();
    if (QLayout* layout = root->layout()) {
        layout->invalidate();
        layout->activate();
    }
    // A hidden widget hears of its new size only once it is shown; the scroll area sizes the
    // content from that event.
    if (!root->isVisible() && root->testAttribute(Qt::WA_PendingResizeEvent)) {
        root->setAttribute(Qt::WA_PendingResizeEvent, false);
        QResizeEvent resized(root->size(), QSize());
        QCoreApplication::sendEvent(root, &resized);
    }
    for (QObject* child : root->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (widget && !widget->isWindow())
            layoutSubtree(widget);
    }
}

void setContentSize(QMainWindow* window, const QSize& size)
{
    layoutSubtree(window);
    const QSize chrome = window->size() - window->centralWidget()->size();
    window->resize(size + chrome);
    layoutSubtree(window);
}

QWidget* contentView(const QMainWindow* window)
{
    auto* area = qobject_cast<QScrollArea*>(window->centralWidget());
    return area ? area->widget() : nullptr;
}

void describe(QWidget* control, const QString& name, const QString& description)
{
    control->setAccessibleName(name);
    control->setAccessibleDescription(description);
}

QString macroName(int index)
{
    return macroNames[index];
}

QString stateText(RunState state)
{
    switch (state) {
    case RunState::Off:
        return QStringLiteral("OFF");
    case RunState::Running:
        return QStringLiteral("RUNNING");
    case RunState::Paused:
        return QStringLiteral("PAUSED · app focused");
    }
    return {};
}

QString runName(int index, bool running)
{
    return runTitle(running) + QLatin1Char(' ') + macroInText(index);
}

QString runTitle(bool running)
{
    return running ? QStringLiteral("Stop") : QStringLiteral("Start");
}

void showRunTitle(QPushButton* button, bool running)
{
    // Each refresh shows the title again: an unchanged one tells a screen reader nothing.
    button->setText(runTitle(running));
}

void showInterval(QLineEdit* field, double seconds)
{
    field->setText(intervalText(seconds));
    field->setCursorPosition(0);
}

void App::buildIcon()
{
    // The resources live in a static library, whose unreferenced initialiser the linker drops.
    Q_INIT_RESOURCE(resources);
    QPixmap pixmap;
    if (pixmap.load(iconResource))
        QApplication::setWindowIcon(QIcon(pixmap));
    // Lets the desktop match the window to the installed desktop entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(TOLVANE_APP_ID));
}

void App::buildMenus()
{
    m_menuBar = new QMenuBar;
    // Alt and the underlined letter open a menu, as in other desktop programs; what is shown, and
    // what assistive tools read, is the title without its '&'.
    QMenu* application = m_menuBar->addMenu(QStringLiteral("&Tolvane"));
    QAction* quit = application->addAction(QStringLiteral("Quit Tolvane"));
    quit->setShortcut(QKeySequence::Quit);
    quit->setMenuRole(QAction::QuitRole);
    QObject::connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit);

    QMenu* view = m_menuBar->addMenu(QStringLiteral("&View"));
    QAction* toggle = view->addAction(QStringLiteral("Toggle Full Screen"));
    QList<QKeySequence> keys = QKeySequence::keyBindings(QKeySequence::FullScreen);
    const QKeySequence controlSuper(Qt::CTRL | Qt::META | Qt::Key_F);
    if (!keys.contains(controlSuper))
        keys.append(controlSuper);
    toggle->setShortcuts(keys);
    QObject::connect(toggle, &QAction::triggered, this, &App::fullScreen);

    // F10 opens the first menu, as GTK and KDE programs do; the arrow keys go on from there.
    auto* openMenus = new QShortcut(QKeySequence(Qt::Key_F10), m_menuBar);
    QObject::connect(openMenus, &QShortcut::activated, m_menuBar,
                     [bar = m_menuBar] { bar->setActiveAction(bar->actions().constFirst()); });
}

// The window in the order of its parts, top to bottom.
void App::buildWindow()
{
    applyDarkAppearance();
    installPopUpAccessible();
    QWidget* column = buildColumn(buildFrame());
    QLabel* header = addHeader(column);
    for (int i = 0; i < 2; ++i)
        arrange(column, buildMacroCard(i));
    QPushButton* stop = addOutputRow(column);
    QLabel* presetsHeader = addPresetsCard(column);
    addStatusRows(column);

    // The theme, then the colours and fonts that differ from it.
    theme(column);
    setTextColor(header, hackerGreen);
    setTextColor(presetsHeader, Palette::controlText());
    setTextColor(stop, hackerGreen);
    setTextColor(helpNotice, hackerGreen);
    for (QLabel* notice : {saveNotice, presetNotice, status, helpNotice})
        notice->setFont(monospacedFont(11, QFont::Normal));
    holdStill(*this);

    layoutSubtree(window);
}

// The window and its black content view, centred on the screen. Answers the content view.
QWidget* App::buildFrame()
{
    window = new QMainWindow;
    window->setWindowTitle(QStringLiteral("Tolvane"));
    auto* content = new QWidget;
    content->setMinimumSize(contentSize);
    content->setAutoFillBackground(true);
    // Tiling window managers impose their own size, smaller than the minimum asked for; the
    // content then scrolls, so every control stays reachable.
    auto* scrolling = new QScrollArea;
    scrolling->setFrameShape(QFrame::NoFrame);
    scrolling->setWidgetResizable(true);
    scrolling->setAutoFillBackground(true);
    scrolling->setWidget(content);
    window->setCentralWidget(scrolling);
    if (m_menuBar)
        window->setMenuBar(m_menuBar);
    QPalette black = window->palette();
    black.setColor(QPalette::Window, Qt::black);
    window->setPalette(black);
    setContentSize(window, contentSize);
    // The window asks for room for the whole content wherever its screen has it.
    new ScreenFit(window, window->size());
    if (QScreen* screen = window->screen())
        window->move(screen->availableGeometry().center() - window->rect().center());
    return content;
}

// The column of cards and rows, one card wide, in the content view.
QWidget* App::buildColumn(QWidget* content)
{
    auto* column = new QWidget;
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(18);
    column->setFixedWidth(cardWidth);
    (new ColumnLayout(content))->addWidget(column);
    return column;
}

// The title with the full-screen button, and the hint below it. Answers the title.
QLabel* App::addHeader(QWidget* column)
{
    QLabel* header = label(QStringLiteral("> TOLVANE"), true);
    header->setFont(monospacedFont(21, QFont::DemiBold));
    QPushButton* fullScreenButton = button(QStringLiteral("Full screen"), &App::fullScreen);
    describe(fullScreenButton, QStringLiteral("Full screen"),
             QStringLiteral("Shows the window full screen, or as it was before"));
    QWidget* headerRow = row({header, spacer(), fullScreenButton});
    headerRow->setFixedWidth(cardWidth);
    arrange(column, headerRow);
    arrange(column,
            label(QStringLiteral("Toggle once to repeat. Escape always stops both macros.")));
    return header;
}

// One macro's card: its enable checkbox, title, state and Start button; its shortcut and
// interval; and the notice of a shortcut another program holds.
QFrame* App::buildMacroCard(int i)
{
    const QString macro = macroInText(i);
    QLabel* state = label(QStringLiteral("OFF"), true);
    // One line beside the Start button, whichever state it reads.
    state->setWordWrap(false);
    state->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    state->setAccessibleDescription(
        QStringLiteral("Whether %1 is off, running or paused").arg(macro));
    states.append(state);

    auto* check = new QCheckBox(macroNames[i]);
    check->setProperty("tag", i);
    check->setChecked(m_engine.enabled[i]);
    QObject::connect(check, &QCheckBox::clicked, this, [this, check] { enableChanged(check); });
    checks.append(check);

    QPushButton* start = button(runTitle(false), nullptr);
    makeRunButtonAccessible(start, i);
    start->setAccessibleDescription(
        QStringLiteral("Starts or stops %1; it pauses while this window is active").arg(macro));
    start->setProperty("tag", i);
    QObject::connect(start, &QPushButton::clicked, this, [this, start] { runClicked(start); });
    buttons.append(start);

    QLabel* title = label(macroNames[i], true);
    check->setText(QString());
    describe(check, checkNames[i],
             QStringLiteral("Lets the shortcut and the Start button run %1").arg(macro));
    QWidget* top = row({check, title, spacer(), state, start});
    top->setFixedWidth(cardWidth - 2 * cardInset);

    auto* shortcut = new QComboBox;
    shortcut->setFixedHeight(controlHeight);
    for (const ShortcutChoice& choice : choices)
        shortcut->addItem(
            QString::fromUtf8(choice.name.data(), static_cast<qsizetype>(choice.name.size())));
    shortcut->setCurrentIndex(choiceIndex(m_engine.keys[i]));
    describe(
        shortcut, macroNames[i] + QStringLiteral(" shortcut"),
        QStringLiteral("The key that starts and stops %1 from another application").arg(macro));
    QObject::connect(shortcut, &QComboBox::activated, this, &App::autoSave);
    shortcuts.append(shortcut);

    auto* field = new QLineEdit;
    showInterval(field, m_engine.intervals[i]);
    field->setFixedWidth(75);
    field->setFixedHeight(controlHeight);
    describe(field, macroNames[i] + QStringLiteral(" interval"), intervalDescriptions[i]);
    QObject::connect(field, &QLineEdit::textEdited, this,
                     [this, field] { controlTextDidChange(field); });
    fields.append(field);

    QWidget* bottom = row({labelFor(*this, QStringLiteral("Shortcut"), shortcut), shortcut,
                           labelFor(*this, QStringLiteral("Every"), field), field,
                           label(QStringLiteral("seconds"))});
    QLabel* notice = label(QString());
    notice->setFixedWidth(cardWidth - 2 * cardInset);
    // Hidden until there is something to tell, its line stays reserved meanwhile, so that nothing
    // below moves when it shows.
    keepRoomWhenHidden(notice);
    notice->hide();
    shortcutNotices.append(notice);
    // Close under the shortcut row, which it is about: at the card spacing, two cards with their
    // notices would not leave the rest of the column room in the smallest window.
    QFrame* macroCard = card({top, stack({bottom, notice}, noticeGap)});
    describe(macroCard, macroNames[i],
             QStringLiteral("Whether %1 may run, its state, shortcut and interval").arg(macro));
    return macroCard;
}

// The digit to type and "Stop all · Esc", then the notes and the save notice. Answers the stop
// button.
QPushButton* App::addOutputRow(QWidget* column)
{
    output = new QComboBox;
    output->setFixedHeight(controlHeight);
    for (int digit = 0; digit <= 9; ++digit)
        output->addItem(QString::number(digit));
    output->setCurrentIndex(m_engine.digit);
    QObject::connect(output, &QComboBox::activated, this, &App::autoSave);
    describe(output, QStringLiteral("Keyboard output"),
             QStringLiteral("The digit that keyboard repeat types"));
    QPushButton* stop = button(QStringLiteral("Stop all · Esc"), &App::stopAll);
    describe(stop, QStringLiteral("Stop all"),
             QStringLiteral("Stops keyboard repeat and left mouse click; Escape does the same "
                            "from any application"));
    QWidget* outputRow =
        row({labelFor(*this, QStringLiteral("Keyboard output"), output), output, spacer(), stop});
    outputRow->setFixedWidth(cardWidth);
    arrange(column, outputRow);

    arrange(column, label(QStringLiteral("Paused while editing here. Mouse clicks follow your "
                                         "pointer.\n0.001s is best effort; actual speed varies.")));
    saveNotice->setWordWrap(true);
    arrange(column, saveNotice);
    return stop;
}

// The named presets card, its list filled. Answers its heading.
QLabel* App::addPresetsCard(QWidget* column)
{
    presetName->setPlaceholderText(QStringLiteral("Preset name"));
    presetName->setFixedWidth(220);
    presetList->setFixedWidth(220);
    presetName->setFixedHeight(controlHeight);
    presetList->setFixedHeight(controlHeight);
    describe(presetName, QStringLiteral("Preset name"),
             QStringLiteral("The name to save the current settings under"));
    describe(presetList, QStringLiteral("Saved presets"),
             QStringLiteral("The preset that Load, Rename and Delete act on"));
    QPushButton* save = button(QStringLiteral("Save preset"), &App::savePreset);
    describe(save, QStringLiteral("Save preset"),
             QStringLiteral("Saves the current settings under the preset name"));
    QPushButton* load = button(QStringLiteral("Load"), &App::loadPreset);
    describe(load, QStringLiteral("Load preset"),
             QStringLiteral("Loads the selected preset; both macros stop"));
    QPushButton* rename = button(QStringLiteral("Rename"), &App::renamePreset);
    describe(rename, QStringLiteral("Rename preset"),
             QStringLiteral("Renames the selected preset"));
    QPushButton* remove = button(QStringLiteral("Delete"), &App::deletePreset);
    describe(remove, QStringLiteral("Delete preset"),
             QStringLiteral("Deletes the selected preset, after asking"));
    QLabel* presetsHeader = label(QStringLiteral("NAMED PRESETS"));
    presetsHeader->setFont(monospacedFont(11, QFont::DemiBold));
    QFrame* presets =
        card({presetsHeader, row({presetName, save}), row({presetList, load, rename, remove})});
    describe(presets, QStringLiteral("Named presets"),
             QStringLiteral("Saves the settings of both macros under a name, and loads, renames "
                            "and deletes them"));
    arrange(column, presets);
    // One line: a long outcome is cut at the card's edge rather than widening it.
    presetNotice->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    arrange(presets, presetNotice);
    reloadPresets(std::nullopt);
    return presetsHeader;
}

// The status line, at most two lines (limited once its font is set), and the permission row
// with the help page's notice under it.
void App::addStatusRows(QWidget* column)
{
    status->setWordWrap(true);
    status->setAccessibleDescription(QStringLiteral("Whether Tolvane can watch the keyboard"));
    arrange(column, status);
    // Their actions, settings() and connect(), are the listener's: the launch connects them.
    m_openSettings = button(QStringLiteral("Open Accessibility Settings"), nullptr);
    m_retryConnection = button(QStringLiteral("Retry connection"), nullptr);
    describe(m_openSettings, QStringLiteral("Open Accessibility Settings"),
             QStringLiteral("Opens the help page on the permission each desktop needs"));
    describe(m_retryConnection, QStringLiteral("Retry connection"),
             QStringLiteral("Tries again to connect to the keyboard"));
    helpNotice = label(QString());
    // The path is there to be copied into a browser.
    helpNotice->setTextInteractionFlags(Qt::TextSelectableByMouse);
    helpNotice->setFixedWidth(cardWidth);
    // Hidden until needed, and without a size meanwhile, as the layout leaves it. The last view
    // of the column, it moves nothing when it shows.
    helpNotice->hide();
    helpNotice->resize(helpNotice->width(), 0);
    QWidget* permission = stack({row({m_openSettings, m_retryConnection}), helpNotice}, 12);
    permission->setFixedWidth(cardWidth);
    arrange(column, permission);
}

void App::showPermissionsHelpNotice(bool unopened)
{
    const QString path = permissionsHelpPath();
    helpNotice->setText(path.isEmpty() ? QStringLiteral("Could not open the help page.")
                                       : QStringLiteral("Could not open the help page: ") + path);
    helpNotice->setVisible(unopened);
    // Below the rows every other state and notice keeps room for, it can take the column past
    // the bottom of the smallest window: the content then scrolls to it, as it answers a click.
    if (!unopened)
        return;
    layoutSubtree(window);
    if (auto* area = qobject_cast<QScrollArea*>(window->centralWidget()))
        area->ensureWidgetVisible(helpNotice, 0, 0);
}

void App::fullScreen()
{
    if (window->isFullScreen()) {
        window->showNormal();
        window->restoreGeometry(m_normalGeometry);
    } else {
        m_normalGeometry = window->saveGeometry();
        window->showFullScreen();
    }
}
