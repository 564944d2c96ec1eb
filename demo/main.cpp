#include "Unit1.h"

#include "gui/InterfaceLanguage.h"
#include "platform/DataFolder.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    // "--folder DIR": the encoder library keeps its state there (it reads ENCODER_SIM_DIR).
    if (!useFolderOption(argc, argv)) {
        return 1;
    }
    QApplication app(argc, argv);
    // The application's title: the caption of every message box the demo shows.
    QApplication::setApplicationName(QStringLiteral("QJR7_CN_Demo"));
    // The same language key as the server's, in the Option.ini of its folder.
    const InterfaceLanguage language(InterfaceLanguage::readSetting(dataFolder() + "Option.ini"),
                                     QStringLiteral("QJR7_CN_Demo"));
    TForm1 form;
    form.show();
    // Closing the window leaves the loop and ends the program.
    return app.exec();
}
