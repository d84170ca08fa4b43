#pragma once

class QWidget;

// Shows the window, closes it and shows it again: closing only hides a
// window that is kept to be shown again. A failed check fails the calling
// test function.
void CheckCloseOnlyHides(QWidget &window);
