#include "MacroOutput.h"

namespace
{

bool isDigitOne(const RecordedEvent& event)
{
    return event.kind == RecordedEvent::Key && event.code == Qt::Key_1;
}

} // namespace

bool typeOnOutput(const QList<KeyEvent>& events)
{
    const QStringList devices = EventDevice::named(outputDeviceName);
    return devices.size() == 1 && EventDevice::type(devices.first(), events);
}

bool awaitOutputMarker(Recording& client, int milliseconds)
{
    const qsizetype before = releasesOf(client.events(), outputMarkerKey);
    return typeOnOutput(taps({outputMarkerKey})) &&
           client.waitFor(
               [before](const QList<RecordedEvent>& events) {
                   return releasesOf(events, outputMarkerKey) > before;
               },
               milliseconds);
}

bool outputFallsQuiet(int milliseconds)
{
    EventDevice output(EventDevice::named(outputDeviceName).value(0));
    return output.isOpen() && output.readUntilQuiet(quietMilliseconds, milliseconds);
}

KeyEvent evdevKey(const RecordedEvent& event)
{
    return {static_cast<quint16>(event.native - 8), event.press ? 1 : 0};
}

QList<KeyEvent> keysButDigits(const QList<RecordedEvent>& events)
{
    QList<KeyEvent> keys;
    for (const RecordedEvent& event : events) {
        if (event.kind == RecordedEvent::Key && !isDigitOne(event))
            keys << evdevKey(event);
    }
    return keys;
}

qsizetype typedDigits(const QList<RecordedEvent>& events, bool pressed)
{
    return countEvents(
        events, [pressed](const RecordedEvent& event) { return event.isKey(Qt::Key_1, pressed); });
}

qsizetype clicks(const QList<RecordedEvent>& events, bool pressed)
{
    return countEvents(events,
                       [pressed](const RecordedEvent& event) { return event.isButton(pressed); });
}

qsizetype releasesOf(const QList<RecordedEvent>& events, quint16 code)
{
    return countEvents(events, [code](const RecordedEvent& event) {
        return event.kind == RecordedEvent::Key && !event.press && evdevKey(event).code == code;
    });
}

bool buttonsAlternate(const QList<RecordedEvent>& events)
{
    bool down = false;
    for (const RecordedEvent& event : events) {
        if (event.kind != RecordedEvent::Button)
            continue;
        if (event.press == down)
            return false;
        down = event.press;
    }
    return !down;
}

PostedCounter::PostedCounter(EventDevice& device, quint16 code) : m_device(device), m_code(code)
{
    m_device.pendingKeys();
    m_thread = std::thread([this] {
        while (!m_stop) {
            for (const KeyEvent& event : m_device.readKeys(1 << 30, 100)) {
                ++m_events;
                if (event.code == m_code && event.value == 1)
                    ++m_presses;
                else if (event.code == m_code && event.value == 0)
                    ++m_releases;
            }
        }
    });
}

void PostedCounter::stop()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
}

namespace
{

// One run: what Tolvane posted, what reached the client, what the compositor missed meanwhile,
// and what went wrong whatever it missed.
struct ClickRun {
    int presses = 0;
    int releases = 0;
    QList<RecordedEvent> events;
    qsizetype drops = 0;
    bool settled = false;
    QString fault;
};

ClickRun runClicksOnce(FakeKeyboard& keyboard, quint16 shortcut, Recording& client,
                       const std::function<qsizetype()>& drops, int count, int milliseconds)
{
    ClickRun run;
    EventDevice output(EventDevice::named(outputDeviceName).value(0));
    client.clear();
    const qsizetype dropsBefore = drops();
    PostedCounter posted(output, BTN_LEFT);
    const bool started =
        output.isOpen() && keyboard.send(taps({shortcut})) &&
        client.waitFor(
            [count](const QList<RecordedEvent>& events) { return clicks(events, true) >= count; },
            milliseconds);
    keyboard.send(taps({shortcut}));
    const bool stopped = outputFallsQuiet(milliseconds);
    posted.stop();
    run.presses = posted.presses();
    run.releases = posted.releases();
    run.settled = awaitOutputMarker(client, milliseconds);
    run.events = client.events();
    run.drops = drops() - dropsBefore;
    const bool otherButtons =
        countEvents(run.events, [](const RecordedEvent& e) {
            return e.kind == RecordedEvent::Button && e.code != Qt::LeftButton;
        }) > 0;
    if (!started)
        run.fault = QStringLiteral("the clicks did not come");
    else if (!stopped)
        run.fault = QStringLiteral("the shortcut did not stop the clicks");
    else if (run.releases != run.presses)
        run.fault = QStringLiteral("Tolvane posted presses and releases unpaired");
    else if (!buttonsAlternate(run.events))
        run.fault = QStringLiteral("a press was held or a release came alone at the client");
    else if (otherButtons)
        run.fault = QStringLiteral("another button came");
    else if (clicks(run.events, true) > run.presses)
        run.fault = QStringLiteral("the client got clicks that were not posted");
    return run;
}

} // namespace

ClickRuns runClicks(FakeKeyboard& keyboard, quint16 shortcut, Recording& client,
                    const std::function<qsizetype()>& drops, int count, int attempts,
                    int milliseconds)
{
    ClickRuns runs;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        runs.runs = attempt;
        const ClickRun run = runClicksOnce(keyboard, shortcut, client, drops, count, milliseconds);
        runs.presses = run.presses;
        runs.releases = run.releases;
        runs.events = run.events;
        qInfo("clicks posted %d, at the client %lld presses and %lld releases; the compositor "
              "missed Tolvane's events %lld times",
              run.presses, qlonglong(clicks(run.events, true)),
              qlonglong(clicks(run.events, false)), qlonglong(run.drops));
        if (!run.fault.isEmpty()) {
            runs.fault = run.fault;
            return runs;
        }
        if (run.drops > 0)
            continue;
        if (!run.settled)
            runs.fault = QStringLiteral("the output marker did not reach the client");
        else if (clicks(run.events, true) != run.presses ||
                 clicks(run.events, false) != run.presses)
            runs.fault = QStringLiteral("the compositor missed nothing, yet clicks were lost");
        return runs;
    }
    runs.fault = QStringLiteral("the compositor missed events of Tolvane's output in every run: "
                                "too slow a machine to judge");
    return runs;
}
