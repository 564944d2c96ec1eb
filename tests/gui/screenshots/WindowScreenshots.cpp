// Opens every window of the server, Upkeeper and the demo, one after the other, in Chinese and
// in English, and saves what the display shows of each as a PNG (and a copy enlarged three
// times), for a person to look at: texts whole, pictures present, nothing clipped or
// overlapping. Not a test; run it under a real X server:
//   xvfb-run -a build/tests/bin/window_screenshots /tmp/screens
// The pictures land in zh_CN/ and en/ below the folder given.

#include "AboutFormUnit.h"
#include "BaseItemsOptionUnit.h"
#include "ChangePasswordFormUnit.h"
#include "CheckPasswordFormUnit.h"
#include "DoorlockTestFormUnit.h"
#include "MainFormUnit.h"
#include "MessageMDBUnit.h"
#include "OptionFormUnit.h"
#include "OptionUnit.h"
#include "QJR7DoorlockUnit.h"
#include "SetBaseItemsUnit.h"
#include "SysOptionUnit.h"
#include "TempFolder.h"
#include "Unit1.h"
#include "UpkeeperUnit.h"
#include "gui/InterfaceLanguage.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QTest>

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A TCP port that nothing listens on right now, for the main window's listener.
int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return port;
}

// Shows the window, lets it paint, and saves the screen's picture of it.
bool shoot(QWidget& window, const QDir& folder, const QString& name) {
    window.show();
    window.raise();
    if (!QTest::qWaitForWindowExposed(&window, 5000)) {
        std::fprintf(stderr, "%s: never shown\n", qPrintable(name));
        return false;
    }
    QTest::qWait(300);
    const QPixmap shot = window.screen()->grabWindow(window.winId());
    const QString path = folder.filePath(name + ".png");
    // An enlarged copy with whole pixels, to judge glyph edges and borders up close.
    const bool saved = shot.save(path) &&
                       shot.scaled(shot.size() * 3, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                           .save(folder.filePath(name + "@3x.png"));
    std::printf("%s %dx%d %s\n", qPrintable(path), shot.width(), shot.height(),
                saved ? "saved" : "NOT SAVED");
    window.hide();
    return saved;
}

// Every window of the three programs in one language, into the folder.
bool shootAll(const QDir& folder) {
    bool allSaved = true;
    {
        TMainForm mainForm;
        allSaved &= shoot(mainForm, folder, QStringLiteral("MainForm"));
        TCheckPasswordForm checkPassword(&mainForm);
        allSaved &= shoot(checkPassword, folder, QStringLiteral("CheckPasswordForm"));
        TChangePasswordForm changePassword(&mainForm);
        allSaved &= shoot(changePassword, folder, QStringLiteral("ChangePasswordForm"));
    }
    TOptionForm optionForm;
    allSaved &= shoot(optionForm, folder, QStringLiteral("OptionForm"));
    TDoorlockTestForm testForm;
    allSaved &= shoot(testForm, folder, QStringLiteral("DoorlockTestForm"));
    TAboutForm aboutForm;
    allSaved &= shoot(aboutForm, folder, QStringLiteral("AboutForm"));
    // The restart notice with the server's own caption and text, and Qt's standard button.
    QMessageBox notice(QMessageBox::Information,
                       QCoreApplication::translate("ApplicationMessages", "提示"),
                       TOptionForm::tr("请重新启动程序,以启用设置的参数！"), QMessageBox::Ok);
    allSaved &= shoot(notice, folder, QStringLiteral("RestartNotice"));
    QMessageBox question(QMessageBox::Question, QStringLiteral("QJR7Doorlock"),
                         TChangePasswordForm::tr("您两次输入的密码不一致，请重新输入！"),
                         QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    allSaved &= shoot(question, folder, QStringLiteral("StandardButtons"));

    TToolFrm tool;
    allSaved &= shoot(tool, folder, QStringLiteral("Upkeeper"));
    TBaseItemsFrm baseItems(&tool);
    allSaved &= shoot(baseItems, folder, QStringLiteral("UpkeeperSettings"));
    TMDBClearFrm clearing(&tool);
    allSaved &= shoot(clearing, folder, QStringLiteral("UpkeeperClearing"));

    TForm1 demo;
    allSaved &= shoot(demo, folder, QStringLiteral("Demo"));
    return allSaved;
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("QJR7Doorlock"));
    const QDir root(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp/screens"));

    // Settings, encoder state and records of a throw-away program folder.
    TempFolder programFolder;
    setenv("ENCODER_SIM_DIR", programFolder.path().c_str(), 1);
    TOption option(programFolder.file("Option.ini"));
    TSysOption sysOption(programFolder.file("Option.ini"));
    sysOption.DoorlockPortNo = freePort();
    Option = &option;
    SysOption = &sysOption;
    TQJR7Doorlock driver;
    Doorlock = &driver;
    BaseItemsOption = std::make_unique<TBaseItemsOption>(programFolder.file("Option.ini"));

    bool allSaved = true;
    for (const char* language : {"zh_CN", "en"}) {
        const QDir folder(root.filePath(QString::fromLatin1(language)));
        if (!QDir().mkpath(folder.path())) {
            std::fprintf(stderr, "cannot make %s\n", qPrintable(folder.path()));
            return 1;
        }
        // Each program loads its own English texts; here all three at once.
        const InterfaceLanguage server(language, QStringLiteral("QJR7Doorlock"));
        const InterfaceLanguage upkeeper(language, QStringLiteral("Upkeeper"));
        const InterfaceLanguage demo(language, QStringLiteral("QJR7_CN_Demo"));
        allSaved &= shootAll(folder);
    }

    BaseItemsOption.reset();
    Doorlock = nullptr;
    Option = nullptr;
    SysOption = nullptr;
    return allSaved ? 0 : 1;
}
