#pragma once

#include <QSize>

class QMainWindow;
class QWidget;

// The size of the window's content, which the column is laid out in.
inline constexpr QSize contentSize{580, 700};
// The column sits this far below the top of the content.
inline constexpr int columnTop = 24;

// Lays out root and every widget below it now, also while the window is not on screen.
void layoutSubtree(QWidget* root);

// Resizes the window so that its content (the central widget) has this size, and lays it out.
void setContentSize(QMainWindow* window, const QSize& size);
