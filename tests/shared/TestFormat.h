#pragma once

#include "outputs/StreamSettings.h"

// The settings with the stream format that TILVARA_TEST_FORMAT names, for a
// CTest variant that runs a stream test with the texts from a template file;
// as they are when it is unset, or when they have a format of their own. A
// file that cannot be read ends the test.
StreamSettings WithTestFormat(StreamSettings settings);
// The same for the real till as a process: its arguments with "--format
// FILE" added; as they are when the variable is unset, when they give a
// format, or when they are a --send or --wait-ready client's.
QStringList WithTestFormat(const QStringList &arguments);
