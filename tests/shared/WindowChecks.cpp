/*
 * Proves a window survives close(); a QVERIFY that fails returns at once, skipping later steps.
 */
#include "tests/shared/WindowChecks.h"

#include <QTest>
#include <QWidget>

void CheckCloseOnlyHides(QWidget &window)
{
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(window.close());
    QVERIFY(!window.isVisible());
    window.show();
    QVERIFY(window.isVisible());
}
