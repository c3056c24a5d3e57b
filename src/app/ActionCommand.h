#pragma once

#include <QStringList>

// `tolvane --toggle-click` and the other actions: handed to the running Tolvane, with no display
// and no window of this process's own. Answers the exit status: 0 when each was taken, 3 when
// no Tolvane runs, and 1 when the running one does not answer or refuses; 2 for a command line
// that names no preset after --load-preset.
int runActionCommand(int& argc, char** argv, const QStringList& arguments);
