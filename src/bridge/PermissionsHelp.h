#pragma once

#include <QString>

// The page shipped with Tolvane that says what each desktop needs to let it run: installed,
// beside the program in the build tree, or else copied out of the program itself into the
// user's runtime folder. Empty when no copy can be had.
QString permissionsHelpPath();

// Opens that page in the user's browser. False when there is no page or nothing to open it with.
bool openPermissionsHelpPage();
