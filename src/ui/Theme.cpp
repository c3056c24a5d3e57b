#include "App.h"

QLabel* App::label(const QString&, bool) { return nullptr; }
QWidget* App::row(const QList<QWidget*>&) { return nullptr; }
QFrame* App::card(const QList<QWidget*>&) { return nullptr; }
QPushButton* App::button(const QString&, void (App::*)()) { return nullptr; }
void App::theme(QWidget*) {}
