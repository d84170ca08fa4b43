#pragma once

#include <QString>

// Where the control channel's socket is, one rule for the till and for
// --send: in XDG_RUNTIME_DIR when it is usable (a folder, not a symbolic
// link, the user's own, mode 0700); otherwise in the folder tilvara-UID in
// TMPDIR (or /tmp), which the till makes, mode 0700, and which must pass the
// same checks, in a parent that other users cannot rename it out of. Never a
// folder that others can write to.
//
// blMake: make the fallback folder if it is missing (the till; --send only
// looks). Returns the socket's path, or an empty text with the reason there
// is no private place for it in strError.
QString ControlSocketPath(bool blMake, QString &strError);
