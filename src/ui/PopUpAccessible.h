#pragma once

// A pop-up's accessible name as a screen reader hears it. On Linux, Qt names a non-editable
// QComboBox by its current item and ignores the name it was given, so the shortcut pop-ups of
// both cards would be read as "Tab". With this installed, a pop-up that has an accessible name
// is read by that name, its current item as its value; one without keeps Qt's own naming.
void installPopUpAccessible();
