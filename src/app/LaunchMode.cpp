#include "LaunchMode.h"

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
    return LaunchMode::Normal;
}
