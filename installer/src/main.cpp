// The installer: unpacks the toolkit for the current user, runs the host's
// setup and writes the way to remove it again. It takes no arguments.
#include "flow.h"
#include "payload.h"

int main() { return murmelo::installer::runInstaller(murmelo::installer::embeddedPayload()); }
