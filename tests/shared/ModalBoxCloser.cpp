#include "tests/shared/ModalBoxCloser.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

namespace {

constexpr int Looks = 200;

} // namespace

ModalBoxCloser::ModalBoxCloser()
{
    Look(Looks);
}

void ModalBoxCloser::Look(int looksLeft)
{
    // The first look comes as soon as the box's loop turns; this object as
    // the context drops the call if the test is already over.
    QTimer::singleShot(looksLeft == Looks ? 0 : 10, this, [this, looksLeft] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box) {
            if (looksLeft > 0)
                Look(looksLeft - 1);
            return;
        }
        found = true;
        title = box->windowTitle();
        text = box->text();
        parent = box->parentWidget();
        modal = box->isModal();
        parentSheetWhileOpen = parent ? parent->styleSheet() : QString();
        background = box->grab().toImage().pixelColor(2, 2);
        box->accept();
    });
}
