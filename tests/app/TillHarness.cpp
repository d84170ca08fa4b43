// The real till, started exactly as main starts it, with the operator's
// hands replaced by commands on standard input, one per line. Tests run it
// as a child process to see what a whole program does: its exit code, its
// standard error, its descriptors, its memory and its CPU time.
//
//   click <text>   clicks the one button that reads <text>, if it is visible
//   type <digits>  clicks the keypad keys one after another
//   row <n>        clicks the ticket's row n
//   clients        answers "clients <n>": connections the server holds
//   message        answers "message <text>": the message area, one line
//   echo <word>    answers "<word>", once every earlier command is done
//   help           clicks the help button
//   windows        answers "windows <n>": visible top-level windows
//   grab           answers "grab <w>x<h> of <w>x<h>": the window's image in
//                  device pixels, of the window's size in logical pixels
//   close          closes the window, as the operator would
//
// Answers and complaints ("error ...") go to standard output. When standard
// input ends, the window closes, so a harness never outlives its test.

#include "app/MainWindow.h"
#include "app/Startup.h"
#include "tests/shared/Clicks.h"
#include "tests/shared/ServerSide.h"
#include "widgets/TavHelpButton.h"

#include <QAbstractButton>
#include <QApplication>
#include <QSocketNotifier>
#include <QTableView>
#include <QTextEdit>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace {

void Answer(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class Operator : public QObject
{
public:
    explicit Operator(MainWindow &window)
        : QObject(&window)
        , window(window)
        , input(STDIN_FILENO, QSocketNotifier::Read)
    {
        connect(&input, &QSocketNotifier::activated, this, &Operator::ReadInput);
    }

private:
    void ReadInput()
    {
        char chunk[65536];
        const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (got <= 0) {
            input.setEnabled(false);
            window.close();
            return;
        }
        pending.append(chunk, int(got));
        int end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(end);
            pending.remove(0, end + 1);
            Perform(QString::fromUtf8(line));
        }
    }

    void Perform(const QString &line)
    {
        const int space = line.indexOf(QLatin1Char(' '));
        const QString command = line.left(space);
        const QString argument = space < 0 ? QString() : line.mid(space + 1);
        if (command == QLatin1String("click")) {
            Click(argument);
        } else if (command == QLatin1String("type")) {
            for (QChar digit : argument)
                Click(QString(digit));
        } else if (command == QLatin1String("row")) {
            if (!ClickRow(*window.findChild<QTableView *>(), argument.toInt()))
                return Answer("error no row " + argument.toUtf8());
        } else if (command == QLatin1String("clients")) {
            Answer("clients " + QByteArray::number(StreamClients(window)));
        } else if (command == QLatin1String("message")) {
            const QString text = window.findChild<QTextEdit *>()->toPlainText();
            Answer("message " + text.simplified().toUtf8());
        } else if (command == QLatin1String("echo")) {
            Answer(argument.toUtf8());
        } else if (command == QLatin1String("help")) {
            QTest::mouseClick(window.findChild<TavHelpButton *>(), Qt::LeftButton);
        } else if (command == QLatin1String("windows")) {
            int visible = 0;
            const auto windows = QApplication::topLevelWidgets();
            for (QWidget *widget : windows)
                visible += widget->isVisible();
            Answer("windows " + QByteArray::number(visible));
        } else if (command == QLatin1String("grab")) {
            const QImage image = window.grab().toImage();
            Answer(QStringLiteral("grab %1x%2 of %3x%4")
                       .arg(image.width()).arg(image.height()).arg(window.width()).arg(window.height())
                       .toUtf8());
        } else if (command == QLatin1String("close")) {
            window.close();
        } else if (!line.isEmpty()) {
            Answer("error unknown command " + line.toUtf8());
        }
    }

    void Click(const QString &text)
    {
        QAbstractButton *button = FindButton(window, text);
        if (!button || !button->isVisible())
            return Answer("error no one visible button reads " + text.toUtf8());
        QTest::mouseClick(button, Qt::LeftButton);
    }

    MainWindow &window;
    QSocketNotifier input;
    QByteArray pending;
};

} // namespace

int main(int argc, char *argv[])
{
    return RunTill(argc, argv, [](MainWindow &window) {
        new Operator(window); // owned by the window
        // Once the event loop runs, the window is up and the server listens.
        QTimer::singleShot(0, [] { Answer("ready"); });
    });
}
