#pragma once

class QPushButton;

// A macro's Start button as a screen reader hears it: named by its title and its macro ("Stop
// keyboard repeat"), so that a new title is one event, the title's own, that tells of the new
// name. A name set on the button beside its title would tell of the same change twice.
void makeRunButtonAccessible(QPushButton* button, int index);
