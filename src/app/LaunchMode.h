#pragma once

#include <QString>
#include <QStringList>

enum class LaunchMode { Normal, SelfTest, UiTest, Version, Help, Action };

// Only whole arguments count, compared exactly. A check of the program runs whatever else is on
// the line: --self-test wins over everything, then --ui-test, and neither reads another option.
// Asking about the program never runs it: --help wins over --version, and either over the
// actions sent to the running Tolvane.
LaunchMode launchMode(const QStringList& arguments);
bool hasArgument(const QStringList& arguments, const QString& argument);

// What --version and --help print; the manual page is generated from these two.
QString versionText();
QString helpText();
