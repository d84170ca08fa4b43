// The click reference: a bare window with one push button whose click writes
// the till's item line to every client of a loopback server.
//
//   bench_ref_click X Y [--two-writes] [--nodelay] [--till-look] [--message]
//
// places the window at X,Y on the screen, listens on a free port, prints
// "port N" and serves. --two-writes writes the start line first and the item
// line from the event loop, as the till does; --nodelay turns Nagle's
// algorithm off on every client. To show what stands between the till and
// the bare reference: --till-look makes the button one of the till's, under
// the till's style sheets, and --message adds a message area like the
// till's, which each click fills with the till's status text first.

#include "resources/Appearance.h"
#include "widgets/TavButton.h"

#include <QApplication>
#include <QHostAddress>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextEdit>

#include <cstdio>
#include <cstring>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc < 3)
        return 2;
    bool twoWrites = false, noDelay = false, tillLook = false, message = false;
    for (int i = 3; i < argc; ++i) {
        twoWrites |= std::strcmp(argv[i], "--two-writes") == 0;
        noDelay |= std::strcmp(argv[i], "--nodelay") == 0;
        tillLook |= std::strcmp(argv[i], "--till-look") == 0;
        message |= std::strcmp(argv[i], "--message") == 0;
    }
    if (tillLook)
        InstallAppearance(app);

    QWidget window;
    window.setFixedSize(message ? 460 : 145, 141);
    window.move(std::atoi(argv[1]), std::atoi(argv[2]));
    QPushButton *buttonWidget = tillLook ? new TavButton(QStringLiteral("Sandwich"), &window)
                                         : new QPushButton(QStringLiteral("Sandwich"), &window);
    QPushButton &button = *buttonWidget;
    button.setFixedSize(125, 121);
    button.move(10, 10);
    QTextEdit *messageArea = nullptr;
    if (message) {
        messageArea = new QTextEdit(&window);
        messageArea->setReadOnly(true);
        messageArea->setGeometry(145, 10, 308, 73);
    }

    QTcpServer server;
    QList<QTcpSocket *> clients;
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
        while (QTcpSocket *socket = server.nextPendingConnection()) {
            if (noDelay)
                socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            clients << socket;
            QObject::connect(socket, &QAbstractSocket::disconnected, socket, [&clients, socket] {
                clients.removeOne(socket);
                socket->deleteLater();
            });
        }
    });
    if (!server.listen(QHostAddress::Any, 0))
        return 1;

    const auto send = [&clients](const QByteArray &bytes) {
        for (QTcpSocket *socket : clients) {
            socket->write(bytes);
            socket->flush();
        }
    };
    QObject::connect(&button, &QPushButton::clicked, &button, [&] {
        if (messageArea)
            messageArea->setText(QStringLiteral("<p style=\"line-height: 20px\"><span style=\"color: red\">"
                                                "Total: $8</span><br/>Paid: --</p>"));
        const QByteArray line("Sandwich x 1\t\t\t\t$8\n");
        if (!twoWrites) {
            send(line);
            return;
        }
        send("Tavro Transaction Start\n");
        QMetaObject::invokeMethod(&button, [send, line] { send(line); }, Qt::QueuedConnection);
    });

    window.show();
    std::printf("port %u\n", unsigned(server.serverPort()));
    std::fflush(stdout);
    return app.exec();
}
