#pragma once

#include <QStringList>

enum class LaunchMode { Normal, SelfTest, UiTest };

// Only whole arguments count, compared exactly; --self-test wins over --ui-test.
LaunchMode launchMode(const QStringList& arguments);
bool hasArgument(const QStringList& arguments, const QString& argument);
