#include "Application.h"
#include "Globals.h"
#include "HeadlessSelfTest.h"
#include "LaunchMode.h"

#include <QCoreApplication>

// The globals are built before main runs, in the order of Globals.cpp; marker, choices and
// digits are constants. Here the launch mode is read from the arguments and one road is taken.
int main(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    dryRun = launchMode(arguments) == LaunchMode::SelfTest;
    if (dryRun) {
        // Headless: no window system connection at all.
        QCoreApplication application(argc, argv);
        runHeadlessSelfTest(engine);
    }
    return runApplication(argc, argv, launchMode(arguments));
}
