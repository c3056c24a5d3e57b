#include "ActionCommand.h"

#include "Action.h"
#include "SingleInstance.h"

#include <QCoreApplication>
#include <cstdio>

namespace
{

constexpr int notRunningStatus = 3;

} // namespace

int runActionCommand(int& argc, char** argv, const QStringList& arguments)
{
    const std::optional<QList<Action>> actions = commandLineActions(arguments);
    if (!actions) {
        std::fputs("tolvane: --load-preset needs the name of a saved preset.\n", stderr);
        return 2;
    }
    SingleInstance::findSessionBus();
    // The bus wants an application object; this one opens no display.
    QCoreApplication application(argc, argv);
    for (const Action& action : *actions) {
        switch (SingleInstance::sendAction(action)) {
        case Delivery::Taken:
            break;
        case Delivery::NoneRunning:
            std::fputs("Tolvane is not running; start it first.\n", stderr);
            return notRunningStatus;
        case Delivery::Unanswered:
            std::fputs("Tolvane is running already, but it does not answer.\n", stderr);
            return 1;
        case Delivery::Refused:
            if (action.kind == Action::Kind::LoadPreset)
                std::fprintf(stderr, "Tolvane has no saved preset named \u201c%s\u201d.\n",
                             qPrintable(action.preset));
            else
                std::fprintf(stderr, "Tolvane refused the action %s.\n", qPrintable(action.name()));
            return 1;
        }
    }
    return 0;
}
