#pragma once

#include <QString>

// The one-line status file that shows the connection state outside the program:
// $XDG_STATE_HOME/Tolvane-status.txt, or ~/.local/state/Tolvane-status.txt.
QString statusFilePath();

// "accessibility=… eventTap=… ready=…" and a line feed, each word "true" or "false".
QString statusLine(bool trusted, bool tap, bool ready);

// Writes the line when the file does not hold it already, atomically, in UTF-8. Failures are
// dropped: the next refresh compares and writes again.
void writeStatusLine(const QString& line);
