#pragma once

#include <QString>

// The system's text for an errno value, as every diagnostic gives it.
QString ErrnoText(int error);
