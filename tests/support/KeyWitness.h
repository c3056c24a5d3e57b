#pragma once

#include <QHash>
#include <QString>

typedef struct _XDisplay Display;

// What the server takes in from the keyboard, before any grab or focus decides where it goes:
// every key press as it comes, the automatic repeats of a held key among them, which no client
// hears of while another one holds the key (XRecord).
class KeyWitness
{
public:
    explicit KeyWitness(const QString& display);
    ~KeyWitness();
    KeyWitness(const KeyWitness&) = delete;
    KeyWitness& operator=(const KeyWitness&) = delete;

    bool recording() const { return m_recording; }
    // The presses of this key taken in since the witness began, as far as they have come.
    int presses(unsigned keycode);

private:
    Display* m_control = nullptr;
    Display* m_data = nullptr;
    unsigned long m_context = 0;
    bool m_recording = false;
    QHash<unsigned, int> m_presses;
};
