#pragma once

#include <QString>

// The XDG base folders the program keeps its files in, and the way it makes folders: private
// to the user (0700), as the XDG rules ask of every folder a program creates.

// $variable when it is set to an absolute path (a relative one is to be ignored), otherwise
// this path under the home folder, such as ".config".
QString xdgFolder(const char* variable, const QString& underHome);

// Makes the folder and every missing parent, each 0700; folders that exist are left as they
// are. True when the folder exists afterwards.
bool makePrivateFolder(const QString& path);
