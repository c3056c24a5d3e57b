#include "Application.h"

#include <QApplication>

int runApplication(int& argc, char** argv, LaunchMode mode)
{
    Q_UNUSED(mode);
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tolvane"));
    return QApplication::exec();
}
