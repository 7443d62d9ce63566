// Program entry of es1wr: the application, its one window and the event loop.
#include "app/es1wrfrm.h"
#include "link/lnkioport.h"

#include "es1wr/version.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    // The program reads no command line: Qt sees only the program's own name.
    int qtArgc = argc > 0 ? 1 : 0;
    QApplication app(qtArgc, argv);
    // The name a taskbar shows (and the X11 window class). No display name is set: Qt would append it
    // to the window's caption.
    QApplication::setApplicationName("Es1Wrx52");
    QApplication::setApplicationVersion(ES1WR_VERSION);
    QGuiApplication::setDesktopFileName("es1wr");

    es1wr::LnkioPort port;
    es1wr::TEs1WrFrm Es1WrFrm(port); // FormCreate runs in here, before the window is shown
    QApplication::setWindowIcon(Es1WrFrm.windowIcon());
    Es1WrFrm.show();
    // Closing the window or Exit lets a running poll cycle finish and shows what it found; then the loop ends.
    return app.exec();
}
