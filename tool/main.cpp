#include "BaseItemsOptionUnit.h"
#include "MessageMDBUnit.h"
#include "UpkeeperUnit.h"

#include "gui/InterfaceLanguage.h"
#include "platform/DataFolder.h"
#include "platform/HelpOption.h"

#include <QApplication>

#include <cstdio>

namespace {

const char* const Usage =
    "usage: Upkeeper [--folder DIR] [Qt's options]\n"
    "The maintenance tool of the door-lock interface: the card-timing and record settings\n"
    "(DelayMinutes, DelayMinutes2, UseNativeDoorlockDb, SaveDoorlockRecord in Option.ini) and\n"
    "emptying the room table of Client.mdb, in one window.\n"
    "  --folder DIR  the server's data folder (Option.ini, Client.mdb) instead of the program's\n"
    "                own folder\n"
    "  -h, --help    this text\n"
    "The server reads changed settings at its next start.\n";

} // namespace

int main(int argc, char* argv[]) {
    if (helpAsked(argc, argv)) {
        std::fputs(Usage, stdout);
        return 0;
    }
    // "--folder DIR": the server's data folder when it is not the program folder.
    if (!useFolderOption(argc, argv)) {
        return 1;
    }
    QApplication app(argc, argv);
    // The application's title: the caption of the plain and the error boxes.
    QApplication::setApplicationName(QStringLiteral("Upkeeper"));

    // Both files lie beside the program (or in the --folder), shared with the server there.
    const std::string folder = dataFolder();
    const InterfaceLanguage language(InterfaceLanguage::readSetting(folder + "Option.ini"),
                                     QStringLiteral("Upkeeper"));
    BaseItemsOption = std::make_unique<TBaseItemsOption>(folder + "Option.ini");
    BaseItemsOption->Load();
    // Windows needs COM for the database provider here; this build's database layer does not.
    CreateMessageMDB(folder);

    int exitCode = 0;
    {
        TToolFrm form;
        form.show();
        exitCode = app.exec();
    }

    MessageMDB.reset();
    BaseItemsOption.reset();
    return exitCode;
}
