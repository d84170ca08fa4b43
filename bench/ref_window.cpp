// The start-up reference: the least Qt program with the till's fixed window
// and a server listening on the till's port.

#include <QApplication>
#include <QHostAddress>
#include <QMainWindow>
#include <QTcpServer>

#ifdef REFERENCE_SHOWS_TEXT
#include <QLabel>
#endif
#ifdef REFERENCE_LINKS_WEBKIT
#include <QWebView>
#endif

int main(int argc, char *argv[])
{
#ifdef REFERENCE_SKIPS_GL
    // As the till does: no OpenGL integration for a window that draws none.
    qputenv("QT_XCB_GL_INTEGRATION", "none");
#endif
    QApplication app(argc, argv);
#ifdef REFERENCE_LINKS_WEBKIT
    // Only linked, never used: what the web engine's libraries cost by their
    // mere presence.
    const void *volatile linked = &QWebView::staticMetaObject;
    (void)linked;
#endif
    QMainWindow window;
    window.setFixedSize(602, 480);
#ifdef REFERENCE_SHOWS_TEXT
    // What drawing any text at all costs: the font database and a font.
    window.setCentralWidget(new QLabel(QStringLiteral("Tilvara"), &window));
#endif
    QTcpServer server;
    server.listen(QHostAddress::Any, 8081);
    window.show();
    return app.exec();
}
