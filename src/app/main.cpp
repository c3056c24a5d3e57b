#include "ActionCommand.h"
#include "Application.h"
#include "Globals.h"
#include "HeadlessSelfTest.h"
#include "LaunchMode.h"

#include <QCoreApplication>
#include <cstdio>

// The globals are built before main runs, in the order of Globals.cpp; marker, choices and
// digits are constants. Here the launch mode is read from the arguments and one road is taken.
int main(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    const LaunchMode mode = launchMode(arguments);
    // The toolkit is shown the program alone: its own options (-platform, -display, -reverse
    // and the like) are other arguments, which are never read.
    int toolkitArgc = 1;
    if (mode == LaunchMode::Help || mode == LaunchMode::Version) {
        // Answered before any Qt application exists, so no display is ever opened.
        const QString text = mode == LaunchMode::Help ? helpText() : versionText();
        std::fputs(text.toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (mode == LaunchMode::Action)
        return runActionCommand(toolkitArgc, argv, arguments);

    dryRun = mode == LaunchMode::SelfTest;
    if (dryRun) {
        // Headless: no window system connection at all.
        QCoreApplication application(toolkitArgc, argv);
        runHeadlessSelfTest(engine);
    }
    return runApplication(toolkitArgc, argv, mode);
}
