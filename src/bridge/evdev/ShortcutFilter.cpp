#include "ShortcutFilter.h"

#include "EvdevKeys.h"

ShortcutFilter::Decision ShortcutFilter::key(unsigned short key, int value, bool grabbed, bool late)
{
    if (key >= KEY_CNT)
        return {grabbed, std::nullopt};
    if (dropped(key, value, late))
        return {};
    const bool down = value != 0;
    const bool repeated = value == 2;
    const bool wasModified = modified();
    if (isModifier(key))
        m_modifiersDown.set(key, down);

    Decision decision;
    if (m_taken.test(key)) {
        // The rest of a shortcut the engine took: its repeats and its release are the engine's,
        // grabbed or not.
        if (!down)
            m_taken.reset(key);
        decision.engine = EngineKey{listenedCode(key), down, repeated, false};
        return decision;
    }
    if (grabbed && down && !repeated && m_watched.test(key) && !wasModified) {
        m_taken.set(key);
        decision.engine = EngineKey{listenedCode(key), true, false, false};
        return decision;
    }
    decision.forward = grabbed;
    if (key == KEY_ESC && down)
        decision.engine = EngineKey{escapeKey, true, repeated, wasModified};
    if (decision.forward && value == 1)
        m_forwardedDown.set(key);
    else if (decision.forward && value == 0)
        m_forwardedDown.reset(key);
    return decision;
}

bool ShortcutFilter::dropped(unsigned short key, int value, bool late)
{
    const bool down = value != 0;
    if (m_droppedDown.test(key)) {
        m_droppedDown.set(key, down);
        return true;
    }
    const bool heldOn = m_taken.test(key) || m_forwardedDown.test(key);
    if (!late || (!down && heldOn))
        return false;
    if (value == 1)
        m_droppedDown.set(key);
    // Whatever became of the press, the key is up now.
    if (!down && isModifier(key))
        m_modifiersDown.reset(key);
    return true;
}
