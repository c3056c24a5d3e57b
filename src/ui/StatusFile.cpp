#include "StatusFile.h"

#include "AtomicFile.h"
#include "XdgFolders.h"

#include <QFileInfo>
#include <QStringDecoder>
#include <optional>

namespace
{

QString word(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

std::optional<QString> readText(const QString& path)
{
    const FileContents file = readRegularFile(path);
    if (file.state != FileContents::State::Read)
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(file.bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

QString statusFilePath()
{
    return xdgFolder("XDG_STATE_HOME", QStringLiteral(".local/state")) +
           QStringLiteral("/Tolvane-status.txt");
}

QString statusLine(bool trusted, bool tap, bool ready)
{
    return QStringLiteral("accessibility=") + word(trusted) + QStringLiteral(" eventTap=") +
           word(tap) + QStringLiteral(" ready=") + word(ready) + QLatin1Char('\n');
}

void writeStatusLine(const QString& line)
{
    const QString path = statusFilePath();
    if (readText(path) == line)
        return;
    makePrivateFolder(QFileInfo(path).absolutePath());
    replaceFile(path, line.toUtf8());
}
