#include "XTestOutput.h"

#include <QSocketNotifier>
#include <cstdlib>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

std::unique_ptr<XTestOutput> XTestOutput::open()
{
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return nullptr;
    }
    const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(connection, &xcb_test_id);
    if (!xtest || !xtest->present) {
        xcb_disconnect(connection);
        return nullptr;
    }
    return std::unique_ptr<XTestOutput>(new XTestOutput(connection));
}

XTestOutput::XTestOutput(xcb_connection_t* connection) : m_connection(connection)
{
    m_notifier =
        new QSocketNotifier(xcb_get_file_descriptor(connection), QSocketNotifier::Read, this);
    QObject::connect(m_notifier, &QSocketNotifier::activated, this, &XTestOutput::dropEvents);
}

XTestOutput::~XTestOutput()
{
    giveSpareBack();
    delete m_notifier;
    xcb_disconnect(m_connection);
}

void XTestOutput::typeKey(unsigned char keycode, unsigned char shift)
{
    strike(keycode, shift);
    flush();
}

void XTestOutput::click()
{
    press(XCB_BUTTON_PRESS, XCB_BUTTON_INDEX_1);
    press(XCB_BUTTON_RELEASE, XCB_BUTTON_INDEX_1);
    flush();
}

void XTestOutput::typeKeyAndClick(unsigned char keycode, unsigned char shift)
{
    if (keycode != 0)
        strike(keycode, shift);
    press(XCB_BUTTON_PRESS, XCB_BUTTON_INDEX_1);
    press(XCB_BUTTON_RELEASE, XCB_BUTTON_INDEX_1);
    flush();
}

void XTestOutput::strike(unsigned char keycode, unsigned char shift)
{
    if (shift != 0)
        press(XCB_KEY_PRESS, shift);
    press(XCB_KEY_PRESS, keycode);
    press(XCB_KEY_RELEASE, keycode);
    if (shift != 0)
        press(XCB_KEY_RELEASE, shift);
}

void XTestOutput::mapSpare(KeyMap::Spare spare)
{
    if (m_broken)
        return;
    const xcb_keysym_t keysym = static_cast<xcb_keysym_t>(spare.keysym);
    xcb_change_keyboard_mapping(m_connection, 1, spare.keycode, 1, &keysym);
    m_spare = spare;
    // The listener reads the keymap again next: the change is in place by then.
    std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    // The change's own notices, read on the way, would otherwise wait for the next ones.
    while (xcb_generic_event_t* event = xcb_poll_for_queued_event(m_connection))
        std::free(event);
    if (xcb_connection_has_error(m_connection))
        broke();
}

// With the server grabbed, so that no other client's change comes between the look and the
// change; the round trip at the end lets the server apply it before the connection closes.
void XTestOutput::giveSpareBack()
{
    if (m_spare.keycode == 0 || m_broken || xcb_connection_has_error(m_connection))
        return;
    xcb_grab_server(m_connection);
    xcb_get_keyboard_mapping_reply_t* reply = xcb_get_keyboard_mapping_reply(
        m_connection, xcb_get_keyboard_mapping(m_connection, m_spare.keycode, 1), nullptr);
    bool ours = false;
    if (reply) {
        const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(reply);
        const int count = xcb_get_keyboard_mapping_keysyms_length(reply);
        ours = count > 0 && keysyms[0] == m_spare.keysym;
        for (int i = 1; ours && i < count; ++i)
            ours = keysyms[i] == XCB_NO_SYMBOL || keysyms[i] == m_spare.keysym;
        std::free(reply);
    }
    if (ours) {
        const xcb_keysym_t none = XCB_NO_SYMBOL;
        xcb_change_keyboard_mapping(m_connection, 1, m_spare.keycode, 1, &none);
    }
    xcb_ungrab_server(m_connection);
    std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    m_spare = {};
}

void XTestOutput::press(unsigned char type, unsigned char detail)
{
    xcb_test_fake_input(m_connection, type, detail, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
}

void XTestOutput::flush()
{
    if (!m_broken && xcb_flush(m_connection) <= 0)
        broke();
}

void XTestOutput::dropEvents()
{
    while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection))
        std::free(event);
    if (xcb_connection_has_error(m_connection))
        broke();
}

void XTestOutput::broke()
{
    if (m_broken)
        return;
    m_broken = true;
    m_notifier->setEnabled(false);
    // The report waits for the event loop, as it may come from inside a tick.
    QMetaObject::invokeMethod(this, &XTestOutput::lost, Qt::QueuedConnection);
}
