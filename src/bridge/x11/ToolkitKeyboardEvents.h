#pragma once

// Qt's own X connection asks the server for every change of the keyboard's XKB state, pointer
// buttons included, though it reads only the modifiers and the group. A click macro changes the
// button state twice a tick, which would wake Qt's event thread and the main loop two thousand
// times a second for nothing. This narrows Qt's request to the parts it reads.
void narrowToolkitKeyboardStateEvents();
