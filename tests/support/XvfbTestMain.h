#pragma once

#include "PrivateFolders.h"
#include "XvfbServer.h"

#include <QTemporaryDir>
#include <QTest>

// Starts Xvfb on a free display and points DISPLAY at it and Qt at xcb, for this process and the
// programs it starts.
inline bool usePrivateXServer(XvfbServer& server)
{
    if (!server.start()) {
        qCritical("Xvfb could not be started");
        return false;
    }
    qputenv("DISPLAY", server.display().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    return true;
}

// Runs the QtTest object Test on an X server of its own (above), with private XDG folders, then
// makes the Application and hands the server to the test. Programs the test starts inherit all
// of it.
template <typename Application, typename Test> int runOnPrivateXServer(int argc, char** argv)
{
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    usePrivateXdgFolders(home);
    XvfbServer server;
    if (!usePrivateXServer(server))
        return 1;
    Application application(argc, argv);
    Test test(server);
    return QTest::qExec(&test, argc, argv);
}

// The main of a test whose class takes the XvfbServer it runs on.
#define TOLVANE_XVFB_TEST_MAIN(TestClass, ApplicationClass)                                        \
    int main(int argc, char** argv)                                                                \
    {                                                                                              \
        return runOnPrivateXServer<ApplicationClass, TestClass>(argc, argv);                       \
    }
