#include "KeyWitness.h"

#include <X11/Xlib.h>
#include <X11/extensions/record.h>

namespace
{

void recorded(XPointer closure, XRecordInterceptData* data)
{
    auto& presses = *reinterpret_cast<QHash<unsigned, int>*>(closure);
    // A device event as the protocol carries it: its type, then its key.
    if (data->category == XRecordFromServer && data->data_len > 0 &&
        (data->data[0] & 0x7F) == KeyPress)
        ++presses[data->data[1]];
    XRecordFreeData(data);
}

} // namespace

KeyWitness::KeyWitness(const QString& display)
    : m_control(XOpenDisplay(display.toLocal8Bit().constData())),
      m_data(XOpenDisplay(display.toLocal8Bit().constData()))
{
    int major = 0;
    int minor = 0;
    if (!m_control || !m_data || !XRecordQueryVersion(m_control, &major, &minor))
        return;
    XRecordClientSpec everyClient = XRecordAllClients;
    XRecordRange* range = XRecordAllocRange();
    if (!range)
        return;
    range->device_events.first = KeyPress;
    range->device_events.last = KeyPress;
    m_context = XRecordCreateContext(m_control, 0, &everyClient, 1, &range, 1);
    XFree(range);
    // The control connection's request must reach the server before the data connection uses
    // the context.
    XSync(m_control, False);
    m_recording =
        m_context != 0 && XRecordEnableContextAsync(m_data, m_context, recorded,
                                                    reinterpret_cast<XPointer>(&m_presses));
}

KeyWitness::~KeyWitness()
{
    if (m_context != 0) {
        XRecordDisableContext(m_control, m_context);
        XRecordFreeContext(m_control, m_context);
        XSync(m_control, False);
    }
    if (m_data)
        XCloseDisplay(m_data);
    if (m_control)
        XCloseDisplay(m_control);
}

int KeyWitness::presses(unsigned keycode)
{
    if (m_recording)
        XRecordProcessReplies(m_data);
    return m_presses.value(keycode);
}
