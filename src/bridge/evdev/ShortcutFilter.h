#pragma once

#include <QtGlobal>
#include <bitset>
#include <linux/input-event-codes.h>
#include <optional>

// What becomes of each key event read from a keyboard. From a grabbed keyboard every event goes
// on to Tolvane's own pass-through device, except the press, repeats and release of a watched
// shortcut pressed without Shift, Control, Alt or Super: those are the engine's. Escape goes on
// and the engine hears it too. A keyboard that is not grabbed (Tolvane is in front) reaches the
// desktop by itself; the engine still hears Escape and the rest of a shortcut held since before.
// Pure bookkeeping, so that it can be checked without a kernel.
class ShortcutFilter
{
public:
    // A key event for the engine, in its own virtual key codes.
    struct EngineKey {
        quint16 code;
        bool down;
        bool repeated;
        bool modified;
    };
    struct Decision {
        bool forward = false;
        std::optional<EngineKey> engine;
    };

    // The kernel keys of the shortcuts to take from now on.
    void watch(const std::bitset<KEY_CNT>& keys) { m_watched = keys; }
    bool watching() const { return m_watched.any(); }

    // A key event (value 1 press, 2 repeat, 0 release) from a keyboard, grabbed or not. A late
    // event (typed while the process was stopped) goes nowhere, and neither does the rest of a
    // key whose press was late; the release of a key already passed on still goes where its
    // press went, so that nothing stays down.
    Decision key(unsigned short key, int value, bool grabbed, bool late = false);

    // The keys pressed on the pass-through device and not yet released there. When the grabs
    // end they are released there, since their own releases will not come that way.
    const std::bitset<KEY_CNT>& forwardedDown() const { return m_forwardedDown; }
    void forgetForwarded() { m_forwardedDown.reset(); }

private:
    bool modified() const { return m_modifiersDown.any(); }
    bool dropped(unsigned short key, int value, bool late);

    std::bitset<KEY_CNT> m_watched;
    std::bitset<KEY_CNT> m_taken;
    std::bitset<KEY_CNT> m_modifiersDown;
    std::bitset<KEY_CNT> m_forwardedDown;
    std::bitset<KEY_CNT> m_droppedDown;
};
