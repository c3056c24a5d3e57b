#include "LaunchTokens.h"

#include <QtGlobal>
#include <algorithm>

namespace
{

constexpr qsizetype maxTokenLength = 400;

QByteArray usableOrEmpty(const QByteArray& token)
{
    return usableToken(token) ? token : QByteArray();
}

} // namespace

bool usableToken(const QByteArray& token)
{
    if (token.isEmpty() || token.size() > maxTokenLength)
        return false;
    return std::all_of(token.begin(), token.end(),
                       [](char c) { return c > ' ' && c < 0x7f && c != '"' && c != '\\'; });
}

LaunchTokens launchTokens()
{
    return {usableOrEmpty(qgetenv("DESKTOP_STARTUP_ID")),
            usableOrEmpty(qgetenv("XDG_ACTIVATION_TOKEN"))};
}
