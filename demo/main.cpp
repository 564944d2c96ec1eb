#include "Unit1.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // The application's title: the caption of every message box the demo shows.
    QApplication::setApplicationName(QStringLiteral("QJR7_CN_Demo"));
    TForm1 form;
    form.show();
    // Closing the window leaves the loop and ends the program.
    return app.exec();
}
