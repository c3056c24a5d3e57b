#pragma once

#include <QString>
#include <QTemporaryDir>

// Copies libinput's own quirks into `folder`, and Tolvane's from the file `tolvaneQuirks` beside
// them unless that is empty; never the system's copy of Tolvane's, where it is installed.
bool copyLibinputQuirks(const QString& folder, const QString& tolvaneQuirks);

// libinput's data folder, which every reader of libinput (its tools, a compositor) reads its
// quirks from when it starts: the host's is read-only in the guest, so a tmpfs holding the copy
// that fill() makes stands over it until this object goes.
class LibinputDataFolder
{
public:
    static constexpr const char* path = "/usr/share/libinput";

    LibinputDataFolder() = default;
    ~LibinputDataFolder();
    LibinputDataFolder(const LibinputDataFolder&) = delete;
    LibinputDataFolder& operator=(const LibinputDataFolder&) = delete;

    // As copyLibinputQuirks, into the folder libinput reads.
    bool fill(const QString& tolvaneQuirks);

private:
    QTemporaryDir m_copy;
    bool m_mounted = false;
};
