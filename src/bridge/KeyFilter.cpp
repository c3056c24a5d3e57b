#include "KeyFilter.h"

#include "KeyTables.h"

namespace
{

struct ModifierKey {
    quint16 code;
    KeyFilter::Modifier modifier;
};

constexpr std::array<ModifierKey, 9> modifierKeys{{
    {KeyFilter::leftShift, KeyFilter::Shift},
    {KeyFilter::rightShift, KeyFilter::Shift},
    {KeyFilter::leftControl, KeyFilter::Control},
    {KeyFilter::rightControl, KeyFilter::Control},
    {KeyFilter::leftAlt, KeyFilter::Alt},
    {KeyFilter::rightAlt, KeyFilter::Alt},
    {KeyFilter::leftSuper, KeyFilter::Super},
    {KeyFilter::rightSuper, KeyFilter::Super},
    {KeyFilter::capsLock, KeyFilter::CapsLock},
}};

// Command, Control, Option and Shift.
constexpr unsigned modifyingMask =
    KeyFilter::Shift | KeyFilter::Control | KeyFilter::Alt | KeyFilter::Super;

} // namespace

bool KeyFilter::isShortcut(quint16 code)
{
    return choiceIndex(code) >= 0;
}

bool KeyFilter::modifies(unsigned modifiers)
{
    return (modifiers & modifyingMask) != 0;
}

unsigned KeyFilter::modifierOf(quint16 code)
{
    for (const ModifierKey& key : modifierKeys) {
        if (key.code == code)
            return key.modifier;
    }
    return 0;
}

void KeyFilter::watch(const QList<quint16>& shortcuts)
{
    m_shortcuts.clear();
    for (quint16 code : shortcuts) {
        if (isShortcut(code) && !m_shortcuts.contains(code))
            m_shortcuts.append(code);
    }
}

KeyFilter::Decision KeyFilter::key(const KeyEvent& event)
{
    if (event.key >= keyLimit) {
        Decision passed;
        passed.passOn = event.withheld;
        return passed;
    }
    if (dropped(event))
        return {};
    const bool down = event.action != Action::Release;
    const bool repeated = event.action == Action::Repeat;
    const bool wasModified = modified(event.modifiers);
    if (modifies(modifierOf(event.code)))
        m_modifiersDown.set(event.key, down);

    Decision decision;
    if (m_held.test(event.key)) {
        // The rest of a shortcut the engine took is the engine's, withheld or seen, whatever
        // is in front.
        if (!down) {
            m_held.reset(event.key);
            decision.released = true;
        }
        decision.engine = EngineKey{m_heldCode[event.key], down, repeated, false};
        return decision;
    }
    // While Tolvane is in front its shortcuts type into its own window.
    if (event.withheld && event.action == Action::Press && m_shortcuts.contains(event.code) &&
        !wasModified && !event.tolvaneActive) {
        m_held.set(event.key);
        m_heldCode[event.key] = event.code;
        decision.held = true;
        decision.engine = EngineKey{event.code, true, false, false};
        return decision;
    }
    decision.passOn = event.withheld;
    if (event.code == escapeKey && down)
        decision.engine = EngineKey{escapeKey, true, repeated, wasModified};
    track(event, decision.passOn);
    return decision;
}

bool KeyFilter::modified(unsigned modifiers) const
{
    return modifies(modifiers) || m_modifiersDown.any();
}

void KeyFilter::track(const KeyEvent& event, bool passedOn)
{
    if (!passedOn)
        return;
    if (event.action == Action::Press)
        m_passedOnDown.set(event.key);
    else if (event.action == Action::Release)
        m_passedOnDown.reset(event.key);
}

// A late event goes nowhere, and neither does the rest of a key whose press was late; the
// release of a key that went somewhere still goes where its press went, so that nothing stays
// down.
bool KeyFilter::dropped(const KeyEvent& event)
{
    const bool down = event.action != Action::Release;
    if (m_droppedDown.test(event.key)) {
        m_droppedDown.set(event.key, down);
        return true;
    }
    const bool wentSomewhere = m_held.test(event.key) || m_passedOnDown.test(event.key);
    if (!event.late || (!down && wentSomewhere))
        return false;
    if (event.action == Action::Press)
        m_droppedDown.set(event.key);
    // Whatever became of the press, the key is up now.
    if (!down)
        m_modifiersDown.reset(event.key);
    return true;
}
