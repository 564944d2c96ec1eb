#include "Unit1.h"

#include "gui/InterfaceLanguage.h"
#include "platform/DataFolder.h"
#include "platform/EncoderLibraryNote.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char* argv[]) {
    // "--folder DIR": the encoder library keeps its state there (it reads ENCODER_SIM_DIR).
    if (!useFolderOption(argc, argv)) {
        return 1;
    }
    // Whoever tries cards with the demo must know when no door will open with them.
    const std::string simulation = simulatedEncoderNote();
    if (!simulation.empty()) {
        std::fprintf(stderr, "%s\n", simulationNotice("QJR7_CN_Demo", simulation).c_str());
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
