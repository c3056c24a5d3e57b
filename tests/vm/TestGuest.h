#pragma once

// Whether this process runs inside a test guest booted by guest.sh, which names its run on the
// kernel's command line. The guest tests make devices that would type into the desktop of any
// other machine, so they run nowhere else.
bool insideTestGuest();
