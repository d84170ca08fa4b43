// The module libtilvara_window: the till with its window, and every library
// that a window needs, loaded by the tilvara executable only for a till that
// runs (app/Launch.cpp).

#include "app/Launch.h"
#include "app/Startup.h"

extern "C" Q_DECL_EXPORT int tilvara_run_window(const CommandLine *line, int *argc, char **argv)
{
    return RunReadTill(*line, *argc, argv);
}
