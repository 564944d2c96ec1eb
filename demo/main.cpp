#include "Unit1.h"

#include "gui/InterfaceLanguage.h"
#include "platform/DataFolder.h"
#include "platform/EncoderLibraryNote.h"
#include "platform/HelpOption.h"

#include <QApplication>

#include <cstdio>

namespace {

const char* const Usage =
    "usage: QJR7_CN_Demo [--folder DIR] [Qt's options]\n"
    "The encoder demo: one window that drives the card encoder directly (open the port, issue,\n"
    "read and erase a guest card), without the server, to try an encoder and a card.\n"
    "  --folder DIR  the data folder (Option.ini, and the simulated encoder's state) instead of\n"
    "                the program's own folder\n"
    "  -h, --help    this text\n";

} // namespace

int main(int argc, char* argv[]) {
    if (helpAsked(argc, argv)) {
        std::fputs(Usage, stdout);
        return 0;
    }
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
