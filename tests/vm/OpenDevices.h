#pragma once

#include <QStringList>
#include <QtGlobal>

// The input devices a process holds open, as its descriptors in /proc show them.
// The event devices (/dev/input/event*) it has open, sorted.
QStringList eventDevicesOpen(qint64 pid);
// How many descriptors it holds on /dev/uinput: one for each device it made.
qsizetype uinputsOpen(qint64 pid);
