#pragma once

#include <QByteArray>

// What the desktop's launcher handed a launch, for the running Tolvane to finish that launch
// with: the X startup id and the Wayland activation token, each empty when it gave none.
struct LaunchTokens {
    QByteArray startupId;
    QByteArray activationToken;
};

// Printable ASCII without spaces, quotes or backslashes, and not too long: it fits in a request
// line and in a startup notification message without quoting. A launcher's id or token is of
// this kind; anything else that claims to be one is refused.
bool usableToken(const QByteArray& token);

// This launch's tokens, the unusable ones left out. Read before the toolkit exists, which takes
// the startup id out of the environment.
LaunchTokens launchTokens();
