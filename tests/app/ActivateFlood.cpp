// Calls Activate on the running Tolvane as fast as one process of the session can, never waiting
// for a reply, the way a runaway script would:
//   tolvane-activate-flood ADDRESS APP_ID COUNT SECONDS [--no-reply] [--action=NAME]
// stops after COUNT calls or SECONDS seconds, whichever comes first, and prints how many it
// sent. With --no-reply the calls say that no reply is wanted, as dbus-send's do without
// --print-reply: the bus then never limits how many are on their way. Each call carries a
// startup id of its own, "flood-N", so that every raise it causes is seen on the root window.
// With --action the calls are ActivateAction of that action, without a parameter.
// One last call waits for its reply: the flood ends once Tolvane has taken every call before it,
// and fails when Tolvane no longer answers. Written with libdbus itself: QtDBus would keep a
// pending call for each.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dbus/dbus.h>
#include <string>

namespace
{

// The action of --action, or empty for Activate.
std::string action;

DBusMessage* activateActionCall(const std::string& appId, const std::string& path)
{
    DBusMessage* call = dbus_message_new_method_call(
        appId.c_str(), path.c_str(), "org.freedesktop.Application", "ActivateAction");
    const char* name = action.c_str();
    DBusMessageIter arguments;
    DBusMessageIter container;
    dbus_message_iter_init_append(call, &arguments);
    dbus_message_iter_append_basic(&arguments, DBUS_TYPE_STRING, &name);
    dbus_message_iter_open_container(&arguments, DBUS_TYPE_ARRAY, "v", &container);
    dbus_message_iter_close_container(&arguments, &container);
    dbus_message_iter_open_container(&arguments, DBUS_TYPE_ARRAY, "{sv}", &container);
    dbus_message_iter_close_container(&arguments, &container);
    return call;
}

DBusMessage* activateCall(const std::string& appId, long number, bool noReply)
{
    std::string path = "/" + appId;
    for (char& c : path) {
        if (c == '.')
            c = '/';
    }
    if (!action.empty()) {
        DBusMessage* call = activateActionCall(appId, path);
        dbus_message_set_no_reply(call, noReply);
        return call;
    }
    DBusMessage* call = dbus_message_new_method_call(appId.c_str(), path.c_str(),
                                                     "org.freedesktop.Application", "Activate");
    const std::string id = "flood-" + std::to_string(number);
    const char* key = "desktop-startup-id";
    const char* value = id.c_str();
    DBusMessageIter arguments;
    DBusMessageIter data;
    DBusMessageIter entry;
    DBusMessageIter variant;
    dbus_message_iter_init_append(call, &arguments);
    dbus_message_iter_open_container(&arguments, DBUS_TYPE_ARRAY, "{sv}", &data);
    dbus_message_iter_open_container(&data, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
    dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "s", &variant);
    dbus_message_iter_append_basic(&variant, DBUS_TYPE_STRING, &value);
    dbus_message_iter_close_container(&entry, &variant);
    dbus_message_iter_close_container(&data, &entry);
    dbus_message_iter_close_container(&arguments, &data);
    dbus_message_set_no_reply(call, noReply);
    return call;
}

// The replies that came in are dropped unread, so they never pile up here.
void dropIncoming(DBusConnection* connection)
{
    dbus_connection_read_write(connection, 0);
    while (DBusMessage* message = dbus_connection_pop_message(connection))
        dbus_message_unref(message);
}

// The bus refuses a call while too many before it wait for their replies; it is sent again
// until the bus takes it, then waits for Tolvane's reply.
bool lastCallAnswered(DBusConnection* connection, const std::string& appId, long number)
{
    constexpr int patience = 120000;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(patience);
    while (std::chrono::steady_clock::now() < deadline) {
        DBusMessage* call = activateCall(appId, number, false);
        DBusError error;
        dbus_error_init(&error);
        DBusMessage* reply =
            dbus_connection_send_with_reply_and_block(connection, call, patience, &error);
        dbus_message_unref(call);
        if (reply) {
            dbus_message_unref(reply);
            return true;
        }
        const bool refused = dbus_error_has_name(&error, DBUS_ERROR_LIMITS_EXCEEDED);
        if (!refused)
            std::fprintf(stderr, "tolvane-activate-flood: %s: %s\n", error.name, error.message);
        dbus_error_free(&error);
        if (!refused)
            return false;
        dropIncoming(connection);
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    bool noReply = false;
    bool usable = argc >= 5;
    for (int i = 5; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--no-reply")
            noReply = true;
        else if (option.rfind("--action=", 0) == 0)
            action = option.substr(9);
        else
            usable = false;
    }
    if (!usable) {
        std::fputs("usage: tolvane-activate-flood ADDRESS APP_ID COUNT SECONDS [--no-reply] "
                   "[--action=NAME]\n",
                   stderr);
        return 2;
    }
    const long count = std::atol(argv[3]);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(std::atol(argv[4]));

    DBusError error;
    dbus_error_init(&error);
    DBusConnection* connection = dbus_connection_open_private(argv[1], &error);
    if (!connection || !dbus_bus_register(connection, &error)) {
        std::fprintf(stderr, "tolvane-activate-flood: %s\n", error.message);
        return 1;
    }
    long sent = 0;
    while (sent < count && std::chrono::steady_clock::now() < deadline) {
        DBusMessage* call = activateCall(argv[2], sent, noReply);
        dbus_connection_send(connection, call, nullptr);
        dbus_message_unref(call);
        // Written out now and then, so the calls wait in the bus and Tolvane, not here.
        if (++sent % 1000 == 0) {
            dbus_connection_flush(connection);
            dropIncoming(connection);
        }
    }
    dbus_connection_flush(connection);
    std::printf("%ld\n", sent);
    std::fflush(stdout);
    const bool answered = lastCallAnswered(connection, argv[2], sent);
    if (!answered)
        std::fputs("tolvane-activate-flood: the last call was not answered\n", stderr);
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
    return answered ? 0 : 1;
}
