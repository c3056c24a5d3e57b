// Tolvane on KWin, Mutter or Weston on DRM in the test guest (DesktopTrial), with one line for
// each check. Not a test: compositor-trials.sh runs it in the guest, for the record.
//
//   tolvane_vm_compositor_trial kwin|mutter|weston

#include "DesktopTrial.h"
#include "PrivateFolders.h"
#include "TestGuest.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QString compositor = QCoreApplication::arguments().value(1);
    if (!insideTestGuest() || !QStringList{"kwin", "mutter", "weston"}.contains(compositor)) {
        std::fprintf(stderr, "usage, in the test guest: %s kwin|mutter|weston\n", argv[0]);
        return 2;
    }
    // The host's root is read-only in the guest: the compositors keep their settings and caches
    // in a home of the trial's own.
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    qputenv("HOME", QFile::encodeName(home.path()));
    usePrivateXdgFolders(home, TempFolder::Shared);

    DesktopTrial trial(compositor, {QStringLiteral(TOLVANE_BINARY), QStringLiteral(TOLVANE_LOGIND),
                                    QStringLiteral(QUIRK_FILE)});
    if (!trial.setUp()) {
        std::printf("%-10s %-44s FAILED\n%s\n", qPrintable(compositor), "setting up",
                    qPrintable(trial.setUpFailure()));
        return 1;
    }
    int failures = 0;
    for (const auto& [check, what] : DesktopTrial::checks()) {
        const DesktopTrial::Outcome outcome = trial.run(check);
        std::printf("%-10s %-44s %s%s%s\n", qPrintable(compositor), qPrintable(what),
                    outcome.passed ? "ok" : "FAILED", outcome.said.isEmpty() ? "" : ": ",
                    qPrintable(outcome.said));
        std::fflush(stdout);
        failures += outcome.passed ? 0 : 1;
    }
    return failures == 0 ? 0 : 1;
}
