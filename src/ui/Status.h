#pragma once

#include <QString>

// The one-line status file that shows the connection state outside the program:
// $XDG_STATE_HOME/Tolvane-status.txt, or ~/.local/state/Tolvane-status.txt.
QString statusFilePath();
