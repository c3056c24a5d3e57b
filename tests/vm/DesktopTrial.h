#pragma once

#include <QList>
#include <QString>
#include <memory>
#include <utility>

// Tolvane on a desktop's compositor on DRM, in the test guest, as root: KWin, Mutter or Weston,
// run as a user's session runs it, taking the GPU and the input devices from logind (the
// stand-in tolvane_vm_logind, on the guest's own system bus) and reading them through libinput
// with the build's quirk; the user's keyboard and mouse, made through uinput; the real Tolvane
// with the settings of a first launch; and the recording client, full screen with the focus, as
// the application in front. Each check tries one of Tolvane's promises where that application
// sees it.
class DesktopTrial
{
public:
    struct Programs {
        QString tolvane;
        QString logind;
        // Tolvane's libinput quirk file.
        QString quirks;
    };
    enum class Check {
        Digits,
        Clicks,
        ShortcutSwallowed,
        ShiftShortcutPasses,
        CtrlShortcutPasses,
        CtrlZPasses,
        KeysInOrder,
        Escape,
        Pause
    };
    // What a check found: whether it held, and what was counted or what went wrong.
    struct Outcome {
        bool passed = false;
        QString said;
    };

    // compositor: "kwin", "mutter" or "weston".
    DesktopTrial(const QString& compositor, const Programs& programs);
    ~DesktopTrial();
    DesktopTrial(const DesktopTrial&) = delete;
    DesktopTrial& operator=(const DesktopTrial&) = delete;

    // Every check, with what it tries, in the order to run them.
    static const QList<std::pair<Check, QString>>& checks();

    // Brings everything up, the client with the focus and Tolvane with the keyboard; when the
    // checks cannot run, false, and setUpFailure() says why.
    bool setUp();
    QString setUpFailure() const;
    // Runs one check; both macros are stopped after it.
    Outcome run(Check check);

private:
    class Parts;
    std::unique_ptr<Parts> m_parts;
};
