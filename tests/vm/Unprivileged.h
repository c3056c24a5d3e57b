#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// The user nobody (65534), with no groups: a user of the guest whom the devices are not open to.
inline constexpr int nobody = 65534;

// Starts `program` as nobody, through util-linux's setpriv.
void startAsNobody(QProcess& process, const QString& program, const QStringList& arguments = {});
// Starts `program` as nobody in the supplementary group `groupName`, as a user whom the
// administrator put in that group.
void startAsNobodyInGroup(QProcess& process, const QString& groupName, const QString& program,
                          const QStringList& arguments = {});
