#include "LaunchMode.h"

#include "Action.h"

bool hasArgument(const QStringList& arguments, const QString& argument)
{
    // The first element is the program path, not an argument.
    return arguments.indexOf(argument, 1) >= 1;
}

LaunchMode launchMode(const QStringList& arguments)
{
    if (hasArgument(arguments, QStringLiteral("--self-test")))
        return LaunchMode::SelfTest;
    if (hasArgument(arguments, QStringLiteral("--ui-test")))
        return LaunchMode::UiTest;
    if (hasArgument(arguments, QStringLiteral("--help")))
        return LaunchMode::Help;
    if (hasArgument(arguments, QStringLiteral("--version")))
        return LaunchMode::Version;
    const auto actions = commandLineActions(arguments);
    if (!actions || !actions->isEmpty())
        return LaunchMode::Action;
    return LaunchMode::Normal;
}

QString versionText()
{
    return QStringLiteral("tolvane " TOLVANE_VERSION "\n");
}

QString helpText()
{
    // Laid out as help2man reads it: the usage line, a description, then the options.
    return QStringLiteral(
        "Usage: tolvane [OPTION]\n"
        "Repeat a digit key or a left click, each started and stopped by its own\n"
        "system-wide shortcut key; Escape always stops both.\n"
        "\n"
        "With no option Tolvane opens its window. One Tolvane runs per user session:\n"
        "launching it again brings the running window to the front.\n"
        "\n"
        "Options:\n"
        "  --self-test  run headless checks of the preset store, the interval rule and\n"
        "               the macro engine in a throw-away settings suite; print three\n"
        "               PASS: lines and exit. Needs no display and posts no input\n"
        "  --ui-test    build the real window off screen and check it in a throw-away\n"
        "               settings suite; write ui-preview.png, print three PASS: lines\n"
        "               and exit\n"
        "  --help       print this help and exit\n"
        "  --version    print the version and exit\n"
        "\n"
        "Actions, sent to the Tolvane running in this session; each does what its\n"
        "control in the window does, and opens no window of its own:\n"
        "  --toggle-key-repeat  start or stop the keyboard repeat macro\n"
        "  --toggle-click       start or stop the left click macro\n"
        "  --stop-all           stop both macros\n"
        "  --load-preset NAME   load the saved preset NAME; both macros stop\n"
        "With no Tolvane running an action says so and exits with status 3.\n"
        "\n"
        "Bind an action to a key of your choice in the desktop's settings:\n"
        "  GNOME  Settings > Keyboard > Custom Shortcuts, command: tolvane --toggle-click\n"
        "  KDE    System Settings > Shortcuts: Tolvane's actions (Toggle keyboard\n"
        "         repeat, Toggle left click, Stop all) are listed under the application\n"
        "  sway, i3  bindsym $mod+F6 exec tolvane --toggle-click\n"
        "The desktop then takes that key from every application; Escape still stops\n"
        "both macros.\n"
        "\n"
        "Each option counts only as a whole argument, anywhere on the command line;\n"
        "every other argument is ignored. A test mode wins over every other option and\n"
        "reads none of them, --self-test over --ui-test; then --help wins over\n"
        "--version, and either over the actions.\n");
}
