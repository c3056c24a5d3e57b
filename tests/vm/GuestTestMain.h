#pragma once

#include "PrivateFolders.h"
#include "TestGuest.h"

#include <QTemporaryDir>
#include <QTest>

// Runs the QtTest object Test inside the test guest, as root, with a kernel of its own (evdev,
// uinput) and private XDG folders in the guest's /tmp. Refuses to run anywhere else. Programs
// the test starts inherit the folders.
template <typename Application, typename Test> int runInTestGuest(int argc, char** argv)
{
    if (!insideTestGuest()) {
        qCritical("%s runs only inside the test guest: ctest -L vm boots one for it", argv[0]);
        return 1;
    }
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    usePrivateXdgFolders(home, TempFolder::Shared);
    Application application(argc, argv);
    Test test;
    return QTest::qExec(&test, argc, argv);
}

// The main of a test that runs in the guest (tolvane_vm_test in tests/vm/CMakeLists.txt).
#define TOLVANE_GUEST_TEST_MAIN(TestClass, ApplicationClass)                                       \
    int main(int argc, char** argv)                                                                \
    {                                                                                              \
        return runInTestGuest<ApplicationClass, TestClass>(argc, argv);                            \
    }
