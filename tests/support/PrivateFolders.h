#pragma once

#include <QList>
#include <QString>
#include <utility>

class QProcess;
class QTemporaryDir;

// Whether TMPDIR is one of the private folders. A test guest has a /tmp of its own, which the
// unprivileged users its tests start (a compositor, Tolvane) must be able to reach.
enum class TempFolder { Private, Shared };

// XDG_CONFIG_HOME, XDG_STATE_HOME and XDG_RUNTIME_DIR made as private (0700) folders under
// `home`, as (variable, folder) pairs, so a test never touches the user's own files; and TMPDIR,
// where a program without a runtime folder keeps its socket, so a test never meets another
// test's Tolvane (or the user's) there either.
QList<std::pair<QByteArray, QString>> privateXdgFolders(const QTemporaryDir& home,
                                                        TempFolder temp = TempFolder::Private);

// Points this process's variables at the folders above.
void usePrivateXdgFolders(const QTemporaryDir& home, TempFolder temp = TempFolder::Private);

// The first line a started process writes on its standard output, without the line end; empty
// when none came within the time.
QByteArray firstOutputLine(QProcess& process, int milliseconds);
