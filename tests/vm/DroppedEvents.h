#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QtGlobal>

// What a compositor's reader of an input device missed: the kernel keeps a few dozen events per
// reader of a device, and drops them all (SYN_DROPPED) when the reader falls that far behind.
// The drop probe (DropProbe.cpp), preloaded into the compositor, writes each drop to a log.

// Preloads the probe into a compositor started with `environment`, writing to `log`, a file the
// compositor's user may create.
void preloadDropProbe(QProcessEnvironment& environment, const QString& log);
// Whether the process `pid` has the probe loaded.
bool dropProbeLoaded(qint64 pid);
// How many times the compositor missed events of the device named `device`, by the log.
qsizetype droppedEvents(const QString& log, const QByteArray& device);
