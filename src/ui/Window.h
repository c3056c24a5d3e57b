#pragma once

#include <QSize>

class QLineEdit;
class QMainWindow;
class QPushButton;
class QString;
class QWidget;

// The size of the window's content, which the column is laid out in.
inline constexpr QSize contentSize{580, 700};
// The column sits this far below the top of the content.
inline constexpr int columnTop = 24;

// Lays out root and every widget below it now, also while the window is not on screen.
void layoutSubtree(QWidget* root);

// Resizes the window so that its content (the central widget) has this size, and lays it out.
void setContentSize(QMainWindow* window, const QSize& size);

// The black view that holds the column. It is at least contentSize, and taller when the column
// needs it; the central widget scrolls it when the window is smaller than that.
QWidget* contentView(const QMainWindow* window);

// Shows an interval in its field as its shortest text, from its start: a text longer than the
// field shows its first digits, not its last.
void showInterval(QLineEdit* field, double seconds);

// What a screen reader calls a control, and what it says the control does. The controls of a
// macro's card carry the macro's name, so that neither of two alike is heard as the other.
void describe(QWidget* control, const QString& name, const QString& description);

// The name of macro 0 or 1, as its card's title shows it.
QString macroName(int index);

// A macro as its card's state label says it.
enum class RunState { Off, Running, Paused };
QString stateText(RunState state);

// The title of a macro's Start button: "Start", or "Stop" while the macro runs.
QString runTitle(bool running);
// Titles a macro's Start button; its accessible name says which macro (RunButtonAccessible.h).
void showRunTitle(QPushButton* button, bool running);
// That name: "Start keyboard repeat", "Stop left mouse click".
QString runName(int index, bool running);
