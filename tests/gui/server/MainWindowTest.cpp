// The server's main window with its real listener, the real request handling and the real
// password dialogs, driven through the window's actions under Qt's offscreen platform.

#include "EncoderStore.h"
#include "MainFormUnit.h"
#include "ModalScript.h"
#include "OptionFormUnit.h"
#include "Pictures.h"
#include "PmsClient.h"
#include "ServerGuiFixture.h"
#include "platform/TcpServer.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The window title in Chinese; the test also expects the application name to match it.
const QString Title = QStringLiteral("KelvoVantix门锁接口");
// The line the info memo holds once the listener has started.
const QString StartedLine = QStringLiteral("门锁接口监听服务器已经启动...");
const char* const ReadCardRequest = "<DoorRequest type=\"ReadCard\"></DoorRequest>";

// Every test gets a freshly built and shown main window. It is destroyed before the fixture's own
// teardown.
class MainWindow : public ServerGuiFixture {
protected:
    void SetUp() override {
        ServerGuiFixture::SetUp();
        m_form = std::make_unique<TMainForm>();
        m_form->show();
    }

    void TearDown() override {
        m_form.reset();
        ServerGuiFixture::TearDown();
    }

    // A missing child is recorded as a failure, but null is still returned, so callers that
    // dereference the result assert on it first.
    template <typename T> T* child(const char* name) const {
        T* found = m_form->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    uint16_t port() const { return m_form->TCPServer()->localPort(); }

    // A ReadCard request on a new connection is answered with a door response.
    void expectServing() const {
        ASSERT_TRUE(m_form->TCPServer()->active());
        const PmsClient::Reply reply =
            exchange(port(), ReadCardRequest, std::chrono::milliseconds(10000));
        ASSERT_EQ(reply.kind, PmsClient::Reply::Message);
        EXPECT_EQ(reply.text.rfind("<DoorResponse>", 0), 0u) << reply.text;
    }

    std::unique_ptr<TMainForm> m_form;
};

// Compares the two icons' pictures as 16×16 images. A null first icon always counts as different,
// even when the second icon is null too.
bool samePicture(const QIcon& a, const QIcon& b) {
    return !a.isNull() && a.pixmap(16, 16).toImage() == b.pixmap(16, 16).toImage();
}

TEST_F(MainWindow, hasItsTitleAndStartsTheListener) {
    EXPECT_EQ(m_form->windowTitle(), Title);
    EXPECT_EQ(QApplication::applicationName(), Title);
    EXPECT_EQ(child<QPlainTextEdit>("InfoMemo")->toPlainText(), StartedLine);
    EXPECT_TRUE(child<QStatusBar>("StatusBar")->currentMessage().isEmpty());
    // The client area below the menu bar.
    EXPECT_EQ(m_form->width(), 857);
    EXPECT_EQ(m_form->height() - m_form->menuBar()->height(), 442);
    expectServing();
}

TEST_F(MainWindow, actionsCarryTheirCaptionsAndPictures) {
    struct Case {
        const char* action;
        const char* caption;
        // An index into imageListIcon; TestAction alone must have no icon.
        int image; // -1: none
    };
    const Case cases[] = {
        {"ExitAction", "退出(&X)", 3},
        {"OptionAction", "选项(&O)...", 0},
        {"ChangePasswordAction", "更改管理员密码(&C)", 1},
        {"AboutAction", "关于(&A)...", 2},
        {"TestAction", "测试(&T)", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        auto* action = child<QAction>(c.action);
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(action->text(), QString::fromUtf8(c.caption));
        if (c.image < 0) {
            EXPECT_TRUE(action->icon().isNull());
        } else {
            EXPECT_TRUE(samePicture(action->icon(), imageListIcon(c.image)));
        }
    }
}

TEST_F(MainWindow, menusHoldTheirItemsInOrder) {
    struct Case {
        const char* menu;
        const char* title;
        // An entry without '=', such as "N1", is a separator. With '=', the item must show the
        // action's text and must have an icon exactly when the action has one.
        std::vector<const char*> items; // name, or name=action for an item that runs an action
    };
    const Case cases[] = {
        {"FileMenu", "文件(&F)", {"ExitMenuItem=ExitAction"}},
        {"ToolMenu",
         "工具(&T)",
         {"OptionMenuItem=OptionAction", "T1=TestAction", "N1",
          "ChangePasswordMenuItem=ChangePasswordAction"}},
        {"HelpMenu", "帮助(&H)", {"AboutMenuItem=AboutAction"}},
    };
    const QList<QAction*> bar = m_form->menuBar()->actions();
    // The menu bar holds exactly three menus, in the order of the cases.
    ASSERT_EQ(bar.size(), 3);
    for (int i = 0; i < 3; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.menu);
        auto* menu = child<QMenu>(c.menu);
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(bar[i], menu->menuAction());
        EXPECT_EQ(menu->title(), QString::fromUtf8(c.title));
        const QList<QAction*> items = menu->actions();
        ASSERT_EQ(items.size(), static_cast<qsizetype>(c.items.size()));
        for (size_t j = 0; j < c.items.size(); ++j) {
            const QString entry = QString::fromUtf8(c.items[j]);
            const QString name = entry.section('=', 0, 0);
            EXPECT_EQ(items[j]->objectName(), name);
            if (!entry.contains('=')) {
                EXPECT_TRUE(items[j]->isSeparator());
                continue;
            }
            // The action named after the '=' is looked up by name in the window.
            auto* action = child<QAction>(entry.section('=', 1).toLatin1().constData());
            EXPECT_EQ(items[j]->text(), action->text());
            EXPECT_EQ(items[j]->icon().isNull(), action->icon().isNull());
        }
    }
}

TEST_F(MainWindow, toolBarShowsFourActionsWithSeparators) {
    const char* const expected[] = {"OptionAction", "ChangePasswordAction", "ToolButton1",
                                    "AboutAction",  "ToolButton2",          "ExitAction"};
    auto* bar = child<QToolBar>("ToolBar");
    const QList<QAction*> actions = bar->actions();
    // Six entries, where positions 2 and 4 must be separators.
    ASSERT_EQ(actions.size(), 6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(actions[i]->objectName(), QString::fromLatin1(expected[i]));
    }
    EXPECT_TRUE(actions[2]->isSeparator());
    EXPECT_TRUE(actions[4]->isSeparator());
    const std::pair<const char*, const char*> buttons[] = {
        {"OptionButton", "OptionAction"},
        {"ChangePasswordButton", "ChangePasswordAction"},
        {"HelpButton", "AboutAction"},
        {"ExitButton", "ExitAction"}};
    for (const auto& [button, action] : buttons) {
        SCOPED_TRACE(button);
        auto* tool = child<QToolButton>(button);
        ASSERT_NE(tool, nullptr);
        EXPECT_EQ(tool->defaultAction(), child<QAction>(action));
        EXPECT_FALSE(tool->icon().isNull());
    }
    // The tool bar's height is fixed at 25.
    EXPECT_EQ(bar->height(), 25);
}

// Each menu item opens what its action opens; only the test dialog and the About box come
// without the password.
TEST_F(MainWindow, menuItemsAskForThePasswordWhereTheyMust) {
    struct Case {
        const char* item;
        QString firstDialog;
    };
    const Case cases[] = {
        {"OptionMenuItem", QStringLiteral("TCheckPasswordForm")},
        {"ChangePasswordMenuItem", QStringLiteral("TCheckPasswordForm")},
        {"T1", QStringLiteral("TDoorlockTestForm")},
        {"AboutMenuItem", QStringLiteral("TAboutForm")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        // The script rejects the first dialog that opens. For the options and the password change,
        // that is the password check, and nothing opens after it.
        ModalScript script;
        script.reject();
        child<QAction>(c.item)->trigger();
        // A cancelled password prompt opens nothing after it.
        EXPECT_EQ(script.rejected(), std::vector<QString>{c.firstDialog});
    }
    EXPECT_TRUE(m_form->isVisible());
}

TEST_F(MainWindow, theRightPasswordOpensTheOptionsAndThePasswordChange) {
    struct Case {
        const char* action;
        QString opened;
    };
    const Case cases[] = {
        {"OptionAction", QStringLiteral("TOptionForm")},
        {"ChangePasswordAction", QStringLiteral("TChangePasswordForm")},
    };
    // Lets the options action really open TOptionForm. The handler is cleared at the end so that
    // no other test inherits it.
    SetShowOptionHandler(&TOptionForm::Execute);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        ModalScript script;
        // The right password goes into the check dialog; the dialog opened after it is rejected,
        // and its class name is what the test records.
        script.fill({{"edtPswd", "mirtex"}}).reject();
        child<QAction>(c.action)->trigger();
        EXPECT_TRUE(script.finished());
        EXPECT_EQ(script.rejected(), std::vector<QString>{c.opened});
    }
    SetShowOptionHandler({});
}

TEST_F(MainWindow, closingWithACancelledPasswordKeepsServing) {
    ModalScript script;
    script.reject();
    // close() returns false because the password prompt was cancelled, and the listener keeps
    // answering.
    EXPECT_FALSE(m_form->close());
    EXPECT_EQ(script.rejected(), std::vector<QString>{QStringLiteral("TCheckPasswordForm")});
    EXPECT_TRUE(m_form->isVisible());
    expectServing();
}

TEST_F(MainWindow, exitAfterAWrongThenTheRightPasswordEndsTheLoopAndStopsTheListener) {
    QString textAfterError;
    bool focusBackInPassword = false;
    ModalScript script;
    // The script enters a wrong password and answers the error box. Back in the same dialog, it
    // records the text left in the field and whether that field has the focus, then enters the
    // right password and clicks OK.
    script.fill({{"edtPswd", "wrong"}}).answerBox().then([&](QDialog* dialog) {
        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("edtPswd"));
        textAfterError = edit->text();
        focusBackInPassword = dialog->focusWidget() == edit;
        edit->setText(QStringLiteral("mirtex"));
        dialog->findChild<QPushButton*>(QStringLiteral("btnOK"))->click();
    });
    // Queued with a zero delay, so Exit fires inside ShowModal's event loop rather than before
    // that loop starts.
    QTimer::singleShot(0, child<QAction>("ExitAction"), &QAction::trigger);
    m_form->ShowModal(); // returns once the window has closed

    EXPECT_TRUE(script.finished());
    ASSERT_EQ(script.boxes().size(), 1u);
    EXPECT_EQ(script.boxes()[0].title, QStringLiteral("提示"));
    EXPECT_EQ(script.boxes()[0].text, QStringLiteral("密码错误 ！"));
    EXPECT_EQ(script.boxes()[0].icon, QMessageBox::Critical);
    EXPECT_EQ(textAfterError, QStringLiteral("wrong"));
    EXPECT_TRUE(focusBackInPassword);
    EXPECT_FALSE(m_form->isVisible());

    const uint16_t served = port();
    m_form.reset(); // destroying the window stops the listener
    // Building a client on the old port throws once nothing listens there any more.
    EXPECT_THROW(PmsClient client(served), std::runtime_error);
}

TEST_F(MainWindow, aTakenPortIsShownAndTheWindowStillOpens) {
    ModalScript script;
    // The second window asks for the port the first window already holds. Its error box is shown
    // during construction, and the window is still built, but its listener stays inactive.
    m_sysOption->DoorlockPortNo = port();
    script.answerBox();
    TMainForm second;
    ASSERT_EQ(script.boxes().size(), 1u);
    EXPECT_EQ(script.boxes()[0].title, Title);
    EXPECT_EQ(script.boxes()[0].text,
              QStringLiteral("Could not bind socket. Address and port are already in use."));
    EXPECT_EQ(script.boxes()[0].icon, QMessageBox::Critical);
    EXPECT_EQ(second.findChild<QPlainTextEdit*>(QStringLiteral("InfoMemo"))->toPlainText(),
              StartedLine);
    EXPECT_FALSE(second.TCPServer()->active());
}

// Stopping the listener gives up on a connection whose request still runs after the wait;
// the error is shown and shutdown goes on.
TEST_F(MainWindow, aStopThatTimesOutIsShown) {
    // A 1500 ms encoder latency keeps the request running well past the stop waits of 50 and 200
    // ms.
    EncoderStore store(m_folder.path());
    EncoderState state = store.load();
    state.latencyMs = 1500;
    store.save(state);
    m_form->TCPServer()->setStopWait(std::chrono::milliseconds(50), std::chrono::milliseconds(200));
    PmsClient client(port());
    // The request is sent with a trailing NUL byte.
    client.send(std::string(ReadCardRequest) + '\0');
    // The request is in the encoder once the handler has logged it.
    for (int i = 0; i < 500 && readFile(m_log->FileName).find("ReadCard") == std::string::npos;
         ++i) {
        QTest::qWait(10);
    }
    ModalScript script;
    script.answerBox();
    // Destroying the window stops the listener; the timeout box is shown during that stop.
    m_form.reset();
    ASSERT_EQ(script.boxes().size(), 1u);
    EXPECT_EQ(script.boxes()[0].text, QStringLiteral("Terminate Thread Timeout"));
    EXPECT_EQ(script.boxes()[0].title, Title);
}

} // namespace
