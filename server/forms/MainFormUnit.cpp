#include "MainFormUnit.h"

#include "ui_MainFormUnit.h"

#include "AboutFormUnit.h"
#include "ApplicationMessages.h"
#include "BaseDoorlockUnit.h"
#include "ChangePasswordFormUnit.h"
#include "CheckPasswordFormUnit.h"
#include "ConnectionServer.h"
#include "DoorlockTestFormUnit.h"
#include "FiasInterface.h"
#include "ListenerSetup.h"
#include "OptionFormUnit.h"
#include "Pictures.h"
#include "QJR7DoorlockUnit.h"
#include "ServerState.h"
#include "SysOptionUnit.h"
#include "gui/FitTexts.h"
#include "platform/DataFolder.h"
#include "platform/ServiceNotify.h"
#include "platform/TcpServer.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QEventLoop>
#include <QLabel>
#include <QLocale>
#include <QScreen>
#include <QTimer>
#include <QToolButton>

#include <clocale>
#include <exception>
#include <string>

TMainForm* MainForm = nullptr;

namespace {

// Set once the server is told to stop from outside; the main window then closes without the
// password, and a window that has not yet run its loop does not start it.
bool stopRequested = false;

// The listener's port from the settings. A value that is no TCP port is refused like a port
// that cannot be bound, so that the operator learns why nothing is served.
uint16_t listenerPort() {
    const int32_t port = SysOption ? SysOption->DoorlockPortNo : 8886;
    if (port < 0 || port > 65535) {
        throw TcpError("Invalid port number " + std::to_string(port) + ".");
    }
    return static_cast<uint16_t>(port);
}

} // namespace

TMainForm::TMainForm(QWidget* parent) : QMainWindow(parent), ui(std::make_unique<Ui::TMainForm>()) {
    ui->setupUi(this);

    QFont windowFont(QStringLiteral("MS Sans Serif"));
    windowFont.setPixelSize(11);
    setFont(windowFont);

    ui->ExitAction->setIcon(imageListIcon(3));
    ui->OptionAction->setIcon(imageListIcon(0));
    ui->ChangePasswordAction->setIcon(imageListIcon(1));
    ui->AboutAction->setIcon(imageListIcon(2));

    ui->ToolBar->setFixedHeight(25);
    const QList<QAction*> toolActions = ui->ToolBar->actions();
    toolActions.at(2)->setObjectName(QStringLiteral("ToolButton1"));
    toolActions.at(4)->setObjectName(QStringLiteral("ToolButton2"));
    ui->ToolBar->widgetForAction(ui->OptionAction)->setObjectName(QStringLiteral("OptionButton"));
    ui->ToolBar->widgetForAction(ui->ChangePasswordAction)
        ->setObjectName(QStringLiteral("ChangePasswordButton"));
    ui->ToolBar->widgetForAction(ui->AboutAction)->setObjectName(QStringLiteral("HelpButton"));
    ui->ToolBar->widgetForAction(ui->ExitAction)->setObjectName(QStringLiteral("ExitButton"));
    ui->StatusBar->setFixedHeight(21);

    linkMenuItem(ui->ExitMenuItem, ui->ExitAction);
    linkMenuItem(ui->OptionMenuItem, ui->OptionAction);
    linkMenuItem(ui->T1, ui->TestAction);
    linkMenuItem(ui->ChangePasswordMenuItem, ui->ChangePasswordAction);
    linkMenuItem(ui->AboutMenuItem, ui->AboutAction);
    ui->ToolMenu->actions().at(2)->setObjectName(QStringLiteral("N1"));

    connect(ui->ExitAction, &QAction::triggered, this, &TMainForm::ExitActionExecute);
    connect(ui->OptionAction, &QAction::triggered, this, &TMainForm::OptionActionExecute);
    connect(ui->ChangePasswordAction, &QAction::triggered, this,
            &TMainForm::ChangePasswordActionExecute);
    connect(ui->AboutAction, &QAction::triggered, this, &TMainForm::AboutActionExecute);
    connect(ui->TestAction, &QAction::triggered, this, &TMainForm::TestActionExecute);

    // The client area is 857 × 442 below the menu bar.
    resize(857, 442 + ui->MainMenu->sizeHint().height());

    FormCreate();

    if (FiasInterface != nullptr && FiasInterface->Configured()) {
        m_fiasState = new QLabel(ui->StatusBar);
        m_fiasState->setObjectName(QStringLiteral("FiasStateLabel"));
        ui->StatusBar->addPermanentWidget(m_fiasState);
        auto* timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, &TMainForm::ShowFiasState);
        timer->start(500);
        ShowFiasState();
    }
    fitEnglishTexts(*this);
}

TMainForm::~TMainForm() {
    FormDestroy();
}

void TMainForm::FormCreate() {
    // The system's date and time texts are made and parsed with fixed formats ("yyyy-MM-dd",
    // "hh:mm:ss"); the regional settings of the machine must not reach them through the C
    // library or Qt.
    std::setlocale(LC_TIME, "C");
    QLocale::setDefault(QLocale::c());

    const QString title = tr("KelvoVantix门锁接口");
    QApplication::setApplicationName(title);
    QApplication::setWindowIcon(pictureIcon(Picture::Keys));
    setWindowTitle(title);

    try {
        StartListener();
    } catch (const std::exception& error) {
        showErrorBox(QString::fromStdString(error.what()));
    }
}

void TMainForm::FormDestroy() {
    try {
        StopListener();
    } catch (const std::exception& error) {
        showErrorBox(QString::fromStdString(error.what()));
    }
}

bool TMainForm::FormCloseQuery() {
    return CheckPassword(this);
}

void TMainForm::StartListener() {
    m_tcpServer = std::make_unique<TcpServer>();
    m_tcpServer->setExecute(&TMainForm::TCPServerExecute);
    m_tcpServer->setPort(listenerPort());
    if (SysOption) {
        // A malformed allow-list stops here: no listener runs.
        ConfigureListener(*m_tcpServer, *SysOption);
    }
    // Shown before activation, so that it stands even when activation fails.
    ui->InfoMemo->appendPlainText(tr("门锁接口监听服务器已经启动..."));
    // A TLS file in disorder leaves the plain listener running; its error is shown once the
    // plain one has started (the box waits for the operator).
    QString tlsError;
    if (SysOption && SysOption->TlsPortNo != 0) {
        try {
            auto tlsServer = std::make_unique<TcpServer>();
            tlsServer->setExecute(&TMainForm::TCPServerExecute);
            ConfigureTlsListener(*tlsServer, *SysOption, dataFolder());
            tlsServer->start();
            m_tlsServer = std::move(tlsServer);
        } catch (const std::exception& error) {
            tlsError = QString::fromStdString(error.what());
        }
    }
    // Port 0 turns the plain listener off.
    if (m_tcpServer->port() != 0) {
        try {
            m_tcpServer->start();
        } catch (const std::exception&) {
            if (!tlsError.isEmpty()) {
                showErrorBox(tlsError);
            }
            throw;
        }
    }
    // The service is ready once a listener accepts connections, even when the other failed.
    if (m_tcpServer->active() || m_tlsServer) {
        notifyServiceReady();
    }
    TheServerState.SetXmlListener(m_tcpServer->port(), m_tcpServer->active() || m_tlsServer);
    if (!tlsError.isEmpty()) {
        throw TcpError(tlsError.toStdString());
    }
}

void TMainForm::StopListener() {
    notifyServiceStopping();
    TheServerState.SetXmlListener(m_tcpServer ? m_tcpServer->port() : 0, false);
    std::exception_ptr failure;
    for (TcpServer* server : {m_tlsServer.get(), m_tcpServer.get()}) {
        try {
            if (server) {
                server->stop();
            }
        } catch (...) {
            failure = failure ? failure : std::current_exception();
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    ui->InfoMemo->appendPlainText(tr("接口监听服务器已经停止。"));
}

void TMainForm::TCPServerExecute(TcpConnection& connection) {
    ServeConnectionRequest(connection);
}

void TMainForm::ShowFiasState() {
    const FiasLink::State state =
        FiasInterface != nullptr ? FiasInterface->LinkState() : FiasLink::State::Off;
    switch (state) {
    case FiasLink::State::Off:
        m_fiasState->setText(tr("FIAS连接：关闭"));
        break;
    case FiasLink::State::Connecting:
        m_fiasState->setText(tr("FIAS连接：正在连接"));
        break;
    case FiasLink::State::Alive: {
        const TFiasInterface::EncoderCount encoders = FiasInterface->Encoders();
        if (encoders.Total > 0) {
            m_fiasState->setText(
                tr("FIAS连接：已连接，发卡器 %1/%2").arg(encoders.Reachable).arg(encoders.Total));
        } else {
            m_fiasState->setText(tr("FIAS连接：已连接"));
        }
        break;
    }
    }
}

void TMainForm::ShowModal() {
    if (stopRequested) {
        return;
    }
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - frameGeometry().center() + pos());
    }
    setWindowModality(Qt::ApplicationModal);
    show();
    QEventLoop loop;
    m_modalLoop = &loop;
    loop.exec();
    m_modalLoop = nullptr;
    hide();
}

void TMainForm::closeEvent(QCloseEvent* event) {
    // A stop from outside may also come while the password dialog is open.
    const bool canClose = stopRequested || FormCloseQuery() || stopRequested;
    if (!canClose) {
        event->ignore();
        return;
    }
    event->accept();
    if (m_modalLoop) {
        m_modalLoop->quit();
    }
}

void TMainForm::OptionActionExecute() {
    if (CheckPassword(this) && Doorlock) {
        Doorlock->ShowOption();
    }
}

void TMainForm::ChangePasswordActionExecute() {
    if (CheckPassword(this)) {
        ChangePassword(this);
    }
}

void TMainForm::TestActionExecute() {
    if (Doorlock) {
        TDoorlockTestForm::Execute();
    }
}

void TMainForm::AboutActionExecute() {
    TAboutForm::Execute();
}

void TMainForm::ExitActionExecute() {
    close();
}

// A menu item shows its action's caption and picture and carries out the action when chosen.
void TMainForm::linkMenuItem(QAction* item, QAction* action) {
    const auto follow = [item, action] {
        item->setText(action->text());
        item->setIcon(action->icon());
        item->setEnabled(action->isEnabled());
        item->setVisible(action->isVisible());
    };
    follow();
    connect(action, &QAction::changed, item, follow);
    connect(item, &QAction::triggered, action, &QAction::trigger);
}

void RunInterface(TBaseDoorlock* driver) {
    if (driver) {
        Doorlock = driver;
    }
    // What the driver's ShowOption opens.
    SetShowOptionHandler(&TOptionForm::Execute);
    auto form = std::make_unique<TMainForm>();
    MainForm = form.get();
    form->ShowModal();
    form.reset();
    MainForm = nullptr;
    SetShowOptionHandler({});
}

void StopInterface() {
    stopRequested = true;
    setMessageBoxesShown(false);
    // From the innermost modal window outwards; each nested loop returns once control goes
    // back to it.
    while (QWidget* modal = QApplication::activeModalWidget()) {
        if (qobject_cast<TMainForm*>(modal)) {
            break;
        }
        if (auto* dialog = qobject_cast<QDialog*>(modal)) {
            dialog->reject();
        } else {
            modal->close();
        }
        if (QApplication::activeModalWidget() == modal) {
            break;
        }
    }
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* form = qobject_cast<TMainForm*>(widget)) {
            form->close();
        }
    }
}
