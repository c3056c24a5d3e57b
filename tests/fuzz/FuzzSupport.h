#pragma once

#include "PrivateFolders.h"

#include <QDir>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>

// A broken invariant is a finding: say which one, then abort so libFuzzer keeps the input.
inline void require(bool condition, const char* invariant)
{
    if (condition)
        return;
    std::fprintf(stderr, "INVARIANT BROKEN: %s\n", invariant);
    std::abort();
}

// Points the XDG folders at a temporary folder for the life of the process, so no input can reach
// the user's own settings. The folder is removed when the fuzzer exits normally.
inline void usePrivateFoldersForFuzzing()
{
    static QTemporaryDir home(QDir::tempPath() + QStringLiteral("/tolvane-fuzz-XXXXXX"));
    require(home.isValid(), "a temporary folder for the XDG folders");
    usePrivateXdgFolders(home);
}
