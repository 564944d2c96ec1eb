#include "Unit1.h"

#include "gui/InterfaceLanguage.h"
#include "platform/ProgramFolder.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // The application's title: the caption of every message box the demo shows.
    QApplication::setApplicationName(QStringLiteral("QJR7_CN_Demo"));
    // The same language key as the server's, in the Option.ini beside the demo.
    const InterfaceLanguage language(InterfaceLanguage::readSetting(programFolder() + "Option.ini"),
                                     QStringLiteral("QJR7_CN_Demo"));
    TForm1 form;
    form.show();
    // Closing the window leaves the loop and ends the program.
    return app.exec();
}
